// Exporting history records to the CSV files, side by side with a C writer
// that formats the same lines by hand, and a million records beside sqlite3's
// own CSV output of the same rows from a table with the same columns (the
// sqlite3 program, as a user would run it).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/make_shared.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BcdCodec.h"
#include "CsvExport.h"
#include "Database.h"
#include "DeviceRepository.h"
#include "Formatting.h"
#include "Model.h"
#include "ModelInitializer.h"
#include "Options.h"
#include "Support/BatchTimes.h"
#include "Support/FileText.h"
#include "Support/IsolatedEnvironment.h"
#include "Support/TempFolder.h"
#include "Tracer.h"

namespace {

namespace fs = std::filesystem;
using boost::posix_time::minutes;
using boost::posix_time::ptime;

constexpr std::size_t kRecords = 1'000'000;
const ptime kStart(boost::gregorian::date(2009, 1, 1));

CHistoryDataSet MakeRecord(std::size_t i) {
  CHistoryDataSet record(kStart + minutes(static_cast<long>(i)));
  for (unsigned c = 0; c < CHistoryDataSet::DATA_SIZE; ++c) {
    record.SetTemperature(c, static_cast<float>(static_cast<int>((i * 7 + c * 13) % 600) - 200) / 10.0f);
    record.SetHumidity(c, static_cast<float>(20 + (i + c) % 70));
  }
  return record;
}

void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

// ---- The reference: a C writer of the same lines, formatted by hand ----

// A record as a C program would hold it.
struct PlainRecord {
  long long seconds;  // since 1970-01-01 00:00:00
  float temperature[CHistoryDataSet::DATA_SIZE];
  float humidity[CHistoryDataSet::DATA_SIZE];
};

char* PutUnsigned(char* p, unsigned long long v) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) *p++ = digits[--n];
  return p;
}

char* PutTwo(char* p, unsigned v) {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
  return p + 2;
}

// Fixed point with no or one decimal, rounded as printf rounds: v or 10 v is
// exact in a double, and llrint rounds half to even.
char* PutFixed(char* p, float v, int decimals) {
  double x = decimals != 0 ? static_cast<double>(v) * 10.0 : static_cast<double>(v);
  if (std::signbit(x)) {
    *p++ = '-';
    x = -x;
  }
  const auto n = static_cast<unsigned long long>(std::llrint(x));
  if (decimals == 0) return PutUnsigned(p, n);
  p = PutUnsigned(p, n / 10);
  *p++ = '.';
  *p++ = static_cast<char>('0' + n % 10);
  return p;
}

char* PutQuoted(char* p, float v, float noValue, float overflow, int decimals) {
  *p++ = '"';
  if (v == overflow) {
    std::memcpy(p, "OFL", 3);
    p += 3;
  } else if (v == noValue) {
    std::memcpy(p, "---", 3);
    p += 3;
  } else {
    p = PutFixed(p, v, decimals);
  }
  *p++ = '"';
  *p++ = ';';
  return p;
}

// Year, month and day of a day number counted from 1970-01-01.
void CivilDate(long long days, long long& year, unsigned& month, unsigned& day) {
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned shifted = (5 * dayOfYear + 2) / 153;
  day = dayOfYear - (153 * shifted + 2) / 5 + 1;
  month = shifted < 10 ? shifted + 3 : shifted - 9;
  year = static_cast<long long>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

char* PutLine(char* p, const PlainRecord& r) {
  const long long days = r.seconds / 86400;
  const auto second = static_cast<unsigned>(r.seconds % 86400);
  long long year = 0;
  unsigned month = 0, day = 0;
  CivilDate(days, year, month, day);
  p = PutUnsigned(p, static_cast<unsigned long long>(year));
  *p++ = '-';
  p = PutTwo(p, month);
  *p++ = '-';
  p = PutTwo(p, day);
  *p++ = ' ';
  p = PutTwo(p, second / 3600);
  *p++ = ':';
  p = PutTwo(p, second / 60 % 60);
  *p++ = ':';
  p = PutTwo(p, second % 60);
  *p++ = ';';
  for (unsigned c = 0; c < CHistoryDataSet::DATA_SIZE; ++c) {
    const float t = r.temperature[c];
    const float h = r.humidity[c];
    p = PutQuoted(p, t, kTemperatureNoValue, kTemperatureOverflow, 1);
    p = PutQuoted(p, h, kHumidityNoValue, kHumidityOverflow, 0);
    // The file's dew point is the system's formula; any writer calls it.
    p = PutQuoted(p, DewPoint(t, h), kTemperatureNoValue, kTemperatureOverflow, 1);
  }
  *p++ = '\r';
  *p++ = '\n';
  return p;
}

bool WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t written = ::write(fd, p, n);
    if (written < 0) return false;
    p += written;
    n -= static_cast<std::size_t>(written);
  }
  return true;
}

