/*
 * Checks the conversions between measured values and text, between COleDateTime, ptime and
 * seconds, and between units, and also the dew point formula. Expected results are fixed texts or
 * numbers, so a changed rounding rule or marker shows up directly. The dew point is compared with
 * two reference functions kept here: one in doubles for a check within a tolerance, and one that
 * rounds each step to float for a check of the exact bits. Tests whose expected text has
 * locale-dependent parts set the locale first, because it is shared by the whole process.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstring>
#include <locale>
#include <sstream>
#include <vector>

#include <boost/date_time/posix_time/time_parsers.hpp>

#include "BcdCodec.h"
#include "Formatting.h"
#include "TestSupport.h"

namespace {

using boost::gregorian::date;
using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

// The same number can be a marker for one quantity and a plain reading for the other: 110 prints
// as "110.00" degrees but as "---" humidity, and 81.1 does the reverse. The markers must therefore
// be tested per quantity, before any rounding.
TEST(Formatting, MeasuredValueTexts) {
  struct {
    float value;
    const wchar_t* temperature;
    const wchar_t* humidity;
  } const cases[] = {
      {-3.0f, L"-3.00", L"-3"},    {23.5f, L"23.50", L"24"},
      {45.6f, L"45.60", L"46"},    {81.1f, L"---", L"81"},
      {136.0f, L"OFL", L"136"},    {110.0f, L"110.00", L"---"},
      {121.0f, L"121.00", L"OFL"}, {1e38f, L"99999996802856924650656260769173209088.00", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatTemperature(c.value), c.temperature);
    // A null humidity text means the row checks the temperature only.
    if (c.humidity) {
      EXPECT_EQ(FormatHumidity(c.value), c.humidity);
    }
  }
  // -1 stands for a missing integer, while its neighbour -2 is printed as a number.
  EXPECT_EQ(FormatInt(-1), L"---");
  EXPECT_EQ(FormatInt(-2), L"-2");
  EXPECT_EQ(FormatInt(1234567), L"1234567");
}

// A German user locale must not change what the system writes.
struct CommaPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // The character with value 3 asks for groups of three digits, so a stream using this facet would
  // print 1234567 as 1.234.567.
  std::string do_grouping() const override { return "\3"; }
};

TEST(Formatting, GermanLocaleKeepsTheDecimalPoint) {
  // The new locale owns the facet, so nothing deletes it here. A locale combined with a facet has
  // no name, and making it global leaves the C locale alone, which is why setlocale is called
  // separately below.
  const std::locale oldGlobal = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
  // Copied into a string because a later setlocale call may overwrite the text behind the returned
  // pointer.
  const std::string oldC = std::setlocale(LC_ALL, nullptr);
  const bool haveGerman = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  EXPECT_EQ(FormatTemperature(23.5f), L"23.50");
  EXPECT_EQ(FormatHumidity(45.6f), L"46");
  // If the dot were taken as a thousands separator, this would be 1234. Parsing has to stop at the
  // dot.
  EXPECT_EQ(StringToInt("1.234"), 1);
  unsigned char out[3] = {};
  // The digits go in from the lowest nibble up: 63.5 gives 5, 3, 6 and 5.0 gives 0, 5, 0. Packed
  // two to a byte, low nibble first, that is 0x35, 0x06, 0x05.
  EncodeTemperaturePair(out, 63.5f, 5.0f);
  EXPECT_EQ(out[0], 0x35);
  EXPECT_EQ(out[1], 0x06);
  EXPECT_EQ(out[2], 0x05);
  EXPECT_EQ(FormatTimestamp(COleDateTime(2009, 12, 31, 15, 41, 0)), L"2009-12-31T15:41:00");
  // Both locales are put back before the skip, since GTEST_SKIP leaves the function at once and
  // later tests would inherit the German settings.
  std::setlocale(LC_ALL, oldC.c_str());
  std::locale::global(oldGlobal);
  if (!haveGerman) GTEST_SKIP() << "de_DE.UTF-8 is not installed; checked with a comma facet only";
}

TEST(Formatting, TimestampTexts) {
  std::setlocale(LC_ALL, "C");
  const COleDateTime t(2009, 12, 31, 15, 41, 7);
  EXPECT_EQ(FormatTimestamp(t), L"2009-12-31T15:41:07");
  EXPECT_EQ(FormatTimestamp(COleDateTime::Invalid()), L"---");
  // Only the invalid status gives "---"; a null time goes through Format,
  // which has no text for it.
  const COleDateTime nul(40178.0, COleDateTime::null);
  EXPECT_EQ(FormatTimestamp(nul), L"");

  // The stream variant makes no difference between invalid and null, unlike FormatTimestamp above.
  std::wostringstream a, b, c;
  FormatTimestampOle(a, t);
  FormatTimestampOle(b, COleDateTime::Invalid());
  FormatTimestampOle(c, nul);
  EXPECT_EQ(a.str(), L"Thu Dec 31 15:41:07 2009");
  EXPECT_EQ(b.str(), L"invalid Timestamp");
  EXPECT_EQ(c.str(), L"invalid Timestamp");
}

TEST(Formatting, StringToInt) {
  // Leading blanks and a sign are accepted and reading stops at the first character that is no
  // digit. Text without a leading number gives 0, so a caller cannot tell it from a real zero.
  EXPECT_EQ(StringToInt("42abc"), 42);
  EXPECT_EQ(StringToInt("  -7"), -7);
  EXPECT_EQ(StringToInt("abc"), 0);
  EXPECT_EQ(StringToInt(""), 0);
  EXPECT_EQ(StringToInt(L" 815 x"), 815);
  EXPECT_EQ(StringToInt(L"x1"), 0);
}

TEST(Formatting, ParseOleDateTime) {
  // One of the accepted forms follows the locale's own date and time layout, so LC_ALL is pinned
  // for this test.
  ScopedEnv lang("LC_ALL", "C");
  EXPECT_EQ(ParseOleDateTime(L"2009-12-31T15:41:07"), COleDateTime(2009, 12, 31, 15, 41, 7));
  // Outer blanks are ignored, a blank may replace the T, and missing seconds count as 0.
  EXPECT_EQ(ParseOleDateTime(L" 2009-12-31 15:41 "), COleDateTime(2009, 12, 31, 15, 41, 0));
  EXPECT_EQ(ParseOleDateTime(L"2009-12-31"), COleDateTime(2009, 12, 31, 0, 0, 0));
  EXPECT_EQ(ParseOleDateTime(L"12/31/09 15:41:07"), COleDateTime(2009, 12, 31, 15, 41, 7));  // "%x %X" of C
  // 2009 is no leap year. The date is rejected and not carried over to 1 March.
  EXPECT_EQ(ParseOleDateTime(L"2009-02-29T00:00:00").GetStatus(), COleDateTime::invalid);
  // Text after a complete time is an error here, whereas StringToInt ignores such a tail.
  EXPECT_EQ(ParseOleDateTime(L"2009-12-31T15:41:07 and more").GetStatus(), COleDateTime::invalid);
  EXPECT_EQ(ParseOleDateTime(L"garbage").GetStatus(), COleDateTime::invalid);
  EXPECT_EQ(ParseOleDateTime(L"").GetStatus(), COleDateTime::invalid);
}

TEST(Formatting, ToPosixTimeAndBack) {
  const COleDateTime t(2009, 12, 31, 15, 41, 7);
  const ptime p = ToPosixTime(t);
  EXPECT_EQ(p, time_from_string("2009-12-31 15:41:07"));
  EXPECT_EQ(ToOleDateTime(p), t);
  // Sub-second parts of a ptime are dropped.
  EXPECT_EQ(ToOleDateTime(time_from_string("2009-12-31 15:41:07.900")), t);
  // The special values of ptime have no calendar fields, so they become invalid times.
  EXPECT_EQ(ToOleDateTime(ptime(boost::posix_time::not_a_date_time)).GetStatus(), COleDateTime::invalid);
  EXPECT_EQ(ToOleDateTime(ptime(boost::posix_time::pos_infin)).GetStatus(), COleDateTime::invalid);
  EXPECT_EQ(ToOleDateTime(ptime(boost::posix_time::neg_infin)).GetStatus(), COleDateTime::invalid);
}

TEST(Formatting, ToPosixTimeOfAnInvalidTimeLogsOnceAndGivesTheEpoch) {
  LogCapture log;
  EXPECT_EQ(ToPosixTime(COleDateTime::Invalid()), ptime(date(1970, 1, 1)));
  const auto lines = log.Lines();
  // An assertion, because lines[0] is read next and must exist.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("ERROR"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("Could not parse datetime: "), std::string::npos) << lines[0];
  // A null time has no calendar fields either.
  EXPECT_EQ(ToPosixTime(COleDateTime(0.0, COleDateTime::null)), ptime(date(1970, 1, 1)));
  // The capture still holds the first line, so 2 means that the null time logged exactly one more.
  EXPECT_EQ(log.Lines().size(), 2u);
}

TEST(Formatting, SecondsSinceTheEpochIn64Bits) {
  // The rows lie on both sides of 0, 2^31 and -2^31, and one is exactly 2^32, so a step through a
  // 32-bit type at either end of the conversion would fail.
  struct {
    const char* time;
    std::int64_t seconds;
  } const cases[] = {{"1970-01-01 00:00:00", 0},
                     {"1969-12-31 23:59:59", -1},
                     {"2009-12-31 15:41:00", 1262274060},
                     {"2038-01-19 03:14:07", 2147483647},
                     {"2038-01-19 03:14:08", 2147483648},  // wraps in 32 bits
                     {"2040-01-01 00:00:00", 2208988800},
                     {"2106-02-07 06:28:16", 4294967296},
                     {"1901-12-13 20:45:52", -2147483648LL},
                     {"1900-01-01 00:00:00", -2208988800LL}};
  for (const auto& c : cases) {
    const ptime t = time_from_string(c.time);
    EXPECT_EQ(PosixTimeToSeconds(t), c.seconds) << c.time;
    EXPECT_EQ(SecondsToPosixTime(c.seconds), t) << c.time;
  }
  EXPECT_EQ(PosixTimeToSeconds(time_from_string("2009-12-31 15:41:00.999")), 1262274060);
  // A missing time gives 0, the same number as the epoch itself, so the way back cannot restore
  // it.
  EXPECT_EQ(PosixTimeToSeconds(ptime(boost::posix_time::not_a_date_time)), 0);
}

TEST(Formatting, TickOrderPutsNotADateTimeLast) {
  const ptime nadt(boost::posix_time::not_a_date_time);
  std::vector<ptime> times = {time_from_string("2010-01-01 00:00:00"), nadt,
                              time_from_string("2009-12-31 15:41:00"), nadt,
                              ptime(boost::posix_time::neg_infin),     time_from_string("1999-01-01 00:00:00.5"),
                              ptime(boost::posix_time::pos_infin),     time_from_string("1999-01-01 00:00:00")};
  // The sort needs a strict weak ordering, so not_a_date_time must have a definite place. The
  // input has the half second of 1999 before the whole second, which shows that fractions count in
  // the order.
  std::stable_sort(times.begin(), times.end(), PosixTimeLess);
  EXPECT_TRUE(times[0].is_neg_infinity());
  EXPECT_EQ(times[1], time_from_string("1999-01-01 00:00:00"));
  EXPECT_EQ(times[2], time_from_string("1999-01-01 00:00:00.5"));
  EXPECT_EQ(times[3], time_from_string("2009-12-31 15:41:00"));
  EXPECT_EQ(times[4], time_from_string("2010-01-01 00:00:00"));
  EXPECT_TRUE(times[5].is_pos_infinity());
  EXPECT_TRUE(times[6].is_not_a_date_time());
  EXPECT_TRUE(times[7].is_not_a_date_time());
  // The largest tick count is what puts these entries behind positive infinity.
  EXPECT_EQ(PosixTimeTicks(nadt), std::numeric_limits<std::int64_t>::max());
}

TEST(Formatting, CelsiusToFahrenheitInFloatSteps) {
  EXPECT_EQ(CelsiusToFahrenheit(-0.5f), 31.1f);
  EXPECT_EQ(CelsiusToFahrenheit(21.4f), 70.6f);
  EXPECT_EQ(CelsiusToFahrenheit(20.0f), 68.0f);
  EXPECT_EQ(CelsiusToFahrenheit(-40.0f), -40.0f);
  // Markers pass through unchanged. Converted as a number, 81.1 would become about 178 and no
  // longer be recognised as missing.
  EXPECT_EQ(CelsiusToFahrenheit(kTemperatureNoValue), kTemperatureNoValue);
  EXPECT_EQ(CelsiusToFahrenheit(kTemperatureOverflow), kTemperatureOverflow);
}

// Works in doubles throughout. For 20 degrees and 50 percent, s is about 3.829, e about 1.914 and
// its logarithm 0.649, so the result is 241.88 * 0.649 / 16.909, about 9.29.
float MagnusReference(double t, double h) {
  const double s = std::pow(10.0, 7.6 * t / (t + 240.7));
  const double e = h * (s * 6.107 / 10) / 100 / 0.61078;
  const double l = std::log(e);
  return static_cast<float>(241.88 * l / (17.558 - l));
}

TEST(Formatting, DewPoint) {
  EXPECT_NEAR(DewPoint(20.0f, 50.0f), MagnusReference(20, 50), 0.01);
  EXPECT_NEAR(DewPoint(20.0f, 50.0f), 9.3f, 0.1);
  EXPECT_NEAR(DewPoint(-10.0f, 80.0f), MagnusReference(-10, 80), 0.01);
  // Humidity below 10 is raised to 10, so 5 and 10 agree, while 11 already differs.
  EXPECT_EQ(DewPoint(20.0f, 5.0f), DewPoint(20.0f, 10.0f));
  EXPECT_NE(DewPoint(20.0f, 10.0f), DewPoint(20.0f, 11.0f));
  EXPECT_EQ(DewPoint(81.1f, 50.0f), kTemperatureNoValue);
  EXPECT_EQ(DewPoint(20.0f, 110.0f), kTemperatureNoValue);
  // With one value missing and the other overflowing, missing wins.
  EXPECT_EQ(DewPoint(81.1f, 121.0f), kTemperatureNoValue);
  EXPECT_EQ(DewPoint(25.0f, 121.0f), kTemperatureOverflow);
  EXPECT_EQ(DewPoint(136.0f, 50.0f), kTemperatureOverflow);
  // Humidity 0 still counts as 10, so e never reaches 0 for a real reading.
  EXPECT_TRUE(std::isfinite(DewPoint(-39.9f, 0.0f)));
}

// The formula as one piece, each step rounded to a float.
float OnePieceDewPoint(float temperature, float humidity) {
  if (temperature == kTemperatureNoValue || humidity == kHumidityNoValue) return kTemperatureNoValue;
  if (temperature == kTemperatureOverflow || humidity == kHumidityOverflow) return kTemperatureOverflow;
  const float h = humidity < 10.0f ? 10.0f : humidity;
  // The double constants make each expression a double, and the cast rounds it back to float.
  // Merging two of these steps would drop a rounding and could change the last bits of the result.
  const float s = static_cast<float>(std::pow(10.0, 7.6 * temperature / (temperature + 240.7)));
  const float s1 = static_cast<float>(s * 6.107);
  const float s2 = static_cast<float>(s1 / 10.0);
  const float e1 = static_cast<float>(h * s2);
  const float e2 = static_cast<float>(e1 / 100.0);
  const float e = static_cast<float>(e2 / 0.61078);
  // The logarithm of 0 is minus infinity. This happens for -240.7f: the float lies about 3e-6
  // above the pole, the exponent becomes hugely negative and s underflows to 0.
  if (e == 0.0f) return kTemperatureNoValue;
  const float l = std::log(e);
  return static_cast<float>(241.88 * l / (17.558 - l));
}

// Comparing bytes tells -0 from +0 and lets a NaN match the same NaN, which == would do the other
// way round.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every station temperature (as decoded and as the nearest float of each
// tenth) with every humidity from 0 to 100 in tenths and the markers, both
// ways of computing: the bits of the formula in one piece.
TEST(Formatting, DewPointInTwoStepsHasTheBitsOfTheFormula) {
  std::vector<float> temperatures = {kTemperatureNoValue, kTemperatureOverflow, -0.0f, -240.7f, 1e30f};
  for (int n = 0; n < 1000; ++n) {
    // Low nibble first: n = 635 becomes 0x35, 0x06, and the second value pushed for it is 23.5.
    const unsigned char digits[2] = {static_cast<unsigned char>(n % 10 | (n / 10 % 10) << 4),
                                     static_cast<unsigned char>(n / 100)};
    temperatures.push_back(BcdToTemperature(digits, true));
    temperatures.push_back(static_cast<float>((n - 400) / 10.0));
  }
  std::vector<float> humidities = {kHumidityNoValue, kHumidityOverflow, -5.0f, 9.99f};
  for (int k = 0; k <= 1000; ++k) humidities.push_back(static_cast<float>(k / 10.0));
  for (float t : temperatures) {
    // Depends on the temperature alone, so one value serves the whole inner loop. It is computed
    // for the marker temperatures as well, where DewPointFromSaturation must still return the
    // marker.
    const float saturation = SaturationPressure(t);
    for (float h : humidities) {
      const float expected = OnePieceDewPoint(t, h);
      if (!SameBits(DewPoint(t, h), expected) || !SameBits(DewPointFromSaturation(t, h, saturation), expected)) {
        ADD_FAILURE() << "temperature " << t << ", humidity " << h << ": " << DewPoint(t, h) << " and "
                      << DewPointFromSaturation(t, h, saturation) << " instead of " << expected;
        // Stops at the first difference, since about two million pairs are compared.
        return;
      }
    }
  }
}

TEST(Formatting, UnitConversions) {
  // A value on a threshold belongs to the higher step, and a negative speed counts as calm.
  EXPECT_EQ(KmhToBeaufort(118.512f), 12);
  EXPECT_EQ(KmhToBeaufort(118.5f), 11);
  EXPECT_EQ(KmhToBeaufort(1.836f), 1);
  EXPECT_EQ(KmhToBeaufort(1.835f), 0);
  EXPECT_EQ(KmhToBeaufort(-1.0f), 0);
  EXPECT_EQ(MsToBeaufort(10.0f), 5);  // 36 km/h
  EXPECT_NEAR(MsToKmh(10.0f), 36.0f, 1e-5);
  EXPECT_NEAR(MsToMph(10.0f), 22.369f, 1e-4);
  EXPECT_NEAR(MsToKnots(10.0f), 19.438f, 1e-4);
  EXPECT_NEAR(HpaToInHg(1013.25f), 29.921f, 1e-3);
  EXPECT_NEAR(InHgToHpa(29.921f), 1013.25f, 0.01);
  EXPECT_NEAR(MmToInch(10.0f), 0.392f, 1e-6);
  EXPECT_NEAR(MmToInch(-10.0f), -0.39f, 1e-6);
  EXPECT_EQ(MmToInch(0.0f), 0.0f);
}

}  // namespace
