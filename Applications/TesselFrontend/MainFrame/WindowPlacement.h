#pragma once
// The main window's placement as the database keeps it (property "MainFrm"):
// 44 bytes of little-endian 32-bit fields: length (44), flags, show state,
// minimised position (x, y), maximised position (x, y), normal rectangle
// (left, top, right, bottom).
#include <QList>
#include <QRect>
#include <cstdint>
#include <optional>
#include <vector>

struct WindowPlacement {
  static constexpr std::size_t SIZE = 44;
  static constexpr std::uint32_t SW_SHOWNORMAL = 1;
  static constexpr std::uint32_t SW_SHOWMINIMIZED = 2;
  static constexpr std::uint32_t SW_SHOWMAXIMIZED = 3;

  std::uint32_t flags = 0;
  std::uint32_t showCmd = SW_SHOWNORMAL;
  std::int32_t minX = -1, minY = -1;
  std::int32_t maxX = -1, maxY = -1;
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;

  std::vector<unsigned char> Encode() const;
  // Only a value of exactly 44 bytes is a placement.
  static std::optional<WindowPlacement> Decode(const std::vector<unsigned char>& bytes);

  // The normal rectangle; right and bottom lie just outside it.
  QRect Normal() const { return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)); }
  void SetNormal(const QRect& rect);
};

// A stored rectangle is used only when it is a real rectangle (not empty,
// not inverted) lying wholly inside the free area of one of the screens.
bool PlacementFits(const WindowPlacement& placement, const QList<QRect>& screenAreas);
