/*
 * Pins down how Format, a printf-like function that returns a wide string, turns its arguments
 * into text. The tests go from integers through texts to floating point, then to formats and
 * arguments that do not fit, which must throw std::invalid_argument rather than print something.
 * The last test covers arguments left over after the format ends, which are no error.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include "MultiLangString.h"
#include "StringFormat.h"

using TesselStrings::Format;

namespace {

TEST(Format, IntegersByTheirOwnTypeWhateverTheLengthModifier) {
  EXPECT_EQ(Format(L"%lu datasets / %lu alarm events", std::size_t{12}, 3u), L"12 datasets / 3 alarm events");
  EXPECT_EQ(Format(L"%d|%i|%ld|%lld|%hd", -1, 2L, 3LL, std::int64_t{-4}, short{5}), L"-1|2|3|-4|5");
  EXPECT_EQ(Format(L"%u", std::uint64_t{18446744073709551615ull}), L"18446744073709551615");
  EXPECT_EQ(Format(L"%d", std::uint64_t{18446744073709551615ull}), L"18446744073709551615");
  // The int's own 32 bits are read as unsigned, giving 2^32 - 1; widening -1 to 64 bits first
  // would print 18446744073709551615.
  EXPECT_EQ(Format(L"%u", -1), L"4294967295");  // as printf shows an int
  EXPECT_EQ(Format(L"%x %X %o %#x", 255, 255u, 8, 255), L"ff FF 10 0xff");
  EXPECT_EQ(Format(L"[%5d|%-5d|%05d|%+d|% d|%.3d]", 42, 42, 42, 42, 42, 7), L"[   42|42   |00042|+42| 42|007]");
  // Each star takes the argument just before the value: 4 and 1 give width 4, 3 and 2 a
  // left-aligned width of 3, and 2 and 3 a minimum of two digits.
  EXPECT_EQ(Format(L"%*d|%-*d|%.*d", 4, 1, 3, 2, 2, 3), L"   1|2  |03");
  EXPECT_EQ(Format(L"%*d", -3, 1), L"1  ");
  EXPECT_EQ(Format(L"%d", true), L"1");
  EXPECT_EQ(Format(L"%#d|%#u", 5, 6u), L"5|6");
  // Longer than the formatter's stack buffer.
  EXPECT_EQ(Format(L"%200d", 7), std::wstring(199, L' ') + L"7");
  EXPECT_EQ(Format(L"%.0f", 1e300).size(), 301u);
}

TEST(Format, TextsWideAndNarrow) {
  std::wstring wide = L"Caf\u00e9";
  std::string narrow = "Caf\xc3\xa9";
  EXPECT_EQ(Format(L"%s|%ls|%S", wide, L"x", narrow), L"Caf\u00e9|x|Caf\u00e9");
  EXPECT_EQ(Format(L"[%6s|%-6s|%.2s]", L"ab", "ab", L"abcdef"), L"[    ab|ab    |ab]");
  EXPECT_EQ(Format(L"%s", std::filesystem::path("/tmp/a b.json")), L"/tmp/a b.json");
  EXPECT_EQ(Format(L"%s", static_cast<const wchar_t*>(nullptr)), L"(null)");
  EXPECT_EQ(Format(L"%c%c%3c", L'\u00e9', 'x', 65), L"\u00e9x  A");
  EXPECT_EQ(Format(L"100%% %s", L"sure"), L"100% sure");
  CMultiLangString loaded(1033, 27);
  EXPECT_EQ(Format(L"<%s>", loaded), L"<Internal Sensor>");
  // Conversions inside arguments are not interpreted again.
  EXPECT_EQ(Format(L"[%d] - %s", 3, L"%s%n%d"), L"[3] - %s%n%d");
}

TEST(Format, FloatingPointInTheClassicLocaleEvenUnderAGermanOne) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  // Copied because a later setlocale call may overwrite the text that old points to.
  std::string saved = old ? old : "C";
  bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  // 21.25 is exact in binary, so one decimal is a tie and goes to the even digit, 21.2.
  EXPECT_EQ(Format(L"%.1f|%f|%.2e|%g|%6.1f|%-6.1f|", 21.25, 1.5, 12345.678, 0.5f, -1.0, 2.0),
            L"21.2|1.500000|1.23e+04|0.5|  -1.0|2.0   |");
  std::setlocale(LC_ALL, saved.c_str());
  // GTEST_SKIP returns from the test, so the locale has to be restored before it.
  if (!german) GTEST_SKIP() << "no de_DE.UTF-8 locale here; classic result checked only";
}

TEST(Format, MismatchesAreRejected) {
  struct Case {
    const wchar_t* format;
  } missingArg[] = {{L"%d"}, {L"%s %s"}, {L"%*d"}, {L"%.*f"}};
  for (const auto& c : missingArg) EXPECT_THROW(Format(c.format, L"one"), std::invalid_argument) << c.format;

  EXPECT_THROW(Format(L"%d", L"text"), std::invalid_argument);
  EXPECT_THROW(Format(L"%s", 5), std::invalid_argument);
  EXPECT_THROW(Format(L"%f", 5), std::invalid_argument);
  EXPECT_THROW(Format(L"%u", 2.5), std::invalid_argument);
  EXPECT_THROW(Format(L"%c", "x"), std::invalid_argument);
  EXPECT_THROW(Format(L"%n", 1), std::invalid_argument);
  EXPECT_THROW(Format(L"%p", 1), std::invalid_argument);
  EXPECT_THROW(Format(L"%q", 1), std::invalid_argument);
  EXPECT_THROW(Format(L"ends with %"), std::invalid_argument);
  EXPECT_THROW(Format(L"%99999d", 1), std::invalid_argument);
  EXPECT_THROW(Format(L"%*d", 99999, 1), std::invalid_argument);
  EXPECT_THROW(Format(L"%*d", std::numeric_limits<long long>::min(), 1), std::invalid_argument);
  // Narrowed to int, this value would become -1 and pass for a left-aligned width of 1.
  EXPECT_THROW(Format(L"%*d", std::numeric_limits<unsigned long long>::max(), 1), std::invalid_argument);
  // A negative precision counts as none given, so the number prints plainly.
  EXPECT_EQ(Format(L"%.*d", -5, 42), L"42");
}

TEST(Format, ExtraArgumentsAreIgnoredAsPrintfDoes) {
  EXPECT_EQ(Format(L"plain", 1, L"x"), L"plain");
  EXPECT_EQ(Format(L""), L"");
}

}  // namespace
