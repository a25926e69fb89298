#include "Platform/SetAside.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <set>
#include <utility>

#include "Platform/AtomicFile.h"
#include "Platform/OwnFile.h"
#include "Platform/Process.h"
#include "Platform/TextConv.h"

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

// "<prefix>YYYYMMDD-HHMMSS-", the start of every name given today.
std::string NamePrefix(const std::string& prefix) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d-", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  // Appended piece by piece: g++ 12 at -O3 warns falsely about the
  // overlap of a concatenation inlined here.
  std::string start(prefix);
  start.append(stamp);
  return start;
}

// The name for an entry set aside: the start, a number from the second
// attempt on, and the entry's own name, cut where it would make the whole
// too long (at a character's start, as UTF-8 goes).
std::string AsideName(const std::string& start, const std::string& name, unsigned attempt) {
  std::string head = start;
  if (attempt > 0) head.append(std::to_string(attempt + 1)).append(1, '-');
  std::size_t keep = name.size();
  if (head.size() + keep > NAME_MAX) {
    keep = NAME_MAX - head.size();
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  }
  return head.append(name, 0, keep);
}

// Renames `name` to a free name for it; 0 or the errno. `taken` holds the
// folder's names: after the closing only this user (or root) adds one, so
// the attempts end.
int RenameAside(int folder, const std::string& start, const std::string& name, std::set<std::string>& taken,
                std::string& keptAs) {
  for (unsigned attempt = 0; attempt <= taken.size(); ++attempt) {
    const std::string to = AsideName(start, name, attempt);
    if (taken.count(to) != 0) continue;
    int result = ::renameat2(folder, name.c_str(), folder, to.c_str(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without the flag: only a name nobody holds is taken.
      struct stat st {};
      if (::fstatat(folder, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) errno = EEXIST;
      else result = ::renameat(folder, name.c_str(), folder, to.c_str());
    }
    if (result == 0) {
      taken.insert(to);
      keptAs = to;
      return 0;
    }
    if (errno != EEXIST) return errno;
    taken.insert(to);
  }
  return EEXIST;
}

// Replaces the user's own file `e` by a fresh copy of its bytes and times
// that keeps only the owner's read and write bits (0600 as a rule); 0 or
// the errno. The copy is whole and on disk before it takes the name: a
// failure leaves the file as it was. A file the user has closed to itself
// and everyone is left as it is (`left`): nobody opens it by a name now,
// and the program cannot read or write it either.
int Renew(int folder, const Entry& e, bool& left) {
  left = false;
  const int in = ::openat(folder, e.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0 && errno == EACCES && (e.st.st_mode & 0666) == 0) {
    left = true;
    return 0;
  }
  if (in < 0) return errno;
  struct stat st {};
  int error = ::fstat(in, &st) == 0 ? 0 : errno;
  // Only root could have changed it since the look.
  if (error == 0 && (st.st_dev != e.st.st_dev || st.st_ino != e.st.st_ino)) error = ESTALE;
  AtomicFileOptions options;
  options.folder = folder;
  options.mode = st.st_mode & 0600;
  options.exactMode = true;
  AtomicFile copy(e.name, options);
  if (error == 0 && !copy.Open()) error = copy.Error().code;
  std::vector<char> buffer(1 << 20);
  while (error == 0) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    if (!copy.Write(buffer.data(), static_cast<std::size_t>(n))) error = copy.Error().code;
  }
  ::close(in);
  if (error == 0 && !copy.Commit() && !copy.Error().replaced) error = copy.Error().code;
  if (error != 0) return error;
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(folder, e.name.c_str(), times, AT_SYMLINK_NOFOLLOW);
  return 0;
}

// The folder's entries on disk, so that renames in it survive a power cut.
void SyncFolderAt(int folder) {
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// What an entry is when it is not the user's own; empty when it is.
std::string NotOwnEntry(const struct stat& st, uid_t me) {
  if (S_ISDIR(st.st_mode)) return st.st_uid == me ? std::string() : std::string("another user's folder");
  return NotOwnFile(st, me);
}

}  // namespace

std::string SetAsideResult::FailureText() const {
  // Appended piece by piece: g++ 12 at -O3 warns falsely about the overlap
  // of concatenations inlined here.
  std::string text;
  if (failedStep == Step::None) return text;
  if (failedStep == Step::List) {
    text = "what is in it cannot be listed";
  } else {
    text.assign(1, '"').append(ShownName(failedName)).append(1, '"');
    if (failedStep == Step::Rename) text.append(" (").append(failedWhat).append(") cannot be set aside");
    else text.append(" cannot be replaced by a copy that only you may open");
  }
  return text.append(": ").append(ErrnoText(error));
}

SetAsideResult SetAsideOthersEntries(int folder, const std::string& prefix, bool wasOpen) {
  SetAsideResult result;
  const auto fail = [&](SetAsideResult::Step step, const std::string& name, const std::string& what, int error) {
    result.failedStep = step;
    result.failedName = name;
    result.failedWhat = what;
    result.error = error != 0 ? error : EIO;
    return result;
  };
  std::vector<Entry> entries;
  if (!ListEntries(folder, entries)) return fail(SetAsideResult::Step::List, {}, {}, errno);
  const uid_t me = ::geteuid();
  std::set<std::string> taken;
  for (const Entry& e : entries) taken.insert(e.name);
  const std::string start = NamePrefix(prefix);
  result.namesStart = start;
  for (const Entry& e : entries) {
    if (e.name.compare(0, prefix.size(), prefix) == 0) continue;
    const std::string what = NotOwnEntry(e.st, me);
    if (what.empty()) continue;
    std::string keptAs;
    if (const int error = RenameAside(folder, start, e.name, taken, keptAs); error != 0) {
      // Removed meanwhile (by root): nothing left to set aside.
      if (error == ENOENT) continue;
      SyncFolderAt(folder);
      return fail(SetAsideResult::Step::Rename, e.name, what, error);
    }
    taken.erase(e.name);
    result.setAside.push_back({e.name, keptAs, what});
  }
  // The renames on disk before anything is written in the folder.
  if (!result.setAside.empty()) SyncFolderAt(folder);
  for (const Entry& e : entries) {
    if (!NotOwnFile(e.st, me).empty() || !(wasOpen || OthersMayOpen(e.st))) continue;
    bool left = false;
    if (const int error = Renew(folder, e, left); error != 0)
      return fail(SetAsideResult::Step::Copy, e.name, {}, error);
    if (!left) result.renewed.push_back(e.name);
  }
  return result;
}

}  // namespace Platform