// The text through a temporary that is synced and renamed, as the export
// keeps its files whole. lines(buffer, room) fills the buffer and returns
// the bytes written, 0 at the end.
template <class Lines>
bool WriteFileWhole(const std::string& path, const char* header, Lines&& lines) {
  static constexpr std::size_t kBuffer = 1 << 20;
  static char buffer[kBuffer];
  const std::string temporary = path + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, header, std::strlen(header));
  for (std::size_t n; ok && (n = lines(buffer, kBuffer)) != 0;) ok = WriteAll(fd, buffer, n);
  ok = ::fdatasync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  return ok && std::rename(temporary.c_str(), path.c_str()) == 0;
}

// Both files of the export, the alarm file with its header only (the model
// has no alarm events).
bool HandWrittenExport(const PlainRecord* records, std::size_t count, const std::string& path,
                       const std::string& alarmPath) {
  constexpr std::size_t kLongestLine = 512;
  std::size_t next = 0;
  const bool history = WriteFileWhole(path, CsvExport::kHistoryHeader, [&](char* buffer, std::size_t room) {
    char* p = buffer;
    while (next < count && static_cast<std::size_t>(p - buffer) + kLongestLine <= room) p = PutLine(p, records[next++]);
    return static_cast<std::size_t>(p - buffer);
  });
  return history && WriteFileWhole(alarmPath, CsvExport::kAlarmHeader, [](char*, std::size_t) { return 0; });
}

// ---- The environment ----

// The million records as a logger's file loaded into a model, and the same
// records as the C writer holds them.
struct Environment {
  Environment() {
    Tracer::Instance().SetLevel(Tracer::LEVEL_NONE);
    Options::Load();
    Options::SetTemperatureFormat(0);
    auto db = Database::Create();
    db->OpenOrCreate(Options::GetDatabasePath(), DatabaseCreationScript());
    device.SetChannel(0);
    device.SetProductionID(0x010100);
    DeviceRepository(db).Insert(device);

    records.reserve(kRecords);
    for (std::size_t i = 0; i < kRecords; ++i) records.push_back(MakeRecord(i));
    {
      std::ofstream out(device.HistoryFileName(), std::ios::binary | std::ios::trunc);
      unsigned char buffer[CHistoryDataSet::kFileRecordSize];
      for (const CHistoryDataSet& r : records) {
        r.ToFileRecord(buffer);
        out.write(reinterpret_cast<const char*>(buffer), sizeof buffer);
      }
    }
    model = boost::make_shared<Model>(db);
    ModelInitializer(model, device, L"").Run();

    plain.resize(kRecords);
    for (std::size_t i = 0; i < kRecords; ++i) {
      plain[i].seconds = PosixTimeToSeconds(records[i].Timestamp());
      for (unsigned c = 0; c < CHistoryDataSet::DATA_SIZE; ++c) {
        plain[i].temperature[c] = records[i].Temperature(c);
        plain[i].humidity[c] = records[i].Humidity(c);
      }
    }
  }

  // The same rows, as the export writes them, in an SQLite table.
  const fs::path& SqliteRows() {
    if (!sqliteFile.empty()) return sqliteFile;
    sqliteFile = folder.Path() / "rows.db";
    sqlite3* rows = nullptr;
    Check(sqlite3_open(sqliteFile.c_str(), &rows), rows, "open");
    std::string create = "CREATE TABLE History(\"Timestamp\" TEXT";
    for (const char* channel : {"I", "1", "2", "3", "4", "5", "6", "7", "8"})
      for (const char* kind : {"T", "RH", "DEW"})
        create += std::string(", \"") + kind + channel + (std::string(kind) == "RH" ? "\" INTEGER" : "\" REAL");
    create += ")";
    Check(sqlite3_exec(rows, create.c_str(), nullptr, nullptr, nullptr), rows, "create");
    Check(sqlite3_exec(rows, "BEGIN", nullptr, nullptr, nullptr), rows, "begin");
    std::string insert = "INSERT INTO History VALUES(?";
    for (int i = 0; i < 27; ++i) insert += ",?";
    insert += ")";
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v2(rows, insert.c_str(), -1, &statement, nullptr), rows, "prepare");
    for (const CHistoryDataSet& r : records) {
      std::ostringstream time;
      CsvExport::WriteTimestamp(time, r.Timestamp());
      sqlite3_bind_text(statement, 1, time.str().c_str(), -1, SQLITE_TRANSIENT);
      // The values as the export shows them: tenths of a degree, whole percent.
      const auto tenths = [](float v) { return std::round(static_cast<double>(v) * 10.0) / 10.0; };
      int column = 2;
      for (unsigned c = 0; c < CHistoryDataSet::DATA_SIZE; ++c) {
        sqlite3_bind_double(statement, column++, tenths(r.Temperature(c)));
        sqlite3_bind_int(statement, column++, static_cast<int>(std::lround(r.Humidity(c))));
        sqlite3_bind_double(statement, column++, tenths(r.DewPoint(c)));
      }
      Check(sqlite3_step(statement), rows, "insert");
      sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    Check(sqlite3_exec(rows, "COMMIT", nullptr, nullptr, nullptr), rows, "commit");
    sqlite3_close(rows);
    return sqliteFile;
  }

