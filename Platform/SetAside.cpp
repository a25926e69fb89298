#include "Platform/SetAside.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <map>
#include <utility>

namespace Platform {
namespace {

struct Entry {
  std::string name;
  struct stat st;
};

// Every entry but "." and ".."; false with errno set when the folder
// cannot be listed.
bool ListEntries(int folder, std::vector<Entry>& entries) {
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return false;
  }
  errno = 0;
  while (const dirent* d = ::readdir(dir)) {
    const std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    Entry entry{name, {}};
    // Gone since it was listed: nothing to set aside.
    if (::fstatat(folder, name.c_str(), &entry.st, AT_SYMLINK_NOFOLLOW) == 0) entries.push_back(std::move(entry));
    errno = 0;
  }
  const int error = errno;
  ::closedir(dir);
  errno = error;
  return error == 0;
}

std::string NewFolderName(const std::string& prefix, int attempt) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  // Appended piece by piece: g++ 12 at -O3 warns falsely about the
  // overlap of a concatenation inlined here.
  std::string name(prefix);
  name.append(stamp);
  if (attempt > 0) name.append(1, '-').append(std::to_string(attempt + 1));
  return name;
}

// A new folder of the user's alone, whatever the umask; -1 with errno set.
int MakeAsideFolder(int folder, const std::string& prefix, std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = NewFolderName(prefix, attempt);
    if (::mkdirat(folder, name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::fchmod(fd, 0700) != 0) {
      const int error = errno;
      ::close(fd);
      errno = error;
      return -1;
    }
    return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

SetAsideResult SetAsideOthersEntries(int folder, const std::string& prefix) {
  SetAsideResult result;
  std::vector<Entry> entries;
  if (!ListEntries(folder, entries)) {
    result.error = errno;
    result.failedName.assign(1, '.');
    return result;
  }
  const uid_t me = ::geteuid();
  // How many names each of the user's plain files has here.
  std::map<std::pair<dev_t, ino_t>, nlink_t> namesHere;
  for (const Entry& e : entries)
    if (S_ISREG(e.st.st_mode)) ++namesHere[{e.st.st_dev, e.st.st_ino}];
  std::vector<std::string> foreign;
  for (const Entry& e : entries) {
    const struct stat& st = e.st;
    if (st.st_uid == me && S_ISDIR(st.st_mode)) continue;
    if (st.st_uid == me && S_ISREG(st.st_mode) && namesHere[{st.st_dev, st.st_ino}] == st.st_nlink) continue;
    foreign.push_back(e.name);
  }
  if (foreign.empty()) return result;
  std::string asideName;
  const int aside = MakeAsideFolder(folder, prefix, asideName);
  if (aside < 0) {
    result.error = errno;
    result.failedName = foreign.front();
    return result;
  }
  result.folder = asideName;
  for (const std::string& name : foreign) {
    // Within the folder: the entry itself moves, whatever it is or leads to.
    if (::renameat(folder, name.c_str(), aside, name.c_str()) == 0) {
      result.names.push_back(name);
    } else if (errno != ENOENT && result.error == 0) {
      result.error = errno;
      result.failedName = name;
    }
  }
  // The moves on disk as one: both folders' entries changed.
  ::fsync(aside);
  ::close(aside);
  if (const int here = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); here >= 0) {
    ::fsync(here);
    ::close(here);
  }
  if (result.names.empty()) {
    ::unlinkat(folder, asideName.c_str(), AT_REMOVEDIR);
    result.folder.clear();
  }
  return result;
}

}  // namespace Platform
