/*
 * Turns readings and times into text, parses times back, and converts between COleDateTime, ptime,
 * second counts and measuring units. Temperatures and humidities carry "missing" and "overflow" as
 * ordinary float markers, so the text, Fahrenheit and dew point routines test for them by exact
 * comparison before any arithmetic. Both second conversions count from the date in Epoch(), which
 * is also the fallback for a time that cannot be converted. A dew point passes from the marker
 * test through SaturationPressure to DewPointFromSaturation.
 */
#include "Formatting.h"

#include <cmath>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>

#include <boost/date_time/gregorian/gregorian_types.hpp>

#include "BcdCodec.h"
#include "Platform/ClassicNumbers.h"
#include "Tracer.h"

namespace {

using boost::posix_time::ptime;

const ptime& Epoch() {
  static const ptime epoch(boost::gregorian::date(1970, 1, 1));
  return epoch;
}

// Widens byte by byte without decoding, which is right only for ASCII such as the digits, sign and
// point of a formatted number.
std::wstring Widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// The whole text (blanks around it allowed) read with one pattern.
bool ParseWith(const std::wstring& text, const wchar_t* pattern, const std::locale& loc, std::tm& tm) {
  std::wistringstream in(text);
  in.imbue(loc);
  // get_time sets only the fields its pattern names. Clearing first makes a date-only text mean
  // midnight and drops what a failed earlier pattern left behind.
  tm = std::tm{};
  in >> std::get_time(&tm, pattern);
  // Reaching the end of the text while matching sets eofbit on a good parse too, so only failure
  // is tested here.
  if (in.fail()) return false;
  in >> std::ws;
  // Trailing text such as "2024-01-05x" leaves eof unset and is refused.
  return in.eof();
}

}  // namespace

std::wstring FormatTemperature(float value) {
  if (value == kTemperatureNoValue) return L"---";
  if (value == kTemperatureOverflow) return L"OFL";
  return Widen(Platform::FormatFixedClassic(value, 2));
}

std::wstring FormatHumidity(float value) {
  if (value == kHumidityNoValue) return L"---";
  if (value == kHumidityOverflow) return L"OFL";
  return Widen(Platform::FormatFixedClassic(value, 0));
}

std::wstring FormatTimestamp(const COleDateTime& time) {
  if (time.GetStatus() == COleDateTime::invalid) return L"---";
  return time.Format(L"%Y-%m-%dT%H:%M:%S");
}

std::wstring FormatInt(int value) {
  if (value == -1) return L"---";
  return std::to_wstring(value);
}

std::wostream& FormatTimestampOle(std::wostream& out, const COleDateTime& time) {
  // Stricter than FormatTimestamp: a null time is refused here as well, not just an invalid one.
  if (time.GetStatus() != COleDateTime::valid) return out << L"invalid Timestamp";
  return out << time.Format(L"%c");
}

int StringToInt(const std::string& text) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  int value = 0;
  // A number too large for int also fails the extraction and gives 0, not the limit value the
  // stream stored. "12abc" gives 12, because reading stops at the first non-digit.
  if (!(in >> value)) return 0;
  return value;
}

int StringToInt(const std::wstring& text) {
  std::wistringstream in(text);
  in.imbue(std::locale::classic());
  int value = 0;
  if (!(in >> value)) return 0;
  return value;
}

