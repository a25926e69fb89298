// Exporting a million history records to the CSV files, side by side with
// sqlite3's own CSV output of the same rows from a table with the same
// columns (the sqlite3 program, as a user would run it).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <cmath>
#include <sstream>
#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/make_shared.hpp>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "CsvExport.h"
#include "Database.h"
#include "DeviceRepository.h"
#include "Model.h"
#include "ModelInitializer.h"
#include "Options.h"
#include "Support/IsolatedEnvironment.h"
#include "Support/TempFolder.h"
#include "Tracer.h"

namespace {

namespace fs = std::filesystem;
using boost::posix_time::minutes;
using boost::posix_time::ptime;

// With one record a minute this covers about 694 days: the last record, index 999999, falls on 26
// November 2010 at 10:39.
constexpr std::size_t kRecords = 1'000'000;
const ptime kStart(boost::gregorian::date(2009, 1, 1));

// Values depend only on the index and the channel, so the data is the same in every run.
CHistoryDataSet MakeRecord(std::size_t i) {
  CHistoryDataSet record(kStart + minutes(static_cast<long>(i)));
  for (unsigned c = 0; c < CHistoryDataSet::DATA_SIZE; ++c) {
    // Temperatures run from -20.0 to 39.9 in tenths. For i = 100 and c = 2, 726 % 600 = 126, less
    // 200 is -74, giving -7.4. The remainder becomes an int before the subtraction because the
    // unsigned type would wrap below zero.
    record.SetTemperature(c, static_cast<float>(static_cast<int>((i * 7 + c * 13) % 600) - 200) / 10.0f);
    // Humidity stays between 20 and 89 percent; i = 100 and c = 2 give 20 + 102 % 70 = 52.
    record.SetHumidity(c, static_cast<float>(20 + (i + c) % 70));
  }
  return record;
}

// Accepts the three codes SQLite uses for success, so one helper serves open, exec, prepare and
// step; anything else throws with the connection's own message.
void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

// The million records as a logger's file loaded into a model, and the same
// rows, as the export writes them, in an SQLite table.
struct Environment {
  // The steps depend on each other: options are loaded before the database path is asked for, and
  // the history file is complete before the model is initialised from it.
  Environment() {
    Tracer::Instance().SetLevel(Tracer::LEVEL_NONE);
    Options::Load();
    Options::SetTemperatureFormat(0);
    auto db = Database::Create();
    db->OpenOrCreate(Options::GetDatabasePath(), DatabaseCreationScript());
    device.SetChannel(0);
    device.SetProductionID(0x010100);
    DeviceRepository(db).Insert(device);

    std::vector<CHistoryDataSet> records;
    records.reserve(kRecords);
    // The records are kept in memory because they are used twice, for the history file and for the
    // SQLite table, which keeps both sides of the comparison on the same data.
    for (std::size_t i = 0; i < kRecords; ++i) records.push_back(MakeRecord(i));
    {
      // The enclosing block closes the stream, and so flushes it, before the model initialiser
      // runs; otherwise the tail of the file could still sit in the buffer.
      std::ofstream out(device.HistoryFileName(), std::ios::binary | std::ios::trunc);
      unsigned char buffer[CHistoryDataSet::kFileRecordSize];
      for (const CHistoryDataSet& r : records) {
        r.ToFileRecord(buffer);
        out.write(reinterpret_cast<const char*>(buffer), sizeof buffer);
      }
    }
    model = boost::make_shared<Model>(db);
    ModelInitializer(model, device, L"").Run();

    sqliteFile = folder.Path() / "rows.db";
    sqlite3* rows = nullptr;
    Check(sqlite3_open(sqliteFile.c_str(), &rows), rows, "open");
    std::string create = "CREATE TABLE History(\"Timestamp\" TEXT";
    // Nine channels with three kinds each give 27 value columns after the timestamp. The
    // placeholder count below and the order of the binds must match this.
    for (const char* channel : {"I", "1", "2", "3", "4", "5", "6", "7", "8"})
      for (const char* kind : {"T", "RH", "DEW"})
        create += std::string(", \"") + kind + channel + (std::string(kind) == "RH" ? "\" INTEGER" : "\" REAL");
    create += ")";
    Check(sqlite3_exec(rows, create.c_str(), nullptr, nullptr, nullptr), rows, "create");
    // One transaction around all the inserts spares SQLite a commit, with its disk sync, for each
    // of the million rows.
    Check(sqlite3_exec(rows, "BEGIN", nullptr, nullptr, nullptr), rows, "begin");
    std::string insert = "INSERT INTO History VALUES(?";
    for (int i = 0; i < 27; ++i) insert += ",?";
    insert += ")";
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v2(rows, insert.c_str(), -1, &statement, nullptr), rows, "prepare");
    for (const CHistoryDataSet& r : records) {
      std::ostringstream time;
      CsvExport::WriteTimestamp(time, r.Timestamp());
      // The string is a temporary that dies at the end of this statement, so SQLite is told to
      // take its own copy.
      sqlite3_bind_text(statement, 1, time.str().c_str(), -1, SQLITE_TRANSIENT);
      // The values as the export shows them: tenths of a degree, whole percent.
      const auto tenths = [](float v) { return std::round(static_cast<double>(v) * 10.0) / 10.0; };
      // SQLite numbers parameters from 1 and the timestamp holds that one, so the channel values
      // fill 2 to 28.
      int column = 2;
      for (unsigned c = 0; c < CHistoryDataSet::DATA_SIZE; ++c) {
        // Rounding in double removes the noise of the widened float: 21.3f becomes about
        // 21.2999992, times ten rounds to 213, and the stored value is 21.3. Without it the CSV
        // would carry the long digits.
        sqlite3_bind_double(statement, column++, tenths(r.Temperature(c)));
        sqlite3_bind_int(statement, column++, static_cast<int>(std::lround(r.Humidity(c))));
        sqlite3_bind_double(statement, column++, tenths(r.DewPoint(c)));
      }
      Check(sqlite3_step(statement), rows, "insert");
      // A stepped statement must be reset before it can be bound again for the next row.
      sqlite3_reset(statement);
    }
    // The statement has to be finalised before the close, since sqlite3_close refuses a connection
    // that still has one.
    sqlite3_finalize(statement);
    Check(sqlite3_exec(rows, "COMMIT", nullptr, nullptr, nullptr), rows, "commit");
    sqlite3_close(rows);
  }

