/*
 * Converts column widths to and from a byte string with a fixed layout, so the stored value does
 * not depend on the machine's byte order.
 */
#include "ColumnWidths.h"

#include <cstdint>

std::vector<unsigned char> ColumnWidthsToBlob(const std::vector<int>& widths) {
  std::vector<unsigned char> blob;
  blob.reserve(widths.size() * 4);
  for (const int width : widths) {
    const auto bits = static_cast<std::uint32_t>(width);
    // Low byte first: 300 (0x12C) becomes 2C 01 00 00.
    for (int shift = 0; shift < 32; shift += 8) blob.push_back(static_cast<unsigned char>(bits >> shift));
  }
  return blob;
}

std::vector<int> ColumnWidthsFromBlob(const std::vector<unsigned char>& blob, std::size_t count) {
  if (blob.size() != count * 4) return {};
  std::vector<int> widths;
  widths.reserve(count);
  for (std::size_t at = 0; at < blob.size(); at += 4) {
    std::uint32_t bits = 0;
    // Starts at the high byte, so 2C 01 00 00 gives 300 again.
    for (int i = 3; i >= 0; --i) bits = bits << 8 | blob[at + static_cast<std::size_t>(i)];
    widths.push_back(static_cast<std::int32_t>(bits));
  }
  return widths;
}
