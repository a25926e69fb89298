/*
 * Turns a window placement into a fixed byte layout and back, and tests whether a stored one still
 * fits a screen. Encode and Decode must keep the same field order and offsets: eleven 32-bit
 * values, 44 bytes, lowest byte first.
 */
#include "WindowPlacement.h"

namespace {

void Put(std::vector<unsigned char>& out, std::uint32_t value) {
  // The low byte goes first: 0x0102 is stored as 02 01 00 00.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<unsigned char>(value >> shift));
}

std::uint32_t Get(const std::vector<unsigned char>& in, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | in[offset + static_cast<std::size_t>(i)];
  return value;
}

std::int32_t GetSigned(const std::vector<unsigned char>& in, std::size_t offset) {
  return static_cast<std::int32_t>(Get(in, offset));
}

}  // namespace

std::vector<unsigned char> WindowPlacement::Encode() const {
  std::vector<unsigned char> out;
  out.reserve(SIZE);
  Put(out, static_cast<std::uint32_t>(SIZE));
  Put(out, flags);
  Put(out, showCmd);
  for (const std::int32_t value : {minX, minY, maxX, maxY, left, top, right, bottom})
    Put(out, static_cast<std::uint32_t>(value));
  return out;
}

std::optional<WindowPlacement> WindowPlacement::Decode(const std::vector<unsigned char>& bytes) {
  // The exact length keeps every read below within the vector; the size stored in the first four
  // bytes is not compared.
  if (bytes.size() != SIZE) return std::nullopt;
  WindowPlacement p;
  p.flags = Get(bytes, 4);
  p.showCmd = Get(bytes, 8);
  p.minX = GetSigned(bytes, 12);
  p.minY = GetSigned(bytes, 16);
  p.maxX = GetSigned(bytes, 20);
  p.maxY = GetSigned(bytes, 24);
  p.left = GetSigned(bytes, 28);
  p.top = GetSigned(bytes, 32);
  p.right = GetSigned(bytes, 36);
  p.bottom = GetSigned(bytes, 40);
  return p;
}

void WindowPlacement::SetNormal(const QRect& rect) {
  left = rect.left();
  top = rect.top();
  // The edge is exclusive, unlike QRect::right(): left 100 and width 800 give 900, not 899.
  right = rect.left() + rect.width();
  bottom = rect.top() + rect.height();
}

bool PlacementFits(const WindowPlacement& placement, const QList<QRect>& screenAreas) {
  // 64-bit sums: stored values are outside input and may be anything.
  const std::int64_t width = std::int64_t{placement.right} - placement.left;
  const std::int64_t height = std::int64_t{placement.bottom} - placement.top;
  if (width <= 0 || height <= 0) return false;
  // One screen must hold the whole rectangle, shared edges included: 0 to 1920 fits an area 1920
  // wide, but a window spanning two screens fits neither.
  for (const QRect& area : screenAreas) {
    if (area.isEmpty()) continue;
    const std::int64_t areaRight = std::int64_t{area.left()} + area.width();
    const std::int64_t areaBottom = std::int64_t{area.top()} + area.height();
    if (placement.left >= area.left() && placement.top >= area.top() && placement.right <= areaRight &&
        placement.bottom <= areaBottom)
      return true;
  }
  return false;
}
