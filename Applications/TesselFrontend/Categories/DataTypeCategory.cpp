/*
 * Turns stored temperature and humidity readings into display values and text, and typed text back
 * into stored values. Temperatures are stored in Celsius, and two marker values stand for "no
 * value" and "overflow"; they are written as "---" and "OFL" and must never be converted like a
 * reading. The base class does the common work through the virtual methods of each category, and
 * overloads without a unit use the one from Unit(). For long runs of values, FormatFor and
 * ChannelValues look up the unit, markers and conversion once and keep them.
 */
#include "DataTypeCategory.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iomanip>
#include <locale>
#include <sstream>
#include <string>
#include <string_view>
#include <typeinfo>

#include "BcdCodec.h"
#include "Formatting.h"
#include "HistoryDataSet.h"
#include "MultiLangString.h"
#include "Options.h"
#include "StringIds.h"

namespace {

// The unit option holds 0 or 1; anything else is shown as Celsius, which
// is also what the conversions do with it.
bool IsFahrenheit(int unit) { return unit == 1; }

// The leading number as "%f" would read it, but in the classic form only.
bool ReadLeadingFloat(const std::wstring& text, float& out) {
  // For L"  12.5 °C" the two blanks are skipped, "12.5 " is copied up to the degree sign, and 12.5
  // is read; what follows the number is ignored. The result is written only on success.
  std::size_t i = 0;
  // The classic blanks, whatever the C locale calls a space.
  while (i < text.size() && std::wstring_view(L" \t\n\v\f\r").find(text[i]) != std::wstring_view::npos) ++i;
  // Only ASCII can be part of a number; stop at the first other character.
  std::string narrow;
  for (; i < text.size() && text[i] > 0 && text[i] < 0x80; ++i) narrow.push_back(static_cast<char>(text[i]));
  const char* first = narrow.data();
  const char* last = narrow.data() + narrow.size();
  // from_chars accepts a leading minus but no plus, so the plus is dropped here.
  if (first != last && *first == '+') {
    ++first;
    // "+-1" is no number for "%f" either.
    if (first != last && (*first == '-' || *first == '+')) return false;
  }
  float value = 0.0f;
  const auto result = std::from_chars(first, last, value, std::chars_format::general);
  // Covers empty text, text without a number, and a number beyond the range of float such as
  // "1e99".
  if (result.ec != std::errc()) return false;
  // "inf" and "nan" would become stored values no view can handle.
  if (!std::isfinite(value)) return false;
  out = value;
  return true;
}

}  // namespace

// ---- CDataTypeCategory ----

int CDataTypeCategory::Decimals() const { return Decimals(Unit()); }

float CDataTypeCategory::ToDisplay(float v) const { return ToDisplay(v, Unit()); }

float CDataTypeCategory::FromDisplay(float v) const { return FromDisplay(v, Unit()); }

bool CDataTypeCategory::IsSpecialValue(float v) const { return IsNoValue(v) || IsOverflow(v); }

// Markers come through ToDisplay unchanged in both categories, so the caller can still test the
// result with IsSpecialValue.
float CDataTypeCategory::Value(const CHistoryDataSet& record, int channel, int unit) const {
  return ToDisplay(RawValue(record, channel), unit);
}

float CDataTypeCategory::Value(const CHistoryDataSet& record, int channel) const {
  return ToDisplay(RawValue(record, channel));
}

// The unit is added to the markers too, as in "--- °C".
std::wstring CDataTypeCategory::FormatWithUnit(float v) const { return Format(v) + L" " + UnitText(); }

std::wstring CDataTypeCategory::Format(float v, int unit) const {
  // The markers are tested on the stored value, before any conversion; otherwise they would be
  // printed as ordinary numbers.
  if (IsOverflow(v)) return L"OFL";
  if (IsNoValue(v)) return L"---";
  std::ostringstream os;
  // Keeps the point and leaves out grouping whatever the global locale is, which is the form Parse
  // reads back. A stored 21.5 shown in Fahrenheit gives "70.7".
  os.imbue(std::locale::classic());
  os << std::fixed << std::setprecision(Decimals(unit)) << ToDisplay(v, unit);
  const std::string text = os.str();
  return std::wstring(text.begin(), text.end());
}

std::wstring CDataTypeCategory::Format(float v) const { return Format(v, Unit()); }

char* CDataTypeCategory::FormatValue(char* out, float v, int unit, char decimalPoint) const {
  return FormatFor(unit, decimalPoint).Write(out, v);
}

