#pragma once
// A private folder and log per test, record builders, and a reader of the
// per-logger files that decodes the bytes itself (not through the records'
// own Read).
#include <gtest/gtest.h>
#include <stdlib.h>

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
#include "HistoryDataSet.h"
#include "Support/IsolatedEnvironment.h"
#include "Support/LogCapture.h"
#include "Support/TempFolder.h"

namespace HistoryTest {

using boost::posix_time::ptime;

// 2010-02-01 10:00 plus the minutes.
inline ptime At(int minute) {
  return ptime(boost::gregorian::date(2010, 2, 1), boost::posix_time::hours(10) + boost::posix_time::minutes(minute));
}

inline CHistoryDataSet Record(int minute, float temperature0, unsigned alarmFlags = 0) {
  CHistoryDataSet record(At(minute));
  record.SetTemperature(0, temperature0);
  record.SetHumidity(0, 50.0f);
  record.SetAlarmFlags(std::bitset<9>(alarmFlags));
  return record;
}

inline CHistoryDataSet InvalidRecord() { return CHistoryDataSet(); }

// An event as the radio brings it: the channel nibble may be 0-15.
// flags: bit 0 temperature high, 1 temperature low, 2 humidity high, 3 humidity low.
inline CAlarmEvent Event(int minute, int channel, unsigned flags) {
  unsigned char r[28] = {};
  r[0] = 0xEE;
  const ptime t = At(minute);
  const int fields[5] = {static_cast<int>(t.time_of_day().minutes()), static_cast<int>(t.time_of_day().hours()),
                         t.date().day(), t.date().month(), t.date().year() - 2000};
  for (int i = 0; i < 5; ++i) r[1 + i] = static_cast<unsigned char>((fields[i] / 10) << 4 | fields[i] % 10);
  unsigned char byte6 = static_cast<unsigned char>(channel & 0x0F);
  if (flags & 1) byte6 |= 0x40;
  if (flags & 2) byte6 |= 0x80;
  if (flags & 4) byte6 |= 0x10;
  if (flags & 8) byte6 |= 0x20;
  r[6] = byte6;
  return CAlarmEvent(r);
}

// Time stamp as the files hold it.
inline std::int64_t Ticks(int minute) {
  const ptime t = At(minute);
  return static_cast<std::int64_t>(t.date().julian_day()) * 86'400'000'000LL + t.time_of_day().total_microseconds();
}

template <typename T>
T Get(const unsigned char* p) {
  T value;
  std::memcpy(&value, p, sizeof value);  // the test machine is little-endian, as the files are
  return value;
}

struct FileHistory {
  std::int64_t ticks;
  float temperature[9], humidity[9];
  std::uint32_t flags;
};

struct FileEvent {
  std::int64_t ticks;
  std::int32_t channel;
  std::uint32_t flags, active;
  float values[6];
};

inline std::vector<unsigned char> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<FileHistory> ReadHistoryFile(const std::filesystem::path& path) {
  const auto bytes = ReadBytes(path);
  EXPECT_EQ(bytes.size() % 84, 0u) << path;
  std::vector<FileHistory> out;
  for (std::size_t at = 0; at + 84 <= bytes.size(); at += 84) {
    FileHistory r{};
    r.ticks = Get<std::int64_t>(&bytes[at]);
    for (int c = 0; c < 9; ++c) {
      r.temperature[c] = Get<float>(&bytes[at + 8 + 8 * c]);
      r.humidity[c] = Get<float>(&bytes[at + 12 + 8 * c]);
    }
    r.flags = Get<std::uint32_t>(&bytes[at + 80]);
    out.push_back(r);
  }
  return out;
}

inline std::vector<FileEvent> ReadEventFile(const std::filesystem::path& path) {
  const auto bytes = ReadBytes(path);
  EXPECT_EQ(bytes.size() % 44, 0u) << path;
  std::vector<FileEvent> out;
  for (std::size_t at = 0; at + 44 <= bytes.size(); at += 44) {
    FileEvent e{};
    e.ticks = Get<std::int64_t>(&bytes[at]);
    e.channel = Get<std::int32_t>(&bytes[at + 8]);
    e.flags = Get<std::uint32_t>(&bytes[at + 12]);
    e.active = Get<std::uint32_t>(&bytes[at + 16]);
    for (int v = 0; v < 6; ++v) e.values[v] = Get<float>(&bytes[at + 20 + 4 * v]);
    out.push_back(e);
  }
  return out;
}

// A file of history records written byte by byte by the test.
inline void WriteHistoryFile(const std::filesystem::path& path, const std::vector<CHistoryDataSet>& records,
                             std::size_t strayBytes = 0) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const auto& r : records) {
    unsigned char b[84];
    r.ToFileRecord(b);
    out.write(reinterpret_cast<const char*>(b), 84);
  }
  for (std::size_t i = 0; i < strayBytes; ++i) out.put('\x5A');
}

// Own folder, own log at the most detailed level; the folder variables
// point into it.
class Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.emplace("histfiles");
    dir_ = folder_->Path();
    env_.emplace(dir_);
    log_.emplace(dir_ / "test.log");
  }
  void TearDown() override {
    log_.reset();
    env_.reset();
    folder_.reset();
  }

  std::filesystem::path Path(const std::string& name) const { return dir_ / name; }
  std::wstring WPath(const std::string& name) const {
    const std::string s = Path(name).string();
    return std::wstring(s.begin(), s.end());  // ASCII folder names
  }
  std::string Log() const { return log_->Text(); }
  bool LogHas(const std::string& text) const { return log_->Has(text); }
  std::size_t LogCount(const std::string& text) const { return log_->Count(text); }

  std::optional<testsupport::TempFolder> folder_;
  std::optional<testsupport::IsolatedEnvironment> env_;
  std::optional<testsupport::LogCapture> log_;
  std::filesystem::path dir_;
};

}  // namespace HistoryTest
