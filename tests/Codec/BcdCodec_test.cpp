/*
 * Builds packed decimal fields digit by digit, checks the numbers, temperatures, humidities and
 * times read from them, and encodes value pairs to read them back. PackDigits fills a field from
 * the low nibble of the first byte and ShiftNibble moves it on by one nibble, so one table can
 * serve both values of lowFirst. Digits above 9 run through the tables as error, overflow or
 * filler marks. Decoded floats are mostly compared exactly, because the order of the float steps
 * belongs to the expected result. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/time_parsers.hpp>

#include "BcdCodec.h"
#include "TestSupport.h"

namespace {

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

// Eight digits d0..d7 packed low nibble first.
std::vector<unsigned char> PackDigits(std::initializer_list<int> digits) {
  // An odd number of digits is rounded up to whole bytes, and the spare high nibble stays 0.
  std::vector<unsigned char> out((digits.size() + 1) / 2, 0);
  int i = 0;
  for (int d : digits) {
    // Even positions go to the low nibble, odd ones to the high: {5, 3, 6} becomes 0x35, 0x06. A
    // digit must fit in four bits, or it would spill into its neighbour.
    out[i / 2] |= static_cast<unsigned char>(i % 2 == 0 ? d : d << 4);
    ++i;
  }
  return out;
}

// The same field one nibble later, to read with lowFirst false.
std::vector<unsigned char> ShiftNibble(const std::vector<unsigned char>& in) {
  // One byte longer than the input, as the last high nibble moves into a new byte. 0x35, 0x06
  // becomes 0x50, 0x63, 0x00, and reading from the first high nibble gives 5, 3, 6 again.
  std::vector<unsigned char> out(in.size() + 1, 0);
  for (std::size_t i = 0; i < in.size(); ++i) {
    out[i] |= static_cast<unsigned char>((in[i] & 0x0F) << 4);
    out[i + 1] |= static_cast<unsigned char>(in[i] >> 4);
  }
  return out;
}

// A field starts at nibble 0 with lowFirst true and at nibble 1 otherwise, then goes on low before
// high. The nibbles here are 0, 5, 4, 3, so the two readings are 0, 5 and 5, 4. The first digit is
// the units.
TEST(BcdCodec, NibbleAddressing) {
  const unsigned char b[] = {0x50, 0x34};
  EXPECT_EQ(BcdDigit(b, true, 0), 0x0);
  EXPECT_EQ(BcdDigit(b, true, 1), 0x5);
  EXPECT_EQ(BcdDigit(b, false, 0), 0x5);
  EXPECT_EQ(BcdDigit(b, false, 1), 0x4);
  EXPECT_EQ(BcdToNumber2(b, false), 45.0f);  // units high nibble of byte 0, tens low nibble of byte 1
  EXPECT_EQ(BcdToNumber2(b, true), 50.0f);
}

// The tens and units are written one after the other as decimal text, so a digit above 9 takes two
// places: 0x1C is "1" and "12", hence 112, where adding by place value would give 22. Range checks
// that follow have to expect values up to 1515.
TEST(BcdCodec, NumberJoinsDigitsAsText) {
  struct {
    unsigned char byte;
    float expected;
  } const cases[] = {{0x00, 0},   {0x09, 9},  {0x45, 45},  {0x99, 99},   {0x1C, 112},
                     {0xC5, 125}, {0x0F, 15}, {0x4F, 415}, {0xFF, 1515}, {0xA0, 100}};
  for (const auto& c : cases) {
    EXPECT_EQ(BcdToNumber2(&c.byte, true), c.expected) << std::hex << int(c.byte);
    const auto shifted = ShiftNibble({c.byte});
    EXPECT_EQ(BcdToNumber2(shifted.data(), false), c.expected) << std::hex << int(c.byte);
  }
}

// A, B and E count as error digits and F as overflow; a field is empty when all its digits are F,
// and then it has overflow too. The 2, 3 and 5 digit forms look only at their own digits: in 0x11,
// 0x11, 0x1B the B is the fifth digit, so only the last form reports an error.
TEST(BcdCodec, DigitClasses) {
  struct {
    std::vector<unsigned char> bytes;  // field at byte 0, lowFirst true
    bool err2, ovf2, empty2, err3, ovf3, empty3, err5, ovf5, empty5;
  } const cases[] = {
      {{0x12, 0x34, 0x56}, false, false, false, false, false, false, false, false, false},
      {{0xFF, 0xFF, 0xFF}, false, true, true, false, true, true, false, true, true},
      {{0xFF, 0xF0, 0xFF}, false, true, true, false, true, false, false, true, false},
      {{0x1A, 0x00, 0x00}, true, false, false, true, false, false, true, false, false},
      {{0x11, 0x0E, 0xFF}, false, false, false, true, false, false, true, true, false},
      {{0x11, 0x11, 0x1B}, false, false, false, false, false, false, true, false, false},
      {{0xBF, 0xFF, 0xFF}, true, true, false, true, true, false, true, true, false},
  };
  for (const auto& c : cases) {
    const auto* p = c.bytes.data();
    EXPECT_EQ(BcdHasErrorDigit2(p, true), c.err2);
    EXPECT_EQ(BcdHasOverflowDigit2(p, true), c.ovf2);
    EXPECT_EQ(BcdIsEmpty2(p, true), c.empty2);
    EXPECT_EQ(BcdHasErrorDigit3(p, true), c.err3);
    EXPECT_EQ(BcdHasOverflowDigit3(p, true), c.ovf3);
    EXPECT_EQ(BcdIsEmpty3(p, true), c.empty3);
    EXPECT_EQ(BcdHasErrorDigit5(p, true), c.err5);
    EXPECT_EQ(BcdHasOverflowDigit5(p, true), c.ovf5);
    EXPECT_EQ(BcdIsEmpty5(p, true), c.empty5);
    const auto s = ShiftNibble(c.bytes);
    EXPECT_EQ(BcdHasErrorDigit5(s.data(), false), c.err5);
    EXPECT_EQ(BcdHasOverflowDigit5(s.data(), false), c.ovf5);
    EXPECT_EQ(BcdIsEmpty3(s.data(), false), c.empty3);
  }
}

// An error digit outranks an overflow digit: 0x4F is overflow, but 0xAF and 0xFE are no value,
// whichever nibble holds the error.
TEST(BcdCodec, HumidityMarkers) {
  struct {
    unsigned char byte;
    float expected;
  } const cases[] = {{0x45, 45.0f},
                     {0x4A, kHumidityNoValue},
                     {0x4F, kHumidityOverflow},
                     {0xFF, kHumidityOverflow},
                     {0xAF, kHumidityNoValue},
                     {0xFE, kHumidityNoValue},
                     {0x00, 0.0f},
                     {0x99, 99.0f}};
  for (const auto& c : cases) EXPECT_EQ(BcdToHumidity(&c.byte, true), c.expected) << std::hex << int(c.byte);
  // Both markers lie above 99, the highest value two decimal digits can give, so they cannot be
  // mistaken for a reading.
  EXPECT_EQ(kHumidityNoValue, 110.0f);
  EXPECT_EQ(kHumidityOverflow, 121.0f);
}

TEST(BcdCodec, TemperatureDigitsAndMarkers) {
  // tenths 5, units 3, tens 6 -> 63.5 - 40
  const unsigned char t[] = {0x35, 0x06};
  EXPECT_EQ(BcdToTemperature(t, true), 23.5f);
  const auto shifted = ShiftNibble({0x35, 0x06});
  EXPECT_EQ(BcdToTemperature(shifted.data(), false), 23.5f);

  // The digits are B, F, F: the error digit decides, although overflow digits are there as well.
  const unsigned char errorAndFiller[] = {0xFB, 0x0F};
  EXPECT_EQ(BcdToTemperature(errorAndFiller, true), kTemperatureNoValue);
  const unsigned char overflow[] = {0x35, 0x0F};
  EXPECT_EQ(BcdToTemperature(overflow, true), kTemperatureOverflow);
  // A field of fillers has no marker of its own and reads as overflow.
  const unsigned char empty[] = {0xFF, 0x0F};
  EXPECT_EQ(BcdToTemperature(empty, true), kTemperatureOverflow);
  // Three decimal digits reach at most 99.9 - 40 = 59.9, so this marker stays outside the range of
  // readings.
  EXPECT_EQ(kTemperatureNoValue, 81.1f);
  EXPECT_EQ(TemperatureOffset(), 40.0f);

  // Negative temperatures keep the decoder's float steps: 34.7f - 40.0f,
  // which is not the float nearest -5.3.
  const unsigned char minus53[] = {0x47, 0x03};
  // Floats near 34.7 are spaced more widely than those near 5.3, and the subtraction keeps that
  // coarser rounding. Computing the value in another order or in double could change the last bits
  // and fail here.
  const float expected = 34.7f - 40.0f;
  const float got = BcdToTemperature(minus53, true);
  EXPECT_EQ(got, expected);
  EXPECT_NE(got, -5.3f);

  // Five digits: 63.512 - 40.
  const auto five = PackDigits({2, 1, 5, 3, 6});
  EXPECT_EQ(BcdToTemperature5(five.data(), true), 63.512f - 40.0f);
  const auto fiveError = PackDigits({2, 1, 0xC, 3, 0xF});
  EXPECT_EQ(BcdToTemperature5(fiveError.data(), true), kTemperatureNoValue);
}

// Every decimal field decodes to the float nearest the decimal text, less 40.
TEST(BcdCodec, TemperatureMatchesDecimalTextEverywhere) {
  // Runs through all 1000 fields from 0.0 to 99.9. from_chars gives the float nearest the text, so
  // a decoder that added up tenths, units and tens with a rounding at each step could differ from
  // it in the last bit.
  for (int n = 0; n < 1000; ++n) {
    const auto bytes = PackDigits({n % 10, n / 10 % 10, n / 100});
    const std::string text = std::to_string(n / 10) + "." + std::to_string(n % 10);
    float value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    ASSERT_EQ(BcdToTemperature(bytes.data(), true), value - 40.0f) << text;
  }
  for (int n = 0; n < 100000; ++n) {
    const auto bytes = PackDigits({n % 10, n / 10 % 10, n / 100 % 10, n / 1000 % 10, n / 10000});
    char frac[4];
    // The zeros in front matter: 5007 has to become "5.007". The buffer holds three digits and the
    // terminator.
    std::snprintf(frac, sizeof frac, "%03d", n % 1000);
    const std::string text = std::to_string(n / 1000) + "." + frac;
    float value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    ASSERT_EQ(BcdToTemperature5(bytes.data(), true), value - 40.0f) << text;
  }
}

// The first digit has weight 1 and each further one the base times more: 3 + 2 * 10 + 1 * 100 =
// 123, and with base 16 3 + 32 + 256 = 291. A count of 0 reads nothing and gives 0.
TEST(BcdCodec, WeightedSum) {
  const auto digits = PackDigits({3, 2, 1, 0});
  EXPECT_EQ(BcdWeightedSum(digits.data(), true, 10, 3), 123.0f);
  EXPECT_EQ(BcdWeightedSum(digits.data(), true, 16, 3), 291.0f);
  EXPECT_EQ(BcdWeightedSum(digits.data(), true, 10, 0), 0.0f);
}

struct PosixCase {
  std::vector<unsigned char> bytes;  // minute, hour, day, month, year - 2000
  const char* expected;              // nullptr: not-a-date-time
};

class BcdPosixTime : public ::testing::TestWithParam<PosixCase> {};

// Reads the same five bytes as ptime in both nibble positions and as COleDateTime, so all three
// must agree on which fields are valid, not only on the time.
TEST_P(BcdPosixTime, FiveFields) {
  const PosixCase& c = GetParam();
  const auto shifted = ShiftNibble(c.bytes);
  const ptime low = BcdToPosixTime(c.bytes.data(), true);
  const ptime high = BcdToPosixTime(shifted.data(), false);
  const COleDateTime ole = BcdToDateTime(c.bytes.data(), true);
  if (c.expected == nullptr) {
    EXPECT_TRUE(low.is_not_a_date_time());
    EXPECT_TRUE(high.is_not_a_date_time());
    EXPECT_EQ(ole.GetStatus(), COleDateTime::invalid);
    // There is no text to parse in this case; going on would hand a null pointer to
    // time_from_string.
    return;
  }
  const ptime expected = time_from_string(c.expected);
  EXPECT_EQ(low, expected);
  EXPECT_EQ(high, expected);
  ASSERT_TRUE(ole.IsValid());
  EXPECT_EQ(ole.GetYear(), static_cast<int>(expected.date().year()));
  EXPECT_EQ(ole.GetMonth(), static_cast<int>(expected.date().month()));
  EXPECT_EQ(ole.GetDay(), static_cast<int>(expected.date().day()));
  EXPECT_EQ(ole.GetHour(), expected.time_of_day().hours());
  EXPECT_EQ(ole.GetMinute(), expected.time_of_day().minutes());
}

// An F digit does not make a field invalid by itself; what counts is the number the digits join
// to. Minute 0x0F reads 15 and passes, 0x4F reads 415 and fails. The year has no such narrow
// range: 0xFF reads 1515 and gives 3515.
INSTANTIATE_TEST_SUITE_P(Table, BcdPosixTime,
                         ::testing::Values(PosixCase{{0x41, 0x15, 0x31, 0x12, 0x09}, "2009-12-31 15:41:00"},
                                           PosixCase{{0x41, 0x15, 0x31, 0x11, 0x09}, nullptr},  // 30 days in November
                                           PosixCase{{0x41, 0x15, 0x30, 0x11, 0x09}, "2009-11-30 15:41:00"},
                                           PosixCase{{0x4C, 0x15, 0x31, 0x12, 0x09}, nullptr},  // error digit
                                           PosixCase{{0x4F, 0x15, 0x31, 0x12, 0x09}, nullptr},  // reads 415
                                           PosixCase{{0x0F, 0x15, 0x31, 0x12, 0x09}, "2009-12-31 15:15:00"},
                                           PosixCase{{0x00, 0x24, 0x01, 0x01, 0x10}, nullptr},
                                           PosixCase{{0x00, 0x00, 0x00, 0x01, 0x10}, nullptr},  // day 0
                                           PosixCase{{0x00, 0x00, 0x01, 0x00, 0x10}, nullptr},  // month 0
                                           PosixCase{{0x00, 0x00, 0x01, 0x13, 0x10}, nullptr},
                                           PosixCase{{0x59, 0x23, 0x29, 0x02, 0x08}, "2008-02-29 23:59:00"},
                                           PosixCase{{0x59, 0x23, 0x29, 0x02, 0x09}, nullptr},
                                           PosixCase{{0x00, 0x00, 0x01, 0x01, 0x0F}, "2015-01-01 00:00:00"},
                                           PosixCase{{0x00, 0x00, 0x01, 0x01, 0xFF}, "3515-01-01 00:00:00"}));

struct PackedCase {
  std::initializer_list<int> digits;   // d0..d7
  int hour, minute, day, month, year;  // hour -1: invalid
};

// The nibbles are minute units and tens, hour units, day units and tens, month, year units and
// tens. The hour's tens hide in two of them: 10 or more in the minute tens adds 10 hours, and 10
// or more in the hour units adds 20. So 1, 0xE, 5 is minute 41 (14 - 10 = 4) and hour 5 + 10 = 15,
// while 0xB in the third place is hour 1 + 20 = 21. With both, the hour can reach 30, which is
// refused.
TEST(BcdCodec, PackedDateAndTime) {
  const PackedCase cases[] = {
      {{1, 4, 9, 1, 3, 12, 9, 0}, 9, 41, 31, 12, 2009},     // 09:41
      {{1, 0xE, 5, 1, 3, 12, 9, 0}, 15, 41, 31, 12, 2009},  // 15:41
      {{1, 4, 0xB, 1, 3, 12, 9, 0}, 21, 41, 31, 12, 2009},  // 21:41
      {{0, 5, 0xD, 7, 0, 3, 0, 1}, 23, 50, 7, 3, 2010},     // 23:50
      {{0, 0xF, 9, 7, 0, 3, 0, 1}, 19, 50, 7, 3, 2010},     // 19:50
      {{0, 0xA, 0, 7, 0, 3, 0, 1}, 10, 0, 7, 3, 2010},      // 10:00
      {{1, 0xE, 0xA, 1, 3, 12, 9, 0}, -1, 0, 0, 0, 0},      // hour 30
      {{0, 6, 1, 1, 3, 12, 9, 0}, -1, 0, 0, 0, 0},          // minute 60
      {{0, 0, 1, 1, 3, 11, 9, 0}, -1, 0, 0, 0, 0},          // 31 November
      {{0, 0, 1, 0, 0, 11, 9, 0}, -1, 0, 0, 0, 0},          // day 0
      {{0, 0, 1, 1, 0, 0, 9, 0}, -1, 0, 0, 0, 0},           // month 0
      {{0, 0, 1, 1, 0, 13, 9, 0}, -1, 0, 0, 0, 0},          // month 13
      {{0, 0, 1, 0xC, 1, 1, 9, 0}, -1, 0, 0, 0, 0},         // day "112"
  };
  for (const auto& c : cases) {
    const auto bytes = PackDigits(c.digits);
    const auto shifted = ShiftNibble(bytes);
    SCOPED_TRACE(::testing::PrintToString(std::vector<int>(c.digits)));
    for (const COleDateTime t : {BcdToDateTimePacked(bytes.data(), true), BcdToDateTimePacked(shifted.data(), false)}) {
      if (c.hour < 0) {
        EXPECT_EQ(t.GetStatus(), COleDateTime::invalid) << t.Format("%Y-%m-%d %H:%M");
        continue;
      }
      ASSERT_TRUE(t.IsValid());
      EXPECT_EQ(t.GetHour(), c.hour);
      EXPECT_EQ(t.GetMinute(), c.minute);
      EXPECT_EQ(t.GetSecond(), 0);
      EXPECT_EQ(t.GetDay(), c.day);
      EXPECT_EQ(t.GetMonth(), c.month);
      EXPECT_EQ(t.GetYear(), c.year);
    }
  }
}

// One decimal is all a field holds, so comparing this text ignores the float error left by taking
// 40 off and adding it again.
std::string FormatFixed(float v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.1f", static_cast<double>(v));
  return b;
}

// The second value of a pair starts at nibble 3: byte 1, high nibble.
std::pair<float, float> DecodePair(const unsigned char* out) {
  return {BcdToTemperature(out, true), BcdToTemperature(out + 1, false)};
}

// The encoder takes values with the 40 already added, while the decoder takes 40 off: 63.5 goes in
// and 23.5 comes out. The digits 5, 3, 6 and 0, 5, 0 fill six nibbles in a row, so the middle byte
// is shared and holds the tens of the first value and the tenths of the second.
TEST(BcdCodec, EncodeTemperaturePair) {
  unsigned char out[3] = {};
  EncodeTemperaturePair(out, 63.5f, 5.0f);
  EXPECT_EQ(out[0], 0x35);
  EXPECT_EQ(out[1], 0x06);
  EXPECT_EQ(out[2], 0x05);
  // Every field value survives the round trip.
  for (int n = 0; n < 1000; ++n) {
    // One value rises while the other falls. Both run through the whole range and are never equal,
    // so swapped values or a nibble written into the wrong half would show.
    const float a = static_cast<float>(n) / 10.0f;
    const float b = static_cast<float>(999 - n) / 10.0f;
    EncodeTemperaturePair(out, a, b);
    const auto [da, db] = DecodePair(out);
    ASSERT_EQ(FormatFixed(da + 40.0f), FormatFixed(a)) << n;
    ASSERT_EQ(FormatFixed(db + 40.0f), FormatFixed(b)) << n;
  }
}

TEST(BcdCodec, EncodersClampValuesOutsideTheField) {
  LogCapture log;
  int clamped = 0;
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct {
    float value;
    float decoded;  // after the offset is taken off
    bool clamps;
  } const temps[] = {{99.94f, 99.9f - 40.0f, false}, {0.0f, -40.0f, false}, {99.96f, 99.9f - 40.0f, true},
                     {-0.04f, -40.0f, true},         {-5.0f, -40.0f, true}, {1e38f, 99.9f - 40.0f, true},
                     {inf, 99.9f - 40.0f, true},     {-inf, -40.0f, true},  {nan, -40.0f, true},
                     {120.0f, 99.9f - 40.0f, true}};
  int expectedClamps = 0;
  for (const auto& c : temps) {
    unsigned char out[3] = {};
    EncodeTemperaturePair(out, c.value, 50.0f, &clamped);
    // Only decimal digits may be written, since a nibble above 9 would be read back as an error or
    // overflow mark.
    for (unsigned char b : out) {
      EXPECT_LE(b & 0x0F, 9);
      EXPECT_LE(b >> 4, 9);
    }
    EXPECT_EQ(DecodePair(out).first, c.decoded) << c.value;
    EXPECT_EQ(DecodePair(out).second, 10.0f);
    expectedClamps += c.clamps;
  }
  // Humidity is rounded to whole numbers and has no offset. 99.4 still fits as 99, but 99.5 would
  // round to 100, which needs a third digit, so it is clamped.
  struct {
    float value;
    float decoded;
    bool clamps;
  } const hums[] = {{45.6f, 46.0f, false}, {99.4f, 99.0f, false}, {99.5f, 99.0f, true}, {-1.0f, 0.0f, true},
                    {1e38f, 99.0f, true},  {nan, 0.0f, true},     {0.0f, 0.0f, false}};
  for (const auto& c : hums) {
    unsigned char out[2] = {};
    EncodeHumidityPair(out, c.value, 7.0f, &clamped);
    EXPECT_EQ(BcdToHumidity(out, true), c.decoded) << c.value;
    EXPECT_EQ(BcdToHumidity(out + 1, true), 7.0f);
    expectedClamps += c.clamps;
  }
  // The encoders add to the counter and do not reset it, so it holds the sum over both tables. The
  // partner values 50 and 7 are in range and add nothing.
  EXPECT_EQ(clamped, expectedClamps);
  // The encoders do not log: their callers say it once per record.
  EXPECT_TRUE(log.Lines().empty());
}

TEST(BcdCodec, EncodeHumidityPair) {
  unsigned char out[2] = {};
  EncodeHumidityPair(out, 45.0f, 5.0f);
  EXPECT_EQ(out[0], 0x45);
  EXPECT_EQ(out[1], 0x05);
}

// A blank counts as 0, as in a number padded with spaces. A character that is no hex digit is not
// refused: the full stop is 46 and '0' is 48, so the result is -2 and not a nibble.
TEST(BcdCodec, HexCharToNibble) {
  EXPECT_EQ(HexCharToNibble(L' '), 0);
  EXPECT_EQ(HexCharToNibble(L'0'), 0);
  EXPECT_EQ(HexCharToNibble(L'9'), 9);
  EXPECT_EQ(HexCharToNibble(L'A'), 10);
  EXPECT_EQ(HexCharToNibble(L'F'), 15);
  EXPECT_EQ(HexCharToNibble(L'.'), '.' - '0');
}

TEST(BcdCodec, ReverseBytes) {
  unsigned char odd[] = {1, 2, 3, 4, 5};
  ReverseBytes(odd, 5);
  EXPECT_EQ(std::vector<unsigned char>(odd, odd + 5), (std::vector<unsigned char>{5, 4, 3, 2, 1}));
  unsigned char even[] = {1, 2, 3, 4};
  ReverseBytes(even, 4);
  EXPECT_EQ(std::vector<unsigned char>(even, even + 4), (std::vector<unsigned char>{4, 3, 2, 1}));
  // The second byte stands just past a count of 1 and must stay as it is. With a count of 0
  // nothing is touched, so a null pointer is accepted there.
  unsigned char one[] = {7, 8};
  ReverseBytes(one, 1);
  ReverseBytes(one, 0);
  ReverseBytes(nullptr, 0);
  EXPECT_EQ(one[0], 7);
  EXPECT_EQ(one[1], 8);
}

}  // namespace