// Asks the virtual methods once, so that a caller writing many values in one unit can reuse the
// result. A null toDisplay_ means the stored value is shown as it is.
CDataTypeCategory::ValueFormat CDataTypeCategory::FormatFor(int unit, char decimalPoint) const {
  ValueFormat format;
  format.noValue_ = GetNoValue();
  format.overflow_ = GetOverflowValue();
  format.toDisplay_ = DisplayConversion(unit);
  format.decimals_ = Decimals(unit);
  format.decimalPoint_ = decimalPoint;
  return format;
}

namespace category_detail {

// The buffer must hold kMaxValueChars. No terminating zero is written, so the returned end is the
// only sign of the length. Widening is exact and ties go to the even digit: 20.25 with one decimal
// becomes "20.2".
char* WriteFixedByLibrary(char* out, float v, int decimals, char decimalPoint) {
  // The value widened to double, rounded as printf's "%.*f" rounds: the same
  // digits the stream writes.
  char* end = std::to_chars(out, out + CDataTypeCategory::kMaxValueChars, static_cast<double>(v),
                            std::chars_format::fixed, decimals)
                  .ptr;
  if (decimalPoint != '.') std::replace(out, end, '.', decimalPoint);
  return end;
}

}  // namespace category_detail

std::ostream& CDataTypeCategory::WriteValue(std::ostream& os, float v, int unit) const {
  const auto& punct = std::use_facet<std::numpunct<char>>(os.getloc());
  const std::ios_base::fmtflags flags = os.flags();
  // FormatValue knows nothing of padding, digit grouping, a forced plus sign or a forced point. A
  // stream that asks for one of these takes the slower path below, where its own operators apply
  // them.
  if (os.width() == 0 && punct.grouping().empty() &&
      (flags & (std::ios_base::showpos | std::ios_base::showpoint)) == 0) {
    char text[kMaxValueChars];
    return os.write(text, FormatValue(text, v, unit, punct.decimal_point()) - text);
  }
  if (IsOverflow(v)) return os << "OFL";
  if (IsNoValue(v)) return os << "---";
  const std::streamsize precision = os.precision();
  os << std::fixed << std::setprecision(Decimals(unit)) << ToDisplay(v, unit);
  // std::fixed and the precision would otherwise stay set on the caller's stream.
  os.flags(flags);
  os.precision(precision);
  return os;
}

std::ostream& CDataTypeCategory::WriteValue(std::ostream& os, float v) const { return WriteValue(os, v, Unit()); }

float CDataTypeCategory::Parse(const std::wstring& text) const {
  if (text == L"OFL") return GetOverflowValue();
  if (text == L"---") return GetNoValue();
  float number = 0.0f;
  // Unreadable text becomes "no value" rather than 0, which would be a real reading.
  if (!ReadLeadingFloat(text, number)) return GetNoValue();
  // The number is taken to be in the unit now selected: "70.7" in Fahrenheit gives (70.7 - 32) * 5
  // / 9 = 21.5 to store.
  return FromDisplay(number, Unit());
}

// ---- CTemperature ----

float CTemperature::NoValue() { return kTemperatureNoValue; }
float CTemperature::OverflowValue() { return kTemperatureOverflow; }

int CTemperature::TypeCode() const { return 1; }
std::wstring CTemperature::Name() const { return CMultiLangString(StringIds::IDS_TEMPERATURE); }
const wchar_t* CTemperature::UnitText() const { return IsFahrenheit(Unit()) ? L"°F" : L"°C"; }
int CTemperature::Unit() const { return Options::GetTemperatureFormat(); }
int CTemperature::PrecisionFactor() const { return 10; }
int CTemperature::InternalDecimals() const { return 3; }
int CTemperature::Decimals(int) const { return 1; }
// With the precision factor of 10 this is -40.0, the point where both scales agree, so only the
// maximum depends on the unit: 139.9 °F or 59.9 °C.
int CTemperature::MinimumSetting() const { return -400; }
int CTemperature::MaximumSetting() const { return IsFahrenheit(Unit()) ? 1399 : 599; }

float CTemperature::ToDisplay(float v, int unit) const {
  // CelsiusToFahrenheit passes the markers through unchanged.
  return IsFahrenheit(unit) ? CelsiusToFahrenheit(v) : v;
}

// Must choose the same conversion as ToDisplay, or text written through a ValueFormat would differ
// from Format.
CDataTypeCategory::Conversion CTemperature::DisplayConversion(int unit) const {
  return IsFahrenheit(unit) ? &CelsiusToFahrenheit : nullptr;
}

