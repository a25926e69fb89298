/*
 * Converts between the nibble-packed decimal fields of station records and floats or date-times.
 * Reads go through BcdDigit, the one place that maps a digit and lowFirst to a nibble. For
 * measured values the digit tests run before the arithmetic, error digits ahead of filler, and bad
 * input comes back as a marker value that callers compare with the header's constants. The
 * encoders go the other way by formatting a value as decimal text, clamping it and packing its
 * characters; they expect temperatures already raised by TemperatureOffset.
 */
#include "BcdCodec.h"

#include <cmath>
#include <string>

#include <boost/date_time/gregorian/gregorian_types.hpp>

#include "Platform/ClassicNumbers.h"

namespace {

// 0xF is left out because it is filler and has its own tests.
bool IsErrorDigit(int d) { return d >= 0xA && d <= 0xE; }

bool AnyError(const unsigned char* p, bool lowFirst, int count) {
  for (int i = 0; i < count; ++i)
    if (IsErrorDigit(BcdDigit(p, lowFirst, i))) return true;
  return false;
}

bool AnyFiller(const unsigned char* p, bool lowFirst, int count) {
  for (int i = 0; i < count; ++i)
    if (BcdDigit(p, lowFirst, i) == 0xF) return true;
  return false;
}

bool AllFiller(const unsigned char* p, bool lowFirst, int count) {
  for (int i = 0; i < count; ++i)
    if (BcdDigit(p, lowFirst, i) != 0xF) return false;
  return true;
}

// The two digits written one after the other as decimal text and read
// back: a units digit of 10-15 takes two places.
int JoinDigits(int tens, int units) { return units < 10 ? tens * 10 + units : tens * 100 + units; }

// Digits (least significant first) as a decimal number with `decimals`
// places, rounded once to the nearest float, then lowered by the offset.
float DecodeTemperature(const unsigned char* p, bool lowFirst, int count, double scale) {
  // Error wins over filler when a field has both. Neither marker can come from plain digits: three
  // digits reach at most 99.9 - 40 = 59.9.
  if (AnyError(p, lowFirst, count)) return kTemperatureNoValue;
  if (AnyFiller(p, lowFirst, count)) return kTemperatureOverflow;
  int scaled = 0;
  // Runs from the most significant digit down: digits 5, 2, 6 in field order give 6, 62, 625, then
  // 62.5 and, less the offset, 22.5.
  for (int i = count - 1; i >= 0; --i) scaled = scaled * 10 + BcdDigit(p, lowFirst, i);
  // scaled / scale is the double nearest the decimal number; at these few
  // digits its rounding to float equals the direct rounding (checked by test).
  const float value = static_cast<float>(scaled / scale);
  return value - TemperatureOffset();
}

struct FiveFields {
  int minute, hour, day, month, year;
};

// False when a field has an error digit or lies out of range.
bool ReadFiveFields(const unsigned char* p, bool lowFirst, FiveFields& f) {
  // Error digits have to be caught before the conversion, since JoinDigits would take a units
  // digit of 10-14 as a number.
  for (int i = 0; i < 5; ++i)
    if (BcdHasErrorDigit2(p + i, lowFirst)) return false;
  f.minute = static_cast<int>(BcdToNumber2(p, lowFirst));
  f.hour = static_cast<int>(BcdToNumber2(p + 1, lowFirst));
  f.day = static_cast<int>(BcdToNumber2(p + 2, lowFirst));
  f.month = static_cast<int>(BcdToNumber2(p + 3, lowFirst));
  f.year = 2000 + static_cast<int>(BcdToNumber2(p + 4, lowFirst));
  // Day 0 and month 0 pass here and the year is not tested; BcdToPosixTime adds its own date
  // check. Two filler digits join to 1515 and fail the range.
  return f.minute >= 0 && f.minute < 60 && f.hour >= 0 && f.hour < 24 && f.day >= 0 && f.day <= 31 && f.month >= 0 &&
         f.month <= 12;
}

// Text of one field value for the encoders: exactly "DD.D" (temperature) or
// "DD" (humidity). A value that does not give that form after rounding is
// clamped into the field and counted, so a frame never gets stray digits.
std::string FieldText(float value, int decimals, double low, double high, int* clamped) {
  const int width = decimals == 0 ? 2 : 4;
  std::string text = Platform::FormatFixedClassic(value, decimals);
  // The range is tested on the rounded text, not on the input: 99.96 becomes 100.0 and is clamped
  // to 99.9, while 99.94 gives 99.9 and is not counted.
  const double rounded = Platform::ParseDoubleClassic(text).value_or(NAN);
  // The negated range test is also true for NaN. The sign test catches text such as -0.0, which
  // compares equal to zero but would put a minus among the digits.
  if (!(rounded >= low && rounded <= high) || text[0] == '-') {
    // NaN and negatives go to the low end.
    text = Platform::FormatFixedClassic(rounded > high ? high : low, decimals);
    if (clamped) ++*clamped;
  }
  // 5.0 becomes 05.0, because the encoders pick digits by fixed position.
  if (text.size() < static_cast<std::size_t>(width)) text.insert(0, width - text.size(), '0');
  return text;
}

}  // namespace