  // The folder comes first because env is built from its path. Both exist before the constructor
  // body loads the options, and destruction in reverse order ends env before the folder.
  testsupport::TempFolder folder{"dialogsbench"};
  testsupport::IsolatedEnvironment env{folder.Path()};
  Device device;
  boost::shared_ptr<Model> model;
  fs::path sqliteFile;
};

// Built on the first call and shared by both benchmarks. They call it ahead of their timing loops,
// so the long preparation is done once and is not measured.
Environment& Env() {
  static Environment env;
  return env;
}

// Both files of the whole period, written to temporaries and renamed.
void BM_CsvExportMillionRecords(benchmark::State& state) {
  Environment& env = Env();
  const fs::path file = env.folder.Path() / "export.csv";
  std::atomic<bool> stop{false};
  for (auto _ : state) {
    // The end of the period lies one minute after the last record. The job is made anew in each
    // iteration, so opening the files is timed together with writing them.
    CCsvExport job(env.model, file, kStart, kStart + minutes(static_cast<long>(kRecords)), true, false);
    fs::path failed;
    std::string reason;
    if (!job.Open(failed, reason)) {
      state.SkipWithError(reason.c_str());
      // SkipWithError only marks the run as failed; leaving the loop is up to the code here.
      break;
    }
    if (job.Run(stop, {}).outcome != CCsvExport::Outcome::Succeeded) {
      state.SkipWithError("the export failed");
      break;
    }
  }
  state.counters["MB"] = static_cast<double>(fs::file_size(file)) / 1e6;
  // The count is per iteration: the library multiplies it by the iterations and divides by the
  // time, so three passes in six seconds report 500,000 records a second.
  state.counters["records/s"] =
      benchmark::Counter(static_cast<double>(kRecords), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CsvExportMillionRecords)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// sqlite3's CSV output of the same million rows to a file.
void BM_Sqlite3CsvMillionRows(benchmark::State& state) {
  Environment& env = Env();
  const fs::path file = env.folder.Path() / "sqlite3.csv";
  // The shell performs the redirection, and the single quotes keep a path with spaces in one
  // piece.
  const std::string command =
      "sqlite3 -csv '" + env.sqliteFile.string() + "' 'SELECT * FROM History' > '" + file.string() + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("sqlite3 failed (is it installed?)");
      break;
    }
  }
  // With an error code file_size does not throw, so a failed command still ends as a skipped
  // benchmark.
  std::error_code error;
  state.counters["MB"] = static_cast<double>(fs::file_size(file, error)) / 1e6;
  state.counters["records/s"] =
      benchmark::Counter(static_cast<double>(kRecords), benchmark::Counter::kIsIterationInvariantRate);
}
// Wall time is needed here because sqlite3 works in a child process, whose CPU time is not counted
// for this thread; the export uses the same clock to stay comparable.
BENCHMARK(BM_Sqlite3CsvMillionRows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
