#pragma once
// Measured-value categories: name, unit, decimals, markers and the
// conversions between stored values (degrees Celsius, percent) and the
// unit the user chose. Categories hold no state; the temperature unit is
// read from the options on every call.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
  // ToDisplay(v, unit) as a plain function of v; nullptr when the unit shows
  // values as stored.
  using Conversion = float (*)(float);
  virtual Conversion DisplayConversion(int unit) const = 0;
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

  // FormatValue for one unit and decimal point, with the markers, the
  // conversion and the decimals looked up once: writers of many values keep
  // one per column instead of asking the category for every value.
  class ValueFormat {
   public:
    char* Write(char* out, float v) const;

   private:
    friend class CDataTypeCategory;
    // Only FormatFor makes one: a blank one would take 0 for both markers.
    ValueFormat() = default;
    float noValue_ = 0.0f;
    float overflow_ = 0.0f;
    Conversion toDisplay_ = nullptr;
    int decimals_ = 0;
    char decimalPoint_ = '.';
  };
  ValueFormat FormatFor(int unit, char decimalPoint) const;

  // v widened to double in fixed notation with `decimals` digits after the
  // point, exactly as printf's "%.*f" and std::to_chars write it (rounded
  // half to even, "-" for every negative value, -0.0 included), with this
  // decimal point; at most kMaxValueChars characters.
  static char* WriteFixed(char* out, float v, int decimals, char decimalPoint);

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
  Conversion DisplayConversion(int unit) const override;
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
  Conversion DisplayConversion(int unit) const override;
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

// ---- inline ----

namespace category_detail {

// The rare cases of WriteFixed: more decimals, huge values, NaN and infinity.
char* WriteFixedByLibrary(char* out, float v, int decimals, char decimalPoint);

// The decimal digits of n (below 2^52) into out; returns the end. Written
// without branches below 1000, where the number of digits is anybody's guess
// from one value to the next.
inline char* WriteDigits(char* out, std::uint64_t n) {
  if (n < 1000) {
    const auto small = static_cast<unsigned>(n);
    *out = static_cast<char>('0' + small / 100);
    out += small >= 100;
    *out = static_cast<char>('0' + small / 10 % 10);
    out += small >= 10;
    *out++ = static_cast<char>('0' + small % 10);
    return out;
  }
  int count = 1;
  for (std::uint64_t bound = 10; n >= bound; bound *= 10) ++count;
  char* p = out + count;
  do {
    *--p = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  return out + count;
}

template <int Decimals>
char* WriteFixed(char* out, float v, char decimalPoint) {
  // A float has 24 significant bits and 10^3 needs 10 more, so v scaled to
  // its last decimal is exact in a double, and below 2^52 so is that plus
  // one half: the rounding below is the one printf and to_chars do on the
  // exact value.
  constexpr std::uint64_t kScale = Decimals == 0 ? 1 : Decimals == 1 ? 10 : Decimals == 2 ? 100 : 1000;
  const double scaled = std::fabs(static_cast<double>(v)) * static_cast<double>(kScale);
  // NaN fails the test too.
  if (!(scaled < 4503599627370496.0)) return WriteFixedByLibrary(out, v, Decimals, decimalPoint);
  const double half = scaled + 0.5;
  auto n = static_cast<std::uint64_t>(half);
  // A tie goes to the even neighbour.
  n -= static_cast<std::uint64_t>(static_cast<double>(n) == half) & n;
  // Every negative value has its sign, -0.0 and those that round to zero too.
  *out = '-';
  out += std::signbit(v);
  out = WriteDigits(out, n / kScale);
  if constexpr (Decimals > 0) {
    *out++ = decimalPoint;
    std::uint64_t fraction = n % kScale;
    for (int i = Decimals - 1; i >= 0; --i, fraction /= 10) out[i] = static_cast<char>('0' + fraction % 10);
    out += Decimals;
  }
  return out;
}

}  // namespace category_detail

inline char* CDataTypeCategory::WriteFixed(char* out, float v, int decimals, char decimalPoint) {
  switch (decimals) {
    case 0: return category_detail::WriteFixed<0>(out, v, decimalPoint);
    case 1: return category_detail::WriteFixed<1>(out, v, decimalPoint);
    case 2: return category_detail::WriteFixed<2>(out, v, decimalPoint);
    case 3: return category_detail::WriteFixed<3>(out, v, decimalPoint);
    default: return category_detail::WriteFixedByLibrary(out, v, decimals, decimalPoint);
  }
}

inline char* CDataTypeCategory::ValueFormat::Write(char* out, float v) const {
  if (v == overflow_ || v == noValue_) {
    std::memcpy(out, v == overflow_ ? "OFL" : "---", 3);
    return out + 3;
  }
  return WriteFixed(out, toDisplay_ != nullptr ? toDisplay_(v) : v, decimals_, decimalPoint_);
}
