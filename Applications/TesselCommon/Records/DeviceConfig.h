#pragma once
// Configuration of one station as it travels in the 120-byte payload of a
// configuration frame, and its flat store form _SWeatherStationConfig.
// Names are 8-bit inside the records: one byte per display character, the
// degree sign being byte 0xB0; NameToWide/WideToName convert at the boundary.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <type_traits>

#include "Alarm.h"
#include "StoredBitset.h"

class CDeviceConfig {
 public:
  static constexpr unsigned DATA_SIZE = 9;   // channels 0-8
  static constexpr unsigned NAME_COUNT = 8;  // sensor channels 1-8
  static constexpr std::size_t kNameLength = 10;
  static constexpr std::size_t kPayloadSize = 120;
  static constexpr int kCheckSumNeverFilled = -2;
  static constexpr int kCheckSumWrong = -1;
  using ResetFlags = StoredBitset<1>;  // bit 0: reset min/max values

  CDeviceConfig();
  CDeviceConfig(const CDeviceConfig&) = default;
  CDeviceConfig& operator=(const CDeviceConfig&) = default;
  ~CDeviceConfig() = default;

  // Fills the record from the 120 bytes after the first 5 of a received
  // frame; reverses the multi-byte groups in place. False (and CheckSum -1)
  // when the checksum does not match; the fields are filled either way.
  bool Decode(unsigned char* payload);
  // Writes the 120-byte payload in sending order and returns the checksum.
  // Values outside a field are clamped or masked to it; the alarm limits so
  // clamped are counted in *clamped.
  int Encode(unsigned char* out, int* clamped = nullptr) const;
  // The alarm limits that do not fit their fields (markers, out of range),
  // which an encoding clamps.
  int OutOfRangeLimits() const;
  // Encodes into a scratch buffer, stores and returns the checksum.
  int GetCheckSum();
  // CheckSum is neither -1 nor -2.
  bool IsValid() const;
  // Same object, or both valid with equal checksums.
  bool operator==(const CDeviceConfig& other) const;

  // Channels 0-8; 9 or more throw std::out_of_range "Invalid Index".
  CHighLowAlarm& TemperatureAlarm(unsigned channel);
  const CHighLowAlarm& TemperatureAlarm(unsigned channel) const;
  CHighLowAlarm& HumidityAlarm(unsigned channel);
  const CHighLowAlarm& HumidityAlarm(unsigned channel) const;

  // Name of sensor channel index + 1 (8-bit text); empty for the raw code
  // "FFFF". Index 8 or more throws "Invalid Index".
  std::string GetName(unsigned index) const;
  // False for an invalid name or a slot holding the raw "FFFF"; else stores
  // the name and clears the raw flag.
  bool SetName(unsigned index, const std::string& name);
  // 1 to 10 characters, each in the display character map.
  static bool IsValidName(const std::string& name);
  static bool IsValidName(const std::wstring& name) { return IsValidName(WideToName(name)); }
  // 8-bit name <-> wide text (one character per byte; characters above
  // U+00FF become '?', which no name may hold).
  static std::wstring NameToWide(const std::string& name);
  static std::string WideToName(const std::wstring& name);

  int& HistoryInterval() { return m_HistoryInterval; }
  int HistoryInterval() const { return m_HistoryInterval; }
  ResetFlags& ResetMinMaxFlags() { return m_ResetMinMaxFlags; }
  const ResetFlags& ResetMinMaxFlags() const { return m_ResetMinMaxFlags; }

  // Field codecs. Alarm flags: 5 bytes in sending order. Names: 8 bytes; a
  // raw name must be four digits 0-9/A-F, anything else is encoded as a
  // normal name.
  void EncodeAlarmFlags(unsigned char* out5) const;
  void DecodeAlarmFlags(const unsigned char* in5);
  static void EncodeName(unsigned char* out8, const std::string& name, bool raw);
  static void DecodeName(const unsigned char* in8, std::string& name, bool& raw);