COleDateTime ParseOleDateTime(const std::wstring& text) {
  std::tm tm{};
  static const wchar_t* const kClassic[] = {L"%Y-%m-%dT%H:%M:%S", L"%Y-%m-%d %H:%M:%S", L"%Y-%m-%d %H:%M", L"%Y-%m-%d"};
  bool parsed = false;
  // These fixed forms go first so that they read alike under every user locale. "2024-01-05 10:30"
  // fails the second pattern for want of seconds and matches the third.
  for (const wchar_t* pattern : kClassic)
    if ((parsed = ParseWith(text, pattern, std::locale::classic(), tm))) break;
  if (!parsed) {
    std::locale user = std::locale::classic();
    try {
      user = std::locale("");
    } catch (const std::exception&) {
      // An unknown locale name in the environment: the classic forms only.
    }
    for (const wchar_t* pattern : {L"%x %X", L"%x", L"%c"})
      if ((parsed = ParseWith(text, pattern, user, tm))) break;
  }
  if (!parsed) return COleDateTime::Invalid();
  // std::tm counts years from 1900 and months from 0, so March 2024 arrives as 124 and 2.
  return COleDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

ptime ToPosixTime(const COleDateTime& time) {
  // The date constructor throws for a year, month or day outside the calendar it supports. The
  // caller then gets an ordinary time that needs no check for special values.
  try {
    const boost::gregorian::date date(static_cast<unsigned short>(time.GetYear()),
                                      static_cast<unsigned short>(time.GetMonth()),
                                      static_cast<unsigned short>(time.GetDay()));
    return ptime(date, boost::posix_time::time_duration(time.GetHour(), time.GetMinute(), time.GetSecond()));
  } catch (const std::exception& e) {
    Tracer::Instance().Log(Tracer::LEVEL_ERROR, "Could not parse datetime: %s", e.what());
    return Epoch();
  }
}

COleDateTime ToOleDateTime(const ptime& time) {
  if (time.is_special()) return COleDateTime::Invalid();
  const auto date = time.date();
  const auto tod = time.time_of_day();
  return COleDateTime(date.year(), date.month(), date.day(), static_cast<int>(tod.hours()),
                      static_cast<int>(tod.minutes()), static_cast<int>(tod.seconds()));
}

std::int64_t PosixTimeToSeconds(const ptime& time) {
  // The result 0 is also that of the epoch itself, so callers that must tell them apart have to
  // test the time first.
  if (time.is_special()) return 0;
  // ticks() is 64-bit; total_seconds() would wrap after 2038.
  const auto d = time - Epoch();
  // Division truncates toward zero: half a second before 1970 gives 0, not -1.
  return d.ticks() / d.ticks_per_second();
}

// For example, 90061 becomes 25 hours and 61 seconds; time_duration carries the excess seconds
// into minutes.
ptime SecondsToPosixTime(std::int64_t seconds) {
  // Split so that no part overflows the library's 32-bit hour and second fields.
  return Epoch() +
         boost::posix_time::time_duration(static_cast<boost::posix_time::time_duration::hour_type>(seconds / 3600), 0,
                                          static_cast<int>(seconds % 3600));
}

std::int64_t PosixTimeTicks(const ptime& time) {
  if (time.is_not_a_date_time()) return std::numeric_limits<std::int64_t>::max();
  if (time.is_pos_infinity()) return std::numeric_limits<std::int64_t>::max() - 1;
  if (time.is_neg_infinity()) return std::numeric_limits<std::int64_t>::min();
  // day number * ticks per day + time of day, without taking the time apart
  // into calendar fields: sorts and searches call this millions of times.
  static const ptime origin(boost::gregorian::date(1400, 1, 1));
  // 1400-01-01 is the earliest date the library accepts, so the difference added below is never
  // negative for an ordinary time.
  static const std::int64_t originTicks = static_cast<std::int64_t>(origin.date().day_number()) *
                                          boost::posix_time::time_duration::ticks_per_second() * 86400;
  return originTicks + (time - origin).ticks();
}

// Computes 2C minus a tenth of floor(2C), plus 32, which approximates 1.8C + 32 and keeps input in
// tenths on tenths. 23.5 gives a = 470 and f = 47, hence 42.3 + 32 = 74.3; 23.7 gives 74.7 where
// the exact value is 74.66.
float CelsiusToFahrenheit(float celsius) {
  if (celsius == kTemperatureOverflow || celsius == kTemperatureNoValue) return celsius;
  float a = celsius * 10.0f;
  a = a * 2.0f;
  const float b = a / 10.0f;
  const float f = std::floor(b);
  return (a - f) / 10.0f + 32.0f;
}

namespace {

// The dew point of markers: 81.1 when either value is missing, else 136.0
// when either overflowed; false for two measured values.
bool MarkerDewPoint(float temperature, float humidity, float& dewPoint) {
  if (temperature == kTemperatureNoValue || humidity == kHumidityNoValue) {
    dewPoint = kTemperatureNoValue;
    return true;
  }
  if (temperature == kTemperatureOverflow || humidity == kHumidityOverflow) {
    dewPoint = kTemperatureOverflow;
    return true;
  }
  return false;
}

}  // namespace

// At 0 degrees the power is 1 and the result 0.6107. Each step is narrowed to float, and that
// rounding is part of the result: merging steps can change the last bits.
float SaturationPressure(float temperature) {
  const float s = static_cast<float>(std::pow(10.0, 7.6 * temperature / (temperature + 240.7)));
  const float s1 = static_cast<float>(s * 6.107);
  return static_cast<float>(s1 / 10.0);
}

float DewPointFromSaturation(float temperature, float humidity, float saturation) {
  float marker = 0.0f;
  // Tested again although DewPoint has done so, because callers may come here directly with a
  // saturation computed from a marker.
  if (MarkerDewPoint(temperature, humidity, marker)) return marker;
  const float h = humidity < 10.0f ? 10.0f : humidity;
  const float e1 = static_cast<float>(h * saturation);
  const float e2 = static_cast<float>(e1 / 100.0);
  const float e = static_cast<float>(e2 / 0.61078);
  // The logarithm of zero is minus infinity, so a vanished pressure is reported as missing. For 20
  // degrees and 50 % humidity, e is about 1.914 and the dew point about 9.3.
  if (e == 0.0f) return kTemperatureNoValue;
  const float l = std::log(e);
  return static_cast<float>(241.88 * l / (17.558 - l));
}

float DewPoint(float temperature, float humidity) {
  float marker = 0.0f;
  if (MarkerDewPoint(temperature, humidity, marker)) return marker;
  return DewPointFromSaturation(temperature, humidity, SaturationPressure(temperature));
}

float HpaToInHg(float hpa) { return static_cast<float>(hpa / 33.8639); }
float InHgToHpa(float inHg) { return static_cast<float>(inHg * 33.8639); }

float MmToInch(float mm) {
  const float a = static_cast<float>(mm * 0.03937);
  // Positive amounts are cut down to hundredths and then raised by 0.002: 10 mm is 0.3937, cut to
  // 0.39, returned as 0.392. Zero takes the other branch and stays exactly 0.
  if (a > 0.0f) return static_cast<float>(std::floor(100.0f * a) / 100.0 + 0.002);
  return static_cast<float>(std::ceil(100.0f * a) / 100.0);
}

float MsToKmh(float ms) { return static_cast<float>(ms * 3.6); }
float MsToMph(float ms) { return static_cast<float>(ms * 2.2369); }
float MsToKnots(float ms) { return static_cast<float>(ms * 1.9438); }
int MsToBeaufort(float ms) { return KmhToBeaufort(MsToKmh(ms)); }

int KmhToBeaufort(float kmh) {
  static constexpr float kFrom[] = {1.836f, 7.416f,  12.96f,  20.376f, 31.5f,    40.752f,
                                    51.84f, 62.964f, 75.924f, 88.884f, 103.716f, 118.512f};
  int beaufort = 0;
  // Counts the lower bounds reached, each bound belonging to the higher force. 20 km/h passes
  // 1.836, 7.416 and 12.96 and gives 3; anything from 118.512 up gives 12.
  for (float bound : kFrom)
    if (kmh >= bound) ++beaufort;
  return beaufort;
}
