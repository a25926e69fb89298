#pragma once
// The main window's menus, one per language, kept as text among the
// program's resources (Resources/menus/<menu>_<language>.txt) and compiled
// in. No Qt here: the window layer builds its menu bar from the tree.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct MenuEntry {
  enum class Kind { Popup, Item, Separator };

  Kind kind = Kind::Separator;
  std::wstring text;               // popups and items; "&" marks the access key
  unsigned id = 0;                 // items: the command id
  std::vector<MenuEntry> entries;  // popups: their entries in order
};

// The entries of the menu bar, in order.
using LangMenu = std::vector<MenuEntry>;

// Menu menuId of exactly that language; no other language is tried. A
// language without that menu throws std::runtime_error through the
// expression check: "... Menu for language <language> not found".
LangMenu LoadLangMenu(unsigned menuId, std::uint16_t language);

// Reads the text form (see Resources/menus/128_1033.txt). Throws
// std::runtime_error naming the line of the first fault.
LangMenu ParseLangMenu(std::string_view text);

// The text with its access-key marks removed ("E&xit" -> "Exit", "&&" -> "&").
std::wstring StripAccessKeys(const std::wstring& text);
