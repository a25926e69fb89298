#pragma once
// Measured-value categories: name, unit, decimals, markers and the
// conversions between stored values (degrees Celsius, percent) and the
// unit the user chose. Categories hold no state; the temperature unit is
// read from the options on every call.
#include <cstddef>
#include <ostream>
#include <string>

#include <boost/shared_ptr.hpp>

#include "HistoryDataSet.h"

class CDataTypeCategory {
 public:
  virtual ~CDataTypeCategory() = default;

  virtual int TypeCode() const = 0;
  // In the user-interface language of the options.
  virtual std::wstring Name() const = 0;
  virtual const wchar_t* UnitText() const = 0;
  // Temperature: the option _TemperatureFormat (0 = °C, 1 = °F); humidity 0.
  virtual int Unit() const = 0;
  virtual int PrecisionFactor() const = 0;
  virtual int InternalDecimals() const = 0;
  virtual int Decimals(int unit) const = 0;
  virtual int Decimals() const;
  // Limits of a value entry, scaled by PrecisionFactor().
  virtual int MinimumSetting() const = 0;
  virtual int MaximumSetting() const = 0;
  virtual float ToDisplay(float v, int unit) const = 0;
  virtual float ToDisplay(float v) const;
  virtual float FromDisplay(float v, int unit) const = 0;
  virtual float FromDisplay(float v) const;
  virtual bool IsSpecialValue(float v) const;
  virtual bool IsNoValue(float v) const = 0;
  virtual bool IsOverflow(float v) const = 0;
  virtual float GetNoValue() const = 0;
  virtual float GetOverflowValue() const = 0;
  virtual float Value(const CHistoryDataSet& record, int channel, int unit) const;
  virtual float Value(const CHistoryDataSet& record, int channel) const;
  // Channel 0 indoor, 1-8 sensors; the record throws for 9 or more.
  virtual float RawValue(const CHistoryDataSet& record, int channel) const = 0;
  // Format(v), a blank and the unit text, markers included.
  virtual std::wstring FormatWithUnit(float v) const;
  // "OFL", "---", or the display value in fixed notation with '.' as the
  // decimal point whatever the locale.
  virtual std::wstring Format(float v, int unit) const;
  virtual std::wstring Format(float v) const;

  // Like Format, but through the caller's stream and its locale, so the
  // caller picks the decimal point. The stream's flags and precision are
  // left as they were.
  std::ostream& WriteValue(std::ostream& os, float v, int unit) const;
  std::ostream& WriteValue(std::ostream& os, float v) const;

  // What WriteValue writes to a stream whose number punctuation has this
  // decimal point and no digit grouping, into out (room for at least
  // kMaxValueChars); returns the end. Writers of many values (the CSV
  // export) fill their lines with it instead of a stream call per value.
  static constexpr std::size_t kMaxValueChars = 64;
  char* FormatValue(char* out, float v, int unit, char decimalPoint) const;

  // "OFL" and "---" (exact, case-sensitive) give the markers; otherwise the
  // leading number of the text in the classic form (blanks before it and
  // anything after it are ignored) converted from Unit(); no finite number
  // gives the no-value marker.
  float Parse(const std::wstring& text) const;
};

class CTemperature : public CDataTypeCategory {
 public:
  static float NoValue();
  static float OverflowValue();

  int TypeCode() const override;
  std::wstring Name() const override;
  const wchar_t* UnitText() const override;
  int Unit() const override;
  int PrecisionFactor() const override;
  int InternalDecimals() const override;
  using CDataTypeCategory::Decimals;
  int Decimals(int unit) const override;
  int MinimumSetting() const override;
  int MaximumSetting() const override;
  using CDataTypeCategory::ToDisplay;
  // Unit 1: Celsius to Fahrenheit in single-precision steps.
  float ToDisplay(float v, int unit) const override;
  using CDataTypeCategory::FromDisplay;
  // Unit 1: (v - 32) * 5 / 9 in single precision, unrounded.
  float FromDisplay(float v, int unit) const override;
  bool IsNoValue(float v) const override;
  bool IsOverflow(float v) const override;
  float GetNoValue() const override;
  float GetOverflowValue() const override;
  float RawValue(const CHistoryDataSet& record, int channel) const override;
};

class CHumidity : public CDataTypeCategory {
 public:
  static float NoValue();
  static float OverflowValue();

  int TypeCode() const override;
  std::wstring Name() const override;
  const wchar_t* UnitText() const override;
  int Unit() const override;
  int PrecisionFactor() const override;
  int InternalDecimals() const override;
  using CDataTypeCategory::Decimals;
  int Decimals(int unit) const override;
  int MinimumSetting() const override;
  int MaximumSetting() const override;
  using CDataTypeCategory::ToDisplay;
  float ToDisplay(float v, int unit) const override;
  using CDataTypeCategory::FromDisplay;
  float FromDisplay(float v, int unit) const override;
  bool IsNoValue(float v) const override;
  bool IsOverflow(float v) const override;
  float GetNoValue() const override;
  float GetOverflowValue() const override;
  float RawValue(const CHistoryDataSet& record, int channel) const override;
};

// One channel's values of many history records in one category and unit,
// as a chart line reads them: the markers and the conversion are resolved
// once, so that a value costs no virtual call. Categories other than the
// two are read through their operations.
class ChannelValues {
 public:
  // A channel outside 0-8 throws std::out_of_range when a record is read.
  ChannelValues(const CDataTypeCategory& category, int channel, int unit);

  // False when the record's raw value is a marker (IsSpecialValue); else
  // value is Value(record, channel, unit).
  bool Read(const CHistoryDataSet& record, float& value) const {
    if (kind_ == Kind::Other) return ReadOther(record, value);
    const float raw = kind_ == Kind::Temperature ? record.Temperature(channel_) : record.Humidity(channel_);
    if (raw == noValue_ || raw == overflow_) return false;
    value = fahrenheit_ ? ToFahrenheit(raw) : raw;
    return true;
  }

 private:
  enum class Kind { Temperature, Humidity, Other };
  bool ReadOther(const CHistoryDataSet& record, float& value) const;
  static float ToFahrenheit(float celsius);

  const CDataTypeCategory* category_;
  unsigned channel_;
  int unit_;
  Kind kind_;
  bool fahrenheit_;
  float noValue_;
  float overflow_;
};

// 2 gives a humidity category, every other code a temperature category.
boost::shared_ptr<CDataTypeCategory> CreateDataTypeCategory(int typeCode);

// Axis limits of the chart: -40..60 (°C) or -40..140 (°F); 0..100.
int ClampTemperatureSetting(int v);
int ClampHumiditySetting(int v);
