// Station-side encoders: the bytes a station puts on air for its current
// data, history records, alarm events and configuration, written from the
// record layouts so that the service's decoders read back the given values.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "CurrentData.h"
#include "DeviceConfig.h"
#include "HistoryDataSet.h"
#include "Platform/OleDateTime.h"

namespace stationsim {

using Bytes = std::vector<std::uint8_t>;

// An alarm event as a station records it; an empty limit is switched off.
struct AlarmEventSetup {
  boost::posix_time::ptime time;
  unsigned channel = 0;       // 0-15 fit the nibble
  std::bitset<4> alarmFlags;  // 0 temp high, 1 temp low, 2 hum high, 3 hum low
  float temperature = 20.0f;
  std::optional<float> temperatureHigh, temperatureLow;
  float humidity = 50.0f;
  std::optional<float> humidityHigh, humidityLow;
};

// The 222 bytes of frame bytes 7-228, in the order they travel.
Bytes EncodeCurrentData(const CCurrentData& data);
// One 28-byte record in the order it travels (the service reverses it).
Bytes EncodeHistoryRecord(const CHistoryDataSet& record);
Bytes EncodeAlarmEvent(const AlarmEventSetup& event);
// The 120-byte payload as a station sends it (multi-byte groups reversed
// against the encoder's order); returns it and its checksum.
Bytes EncodeStationConfig(const CDeviceConfig& config, int* checksum = nullptr);
// Turns a payload between the sender's and the receiver's group order (the
// same swap both ways).
void SwapConfigGroups(std::uint8_t* payload);
// The configuration a station takes from a configuration reply's payload
// (the service's encoder order); CheckSum -1 when the checksum is wrong.
CDeviceConfig DecodeReceivedConfig(const std::uint8_t* payload120);

// The local time of a time reply (bytes 0-12); invalid when the digits do
// not form one. dayOfWeek gets the station's day number (Monday 1).
COleDateTime DecodeTimeReply(const std::uint8_t* frame, int* dayOfWeek = nullptr);

}  // namespace stationsim
