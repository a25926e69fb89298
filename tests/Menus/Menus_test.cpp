/*
 * Loads menu 128 in four languages and reduces each tree to a string of kinds and ids, so that its
 * structure can be compared apart from its wording. The wording is then held against the command
 * strings of the same language, both for the items themselves and for messages that send the user
 * to a menu path. The remaining tests give the loader unknown menus and the parser handwritten
 * text, and look for fragments of the error messages rather than whole ones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "DataStore.h"
#include "FirstTimeConfigIds.h"
#include "LangMenu.h"
#include "MultiLangString.h"
#include "StringIds.h"
#include "StringUtils.h"

namespace {

// A language added here goes through the shape, command string, access key and synchronize checks,
// since those tests all loop over this list.
const std::uint16_t kLanguages[] = {1031, 1033, 1036, 2070};

// Kinds and ids of the tree, without texts: "P(I57665)P(...)S".
std::string Shape(const std::vector<MenuEntry>& entries) {
  // The parentheses keep the nesting visible: moving item 2 to the next popup turns "P(I1I2)P(I3)"
  // into "P(I1)P(I2I3)", although the ids and their order stay the same.
  std::string out;
  for (const auto& e : entries) {
    switch (e.kind) {
      case MenuEntry::Kind::Popup:
        out += "P(";
        out += Shape(e.entries);
        out += ')';
        break;
      case MenuEntry::Kind::Item:
        out += 'I';
        out += std::to_string(e.id);
        break;
      case MenuEntry::Kind::Separator: out += "S"; break;
    }
  }
  return out;
}

TEST(LangMenu, AllFourLanguagesHaveTheSameCommandsInTheSamePlaces) {
  const std::string english = Shape(LoadLangMenu(128, 1033));
  // The literal pins the commands themselves. Comparing the languages with each other would still
  // pass if all of them had lost the same item.
  EXPECT_EQ(english, "P(I57665)P(I32816I32794I32798)P(I32814I32810I32786SI10257)P(I32776)P(I233I232SI57664)");
  for (auto language : kLanguages) EXPECT_EQ(Shape(LoadLangMenu(128, language)), english) << language;
}

TEST(LangMenu, EnglishTexts) {
  const LangMenu menu = LoadLangMenu(128, 1033);
  const wchar_t* popups[] = {L"&File", L"&View", L"Logger", L"Extras", L"?"};
  // The loop below indexes popups by the menu's size, so a sixth popup has to end the test here.
  ASSERT_EQ(menu.size(), 5u);
  for (std::size_t i = 0; i < menu.size(); ++i) EXPECT_EQ(menu[i].text, popups[i]);
  struct Case {
    unsigned id;
    const wchar_t* text;
  } items[] = {{57665, L"E&xit"},
               {32816, L"&Show Only Alarm Events"},
               {32794, L"Show &Dewpoint In Device Overview"},
               {32798, L"Set &Active Channels In Device Overview..."},
               {32814, L"Settings..."},
               {32810, L"&Synchronize Logger..."},
               {32786, L"Export &Data To Text File..."},
               {10257, L"Remove Logger..."},
               {32776, L"&Options..."},
               {233, L"&Help"},
               {232, L"&Visit the Harlund Homepage..."},
               {57664, L"&About Veldrane Pro..."}};
  // Runs on across the popups, so items is one flat list in menu order and an item moved to
  // another place shows up as a mismatch.
  std::size_t n = 0;
  for (const auto& popup : menu)
    for (const auto& e : popup.entries) {
      if (e.kind != MenuEntry::Kind::Item) continue;
      ASSERT_LT(n, std::size(items));
      EXPECT_EQ(e.id, items[n].id);
      EXPECT_EQ(e.text, items[n].text);
      ++n;
    }
  // The loop cannot notice a menu that ends early; only the final count shows that entries of the
  // table were left over.
  EXPECT_EQ(n, std::size(items));
}

// The status bar shows the help part of the command's string while its item
// is highlighted: the item and the string must name the same command.
void ExpectItemsMatchStrings(const std::vector<MenuEntry>& entries, std::uint16_t language) {
  // The set belongs to one call and so to one popup: the same letter may serve in two different
  // popups, but not twice side by side. The outermost call checks the menu bar in the same way.
  std::set<wchar_t> keys;
  for (const auto& e : entries) {
    if (e.kind == MenuEntry::Kind::Separator) continue;
    // After the recursion the popup goes on to the access key check below, because its own text
    // competes with its neighbours' keys.
    if (e.kind == MenuEntry::Kind::Popup) ExpectItemsMatchStrings(e.entries, language);
    if (e.kind == MenuEntry::Kind::Item) {
      CMultiLangString s(language, e.id);
      // Only the part before the line break is compared, so "E&xit" matches a string that starts
      // with "Exit\n". Without a line break find gives npos and substr takes the whole string.
      EXPECT_EQ(StripAccessKeys(e.text), s.substr(0, s.find(L'\n'))) << e.id << " in " << language;
    }
    std::size_t amp = e.text.find(L'&');
    if (amp != std::wstring::npos && amp + 1 < e.text.size()) {
      // Lower-casing makes "&S" and "&s" collide, and insert reports false in second for a letter
      // already present.
      EXPECT_TRUE(keys.insert(static_cast<wchar_t>(std::towlower(e.text[amp + 1]))).second)
          << "an access key used twice in a popup of " << language << ": " << e.id;
    }
  }
}

TEST(LangMenu, ItemTextsMatchTheCommandStringsAndAccessKeysAreUnique) {
  for (auto language : kLanguages) ExpectItemsMatchStrings(LoadLangMenu(128, language), language);
}

// A menu text as a sentence names it: no access key, no "..." at the end.
std::wstring Named(const std::wstring& text) {
  std::wstring named = StripAccessKeys(text);
  // "&Synchronize Logger..." becomes "Synchronize Logger", while a text of nothing but "..." is
  // kept so that the name does not become empty.
  if (named.size() > 3 && named.ends_with(L"...")) named.resize(named.size() - 3);
  return named;
}

// The texts that send the user to synchronise name the menu that holds the
// command and the command as this language's menu spells them
// ("Logger / Synchronize Logger"), and no other menu: a menu renamed or a
// command moved breaks this test before a user looks in vain.
TEST(LangMenu, TextsThatPointToSynchronizingNameItsMenuAndEntry) {
  constexpr unsigned kSynchronize = 32810;
  // The last id is a base plus an error code, so the string's place follows the numeric value of
  // that code.
  const UINT texts[] = {FirstTimeConfigIds::IDS_SYNCHRONIZED, FirstTimeConfigIds::IDS_ALREADY_SYNCHRONIZED,
                        StringIds::IDS_REQUEST_NOT_SYNCHRONIZED,
                        StringIds::IDS_CONNECTION_STATE + CDataStore::ERR_DEVICE_NOT_SYNCHRONIZED};
  for (auto language : kLanguages) {
    SCOPED_TRACE(language);
    std::wstring path;
    std::vector<std::wstring> otherMenus;
    for (const auto& popup : LoadLangMenu(128, language)) {
      // Looks only at the direct entries of each top-level popup. A command moved into a nested
      // popup counts as not found.
      const auto item = std::find_if(popup.entries.begin(), popup.entries.end(), [](const MenuEntry& e) {
        return e.kind == MenuEntry::Kind::Item && e.id == kSynchronize;
      });
      if (item != popup.entries.end()) path = Named(popup.text) + L" / " + Named(item->text);
      else otherMenus.push_back(Named(popup.text) + L" / ");
    }
    // An empty path would be found in any text, at position 0, and the checks below would pass
    // without testing anything.
    ASSERT_FALSE(path.empty()) << "no menu holds the command";
    for (const UINT id : texts) {
      const std::wstring text = CMultiLangString(language, id);
      EXPECT_NE(text.find(path), std::wstring::npos)
          << id << " does not name " << WideToUtf8(path) << ": " << WideToUtf8(text);
      // The " / " kept at the end of each other menu's name lets a sentence use the bare word;
      // only its use as the start of a path fails.
      for (const std::wstring& other : otherMenus)
        EXPECT_EQ(text.find(other), std::wstring::npos) << id << " names the menu " << WideToUtf8(other);
    }
  }
}

TEST(LangMenu, MissingMenuRaisesTheExpressionCheckError) {
  // The third case has a known language but an unknown menu, and its message still names only the
  // language.
  struct Case {
    unsigned menu;
    std::uint16_t language;
    const char* text;
  } cases[] = {{128, 1040, "Menu for language 1040 not found"},
               {128, 0, "Menu for language 0 not found"},
               {129, 1033, "Menu for language 1033 not found"}};
  for (const auto& c : cases) {
    try {
      LoadLangMenu(c.menu, c.language);
      ADD_FAILURE() << c.text;
    } catch (const std::runtime_error& e) {
      std::string what = e.what();
      // The message has to quote the failed expression as written, so renaming the function or its
      // arguments there means changing this text too.
      EXPECT_NE(what.find("Expression 'FindMenuResource(menuId, language)' failed."), std::string::npos) << what;
      EXPECT_NE(what.find(c.text), std::string::npos) << what;
    }
  }
}

TEST(LangMenu, ParsesNestedPopupsCommentsAndWindowsLineEnds) {
  LangMenu menu = ParseLangMenu(
      "# comment\r\n"
      "popup A\r\n"
      "  item 1 One &Two\r\n"
      "\r\n"
      "  popup B\r\n"
      "    # indented comment\r\n"
      "    item 2 Two\r\n"
      "  separator\r\n"
      "  item 65535 L\u00e9\r\n"
      "popup C\n"
      "  item 3 x");
  // The separator returns to the indent of popup B, which closes B and continues A. The input also
  // mixes line ends and stops without one, and 65535 is the highest id accepted, as 65536 is
  // refused in the next test.
  EXPECT_EQ(Shape(menu), "P(I1P(I2)SI65535)P(I3)");
  EXPECT_EQ(menu[0].entries[0].text, L"One &Two");
  EXPECT_EQ(menu[0].entries[3].text, L"L\u00e9");
  EXPECT_EQ(menu[0].entries[1].text, L"B");
}

TEST(LangMenu, RejectsBrokenText) {
  // Lines count from 1. An empty popup is reported where the lack shows: at the next popup's line,
  // or at the last line when the text ends. Ids 0 and 65536 lie just outside the range, and the
  // single space after "item 12" decides between a malformed item and one without text.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"popup A\n\titem 1 x\n", "line 2: indent with spaces"},
      {"popup A\n item 1 x\n", "line 2: indent by two spaces"},
      {"popup A\n    item 1 x\n", "line 2: indented deeper"},
      {"item 1 x\n  item 2 y\n", "line 2: indented deeper"},
      {"popup A\npopup B\n  item 1 x\n", "line 2: popup without entries"},
      {"popup A\n  item 1 x\npopup B\n", "line 3: popup without entries"},
      {"popup A\n  item x y\n", "line 2: expected: item"},
      {"popup A\n  item 0 y\n", "line 2: expected: item"},
      {"popup A\n  item 65536 y\n", "line 2: expected: item"},
      {"popup A\n  item 12\n", "line 2: expected: item"},
      {"popup A\n  item 12 \n", "line 2: item without text"},
      {"popup\n", "line 1: popup without text"},
      {"popup A\n  separator x\n", "line 2: text after separator"},
      {"popup A\n  entry 1 x\n", "line 2: expected popup, item or separator"},
  };
  for (const auto& c : cases) {
    try {
      ParseLangMenu(c.text);
      ADD_FAILURE() << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.text << " gave " << e.what();
    }
  }
}

TEST(LangMenu, StripAccessKeys) {
  EXPECT_EQ(StripAccessKeys(L"E&xit"), L"Exit");
  // A doubled ampersand stands for a literal one, while a single one is dropped, even at the end
  // where no letter follows.
  EXPECT_EQ(StripAccessKeys(L"Save && &Close"), L"Save & Close");
  EXPECT_EQ(StripAccessKeys(L"End&"), L"End");
  EXPECT_EQ(StripAccessKeys(L"?"), L"?");
}

}  // namespace
