#pragma once
// The program's images by id, as ImagePath takes them.

namespace ImageIds {

inline constexpr unsigned IDB_CONNECTED = 212;      // the status bar's connection pane: logger reachable
inline constexpr unsigned IDB_DATASETS = 214;       // the status bar's datasets pane
inline constexpr unsigned IDB_LOGO = 215;           // the About dialog's logo
inline constexpr unsigned IDB_NOT_CONNECTED = 221;  // the connection pane otherwise

}  // namespace ImageIds
