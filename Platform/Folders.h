#pragma once
// Known folders of the Linux port.
#include <sys/types.h>

#include <filesystem>

namespace Platform {

// Per-user application data: $XDG_DATA_HOME, else ~/.local/share.
std::filesystem::path UserDataFolder();

// The user's documents: $XDG_DOCUMENTS_DIR, else DocumentsIn the home.
std::filesystem::path DocumentsFolder();

// The documents of the user `owner` whose home is `home`: its "Documents"
// when that entry is the owner's own (a folder, or the owner's link to
// one), else the home itself. Whoever else may write the home (the store's
// group, where it is the service account's) cannot choose where the owner's
// files go.
std::filesystem::path DocumentsIn(const std::filesystem::path& home, uid_t owner);

// Machine-wide application data (store, lock files, current-data file):
// $VELDRANE_COMMON_APPDATA, else /var/lib/veldrane.
std::filesystem::path CommonAppDataFolder();

// Per-user configuration: $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path UserConfigFolder();

// The home folder: $HOME, else the password database entry.
std::filesystem::path HomeFolder();

}  // namespace Platform
