#pragma once
// A fresh store in service mode in a private machine-wide folder, a fixed
// clock, log capture and frames made by hand.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../Store/StoreTestUtil.h"
#include "DataStore.h"
#include "FrameDispatcher.h"
#include "RadioFrames.h"
#include "StationEncoders.h"
#include "Tracer.h"

using stationsim::Bytes;

// A fresh store in service mode in dir_, the machine-wide folder.
class StoreFixture : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    store_ = std::make_shared<CDataStore>(true);
    ASSERT_TRUE(store_->IsOpen());
  }

  void TearDown() override {
    store_.reset();
    StoreTest::TearDown();
  }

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
