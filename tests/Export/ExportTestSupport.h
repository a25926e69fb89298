#pragma once
// What the export tests share, without a window: a private machine (folders,
// options, the database), models loaded from logger files the test writes,
// records and alarm events made to measure, and an independent CSV reader
// (Python's csv module).
#include <json/json.h>
#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/make_shared.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AlarmEvent.h"
#include "Database.h"
#include "DeviceRepository.h"
#include "HistoryDataSet.h"
#include "Model.h"
#include "ModelInitializer.h"
#include "Options.h"
#include "RecordIo.h"
#include "Support/IsolatedEnvironment.h"
#include "Support/TempFolder.h"

namespace exporttest {

namespace fs = std::filesystem;
using boost::posix_time::minutes;
using boost::posix_time::ptime;

inline ptime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return ptime(boost::gregorian::date(static_cast<unsigned short>(year), static_cast<unsigned short>(month),
                                      static_cast<unsigned short>(day)),
               boost::posix_time::hours(hour) + minutes(minute) + boost::posix_time::seconds(second));
}

// An alarm event with every field given, as the alarm-event file holds it.
struct EventFields {
  ptime time;
  int channel = 1;
  unsigned flags = 0;   // bit 0 temperature high, 1 temperature low, 2 humidity high, 3 humidity low
  unsigned active = 0;  // the same bits for the limits switched on
  float temperature = 20.0f, temperatureHigh = 30.0f, temperatureLow = 0.0f;
  float humidity = 50.0f, humidityHigh = 80.0f, humidityLow = 20.0f;
};

inline CAlarmEvent MakeEvent(const EventFields& setup) {
  unsigned char record[CAlarmEvent::kFileRecordSize] = {};
  RecordIo::PutI64(record, RecordIo::TimeToFileTicks(setup.time));
  RecordIo::PutU32(record + 8, static_cast<std::uint32_t>(setup.channel));
  RecordIo::PutU32(record + 12, setup.flags);
  RecordIo::PutU32(record + 16, setup.active);
  RecordIo::PutFloat(record + 20, setup.temperature);
  RecordIo::PutFloat(record + 24, setup.temperatureHigh);
  RecordIo::PutFloat(record + 28, setup.temperatureLow);
  RecordIo::PutFloat(record + 32, setup.humidity);
  RecordIo::PutFloat(record + 36, setup.humidityHigh);
  RecordIo::PutFloat(record + 40, setup.humidityLow);
  CAlarmEvent event;
  event.FromFileRecord(record);
  return event;
}

// Records every minute from start; temperatures and humidities from the
// index so each line differs.
inline std::vector<CHistoryDataSet> Records(std::size_t count, const ptime& start = At(2024, 3, 4, 8)) {
  std::vector<CHistoryDataSet> records;
  records.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    CHistoryDataSet record(start + minutes(static_cast<long>(i)));
    for (unsigned c = 0; c < CHistoryDataSet::DATA_SIZE; ++c) {
      record.SetTemperature(c, static_cast<float>(static_cast<int>((i * 7 + c * 13) % 600) - 200) / 10.0f);
      record.SetHumidity(c, static_cast<float>(20 + (i + c) % 70));
    }
    records.push_back(record);
  }
  return records;
}

inline Device Logger(int channel = 0, int id = 0x010100, const std::wstring& name = L"KELLER") {
  Device device;
  device.SetChannel(channel);
  device.SetProductionID(id);
  device.SetName(name);
  return device;
}

// A logger's two files, as the program keeps them.
inline void WriteLoggerFiles(const Device& device, const std::vector<CHistoryDataSet>& records,
                             const std::vector<CAlarmEvent>& events) {
  {
    std::ofstream out(device.HistoryFileName(), std::ios::binary | std::ios::trunc);
    std::vector<unsigned char> buffer(CHistoryDataSet::kFileRecordSize * 4096);
    std::size_t used = 0;
    for (const CHistoryDataSet& record : records) {
      record.ToFileRecord(buffer.data() + used);
      used += CHistoryDataSet::kFileRecordSize;
      if (used == buffer.size()) {
        out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(used));
        used = 0;
      }
    }
    out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(used));
  }
  std::ofstream out(device.AlarmEventsFileName(), std::ios::binary | std::ios::trunc);
  for (const CAlarmEvent& event : events) event.Write(out);
}

// A private machine: folders, options and the database.
class Machine {
 public:
  explicit Machine(const char* name = "export") : folder_(name), env_(folder_.Path()) {
    Options::Load();
    Options::SetLangID(1033);
    Options::SetTemperatureFormat(0);
    Options::SetUseCommaAsDecimalSeparator(false);
    database_ = Database::Create();
    database_->OpenOrCreate(Options::GetDatabasePath(), DatabaseCreationScript());
  }

  const fs::path& Dir() const { return folder_.Path(); }
  boost::shared_ptr<Database> Db() const { return database_; }

  // A logger's two files written and loaded into a new model, as the
  // switch-logger dialog loads them.
  boost::shared_ptr<Model> LoadModel(const std::vector<CHistoryDataSet>& records,
                                     const std::vector<CAlarmEvent>& events, Device device = Logger()) {
    WriteLoggerFiles(device, records, events);
    auto model = boost::make_shared<Model>(database_);
    ModelInitializer loader(model, device, L"");
    loader.Run();
    return model;
  }

 private:
  testsupport::TempFolder folder_;
  testsupport::IsolatedEnvironment env_;
  boost::shared_ptr<Database> database_;
};

// Reads CSV files with Python's csv module (semicolons, double quotes) and
// returns per file: "bom" (starts with a byte-order mark), "crlf" (every
// line ends with CR LF, no bare LF or CR), "rows" (the fields of each row).
// Nothing when python3 is missing.
inline std::optional<Json::Value> ReadCsvWithPython(const std::vector<fs::path>& files, const fs::path& scratch) {
  if (std::system("python3 -c 'import csv, json' >/dev/null 2>&1") != 0) return std::nullopt;
  const fs::path script = scratch / "read_csv.py";
  std::ofstream(script) << R"(import csv, json, sys
result = []
for name in sys.argv[1:]:
    raw = open(name, 'rb').read()
    lines = raw.split(b'\r\n')
    crlf = raw.endswith(b'\r\n') and all(b'\n' not in l and b'\r' not in l for l in lines)
    with open(name, newline='', encoding='latin-1') as f:
        rows = list(csv.reader(f, delimiter=';', quotechar='"'))
    result.append({'bom': raw.startswith(b'\xef\xbb\xbf'), 'crlf': crlf, 'rows': rows})
print(json.dumps(result))
)";
  std::string command = "python3 '" + script.string() + "'";
  for (const fs::path& file : files) command += " '" + file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string output;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  if (::pclose(pipe) != 0) return Json::Value();
  Json::Value parsed;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader->parse(output.data(), output.data() + output.size(), &parsed, &errors)) return Json::Value();
  return parsed;
}

}  // namespace exporttest
