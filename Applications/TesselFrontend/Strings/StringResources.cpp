/*
 * Finds a string by binary search for its block, then by walking the block's length-prefixed
 * entries. An id splits into a block number and a position among 16, and both lookups must use the
 * same split.
 */
#include "StringResources.h"

#include <algorithm>

namespace TesselStrings {

const StringBlock* FindStringBlock(LANGID language, unsigned number) {
  const auto blocks = ProgramStringBlocks();
  auto less = [](const StringBlock& b, std::pair<unsigned, unsigned> key) {
    return std::pair<unsigned, unsigned>(b.language, b.number) < key;
  };
  auto it = std::lower_bound(blocks.begin(), blocks.end(), std::pair<unsigned, unsigned>(language, number), less);
  // lower_bound gives the first block not below the key, which may belong to another number or
  // language.
  if (it == blocks.end() || it->language != language || it->number != number) return nullptr;
  return &*it;
}

}  // namespace TesselStrings

int LoadStringLang(LANGID language, UINT id, wchar_t* buffer, int bufferLength) {
  if (buffer == nullptr || bufferLength <= 0) return 0;
  buffer[0] = 0;
  // Id 37 lies in block 37 / 16 + 1 = 3, at entry 37 % 16 = 5.
  const TesselStrings::StringBlock* block = TesselStrings::FindStringBlock(language, id / 16 + 1);
  if (block == nullptr) return 0;

  const char16_t* p = block->data;
  const char16_t* end = block->data + block->size;
  for (unsigned entry = 0;; ++entry) {
    if (p >= end) return 0;
    const std::size_t length = static_cast<std::uint16_t>(*p++);
    // A length reaching past the block's end ends the search before anything is read there.
    if (length > static_cast<std::size_t>(end - p)) return 0;
    if (entry == id % 16) {
      if (length == 0) return 0;
      const std::size_t count = std::min(length, static_cast<std::size_t>(bufferLength) - 1);
      // Every table character is a BMP code unit (the packer keeps to UTF-16
      // units), so each unit maps to one wide character.
      for (std::size_t i = 0; i < count; ++i) buffer[i] = static_cast<wchar_t>(p[i]);
      buffer[count] = 0;
      return static_cast<int>(count);
    }
    p += length;
  }
}
