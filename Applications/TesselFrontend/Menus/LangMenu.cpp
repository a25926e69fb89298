/*
 * Turns the indented text of a menu into a tree of entries and picks that text from the
 * compiled-in menus by id and language. The parser makes one pass over the lines and keeps a stack
 * of the entry lists still open, so a line's indentation alone decides which list receives it. The
 * first fault ends the parse with an exception that carries the line number, and the loader adds
 * the menu id and language to it.
 */
#include "LangMenu.h"

#include <cstring>
#include <stdexcept>

#include "ExpressionCheck.h"
#include "MenuResources.h"
#include "StringUtils.h"

namespace {

[[noreturn]] void Fail(int line, const std::string& what) {
  throw std::runtime_error("menu line " + std::to_string(line) + ": " + what);
}

// Leaves id untouched on failure. The limit of five characters keeps value at 99999 or less, so it
// cannot overflow before the range check: "65535" passes, "65536" and "0" do not.
bool ParseId(std::string_view token, unsigned& id) {
  if (token.empty() || token.size() > 5) return false;
  unsigned value = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 0xFFFF) return false;
  id = value;
  return true;
}

}  // namespace

LangMenu ParseLangMenu(std::string_view text) {
  LangMenu menu;
  // The popups open at each level below the menu bar.
  std::vector<std::vector<MenuEntry>*> open{&menu};
  int lineNo = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t indent = line.find_first_not_of(' ');
    // Blank lines and comments are skipped before the indentation checks, so they may stand at any
    // depth and close no popup.
    if (indent == std::string_view::npos || line[indent] == '#') continue;
    if (line[indent] == '\t') Fail(lineNo, "indent with spaces, not tabs");
    if (indent % 2 != 0) Fail(lineNo, "indent by two spaces per level");
    std::size_t level = indent / 2;
    // Directly below a top-level popup open holds two lists: an indent of 2 gives level 1 and
    // fits, an indent of 4 gives level 2 and fails.
    if (level >= open.size()) Fail(lineNo, "indented deeper than the popup above it");
    // A popup closes when a line comes back to its level; one left without
    // entries is a slip of indentation.
    while (open.size() > level + 1) {
      if (open.back()->empty()) Fail(lineNo, "popup without entries");
      open.pop_back();
    }
    std::string_view body = line.substr(indent);
    std::size_t space = body.find(' ');
    std::string_view keyword = body.substr(0, space);
    std::string_view rest = space == std::string_view::npos ? std::string_view() : body.substr(space + 1);

    MenuEntry entry;
    if (keyword == "separator") {
      if (!rest.empty()) Fail(lineNo, "text after separator");
      entry.kind = MenuEntry::Kind::Separator;
    } else if (keyword == "popup") {
      if (rest.empty()) Fail(lineNo, "popup without text");
      entry.kind = MenuEntry::Kind::Popup;
      entry.text = Utf8ToWide(std::string(rest));
    } else if (keyword == "item") {
      std::size_t idEnd = rest.find(' ');
      if (idEnd == std::string_view::npos || !ParseId(rest.substr(0, idEnd), entry.id))
        Fail(lineNo, "expected: item <command id 1-65535> <text>");
      if (idEnd + 1 >= rest.size()) Fail(lineNo, "item without text");
      entry.kind = MenuEntry::Kind::Item;
      entry.text = Utf8ToWide(std::string(rest.substr(idEnd + 1)));
    } else {
      Fail(lineNo, "expected popup, item or separator");
    }
    // This list is the deepest one open, so when push_back moves its elements, open holds no
    // pointer into them.
    open.back()->push_back(std::move(entry));
    if (open.back()->back().kind == MenuEntry::Kind::Popup) open.push_back(&open.back()->back().entries);
  }
  // The end of the text closes the remaining popups under the same rule; a fault here names the
  // last line read.
  while (open.size() > 1) {
    if (open.back()->empty()) Fail(lineNo, "popup without entries");
    open.pop_back();
  }
  return menu;
}

LangMenu LoadLangMenu(unsigned menuId, std::uint16_t language) {
  const TesselMenus::MenuResource* found = nullptr;
  // Without a break, the last of several matching entries wins.
  for (const auto& resource : TesselMenus::ProgramMenus())
    if (resource.id == menuId && resource.language == language) found = &resource;
  bool exists = found != nullptr;
  (CHECKED(Condition, exists, "FindMenuResource(menuId, language)") << "Menu for language " << language << " not found")
      .Value();
  try {
    return ParseLangMenu(std::string_view(found->text, std::strlen(found->text)));
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("menu " + std::to_string(menuId) + " of language " + std::to_string(language) + ": " +
                             e.what());
  }
}

std::wstring StripAccessKeys(const std::wstring& text) {
  std::wstring out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The character after a mark is copied unseen, so "&&" yields one "&"; a lone mark at the end
    // is dropped.
    if (text[i] == L'&' && i + 1 < text.size()) ++i;
    else if (text[i] == L'&') continue;
    out.push_back(text[i]);
  }
  return out;
}
