/*
 * Checks the string tables built into the program, held as length-prefixed blocks per language.
 * WalkTables decodes the raw blocks into a map from language to number to text, and three of the
 * tests work on that map: one compares the sets of numbers, one compares format conversions, list
 * lengths and tips with the English text, and one reads the strings back through CMultiLangString.
 * The last test goes through the loader classes alone and pins texts, part counts and tip lengths.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "ChartDialogIds.h"
#include "ChartPropertiesIds.h"
#include "MultiLangString.h"
#include "OptionsIds.h"
#include "StringIds.h"
#include "StringResources.h"

namespace {

// 1033 is the reference the others are compared with. A further language has to be added here and
// in the table count that the first test expects.
const LANGID kLanguages[] = {1031, 1033, 1036, 2070};

// Every non-empty entry of every block, walked as the loader walks them.
std::map<LANGID, std::map<UINT, std::u16string>> WalkTables() {
  std::map<LANGID, std::map<UINT, std::u16string>> tables;
  for (const auto& block : TesselStrings::ProgramStringBlocks()) {
    const char16_t* p = block.data;
    const char16_t* end = block.data + block.size;
    for (unsigned entry = 0; entry < 16; ++entry) {
      EXPECT_LT(p, end);
      // An entry is one unit with the length, then that many units of text with no terminator. The
      // units 0, 0, 2, 'O', 'K' make entries 0 and 1 empty and entry 2 "OK"; in block 7 that is
      // number (7 - 1) * 16 + 2 = 98.
      std::size_t length = *p++;
      EXPECT_LE(length, static_cast<std::size_t>(end - p));
      if (length > 0) tables[block.language][(block.number - 1u) * 16 + entry] = std::u16string(p, length);
      p += length;
    }
    // Sixteen entries must use up the block exactly; a wrong length in one of them shifts all that
    // follow and shows here.
    EXPECT_EQ(p, end) << "block " << block.number << " of " << block.language;
  }
  return tables;
}

// Copies unit by unit, so a surrogate pair would stay two characters.
std::wstring Wide(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }

// The kinds of the printf conversions in order: i integer, f floating, s text.
std::string Conversions(const std::wstring& text) {
  std::string kinds;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'%') continue;
    ++i;
    // The index now stands on the second percent sign, so the loop steps past both and "100%%"
    // yields no conversion.
    if (i < text.size() && text[i] == L'%') continue;
    while (i < text.size() && std::wstring(L"-+ #0123456789.*hlLqjzt").find(text[i]) != std::wstring::npos) ++i;
    // The text ended inside a conversion, as in "50%".
    if (i >= text.size()) return kinds + "?";
    wchar_t c = text[i];
    // Signedness and size are dropped: "%d" and "%lu" both give 'i', and "%5.1f of %s" gives "fs".
    kinds += std::wstring(L"diuxXoc").find(c) != std::wstring::npos    ? 'i'
             : std::wstring(L"fFeEgGaA").find(c) != std::wstring::npos ? 'f'
             : std::wstring(L"sS").find(c) != std::wstring::npos       ? 's'
                                                                       : '?';
  }
  return kinds;
}

std::size_t ListParts(const std::wstring& text) {
  // Only the part before the line break is a list; the tip after it may hold semicolons of its
  // own.
  std::wstring list = text.substr(0, text.find(L'\n'));
  CMultiLangStringParts parts;
  std::size_t count = 0, start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(L';', start);
    if (end == std::wstring::npos) end = list.size();
    // Empty pieces don't count: "a;;b" has 2 parts, an empty text 0.
    if (end > start) ++count;
    start = end + 1;
  }
  return count;
}

TEST(StringTables, AllFourLanguagesHoldTheSameNumbers) {
  auto tables = WalkTables();
  ASSERT_EQ(tables.size(), 4u);
  const auto& english = tables[1033];
  // Four tables that had shrunk alike would still agree with each other.
  EXPECT_GT(english.size(), 100u);
  for (LANGID language : kLanguages) {
    // Has to come before the lookups below, since operator[] would quietly add an empty table for
    // an absent language.
    ASSERT_TRUE(tables.count(language)) << language;
    std::vector<UINT> missing, extra;
    for (const auto& [id, text] : english)
      if (!tables[language].count(id)) missing.push_back(id);
    for (const auto& [id, text] : tables[language])
      if (!english.count(id)) extra.push_back(id);
    EXPECT_TRUE(missing.empty()) << language << " lacks " << ::testing::PrintToString(missing);
    EXPECT_TRUE(extra.empty()) << language << " has more: " << ::testing::PrintToString(extra);
  }
}

TEST(StringTables, TranslationsKeepConversionsAndListLengths) {
  auto tables = WalkTables();
  for (const auto& [id, englishText] : tables[1033]) {
    std::wstring english = Wide(englishText);
    // Translations are compared with the English kinds, so ruling out '?' here rules it out for
    // them too.
    EXPECT_EQ(Conversions(english).find('?'), std::string::npos) << id;
    for (LANGID language : kLanguages) {
      // A number the language lacks is inserted as an empty text and then fails on the part count,
      // 0 against 1 for a plain word. Inserting doesn't disturb the outer loop, because a std::map
      // keeps its iterators valid.
      std::wstring text = Wide(tables[language][id]);
      // Order matters as well as kind, because printf arguments are taken by position: "is"
      // against "si" fails, while "Channel %d" and "Canal %u" agree.
      EXPECT_EQ(Conversions(text), Conversions(english)) << "string " << id << " in " << language;
      EXPECT_EQ(ListParts(text), ListParts(english)) << "string " << id << " in " << language;
      EXPECT_EQ(text.find(L'\n') == std::wstring::npos, english.find(L'\n') == std::wstring::npos)
          << "text/tip split of string " << id << " in " << language;
    }
  }
}

TEST(StringTables, LoaderReturnsEveryEntryWhole) {
  auto tables = WalkTables();
  for (const auto& [language, table] : tables)
    for (const auto& [id, text] : table) {
      // Numbers with empty entries are not tried, as the walk leaves them out.
      CMultiLangString s(language, id);
      EXPECT_EQ(s, Wide(text)) << id << " in " << language;
    }
}

}  // namespace

namespace {

// Texts that other parts of the program compare with or that must read the
// same in every language.
TEST(StringTables, FixedTexts) {
  struct Case {
    LANGID language;
    UINT id;
    const wchar_t* text;
  } cases[] = {
      {1033, StringIds::IDS_INTERNAL_SENSOR, L"Internal Sensor"},
      {1033, StringIds::IDS_CHANNEL_NAME, L"Channel %d"},
      {1036, StringIds::IDS_CHANNEL_NAME, L"Canal %u"},
      {1031, StringIds::IDS_TEMPERATURE, L"Temperatur"},
      {1036, StringIds::IDS_TEMPERATURE, L"Temp\u00e9rature"},
      {2070, StringIds::IDS_TEMPERATURE, L"Temperatura"},
      {1031, StringIds::IDS_HUMIDITY, L"Luftfeuchtigkeit"},
      {1036, StringIds::IDS_HUMIDITY, L"Humidit\u00e9"},
      {2070, StringIds::IDS_HUMIDITY, L"Humidade"},
      {1033, OptionsIds::IDC_TEMPERATURE, L"\u00b0C;\u00b0F"},
      {1031, OptionsIds::IDC_TEMPERATURE, L"\u00b0C;\u00b0F"},
  };
  for (const auto& c : cases) EXPECT_EQ(CMultiLangString(c.language, c.id), c.text) << c.id << " in " << c.language;

  for (LANGID language : kLanguages) {
    // The main frame hides the connection text when it reads "Success".
    EXPECT_EQ(CMultiLangString(language, StringIds::IDS_CONNECTION_STATE), L"Success") << language;
    EXPECT_EQ(CMultiLangString(language, ChartDialogIds::IDS_NO_CHART_EVENTS),
              CMultiLangString(1033, ChartDialogIds::IDS_NO_CHART_EVENTS))
        << language;
    EXPECT_EQ(CMultiLangString(language, StringIds::IDS_PANE_CONNECTION), std::wstring(5, L' ')) << language;
    EXPECT_EQ(CMultiLangString(language, StringIds::IDS_PANE_DATASETS), std::wstring(150, L' ')) << language;
    CMultiLangStringParts periods(language, ChartPropertiesIds::IDC_PERIOD_LIST);
    EXPECT_EQ(periods.PartCount(), 11u) << language;
    // Toolbar tooltips hold at most 79 characters after the line break.
    for (UINT command : {32814u, 32786u, 32785u, 32816u, 32794u, 57664u, 32775u}) {
      CMultiLangString text(language, command);
      std::size_t brk = text.find(L'\n');
      // Without a break, npos would wrap the subtraction below round to the length of the whole
      // text.
      ASSERT_NE(brk, std::wstring::npos) << command;
      // The 1 is the break itself: "Open\nOpen file" has 14 characters with the break at 4, which
      // leaves 9.
      EXPECT_LE(text.size() - brk - 1, 79u) << command << " in " << language;
    }
  }
  // Pins two positions, so a reordered list that still has 11 parts can fail.
  CMultiLangStringParts german(1031, ChartPropertiesIds::IDC_PERIOD_LIST);
  EXPECT_EQ(german.Part(2), L"Gestern");
  EXPECT_EQ(german.Part(6), L"Heute");
}

}  // namespace
