#pragma once
// Current readings of one station as its current-data frame reports them.
// A plain value type: the store file holds it byte for byte, so the field
// order and widths below are part of the store's layout (948 bytes).
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <type_traits>

#include "Platform/OleDateTime.h"
#include "StoredBitset.h"

class CMinMaxValue {
 public:
  CMinMaxValue() { Reset(); }

  void Reset();

  float Value() const { return m_Value; }
  const COleDateTime& Time() const { return m_Time; }
  bool IsError() const { return m_Error; }
  bool IsOverflow() const { return m_Overflow; }

  // Flags follow from the value's markers; the time is kept only when the
  // value is neither marker.
  void Set(float value, bool error, bool overflow, const COleDateTime& time);

  void Print(std::wostream& out) const;

 private:
  float m_Value;
  std::int32_t m_Constant;  // always 1; kept for the store layout
  bool m_Error;
  bool m_Overflow;
  COleDateTime m_Time;
};

class CMinMax {
 public:
  void Reset() {
    Min.Reset();
    Max.Reset();
  }

  float MinValue() const { return Min.Value(); }
  float MaxValue() const { return Max.Value(); }
  const COleDateTime& MinTime() const { return Min.Time(); }
  const COleDateTime& MaxTime() const { return Max.Time(); }
  bool MinIsError() const { return Min.IsError(); }
  bool MinIsOverflow() const { return Min.IsOverflow(); }
  bool MaxIsError() const { return Max.IsError(); }
  bool MaxIsOverflow() const { return Max.IsOverflow(); }

  void Print(std::wostream& out) const;

  CMinMaxValue Min;
  CMinMaxValue Max;
};

class CCurrentData {
 public:
  static constexpr unsigned DATA_SIZE = 9;
  static constexpr std::size_t kFrameDataSize = 222;  // frame bytes 7-228
  using AlarmFlags = StoredBitset<36>;                // bit 4c+k: alarm k of channel c
  using BatteryFlags = StoredBitset<9>;               // bit c: battery of channel c weak

  CCurrentData();
  // Decodes in one step; the buffer is changed (see Decode).
  explicit CCurrentData(unsigned char* data);

  // Fills every field from the 222 bytes after the first 7 of a current-data
  // frame. Reverses the channel blocks and the tail in place.
  void Decode(unsigned char* data);
  // Bit mapping of the 6-byte tail (already reversed); clears both sets first.
  static void DecodeFlags(const unsigned char* tail, AlarmFlags& alarms, BatteryFlags& battery);

  // Throw std::out_of_range "Invalid index" for a channel of 9 or more.
  CMinMax& TemperatureMinMax(unsigned channel);
  const CMinMax& TemperatureMinMax(unsigned channel) const;
  CMinMax& HumidityMinMax(unsigned channel);
  const CMinMax& HumidityMinMax(unsigned channel) const;
  BatteryFlags& BatteryLowFlags() { return m_BatteryLowFlags; }
  const BatteryFlags& BatteryLowFlags() const { return m_BatteryLowFlags; }

  void Print(std::wostream& out) const;

  // Store layout, in this order.
  float Temperature[DATA_SIZE];
  CMinMax m_TemperatureMinMax[DATA_SIZE];
  float Humidity[DATA_SIZE];
  CMinMax m_HumidityMinMax[DATA_SIZE];
  AlarmFlags AlarmRingingFlags;
  BatteryFlags m_BatteryLowFlags;
};

std::wostream& operator<<(std::wostream& out, const CMinMaxValue& value);
std::wostream& operator<<(std::wostream& out, const CMinMax& value);
std::wostream& operator<<(std::wostream& out, const CCurrentData& data);

static_assert(sizeof(CMinMaxValue) == 24);
static_assert(sizeof(CMinMax) == 48);
static_assert(sizeof(CCurrentData) == 948);
static_assert(std::is_trivially_copyable_v<CCurrentData>);
static_assert(std::is_standard_layout_v<CCurrentData>);
static_assert(offsetof(CCurrentData, m_TemperatureMinMax) == 36);
static_assert(offsetof(CCurrentData, Humidity) == 468);
static_assert(offsetof(CCurrentData, m_HumidityMinMax) == 504);
static_assert(offsetof(CCurrentData, AlarmRingingFlags) == 936);
static_assert(offsetof(CCurrentData, m_BatteryLowFlags) == 944);
