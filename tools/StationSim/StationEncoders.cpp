/*
 * Packs readings, limits and times into the digit nibbles a station sends, and unpacks what a
 * station gets back. The digit helpers split a value into decimal digits, lowest first, and
 * PutDigits lays them into consecutive nibbles. The record encoders fill a zeroed buffer in
 * decoding order, then reverse the bytes of each block or record for the air. The configuration
 * functions leave the field coding to CDeviceConfig and only turn its multi-byte groups round.
 */
#include "StationEncoders.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "BcdCodec.h"

namespace stationsim {

namespace {

// Nine channel blocks and the tail, 9 * 24 + 6, make up the 222 bytes of current data.
constexpr std::size_t kBlock = 24;
constexpr std::size_t kTail = 6;
constexpr std::size_t kRecord = 28;
// The decimal digits of a reading stay below both markers, so neither can be mistaken for a value.
constexpr int kErrorDigit = 0xA;
constexpr int kFillDigit = 0xF;

// Nibble n: low nibble of byte n/2 when n is even, else its high nibble.
void PutNibble(std::uint8_t* p, unsigned n, int value) {
  // The other half of the byte is kept, so fields that share a byte can be written in either
  // order.
  std::uint8_t& b = p[n / 2];
  if (n % 2 == 0) b = static_cast<std::uint8_t>((b & 0xF0) | (value & 0x0F));
  else b = static_cast<std::uint8_t>((b & 0x0F) | (value & 0x0F) << 4);
}

// Tenths, units, tens of a temperature raised by 40, or marker digits.
std::array<int, 3> TemperatureDigits(float value, bool error = false, bool overflow = false) {
  // The error marker wins when a value is flagged as both error and overflow.
  if (error || value == kTemperatureNoValue) return {kErrorDigit, kErrorDigit, kErrorDigit};
  if (overflow || value == kTemperatureOverflow) return {kFillDigit, kFillDigit, kFillDigit};
  // 21.5 becomes 615 and so the digits 5, 1, 6. The clamp holds anything below -40.0 at 0 and
  // anything above 59.9 at 999, which keeps three decimal digits.
  const long raised = std::clamp(std::lround((static_cast<double>(value) + 40.0) * 10.0), 0L, 999L);
  return {static_cast<int>(raised % 10), static_cast<int>(raised / 10 % 10), static_cast<int>(raised / 100)};
}

// Units, tens.
std::array<int, 2> HumidityDigits(float value, bool error = false, bool overflow = false) {
  if (error || value == kHumidityNoValue) return {kErrorDigit, kErrorDigit};
  if (overflow || value == kHumidityOverflow) return {kFillDigit, kFillDigit};
  const long v = std::clamp(std::lround(value), 0L, 99L);
  return {static_cast<int>(v % 10), static_cast<int>(v / 10)};
}

template <std::size_t N>
void PutDigits(std::uint8_t* p, unsigned firstNibble, const std::array<int, N>& digits) {
  for (std::size_t i = 0; i < N; ++i) PutNibble(p, firstNibble + static_cast<unsigned>(i), digits[i]);
}

// Takes the units first, as HumidityDigits returns them: 57 arrives as {7, 5} and gives 0x57.
std::uint8_t HumidityByte(const std::array<int, 2>& d) { return static_cast<std::uint8_t>(d[1] << 4 | d[0]); }

// Eight digits of the packed date and time; minutes carry the hour's tens.
std::array<int, 8> PackedTimeDigits(const COleDateTime& time) {
  if (!time.IsValid())
    return {kFillDigit, kFillDigit, kFillDigit, kFillDigit, kFillDigit, kFillDigit, kFillDigit, kFillDigit};
  const int minute = time.GetMinute(), hour = time.GetHour(), day = time.GetDay();
  const int month = time.GetMonth(), year = (time.GetYear() - 2000) % 100;
  int minuteTens = minute / 10, hourDigit = hour;
  // The hour has a single nibble, so its tens are folded away. 15:42 gives minute tens 14 and hour
  // digit 5; 23:42 keeps minute tens 4 and gets hour digit 13. A reader tells the three ranges
  // apart by which of the two digits exceeds 9.
  if (hour >= 10 && hour <= 19) {
    minuteTens += 10;
    hourDigit = hour - 10;
  } else if (hour >= 20) {
    hourDigit = hour - 10;  // 0xA-0xD
  }
  // The month takes one nibble undivided, so December is 0xC, while day and year are split into
  // two digits.
  return {minute % 10, minuteTens, hourDigit, day % 10, day / 10, month, year % 10, year / 10};
}

std::uint8_t BcdByte(int value) { return static_cast<std::uint8_t>((value / 10 % 10) << 4 | (value % 10)); }

// Minute, hour, day, month, year - 2000; error digits for no time.
void PutFiveFieldTime(std::uint8_t* p, const boost::posix_time::ptime& time) {
  // Special values (not-a-date-time, the infinities) have no calendar fields to read, so they must
  // leave before date() is used.
  if (time.is_special()) {
    std::fill(p, p + 5, std::uint8_t{0xAA});
    return;
  }
  const auto date = time.date();
  const auto clock = time.time_of_day();
  p[0] = BcdByte(static_cast<int>(clock.minutes()));
  p[1] = BcdByte(static_cast<int>(clock.hours()));
  p[2] = BcdByte(date.day());
  p[3] = BcdByte(date.month());
  p[4] = BcdByte((date.year() - 2000) % 100);
}

// Nibble positions count from the start of the channel's block. The flags in v override its stored
// value, and an invalid time becomes eight fill digits.
void PutMinMax(std::uint8_t* block, unsigned valueNibble, unsigned timeNibble, const CMinMaxValue& v,
               bool temperature) {
  if (temperature) PutDigits(block, valueNibble, TemperatureDigits(v.Value(), v.IsError(), v.IsOverflow()));
  else PutDigits(block, valueNibble, HumidityDigits(v.Value(), v.IsError(), v.IsOverflow()));
  PutDigits(block, timeNibble, PackedTimeDigits(v.Time()));
}

// Byte offsets into the configuration payload. With nine channels the groups join up: 3 + 9 * 3 =
// 30, 30 + 9 * 2 = 48, 48 + 5 = 53.
constexpr std::size_t kTemperatureBase = 3, kHumidityBase = 30, kAlarmFlagsBase = 48, kNameBase = 53;

}  // namespace

Bytes EncodeCurrentData(const CCurrentData& data) {
  Bytes out(CCurrentData::kFrameDataSize, 0);
  for (unsigned c = 0; c < CCurrentData::DATA_SIZE; ++c) {
    std::uint8_t* b = out.data() + c * kBlock;
    // Written in the decoder's order, reversed at the end.
    PutDigits(b, 0, TemperatureDigits(data.Temperature[c]));
    const CMinMax& t = data.TemperatureMinMax(c);
    // Both temperature extremes come first, at nibbles 3-5 and 6-8, then their times at 9-16 and
    // 17-24. Nibble 25 stays zero, so humidity starts on a whole byte.
    PutMinMax(b, 3, 9, t.Min, true);
    PutMinMax(b, 6, 17, t.Max, true);
    PutDigits(b, 26, HumidityDigits(data.Humidity[c]));
    const CMinMax& h = data.HumidityMinMax(c);
    PutMinMax(b, 28, 32, h.Min, false);
    PutMinMax(b, 30, 40, h.Max, false);
    ReverseBytes(b, kBlock);
  }
  std::uint8_t* tail = out.data() + CCurrentData::DATA_SIZE * kBlock;
  for (unsigned k = 0; k < CCurrentData::DATA_SIZE; ++k) {
    const auto& a = data.AlarmRingingFlags;
    // The flag order differs from the bit order: flags 4k+1 and 4k+2 alone give 0x8 | 0x1 = 0x9.
    const int nibble =
        (a[4 * k] ? 0x4 : 0) | (a[4 * k + 1] ? 0x8 : 0) | (a[4 * k + 2] ? 0x1 : 0) | (a[4 * k + 3] ? 0x2 : 0);
    PutNibble(tail, k, nibble);
  }
  const auto& battery = data.BatteryLowFlags();
  // Nine alarm nibbles end in the low half of byte 4. Channel 0's battery flag takes that byte's
  // top bit, and channels 1-8 fill byte 5 from bit 0 up.
  if (battery[0]) tail[4] |= 0x80;
  for (unsigned c = 1; c < CCurrentData::DATA_SIZE; ++c)
    if (battery[c]) tail[5] |= static_cast<std::uint8_t>(1u << (c - 1));
  ReverseBytes(tail, kTail);
  return out;
}

Bytes EncodeHistoryRecord(const CHistoryDataSet& record) {
  Bytes out(kRecord, 0);
  PutFiveFieldTime(out.data(), record.Timestamp());
  for (unsigned c = 0; c < CHistoryDataSet::DATA_SIZE; ++c) {
    // The time fills nibbles 0-9. Nine temperatures then end at nibble 36, inside byte 18, and
    // humidity begins at the next whole byte.
    PutDigits(out.data(), 10 + 3 * c, TemperatureDigits(record.Temperature(c)));
    out[19 + c] = HumidityByte(HumidityDigits(record.Humidity(c)));
  }
  ReverseBytes(out.data(), kRecord);
  return out;
}

Bytes EncodeAlarmEvent(const AlarmEventSetup& e) {
  Bytes out(kRecord, 0);
  // The reversal at the end makes this the last byte on air.
  out[0] = 0xEE;
  PutFiveFieldTime(out.data() + 1, e.time);
  // Channel 3 with only the high temperature alarm (flag 0) gives 0x43.
  out[6] = static_cast<std::uint8_t>((e.channel & 0x0F) | (e.alarmFlags[2] ? 0x10 : 0) | (e.alarmFlags[3] ? 0x20 : 0) |
                                     (e.alarmFlags[0] ? 0x40 : 0) | (e.alarmFlags[1] ? 0x80 : 0));
  // A switched-off limit is sent as fill digits, the same pattern as an overflow reading.
  const std::array<int, 3> off3 = {kFillDigit, kFillDigit, kFillDigit};
  PutDigits(out.data(), 14, TemperatureDigits(e.temperature));
  PutDigits(out.data(), 18, e.temperatureLow ? TemperatureDigits(*e.temperatureLow) : off3);
  PutDigits(out.data(), 21, e.temperatureHigh ? TemperatureDigits(*e.temperatureHigh) : off3);
  out[12] = HumidityByte(HumidityDigits(e.humidity));
  out[13] = e.humidityLow ? HumidityByte(HumidityDigits(*e.humidityLow)) : 0xFF;
  out[14] = e.humidityHigh ? HumidityByte(HumidityDigits(*e.humidityHigh)) : 0xFF;
  ReverseBytes(out.data(), kRecord);
  return out;
}

void SwapConfigGroups(std::uint8_t* p) {
  for (unsigned c = 0; c < CDeviceConfig::DATA_SIZE; ++c) {
    ReverseBytes(p + kTemperatureBase + 3 * c, 3);
    ReverseBytes(p + kHumidityBase + 2 * c, 2);
    if (c < CDeviceConfig::NAME_COUNT) ReverseBytes(p + kNameBase + 8 * c, 8);
  }
  ReverseBytes(p + kAlarmFlagsBase, 5);
}

Bytes EncodeStationConfig(const CDeviceConfig& config, int* checksum) {
  Bytes out(CDeviceConfig::kPayloadSize, 0);
  // The checksum is the one Encode returns for its own order, before the groups are swapped.
  const int sum = config.Encode(out.data());
  SwapConfigGroups(out.data());
  if (checksum) *checksum = sum;
  return out;
}

CDeviceConfig DecodeReceivedConfig(const std::uint8_t* payload120) {
  // The swap works in place, so it runs on a copy; the caller must supply kPayloadSize readable
  // bytes.
  Bytes copy(payload120, payload120 + CDeviceConfig::kPayloadSize);
  SwapConfigGroups(copy.data());
  CDeviceConfig config;
  config.Decode(copy.data());
  return config;
}

// From byte 9 on, the fields straddle bytes. Wednesday 25 December 2024 arrives as 0x53 0x22 0x41
// 0x02: day number 3, day units 5 and tens 2, month units 2 and tens 1, year units 4 and tens 2.
COleDateTime DecodeTimeReply(const std::uint8_t* f, int* dayOfWeek) {
  auto bcd = [](std::uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); };
  const int second = bcd(f[6]), minute = bcd(f[7]), hour = bcd(f[8]);
  const int day = (f[10] & 0x0F) * 10 + (f[9] >> 4);
  const int month = (f[11] & 0x0F) * 10 + (f[10] >> 4);
  const int year = 2000 + f[12] * 10 + (f[11] >> 4);
  if (dayOfWeek) *dayOfWeek = f[9] & 0x0F;
  return COleDateTime(year, month, day, hour, minute, second);
}

}  // namespace stationsim