// With lowFirst false, index 1 is nibble 2, the low half of p[1]. A three-digit field touches p[0]
// and p[1] either way.
int BcdDigit(const unsigned char* p, bool lowFirst, int index) {
  const int nibble = index + (lowFirst ? 0 : 1);
  const unsigned char byte = p[nibble / 2];
  return (nibble % 2 == 0) ? (byte & 0x0F) : (byte >> 4);
}

bool BcdHasErrorDigit2(const unsigned char* p, bool lowFirst) { return AnyError(p, lowFirst, 2); }
bool BcdHasErrorDigit3(const unsigned char* p, bool lowFirst) { return AnyError(p, lowFirst, 3); }
bool BcdHasErrorDigit5(const unsigned char* p, bool lowFirst) { return AnyError(p, lowFirst, 5); }
bool BcdHasOverflowDigit2(const unsigned char* p, bool lowFirst) { return AnyFiller(p, lowFirst, 2); }
bool BcdHasOverflowDigit3(const unsigned char* p, bool lowFirst) { return AnyFiller(p, lowFirst, 3); }
bool BcdHasOverflowDigit5(const unsigned char* p, bool lowFirst) { return AnyFiller(p, lowFirst, 5); }
bool BcdIsEmpty2(const unsigned char* p, bool lowFirst) { return AllFiller(p, lowFirst, 2); }
bool BcdIsEmpty3(const unsigned char* p, bool lowFirst) { return AllFiller(p, lowFirst, 3); }
bool BcdIsEmpty5(const unsigned char* p, bool lowFirst) { return AllFiller(p, lowFirst, 5); }

float BcdToNumber2(const unsigned char* p, bool lowFirst) {
  return static_cast<float>(JoinDigits(BcdDigit(p, lowFirst, 1), BcdDigit(p, lowFirst, 0)));
}

float BcdToHumidity(const unsigned char* p, bool lowFirst) {
  if (BcdHasErrorDigit2(p, lowFirst)) return kHumidityNoValue;
  if (BcdHasOverflowDigit2(p, lowFirst)) return kHumidityOverflow;
  return BcdToNumber2(p, lowFirst);
}

float BcdToTemperature(const unsigned char* p, bool lowFirst) { return DecodeTemperature(p, lowFirst, 3, 10.0); }

float BcdToTemperature5(const unsigned char* p, bool lowFirst) { return DecodeTemperature(p, lowFirst, 5, 1000.0); }

float BcdWeightedSum(const unsigned char* p, bool lowFirst, int base, int count) {
  double sum = 0.0;
  // Digit 0 has weight 1: digits 3, 2 in base 16 give 3 + 32 = 35.
  for (int i = 0; i < count; ++i) sum += std::trunc(BcdDigit(p, lowFirst, i) * std::pow(static_cast<double>(base), i));
  return static_cast<float>(sum);
}

COleDateTime BcdToDateTimePacked(const unsigned char* p, bool lowFirst) {
  int d[8];
  for (int i = 0; i < 8; ++i) d[i] = BcdDigit(p, lowFirst, i);
  // The hour is spread over two digits. Hour digit 7 with minute-tens digit 13 gives hour 17 and
  // minute tens 3; hour digit 0xB with minute tens below 10 gives hour 21.
  int hour = d[2] <= 9 ? d[2] : d[2] + 10;
  int minuteTens = d[1];
  if (d[1] >= 10) {
    hour += 10;
    minuteTens = d[1] - 10;
  }
  const int minute = 10 * minuteTens + d[0];
  const int day = JoinDigits(d[4], d[3]);
  const int month = d[5];
  const int year = 2000 + JoinDigits(d[7], d[6]);
  // Eight filler digits end up as minute 65 and hour 35, so an empty field yields an invalid time.
  if (minute >= 0 && minute < 60 && hour >= 0 && hour < 24 && day >= 0 && day <= 31 && month >= 0 && month <= 12)
    return COleDateTime(year, month, day, hour, minute, 0);
  return COleDateTime::Invalid();
}

