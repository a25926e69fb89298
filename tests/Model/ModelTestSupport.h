/*
 * Sets up the surroundings of a model test and moves records to and from the logger's two files.
 * The readers pick fields from fixed byte offsets instead of using the record classes, so a
 * changed file layout shows up as wrong values. Fixture's SetUp redirects the environment before
 * the options are loaded, and everything after that takes its paths from those options.
 */
#pragma once
// A private data folder, options and database per test, record builders and
// a reader of the per-logger files that decodes the bytes itself.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <bitset>
#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "AlarmEvent.h"
#include "Database.h"
#include "DeviceRepository.h"
#include "HistoryDataSet.h"
#include "Options.h"
#include "StringUtils.h"
#include "Support/IsolatedEnvironment.h"
#include "Support/LogCapture.h"
#include "Support/RecordFiles.h"
#include "Support/TempFolder.h"

namespace ModelTest {

using boost::posix_time::minutes;
using boost::posix_time::ptime;
using testsupport::At;
using testsupport::Event;
using testsupport::Get;
using testsupport::ReadBytes;
using testsupport::Record;
using testsupport::Ticks;
using testsupport::WriteHistoryFile;

// Minutes(0, 30, 3) gives 30 records, of which the 10 at minutes 0, 3, up to 27 carry the value 2.
// With alarmEvery 0 the test before the modulo avoids a division by zero and none carries it.
// Temperatures repeat after 50 records.
inline std::vector<CHistoryDataSet> Minutes(int first, int count, unsigned alarmEvery = 0) {
  std::vector<CHistoryDataSet> out;
  for (int m = first; m < first + count; ++m)
    out.push_back(Record(m, static_cast<float>(m % 50), alarmEvery != 0 && m % alarmEvery == 0 ? 2u : 0u));
  return out;
}

// Holds only the fields at offsets 0, 8 and 80 of an 84-byte record; differences in the other
// bytes go unnoticed.
struct FileHistory {
  std::int64_t ticks;
  float temperature0;
  std::uint32_t flags;
};

struct FileEvent {
  std::int64_t ticks;
  std::int32_t channel;
  std::uint32_t flags;
};

inline std::vector<FileHistory> ReadHistoryFile(const std::filesystem::path& path) {
  const auto bytes = ReadBytes(path);
  // ASSERT cannot be used in a function that returns a value, so reading goes on: 200 bytes fail
  // this check and still yield two records, the last 32 bytes being left out.
  EXPECT_EQ(bytes.size() % 84, 0u) << path;
  std::vector<FileHistory> out;
  for (std::size_t at = 0; at + 84 <= bytes.size(); at += 84)
    out.push_back({Get<std::int64_t>(&bytes[at]), Get<float>(&bytes[at + 8]), Get<std::uint32_t>(&bytes[at + 80])});
  return out;
}

inline std::vector<FileEvent> ReadEventFile(const std::filesystem::path& path) {
  const auto bytes = ReadBytes(path);
  EXPECT_EQ(bytes.size() % 44, 0u) << path;
  std::vector<FileEvent> out;
  for (std::size_t at = 0; at + 44 <= bytes.size(); at += 44)
    out.push_back(
        {Get<std::int64_t>(&bytes[at]), Get<std::int32_t>(&bytes[at + 8]), Get<std::uint32_t>(&bytes[at + 12])});
  return out;
}

inline void WriteEventFile(const std::filesystem::path& path, const std::vector<CAlarmEvent>& events) {
  // Replaces an existing file, and an empty list leaves a file of length zero.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const auto& e : events) {
    unsigned char b[44];
    e.ToFileRecord(b);
    out.write(reinterpret_cast<const char*>(b), 44);
  }
}

// Own folder for the options, the database and the logger files; the
// logger of channel 0 is in the database.
class Fixture : public ::testing::Test {
 protected:
  // The file names in HistoryPath and EventPath spell out this 0, so they have to change with it.
  static constexpr int kChannel = 0;
  static constexpr int kProductionId = 0x123400;

  void SetUp() override {
    folder_.emplace("modeltest");
    dir_ = folder_->Path();
    // Must come before Options::Load, so that the data folder is found inside the test's own
    // folder.
    env_.emplace(dir_);
    log_.emplace(dir_ / "test.log");
    Options::Load();
    Options::SetFilterHistoryDuplicates(true);
    data_ = Options::GetDataFolder();
    // A failure here skips the test body, which would otherwise write its files elsewhere.
    ASSERT_EQ(data_, dir_ / "XDG_DATA_HOME" / "VeldranePro");

    db_ = Database::Create();
    db_->OpenOrCreate(Options::GetDatabasePath(), DatabaseCreationScript());
    device_.SetChannel(kChannel);
    device_.SetProductionID(kProductionId);
    device_.SetName(L"LOGGER 1");
    DeviceRepository(db_).Insert(device_);
  }

  void TearDown() override {
    // Lets go in the reverse order of use, with the folder last because the log and the database
    // lie inside it.
    log_.reset();
    db_.reset();
    env_.reset();
    folder_.reset();
  }

  std::filesystem::path HistoryPath() const { return data_ / "0_history.dat"; }
  std::filesystem::path EventPath() const { return data_ / "0_alarmevents.dat"; }

  // Reads the database, so changes made to device_ after SetUp do not appear here until they are
  // stored.
  Device StoredDevice() { return DeviceRepository(db_).GetByChannel(kChannel); }

  std::string Log() const { return log_->Text(); }

  // Declared first and so destroyed last, which keeps the order of TearDown even if that never
  // ran.
  std::optional<testsupport::TempFolder> folder_;
  std::optional<testsupport::IsolatedEnvironment> env_;
  std::optional<testsupport::LogCapture> log_;
  std::filesystem::path dir_;
  std::filesystem::path data_;
  boost::shared_ptr<Database> db_;
  Device device_;
};

}  // namespace ModelTest
