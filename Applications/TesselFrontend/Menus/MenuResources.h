#pragma once
// The menus compiled into the program, one entry per menu and language.
// Defined by the source that the build generates from Resources/menus.
#include <cstdint>
#include <span>

namespace TesselMenus {

struct MenuResource {
  unsigned id;
  std::uint16_t language;
  const char* text;  // UTF-8, zero-terminated
};

std::span<const MenuResource> ProgramMenus();

}  // namespace TesselMenus
