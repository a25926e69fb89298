/*
 * Tests string loading from the raw blocks up to the classes built on it. LoadStringLang copies
 * one string of a language into a caller's buffer, CMultiLangString holds such a text and can use
 * it as a format, and CMultiLangStringParts cuts it at semicolons. Expected texts come from the
 * string tables linked into the test, so changing a string there can break a test here. A string
 * missing in the named language stays missing at each level.
 */
#include <gtest/gtest.h>

#include <string>

#include "MultiLangString.h"
#include "StringResources.h"

namespace {

// Returns what LoadStringLang wrote, cut at the count it reported. bufferLength includes the
// terminator, so a length of 5 leaves room for four characters.
std::wstring Load(LANGID language, UINT id, int bufferLength = 8192) {
  std::wstring buffer(static_cast<std::size_t>(bufferLength), L'#');
  int n = LoadStringLang(language, id, buffer.data(), bufferLength);
  // The buffer starts full of '#', so a zero here can only have been written by the call.
  EXPECT_EQ(buffer[static_cast<std::size_t>(n)], L'\0');
  return buffer.substr(0, static_cast<std::size_t>(n));
}

// The entry index of id inside its block, found by walking the raw data.
std::u16string RawEntry(LANGID language, unsigned block, unsigned entry) {
  const TesselStrings::StringBlock* b = TesselStrings::FindStringBlock(language, block);
  if (!b) return u"<no block>";
  const char16_t* p = b->data;
  // An entry is its length followed by that many code units, without a terminator. An empty entry
  // is a single zero, so the step is then 1.
  for (unsigned i = 0; i < entry; ++i) p += 1 + *p;
  return std::u16string(p + 1, *p);
}

// String id sits in block id / 16 + 1 at entry id % 16. For 4095 that is block 256, entry 15, and
// 16 is the first to move on to block 2.
TEST(LoadStringLang, BlockLayoutPutsSixteenStringsPerBlock) {
  EXPECT_EQ(RawEntry(1033, 1, 15), u"fifteen");
  EXPECT_EQ(RawEntry(1033, 2, 0), u"sixteen");
  EXPECT_EQ(RawEntry(1033, 1, 0), u"zero");
  EXPECT_EQ(RawEntry(1033, 256, 15), u"last of block 256");
  EXPECT_EQ(Load(1033, 15), L"fifteen");
  EXPECT_EQ(Load(1033, 16), L"sixteen");
  EXPECT_EQ(Load(1033, 0), L"zero");
  EXPECT_EQ(Load(1033, 4095), L"last of block 256");
}

TEST(LoadStringLang, MissingStringsGiveZeroAndAnEmptyBuffer) {
  struct Case {
    LANGID language;
    UINT id;
  } cases[] = {
      {1036, 40},    // present in 1033, missing in 1036: no fallback
      {1033, 14},    // empty entry in an existing block
      {1033, 17},    // empty entry after the last of its block
      {1033, 5000},  // no such block
      {3082, 15},    // no such language
      {0, 15},
  };
  for (const auto& c : cases) {
    // Filled beforehand so that the check on buffer[0] proves the call emptied it, rather than
    // left it alone.
    wchar_t buffer[16] = L"untouched";
    EXPECT_EQ(LoadStringLang(c.language, c.id, buffer, 16), 0) << c.language << "/" << c.id;
    EXPECT_EQ(buffer[0], L'\0');
  }
  EXPECT_EQ(Load(1031, 40), L"Only not in French");
}

TEST(LoadStringLang, CutsToTheBufferAndTerminates) {
  EXPECT_EQ(Load(1033, 15, 8), L"fifteen");
  EXPECT_EQ(Load(1033, 15, 5), L"fift");
  EXPECT_EQ(Load(1033, 15, 1), L"");
  wchar_t one = L'x';
  EXPECT_EQ(LoadStringLang(1033, 15, &one, 1), 0);
  EXPECT_EQ(one, L'\0');
  // Without a buffer or a positive length there is nowhere to put even the terminator, so these
  // calls must return 0 without writing.
  EXPECT_EQ(LoadStringLang(1033, 15, nullptr, 10), 0);
  EXPECT_EQ(LoadStringLang(1033, 15, &one, 0), 0);
  EXPECT_EQ(LoadStringLang(1033, 15, &one, -3), 0);
}

TEST(LoadStringLang, EscapesAndNonAsciiSurviveThePacker) {
  EXPECT_EQ(Load(1033, 210), L"Tab\there\nnew line \\ backslash, \u00e9 and \u00e9");
}

TEST(MultiLangString, LongTextsComeBackWhole) {
  struct Case {
    UINT id;
    std::size_t length;
    wchar_t last;
  } cases[] = {{100, 254, L'a'}, {101, 255, L'b'}, {102, 300, L'Z'}, {103, 5000, L'd'}};
  for (const auto& c : cases) {
    CMultiLangString s;
    // The caller gives no length here, so the class has to find room for the whole text itself.
    // Checking the last character as well as the size shows that the end was not lost.
    EXPECT_TRUE(s.LoadString(1033, c.id));
    EXPECT_EQ(s.size(), c.length) << c.id;
    EXPECT_EQ(s.back(), c.last) << c.id;
  }
}

TEST(MultiLangString, NoFallbackToAnotherLanguage) {
  CMultiLangString s(1033, 40);
  EXPECT_EQ(s, L"Only not in French");
  // A failed load also clears the text held from the load before, so an old string cannot pass for
  // the new one.
  EXPECT_FALSE(s.LoadString(1036, 40));
  EXPECT_TRUE(s.empty());
  EXPECT_TRUE(CMultiLangString(1036, 40).empty());
}

TEST(MultiLangString, UsesTheUiLanguageByDefault) {
  EXPECT_EQ(GetUiLanguage(), 1033);
  EXPECT_EQ(CMultiLangString(27u), L"Internal Sensor");
  CMultiLangString s;
  EXPECT_TRUE(s.LoadString(28u));
  EXPECT_EQ(s, L"Channel %d");
}

TEST(MultiLangString, FormatTakesTheFormatOfTheNamedLanguage) {
  CMultiLangString s;
  EXPECT_TRUE(s.Format(1033, 28, 8));
  EXPECT_EQ(s, L"Channel 8");
  EXPECT_TRUE(s.Format(1036, 28, 8));
  EXPECT_EQ(s, L"Canal 8");
  EXPECT_TRUE(s.Format(1031, 50, -3, 7u, std::wstring(L"x\u00fc"), 21.25));
  EXPECT_EQ(s, L"-3 of 7: x\u00fc (21.2)");
}

TEST(MultiLangString, FormatOfAMissingStringGivesAnEmptyText) {
  CMultiLangString s(1033, 27);
  // The missing format counts as an empty one: the 1 is left over and ignored, the earlier text
  // goes, and the result is still true.
  EXPECT_TRUE(s.Format(1036, 40, 1));
  EXPECT_TRUE(s.empty());
}

TEST(MultiLangString, FormatRejectsArgumentsThatDoNotFit) {
  CMultiLangString s;
  EXPECT_THROW(s.Format(1033, 28, std::wstring(L"x")), std::invalid_argument);
  EXPECT_THROW(s.Format(1033, 28), std::invalid_argument);
}

TEST(MultiLangStringParts, SplitsAtSemicolonsAndDropsEmptyParts) {
  CMultiLangStringParts parts(1033, 203);
  ASSERT_EQ(parts.PartCount(), 2u);
  EXPECT_EQ(parts.Part(0), L"x");
  EXPECT_EQ(parts.Part(1), L"y");
  // Text keeps the string as loaded. Its five pieces are empty, x, empty, y and empty, of which
  // only x and y become parts.
  EXPECT_EQ(parts.Text(), L";x;;y;");

  CMultiLangStringParts twoParts(1033, 202);
  ASSERT_EQ(twoParts.PartCount(), 2u);
  EXPECT_EQ(twoParts.Part(0), L"A");
  EXPECT_EQ(twoParts.Part(1), L"B");
}

TEST(MultiLangStringParts, LoadsAccumulateParts) {
  CMultiLangStringParts parts;
  EXPECT_EQ(parts.PartCount(), 0u);
  EXPECT_THROW(parts.Part(0), std::out_of_range);
  parts.Load(1033, 200);
  parts.Load(1033, 201);
  // Text holds the last load only, while the parts grow with each one: two from string 200 and one
  // from 201.
  EXPECT_EQ(parts.Text(), L"C");
  ASSERT_EQ(parts.PartCount(), 3u);
  EXPECT_EQ(parts.Part(0), L"A");
  EXPECT_EQ(parts.Part(1), L"B");
  EXPECT_EQ(parts.Part(2), L"C");
  EXPECT_THROW(parts.Part(3), std::out_of_range);
  // Part hands out a reference into the list, so the assignment changes the stored part.
  parts.Part(2) = L"changed";
  EXPECT_EQ(parts.Part(2), L"changed");
}

TEST(MultiLangStringParts, MissingTextAddsNoParts) {
  CMultiLangStringParts parts(1033, 200);
  parts.Load(1036, 40);
  // Loading the missing string clears Text but leaves the two earlier parts in place.
  EXPECT_TRUE(parts.Text().empty());
  EXPECT_EQ(parts.PartCount(), 2u);
  CMultiLangStringParts ui(201u);
  EXPECT_EQ(ui.Part(0), L"C");
}

}  // namespace
