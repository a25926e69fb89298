/*
 * Resolves the folders for data, configuration and documents, taking an environment variable first
 * and a fixed default second. The per-user defaults build on HomeFolder. Nothing is created here,
 * so a returned folder may not exist.
 */
#include "Platform/Folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace Platform {
namespace {

std::filesystem::path FromEnv(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset.
  if (value == nullptr || *value == '\0') return {};
  std::filesystem::path p(value);
  // XDG rules: relative values are invalid and ignored.
  return p.is_absolute() ? p : std::filesystem::path();
}

}  // namespace

std::filesystem::path HomeFolder() {
  if (auto home = FromEnv("HOME"); !home.empty()) return home;
  // getpwuid returns shared static storage; the folder is copied into a path before another call
  // can overwrite it.
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "/";
}

std::filesystem::path UserDataFolder() {
  if (auto p = FromEnv("XDG_DATA_HOME"); !p.empty()) return p;
  return HomeFolder() / ".local" / "share";
}

std::filesystem::path UserConfigFolder() {
  if (auto p = FromEnv("XDG_CONFIG_HOME"); !p.empty()) return p;
  return HomeFolder() / ".config";
}

std::filesystem::path DocumentsIn(const std::filesystem::path& home, uid_t owner) {
  const std::filesystem::path documents = home / "Documents";
  struct stat entry {};
  std::error_code ec;
  // lstat reads the owner of the entry itself, even for a link, while is_directory follows the
  // link. With ec, a failed lookup gives false instead of throwing.
  if (::lstat(documents.c_str(), &entry) == 0 && entry.st_uid == owner &&
      std::filesystem::is_directory(documents, ec))
    return documents;
  return home;
}

std::filesystem::path DocumentsFolder() {
  if (auto p = FromEnv("XDG_DOCUMENTS_DIR"); !p.empty()) return p;
  return DocumentsIn(HomeFolder(), ::geteuid());
}

std::filesystem::path CommonAppDataFolder() {
  if (auto p = FromEnv("VELDRANE_COMMON_APPDATA"); !p.empty()) return p;
  return "/var/lib/veldrane";
}

}  // namespace Platform
