#pragma once
// A fresh store in service mode in a private machine-wide folder, a fixed
// clock, log capture and frames made by hand.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DataStore.h"
#include "FrameDispatcher.h"
#include "RadioFrames.h"
#include "StationEncoders.h"
#include "Tracer.h"

using stationsim::Bytes;

inline std::filesystem::path MakeProtocolTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "protocol-test.XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeProtocolTempDir();
    ::setenv("VELDRANE_COMMON_APPDATA", dir_.c_str(), 1);
    ::setenv("HOME", dir_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    logPath_ = dir_ / "test.log";
    Tracer::Instance().SetLevel(6);
    Tracer::Instance().SetFile(logPath_);
    store_ = std::make_shared<CDataStore>(true);
    ASSERT_TRUE(store_->IsOpen());
  }

  void TearDown() override {
    store_.reset();
    Tracer::Instance().SetFile(std::filesystem::path());
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string Log() const {
    std::ifstream in(logPath_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }

  // Writes the request block as a poster would, without waiting.
  void SetRequest(CDataStore::ERequestType type, CDataStore::ERequestState state, unsigned index) {
    CDataStore::SyncRecords sync = store_->GetSyncRecords();
    CNamedScopedLock lock = store_->Lock(sync, CDataStore::LOCK_REQUEST, "test");
    ASSERT_TRUE(lock.owns());
    sync.Request->Type = type;
    sync.Request->State = state;
    sync.Request->Ticks = CDataStore::REQUEST_TICKS;
    sync.Request->Index = index;
  }

  // Registers id in its slot (low byte) the way a registration does.
  void Register(unsigned id) {
    store_->setLastRegisteredDevice(id);
    ASSERT_EQ(store_->addNewDevice(), id & 0xFF);
    store_->getLastRegisteredDevice(true);
  }

  std::filesystem::path dir_;
  std::filesystem::path logPath_;
  std::shared_ptr<CDataStore> store_;
};

// Frames as a station sends them.
inline Bytes Header(std::uint32_t id, unsigned char typeAndCode, unsigned quality = 77) {
  return Bytes{static_cast<std::uint8_t>(id >> 16), static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id),
               typeAndCode, static_cast<std::uint8_t>(quality)};
}

inline Bytes WsAckFrame(std::uint32_t id, unsigned checksum) {
  Bytes f = Header(id, 0x10);
  f.push_back(static_cast<std::uint8_t>(checksum >> 8));
  f.push_back(static_cast<std::uint8_t>(checksum));
  return f;
}

inline Bytes NextActionFrame(std::uint32_t id, unsigned code) {
  Bytes f = Header(id, static_cast<unsigned char>(0x50 | code));
  f.push_back(0);
  f.push_back(0);
  return f;
}

inline Bytes ConfigFrame(std::uint32_t id, const CDeviceConfig& config, int* checksum = nullptr) {
  Bytes f = Header(id, 0x20);
  const Bytes payload = stationsim::EncodeStationConfig(config, checksum);
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

inline Bytes CurrentDataFrame(std::uint32_t id, const CCurrentData& data) {
  Bytes f = Header(id, 0x30);
  f.push_back(0);
  f.push_back(0);
  const Bytes payload = stationsim::EncodeCurrentData(data);
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

// records: each 28 bytes as they travel; record 0 first in the frame.
inline Bytes HistoryFrame(std::uint32_t id, unsigned latestIndex, unsigned thisIndex, const std::vector<Bytes>& records,
                          unsigned char type = 0x40) {
  Bytes f = Header(id, type);
  f.push_back(0);
  f.push_back(0);
  auto put24 = [&](std::uint32_t v) {
    f.push_back(static_cast<std::uint8_t>(v >> 16));
    f.push_back(static_cast<std::uint8_t>(v >> 8));
    f.push_back(static_cast<std::uint8_t>(v));
  };
  put24(radio::HistoryIndexToAddress(latestIndex));
  put24(radio::HistoryIndexToAddress(thisIndex));
  for (const Bytes& r : records) f.insert(f.end(), r.begin(), r.end());
  return f;
}

// Runs a frame through the dispatcher; the reply, empty when none.
inline Bytes Answer(CFrameDispatcher& dispatcher, const Bytes& frame) {
  CFrameDispatcher::Frame buffer = {};
  std::copy(frame.begin(), frame.begin() + std::min<std::size_t>(frame.size(), sizeof buffer), buffer);
  unsigned length = static_cast<unsigned>(frame.size());
  const bool reply = dispatcher.GenerateResponse(buffer, length);
  EXPECT_EQ(reply, length > 0);
  return Bytes(buffer, buffer + (reply ? length : 0));
}