COleDateTime BcdToDateTime(const unsigned char* p, bool lowFirst) {
  FiveFields f{};
  if (!ReadFiveFields(p, lowFirst, f)) return COleDateTime::Invalid();
  return COleDateTime(f.year, f.month, f.day, f.hour, f.minute, 0);
}

// ReadFiveFields caps the month at 12, and the month < 1 test runs before end_of_month_day, which
// needs a real month. 29 February is refused for 2023 and accepted for 2024.
boost::posix_time::ptime BcdToPosixTime(const unsigned char* p, bool lowFirst) {
  using namespace boost::posix_time;
  FiveFields f{};
  if (!ReadFiveFields(p, lowFirst, f)) return ptime(not_a_date_time);
  // Rejected dates are common in damaged frames: test them here rather
  // than through the library's exceptions.
  if (f.month < 1 || f.day < 1 ||
      f.day > boost::gregorian::gregorian_calendar::end_of_month_day(static_cast<unsigned short>(f.year),
                                                                     static_cast<unsigned short>(f.month)))
    return ptime(not_a_date_time);
  // The checks above leave little to throw, but the date constructor reports bad values by
  // exception; the catch keeps that from reaching callers.
  try {
    const boost::gregorian::date date(static_cast<unsigned short>(f.year), static_cast<unsigned short>(f.month),
                                      static_cast<unsigned short>(f.day));
    return ptime(date, hours(f.hour) + minutes(f.minute));
  } catch (const std::exception&) {
    return ptime(not_a_date_time);
  }
}

void EncodeTemperaturePair(unsigned char* out, float first, float second, int* clamped) {
  // In DD.D text index 0 is tens, 1 units and 3 tenths; the point at 2 is skipped. 62.5 and 75.0
  // give 0x25, 0x06, 0x75, with the middle byte shared by both values.
  const std::string a = FieldText(first, 1, 0.0, 99.9, clamped);
  const std::string b = FieldText(second, 1, 0.0, 99.9, clamped);
  auto nib = [](char c) { return static_cast<unsigned>(HexCharToNibble(static_cast<wchar_t>(c))); };
  out[0] = static_cast<unsigned char>(nib(a[3]) + 16 * nib(a[1]));
  out[1] = static_cast<unsigned char>(nib(a[0]) + 16 * nib(b[3]));
  out[2] = static_cast<unsigned char>(nib(b[1]) + 16 * nib(b[0]));
}

void EncodeHumidityPair(unsigned char* out, float first, float second, int* clamped) {
  // Here each value has a byte of its own: 45 and 70 give 0x45 and 0x70.
  const std::string a = FieldText(first, 0, 0.0, 99.0, clamped);
  const std::string b = FieldText(second, 0, 0.0, 99.0, clamped);
  auto nib = [](char c) { return static_cast<unsigned>(HexCharToNibble(static_cast<wchar_t>(c))); };
  out[0] = static_cast<unsigned char>(nib(a[1]) + 16 * nib(a[0]));
  out[1] = static_cast<unsigned char>(nib(b[1]) + 16 * nib(b[0]));
}

// Lower-case hex letters fall through to the last line and do not give 10-15, so pass upper case.
int HexCharToNibble(wchar_t c) {
  if (c == L' ') return 0;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return static_cast<int>(c) - '0';
}

void ReverseBytes(unsigned char* buffer, std::size_t n) {
  // The middle byte of an odd n stays put, and a second call restores the buffer.
  for (std::size_t i = 0; i < n / 2; ++i) {
    const unsigned char t = buffer[i];
    buffer[i] = buffer[n - 1 - i];
    buffer[n - 1 - i] = t;
  }
}

// DecodeTemperature subtracts this and CDeviceConfig::Encode adds it; both must use the same value
// for limits to survive a round trip.
float TemperatureOffset() { return 40.0f; }
