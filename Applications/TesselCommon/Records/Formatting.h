#pragma once
// Texts of measured values and times, conversions between the two time
// types, and unit conversions. Numbers are always written in the classic
// form ('.' as decimal point), whatever the global locale.
#include <cstdint>
#include <ostream>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "Platform/OleDateTime.h"

// "---" for 81.1, "OFL" for 136.0, else two decimals ("23.50").
std::wstring FormatTemperature(float value);
// "---" for 110.0, "OFL" for 121.0, else no decimals ("46").
std::wstring FormatHumidity(float value);
// "---" for the invalid status, else "%Y-%m-%dT%H:%M:%S" (empty for null).
std::wstring FormatTimestamp(const COleDateTime& time);
// "---" for -1, else the decimal number.
std::wstring FormatInt(int value);
// "invalid Timestamp" unless valid, else the "%c" form.
std::wostream& FormatTimestampOle(std::wostream& out, const COleDateTime& time);

// The leading integer (after blanks), 0 when there is none.
int StringToInt(const std::string& text);
int StringToInt(const std::wstring& text);
// The classic forms "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M"
// and "%Y-%m-%d" first, then the user's locale (from the environment:
// "%x %X", "%x", "%c"); invalid when none matches the whole text.
COleDateTime ParseOleDateTime(const std::wstring& text);

// Same calendar fields, whole seconds. A time the date library rejects (an
// invalid or null COleDateTime among them) logs "Could not parse datetime: %s"
// at level 1 and gives 1970-01-01 00:00:00.
boost::posix_time::ptime ToPosixTime(const COleDateTime& time);
// Invalid for not-a-date-time and the other special values.
COleDateTime ToOleDateTime(const boost::posix_time::ptime& time);
// Whole seconds since 1970-01-01 00:00:00, in 64 bits; 0 for special values.
std::int64_t PosixTimeToSeconds(const boost::posix_time::ptime& time);
boost::posix_time::ptime SecondsToPosixTime(std::int64_t seconds);
// A total order for sorting: the 64-bit tick count, not-a-date-time as
// INT64_MAX (last), -infinity as INT64_MIN, +infinity as INT64_MAX - 1.
std::int64_t PosixTimeTicks(const boost::posix_time::ptime& time);
inline bool PosixTimeLess(const boost::posix_time::ptime& a, const boost::posix_time::ptime& b) {
  return PosixTimeTicks(a) < PosixTimeTicks(b);
}

// Every step in 32-bit floats; the markers 81.1 and 136.0 pass unchanged.
float CelsiusToFahrenheit(float celsius);
// Magnus form; 81.1 when either input is a no-value marker, else 136.0 when
// either is an overflow marker; humidity below 10 counts as 10.
float DewPoint(float temperature, float humidity);
// DewPoint in two steps, for callers that meet one temperature with many
// humidities: DewPointFromSaturation(t, h, SaturationPressure(t)) has the
// bits of DewPoint(t, h) for any t and h, markers included.
float SaturationPressure(float temperature);
float DewPointFromSaturation(float temperature, float humidity, float saturation);

float HpaToInHg(float hpa);
float InHgToHpa(float inHg);
float MmToInch(float mm);
float MsToKmh(float ms);
float MsToMph(float ms);
float MsToKnots(float ms);
int MsToBeaufort(float ms);
int KmhToBeaufort(float kmh);
