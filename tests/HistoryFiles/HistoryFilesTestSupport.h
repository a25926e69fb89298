/*
 * Cuts stored history and alarm event files into equal records and decodes each at fixed byte
 * offsets, and gives every test its own folder, environment and log. Because the offsets are
 * written out here, a changed file layout shows up as a failed comparison instead of being read
 * back the same wrong way. Fixture builds folder, environment and log in that order, since the
 * later two need the folder's path. The log helpers work only between SetUp and TearDown.
 */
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
#include "Support/RecordFiles.h"
#include "Support/TempFolder.h"

namespace HistoryTest {

using boost::posix_time::ptime;
using testsupport::At;
using testsupport::Event;
using testsupport::Get;
using testsupport::ReadBytes;
using testsupport::Record;
using testsupport::Ticks;
using testsupport::WriteHistoryFile;

inline CHistoryDataSet InvalidRecord() { return CHistoryDataSet(); }

// Takes 84 bytes in the file: 8 for the ticks, 72 for nine pairs of floats, 4 for the flags. The
// file interleaves temperature and humidity, so a plain byte copy could not fill these arrays.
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

// A size that is no multiple of 84 fails the test, but reading goes on: 200 bytes give two records
// and the last 32 are left out.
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
    // The six floats fill bytes 20 to 43, the end of the 44-byte record.
    for (int v = 0; v < 6; ++v) e.values[v] = Get<float>(&bytes[at + 20 + 4 * v]);
    out.push_back(e);
  }
  return out;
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
    // Reverse of SetUp: the log file lies in the folder, so the log goes first and the folder
    // last.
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
