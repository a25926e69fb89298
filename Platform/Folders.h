#pragma once
// Known folders of the Linux port.
#include <filesystem>

namespace Platform {

// Per-user application data: $XDG_DATA_HOME, else ~/.local/share.
std::filesystem::path UserDataFolder();

// The user's documents: $XDG_DOCUMENTS_DIR, else ~/Documents when it
// exists, else the home folder.
std::filesystem::path DocumentsFolder();

// Machine-wide application data (store, lock files, current-data file):
// $VELDRANE_COMMON_APPDATA, else /var/lib/veldrane.
std::filesystem::path CommonAppDataFolder();

// Per-user configuration: $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path UserConfigFolder();

// The home folder: $HOME, else the password database entry.
std::filesystem::path HomeFolder();

}  // namespace Platform
