#pragma once
// Station numbers and dates are BCD digits packed two to a byte. A field is
// addressed by its first byte and lowFirst: with lowFirst true the field's
// digits are nibbles 0, 1, 2 ... of the buffer (nibble 2k = low nibble of
// byte k), with lowFirst false it starts at nibble 1. Within a field the
// least significant digit comes first. Nothing here fails: bad digits give
// marker values or invalid times.
#include <cstddef>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "Platform/OleDateTime.h"

// Markers of measured values (32-bit floats; compare with these, never with
// double literals).
inline constexpr float kTemperatureNoValue = 81.1f;  // error or missing reading
inline constexpr float kTemperatureOverflow = 136.0f;
inline constexpr float kHumidityNoValue = 110.0f;
inline constexpr float kHumidityOverflow = 121.0f;

// Digit i (0-based, in field order) of the field at p.
int BcdDigit(const unsigned char* p, bool lowFirst, int index);

// Any digit 0xA-0xE.
bool BcdHasErrorDigit2(const unsigned char* p, bool lowFirst);
bool BcdHasErrorDigit3(const unsigned char* p, bool lowFirst);
bool BcdHasErrorDigit5(const unsigned char* p, bool lowFirst);
// Any digit 0xF.
bool BcdHasOverflowDigit2(const unsigned char* p, bool lowFirst);
bool BcdHasOverflowDigit3(const unsigned char* p, bool lowFirst);
bool BcdHasOverflowDigit5(const unsigned char* p, bool lowFirst);
// Every digit 0xF.
bool BcdIsEmpty2(const unsigned char* p, bool lowFirst);
bool BcdIsEmpty3(const unsigned char* p, bool lowFirst);
bool BcdIsEmpty5(const unsigned char* p, bool lowFirst);

// Tens and units written one after the other as decimal text and read back:
// 10 * tens + units for decimal digits; a digit 10-15 adds its two
// characters (tens 1, units 12 -> 112; tens 12, units 5 -> 125).
float BcdToNumber2(const unsigned char* p, bool lowFirst);
// Error digit: 110.0; else any 0xF: 121.0; else BcdToNumber2.
float BcdToHumidity(const unsigned char* p, bool lowFirst);
// Three digits (tenths, units, tens): error digit 81.1; else any 0xF 136.0;
// else (float)(tens units . tenths) - 40.0f.
float BcdToTemperature(const unsigned char* p, bool lowFirst);
// Five digits (thousandths .. tens), same rules.
float BcdToTemperature5(const unsigned char* p, bool lowFirst);
// Sum of digit(i) * base^i for i < count, each term cut to an integer.
float BcdWeightedSum(const unsigned char* p, bool lowFirst, int base, int count);

// Eight digits: minute units, minute tens (+10 for hours 10-19), hour digit
// (0xA-0xD for 20-23), day units, day tens, month nibble, year units, year tens.
COleDateTime BcdToDateTimePacked(const unsigned char* p, bool lowFirst);
// Five two-digit fields: minute, hour, day, month, year - 2000.
COleDateTime BcdToDateTime(const unsigned char* p, bool lowFirst);
boost::posix_time::ptime BcdToPosixTime(const unsigned char* p, bool lowFirst);

// Three bytes: digits first (tenths, units, tens), then second, low nibble
// first. Values are the raised temperatures (+40); they are clamped to
// 0.0..99.9 after rounding to tenths, each clamped value counted in
// *clamped (the caller tells the log, once per record, not per encoding).
void EncodeTemperaturePair(unsigned char* out, float first, float second, int* clamped = nullptr);
// Two bytes: first (units, tens), then second. Values are rounded and
// clamped to 0..99, counted as above.
void EncodeHumidityPair(unsigned char* out, float first, float second, int* clamped = nullptr);

// ' ' -> 0, 'A'..'F' -> 10..15, any other c -> c - '0'.
int HexCharToNibble(wchar_t c);
// Byte i swaps with byte n-1-i for every i < n/2.
void ReverseBytes(unsigned char* buffer, std::size_t n);
// Stations store temperatures raised by this.
float TemperatureOffset();