  testsupport::TempFolder folder{"dialogsbench"};
  testsupport::IsolatedEnvironment env{folder.Path()};
  Device device;
  std::vector<CHistoryDataSet> records;
  std::vector<PlainRecord> plain;
  boost::shared_ptr<Model> model;
  fs::path sqliteFile;
};

Environment& Env() {
  static Environment env;
  return env;
}

// One export of the first `records` records; false with the reason.
bool Export(Environment& env, const fs::path& file, std::size_t records, std::string& reason) {
  std::atomic<bool> stop{false};
  CCsvExport job(env.model, file, kStart, kStart + minutes(static_cast<long>(records) - 1), false, false);
  fs::path failed;
  if (!job.Open(failed, reason)) return false;
  const CCsvExport::Result result = job.Run(stop, {});
  reason = result.reason;
  return result.outcome == CCsvExport::Outcome::Succeeded;
}

// The export (subject) and the C writer (reference) of the first range(0)
// records, in turns, each writing its two files whole. Counters: both
// medians, and the ratio subject / reference of each round, its median and
// its worst. The first round checks that both wrote the same bytes.
void BM_CsvExportBesideHandWritten(benchmark::State& state) {
  Environment& env = Env();
  const auto records = static_cast<std::size_t>(state.range(0));
  const fs::path file = env.folder.Path() / "export.csv";
  const fs::path reference = env.folder.Path() / "reference.csv";
  BatchTimes subject, plain;
  std::vector<double> ratios;
  bool checked = false;
  std::string reason;
  bool ok = true;
  for (auto _ : state) {
    const auto run = [&](bool ofSubject) {
      const auto begin = std::chrono::steady_clock::now();
      if (ofSubject) ok = Export(env, file, records, reason) && ok;
      else
        ok = HandWrittenExport(env.plain.data(), records, reference.string(),
                               CsvExport::AlarmFilePath(reference).string()) &&
             ok;
      return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    };
    // Taking turns at going first.
    const bool subjectFirst = ratios.size() % 2 == 0;
    const double first = run(subjectFirst);
    const double second = run(!subjectFirst);
    const double ms = subjectFirst ? first : second;
    const double referenceMs = subjectFirst ? second : first;
    if (!ok) {
      state.SkipWithError(("an export failed: " + reason).c_str());
      break;
    }
    if (!checked) {
      checked = true;
      if (testsupport::ReadFile(file) != testsupport::ReadFile(reference) ||
          testsupport::ReadFile(CsvExport::AlarmFilePath(file)) !=
              testsupport::ReadFile(CsvExport::AlarmFilePath(reference))) {
        state.SkipWithError("the export and the C writer wrote different files");
        break;
      }
    }
    state.SetIterationTime(ms / 1000.0);
    subject.Add(ms);
    plain.Add(referenceMs);
    ratios.push_back(ms / referenceMs);
  }
  if (ratios.empty()) return;
  subject.Report(state, "subject_");
  plain.Report(state, "reference_");
  std::sort(ratios.begin(), ratios.end());
  state.counters["ratio_median"] = ratios[ratios.size() / 2];
  state.counters["ratio_worst"] = ratios.back();
  state.counters["MB"] = static_cast<double>(fs::file_size(file)) / 1e6;
}
BENCHMARK(BM_CsvExportBesideHandWritten)
    ->ArgName("records")
    ->Arg(10'000)
    ->Iterations(60)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsvExportBesideHandWritten)
    ->ArgName("records")
    ->Arg(100'000)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsvExportBesideHandWritten)
    ->ArgName("records")
    ->Arg(1'000'000)
    ->Iterations(6)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Both files of the whole period, written to temporaries and renamed.
void BM_CsvExportMillionRecords(benchmark::State& state) {
  Environment& env = Env();
  const fs::path file = env.folder.Path() / "export.csv";
  std::string reason;
  for (auto _ : state) {
    if (!Export(env, file, kRecords, reason)) {
      state.SkipWithError(reason.c_str());
      break;
    }
  }
  state.counters["MB"] = static_cast<double>(fs::file_size(file)) / 1e6;
  state.counters["records/s"] =
      benchmark::Counter(static_cast<double>(kRecords), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CsvExportMillionRecords)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// sqlite3's CSV output of the same million rows to a file.
void BM_Sqlite3CsvMillionRows(benchmark::State& state) {
  Environment& env = Env();
  const fs::path file = env.folder.Path() / "sqlite3.csv";
  const std::string command =
      "sqlite3 -csv '" + env.SqliteRows().string() + "' 'SELECT * FROM History' > '" + file.string() + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("sqlite3 failed (is it installed?)");
      break;
    }
  }
  std::error_code error;
  state.counters["MB"] = static_cast<double>(fs::file_size(file, error)) / 1e6;
  state.counters["records/s"] =
      benchmark::Counter(static_cast<double>(kRecords), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Sqlite3CsvMillionRows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