  void Print(std::wostream& out) const;

  // Fields in this order.
  int ClockMode;
  int TemperatureFormat;
  std::uint8_t LCDContrast;
  int m_HistoryInterval;
  int EDCFMode;
  int EDSTMode;
  int ETimeZone;
  CHighLowAlarm m_TemperatureAlarm[DATA_SIZE];
  CHighLowAlarm m_HumidityAlarm[DATA_SIZE];
  std::string Name[NAME_COUNT];
  bool RawName[NAME_COUNT];
  ResetFlags m_ResetMinMaxFlags;
  int CheckSum;
};

std::wostream& operator<<(std::wostream& out, const CDeviceConfig& config);

// Alarm record of the store form (16 bytes).
struct _SWeatherStationAlarm {
  bool HighAlarmOn;
  float HighLimit;
  float LowLimit;
  bool LowAlarmOn;
};

// The flat store form of CDeviceConfig (412 bytes).
struct _SWeatherStationConfig {
  // All fields zero (the store's default "FrontEndConfig" form).
  _SWeatherStationConfig();
  // Every field copied; each name into its 10 bytes, NUL-padded, no
  // terminator when 10 long.
  explicit _SWeatherStationConfig(const CDeviceConfig& config);
  // A default CDeviceConfig with every field copied back; a name is the
  // bytes before the first NUL.
  CDeviceConfig ToDeviceConfig() const;

  std::int32_t ClockMode;
  std::int32_t TemperatureFormat;
  std::uint8_t LCDContrast;
  std::int32_t HistoryInterval;
  std::int32_t EDCFMode;
  std::int32_t EDSTMode;
  std::int32_t ETimeZone;
  _SWeatherStationAlarm TemperatureAlarm[CDeviceConfig::DATA_SIZE];
  _SWeatherStationAlarm HumidityAlarm[CDeviceConfig::DATA_SIZE];
  char Name[CDeviceConfig::NAME_COUNT][CDeviceConfig::kNameLength];
  bool RawName[CDeviceConfig::NAME_COUNT];
  std::uint32_t ResetMinMaxFlags;
  std::int32_t CheckSum;
};

static_assert(sizeof(_SWeatherStationAlarm) == 16);
static_assert(offsetof(_SWeatherStationAlarm, HighLimit) == 4);
static_assert(offsetof(_SWeatherStationAlarm, LowLimit) == 8);
static_assert(offsetof(_SWeatherStationAlarm, LowAlarmOn) == 12);
static_assert(sizeof(_SWeatherStationConfig) == 412);
static_assert(std::is_trivially_copyable_v<_SWeatherStationConfig>);
static_assert(std::is_standard_layout_v<_SWeatherStationConfig>);
static_assert(offsetof(_SWeatherStationConfig, ClockMode) == 0);
static_assert(offsetof(_SWeatherStationConfig, TemperatureFormat) == 4);
static_assert(offsetof(_SWeatherStationConfig, LCDContrast) == 8);
static_assert(offsetof(_SWeatherStationConfig, HistoryInterval) == 12);
static_assert(offsetof(_SWeatherStationConfig, EDCFMode) == 16);
static_assert(offsetof(_SWeatherStationConfig, EDSTMode) == 20);
static_assert(offsetof(_SWeatherStationConfig, ETimeZone) == 24);
static_assert(offsetof(_SWeatherStationConfig, TemperatureAlarm) == 28);
static_assert(offsetof(_SWeatherStationConfig, HumidityAlarm) == 172);
static_assert(offsetof(_SWeatherStationConfig, Name) == 316);
static_assert(offsetof(_SWeatherStationConfig, RawName) == 396);
static_assert(offsetof(_SWeatherStationConfig, ResetMinMaxFlags) == 404);
static_assert(offsetof(_SWeatherStationConfig, CheckSum) == 408);
