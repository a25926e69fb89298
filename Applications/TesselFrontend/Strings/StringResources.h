#pragma once
// The program's string table: one set of blocks per language, each block
// holding the 16 strings id / 16 + 1 as length-prefixed UTF-16 entries.
// The blocks are packed at build time from the tables under
// Resources/strings (see tools/StringPacker).
#include <cstddef>
#include <cstdint>
#include <span>

using LANGID = std::uint16_t;
using UINT = unsigned int;

namespace TesselStrings {

struct StringBlock {
  std::uint16_t language;
  std::uint16_t number;  // id / 16 + 1 of the strings it holds
  const char16_t* data;
  std::size_t size;  // in UTF-16 units
};

// Sorted by language, then number. Defined by the generated table source
// that the program links.
std::span<const StringBlock> ProgramStringBlocks();

// The block of exactly this language; nullptr when the language has none.
const StringBlock* FindStringBlock(LANGID language, unsigned number);

}  // namespace TesselStrings

// Copies string id of exactly this language (no other language is tried)
// into buffer, cut to bufferLength - 1 characters and terminated. Returns
// the number of characters copied; 0 when the string is missing or empty.
int LoadStringLang(LANGID language, UINT id, wchar_t* buffer, int bufferLength);