float CTemperature::FromDisplay(float v, int unit) const {
  // A marker is handed back as it is; converted, it would no longer equal the marker and would be
  // stored as a reading.
  if (!IsFahrenheit(unit) || IsSpecialValue(v)) return v;
  float t = v - 32.0f;
  t = t * 5.0f;
  return t / 9.0f;
}

// The comparison is exact, so a marker has to arrive here without any arithmetic done on it.
bool CTemperature::IsNoValue(float v) const { return v == NoValue(); }
bool CTemperature::IsOverflow(float v) const { return v == OverflowValue(); }
float CTemperature::GetNoValue() const { return NoValue(); }
float CTemperature::GetOverflowValue() const { return OverflowValue(); }

float CTemperature::RawValue(const CHistoryDataSet& record, int channel) const {
  return record.Temperature(static_cast<unsigned>(channel));
}

// ---- CHumidity ----

float CHumidity::NoValue() { return kHumidityNoValue; }
float CHumidity::OverflowValue() { return kHumidityOverflow; }

int CHumidity::TypeCode() const { return 2; }
std::wstring CHumidity::Name() const { return CMultiLangString(StringIds::IDS_HUMIDITY); }
const wchar_t* CHumidity::UnitText() const { return L"%"; }
int CHumidity::Unit() const { return 0; }
int CHumidity::PrecisionFactor() const { return 1; }
int CHumidity::InternalDecimals() const { return 0; }
int CHumidity::Decimals(int) const { return 0; }
int CHumidity::MinimumSetting() const { return 1; }
int CHumidity::MaximumSetting() const { return 99; }
float CHumidity::ToDisplay(float v, int) const { return v; }
CDataTypeCategory::Conversion CHumidity::DisplayConversion(int) const { return nullptr; }
float CHumidity::FromDisplay(float v, int) const { return v; }
bool CHumidity::IsNoValue(float v) const { return v == NoValue(); }
bool CHumidity::IsOverflow(float v) const { return v == OverflowValue(); }
float CHumidity::GetNoValue() const { return NoValue(); }
float CHumidity::GetOverflowValue() const { return OverflowValue(); }

float CHumidity::RawValue(const CHistoryDataSet& record, int channel) const {
  return record.Humidity(static_cast<unsigned>(channel));
}

// ---- ChannelValues ----

ChannelValues::ChannelValues(const CDataTypeCategory& category, int channel, int unit)
    : category_(&category),
      channel_(static_cast<unsigned>(channel)),
      unit_(unit),
      kind_(typeid(category) == typeid(CTemperature) ? Kind::Temperature
            : typeid(category) == typeid(CHumidity)  ? Kind::Humidity
                                                     : Kind::Other),
      fahrenheit_(kind_ == Kind::Temperature && IsFahrenheit(unit)),
      noValue_(kind_ == Kind::Humidity ? CHumidity::NoValue() : CTemperature::NoValue()),
      overflow_(kind_ == Kind::Humidity ? CHumidity::OverflowValue() : CTemperature::OverflowValue()) {}

// Serves categories whose exact type is neither CTemperature nor CHumidity, classes derived from
// them included. Their markers may differ from noValue_ and overflow_, so the category itself is
// asked. On a marker, value is left untouched. The category is held by address and must outlive
// this object.
bool ChannelValues::ReadOther(const CHistoryDataSet& record, float& value) const {
  const int channel = static_cast<int>(channel_);
  const float raw = category_->RawValue(record, channel);
  if (category_->IsSpecialValue(raw)) return false;
  value = category_->ToDisplay(raw, unit_);
  return true;
}

float ChannelValues::ToFahrenheit(float celsius) { return CelsiusToFahrenheit(celsius); }

// ---- helpers ----

boost::shared_ptr<CDataTypeCategory> CreateDataTypeCategory(int typeCode) {
  // The codes match TypeCode(). Every code other than 2 gives a temperature category, so the
  // result is never null.
  if (typeCode == 2) return boost::shared_ptr<CDataTypeCategory>(new CHumidity);
  return boost::shared_ptr<CDataTypeCategory>(new CTemperature);
}

// Works in whole degrees, not tenths: 60 °C equals 140 °F, so 150 becomes 140 in Fahrenheit and 60
// in Celsius.
int ClampTemperatureSetting(int v) {
  return std::clamp(v, -40, IsFahrenheit(Options::GetTemperatureFormat()) ? 140 : 60);
}

int ClampHumiditySetting(int v) { return std::clamp(v, 0, 100); }
