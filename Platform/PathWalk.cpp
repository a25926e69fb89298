#include "Platform/PathWalk.h"

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <mutex>
#include <vector>

#include "Platform/TextConv.h"

namespace fs = std::filesystem;

namespace Platform {
namespace {

constexpr int kMaxLinks = 40;

// A path as messages show it: its names may be others' choice.
std::string Quoted(const fs::path& path) {
  std::string text(1, '"');
  text += ShownName(path.native());
  text += '"';
  return text;
}

bool IsUserOrRoot(uid_t uid) { return uid == ::geteuid() || uid == 0; }

// No account but `uid` has `gid` as its primary group: such an account
// belongs to the group without being named in its member list.
bool NoOtherAccountsPrimaryGroup(gid_t gid, uid_t uid) {
  // The account database is walked through one shared position.
  static std::mutex walking;
  std::lock_guard lock(walking);
  std::vector<char> buffer(16384);
  bool alone = true;
  ::setpwent();
  for (;;) {
    passwd account{};
    passwd* found = nullptr;
    const int error = ::getpwent_r(&account, buffer.data(), buffer.size(), &found);
    if (error == ERANGE) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // An account database that cannot be read to its end proves nothing.
    if (error != 0 && error != ENOENT) alone = false;
    if (error != 0 || found == nullptr) break;
    if (account.pw_gid == gid && account.pw_uid != uid) {
      alone = false;
      break;
    }
  }
  ::endpwent();
  return alone;
}

// A group that holds the user alone, named like the user (a user private
// group): no other account is in its member list or has it as its primary
// group, so its write bit opens a folder to nobody else.
bool IsOwnPrivateGroup(gid_t gid) {
  std::vector<char> buffer(16384);
  passwd user{};
  passwd* foundUser = nullptr;
  const uid_t me = ::geteuid();
  if (::getpwuid_r(me, &user, buffer.data(), buffer.size(), &foundUser) != 0 || foundUser == nullptr) return false;
  const std::string name = user.pw_name;
  group entry{};
  group* foundGroup = nullptr;
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &foundGroup) != 0 || foundGroup == nullptr) return false;
  if (name != entry.gr_name) return false;
  for (char** member = entry.gr_mem; *member != nullptr; ++member)
    if (name != *member) return false;
  return NoOtherAccountsPrimaryGroup(gid, me);
}

bool OthersMayWrite(const struct stat& folder) {
  if (folder.st_mode & S_IWOTH) return true;
  return (folder.st_mode & S_IWGRP) && !IsOwnPrivateGroup(folder.st_gid);
}

// Why another user could change what `name` in the folder leads to later;
// empty when nobody but the user and root can. `entry` is null for a name
// that is not there yet.
std::string OthersCouldChange(const struct stat& folder, const fs::path& folderPath, const struct stat* entry,
                              const fs::path& entryPath) {
  if (!IsUserOrRoot(folder.st_uid)) return "the folder " + Quoted(folderPath) + " is another user's";
  if (!OthersMayWrite(folder)) return {};
  if (!(folder.st_mode & S_ISVTX))
    return "other users may write to the folder " + Quoted(folderPath) + " and it has no sticky bit";
  if (entry != nullptr && !IsUserOrRoot(entry->st_uid))
    return Quoted(entryPath) + " is another user's, in a folder other users may write to";
  return {};
}

// A link as good as the user's own: the user's, or root's where only root
// could have put it.
bool MayFollow(const struct stat& link, const struct stat& folder) {
  if (link.st_uid == ::geteuid()) return true;
  return link.st_uid == 0 && folder.st_uid == 0 && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A new folder `name` in `at`. With `exact` it gets `mode` itself, the
// umask undone; else `mode` less the umask, but always the user's to enter
// and never more than `mode`. 0 or the errno; EEXIST when something is there.
int MakeFolder(int at, const std::string& name, mode_t mode, bool exact) {
  if (::mkdirat(at, name.c_str(), exact ? 0700 : mode) != 0) return errno;
  const int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st {};
  int error = ::fstat(fd, &st) == 0 ? 0 : errno;
  const mode_t wanted = exact ? mode : ((st.st_mode & mode) | 0700);
  if (error == 0 && (st.st_mode & 07777) != wanted && ::fchmod(fd, wanted) != 0) error = errno;
  ::close(fd);
  return error;
}

void Push(std::deque<std::string>& rest, const fs::path& path) {
  std::vector<std::string> parts;
  for (const fs::path& part : path.relative_path())
    if (!part.empty()) parts.push_back(part.native());
  rest.insert(rest.begin(), parts.begin(), parts.end());
}

fs::path Step(const fs::path& walked, const std::string& part) {
  if (part == ".") return walked;
  if (part == ".." && !walked.empty() && walked.filename() != "..") return walked.parent_path();
  return walked / part;
}

}  // namespace

bool WalkToLastName(const fs::path& path, const PathWalkOptions& options, PathWalkEnd& end, PathWalkError& error) {
  end = PathWalkEnd{};
  error = PathWalkError{};
  int fd = -1;
  const auto fail = [&](int entry, int code, std::string text = {}) {
    if (entry >= 0) ::close(entry);
    if (fd >= 0) ::close(fd);
    error.code = code;
    error.text = std::move(text);
    return false;
  };
  fd = ::open(path.is_absolute() ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(-1, errno);
  std::deque<std::string> rest;
  Push(rest, path);
  end.shown = path;
  fs::path walked = path.is_absolute() ? fs::path("/") : fs::path();  // where fd is, for the reasons
  // With byName the first reason found; said only at the end, so that
  // another user's link further on is named instead.
  std::string changeable;
  for (int links = 0; !rest.empty();) {
    const std::string part = rest.front();
    rest.pop_front();
    const bool last = rest.empty();
    if (last && options.lastIsFile && (part == "." || part == "..")) return fail(-1, EISDIR);
    struct stat here {};
    if (::fstat(fd, &here) != 0) return fail(-1, errno);
    const bool moves = part != "." && part != "..";
    const fs::path at = Step(walked, part);
    int entry = ::openat(fd, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (entry < 0 && errno == ENOENT) {
      if (options.byName && changeable.empty()) changeable = OthersCouldChange(here, walked, nullptr, at);
      if (last) {
        if (!changeable.empty()) return fail(-1, EPERM, changeable);
        end.folder = fd;
        end.name = part;
        return true;
      }
      if (!options.makeFolders) return fail(-1, ENOENT);
      // Nothing is made where the path could not be used anyway.
      if (!changeable.empty()) return fail(-1, EPERM, changeable);
      if (const int made = MakeFolder(fd, part, 0755, false); made != 0 && made != EEXIST) return fail(-1, made);
      entry = ::openat(fd, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    }
    if (entry < 0) return fail(-1, errno);
    struct stat st {};
    if (::fstat(entry, &st) != 0) return fail(entry, errno);
    if (options.byName && moves && changeable.empty()) changeable = OthersCouldChange(here, walked, &st, at);
    if (S_ISLNK(st.st_mode)) {
      // Checked and read through the one descriptor: a name exchanged
      // meanwhile cannot slip another link's text in.
      if (!MayFollow(st, here)) return fail(entry, EPERM, Quoted(at) + " is another user's link");
      if (++links > kMaxLinks) return fail(entry, ELOOP);
      char text[PATH_MAX];
      const ssize_t n = ::readlinkat(entry, "", text, sizeof text);
      if (n < 0) return fail(entry, errno);
      ::close(entry);
      if (static_cast<std::size_t>(n) >= sizeof text) return fail(-1, ENAMETOOLONG);
      const fs::path to(std::string(text, static_cast<std::size_t>(n)));
      if (to.empty()) return fail(-1, ENOENT);
      if (last && options.lastIsFile && to.filename().empty()) return fail(-1, EISDIR);
      if (to.is_absolute()) {
        const int top = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (top < 0) return fail(-1, errno);
        ::close(fd);
        fd = top;
        walked = "/";
      }
      if (last) end.shown = to.is_absolute() ? to : end.shown.parent_path() / to;
      Push(rest, to);
      continue;
    }
    if (last) {
      ::close(entry);
      if (!changeable.empty()) return fail(-1, EPERM, changeable);
      end.folder = fd;
      end.name = part;
      return true;
    }
    if (!S_ISDIR(st.st_mode)) return fail(entry, ENOTDIR);
    ::close(fd);
    fd = entry;
    walked = at;
  }
  return fail(-1, ENOENT);
}

int OpenFolderForUseByName(const fs::path& path, mode_t mode, PathWalkError& error,
                           const std::vector<uid_t>& alsoOwners) {
  PathWalkOptions options;
  options.makeFolders = true;
  options.byName = true;
  PathWalkEnd end;
  if (!WalkToLastName(path, options, end, error)) return -1;
  const fs::path shown = end.shown;
  int fd = -1;
  const auto fail = [&](int code, std::string text = {}) {
    if (fd >= 0) ::close(fd);
    ::close(end.folder);
    error.code = code;
    error.text = std::move(text);
    return -1;
  };
  if (const int made = MakeFolder(end.folder, end.name, mode, true); made != 0 && made != EEXIST) return fail(made);
  fd = ::openat(end.folder, end.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  struct stat folder {
  }, st{};
  if (::fstat(end.folder, &folder) != 0 || ::fstat(fd, &st) != 0) return fail(errno);
  // Put there after the walk looked: by a user who may write the folder.
  if (S_ISLNK(st.st_mode)) return fail(ELOOP, Quoted(shown) + " became a link while it was opened");
  if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
  if (std::string why = OthersCouldChange(folder, shown.parent_path(), &st, shown); !why.empty())
    return fail(EPERM, std::move(why));
  // Its owner could change its entries, and root's only when root walks.
  if (st.st_uid != ::geteuid() && std::find(alsoOwners.begin(), alsoOwners.end(), st.st_uid) == alsoOwners.end())
    return fail(EPERM, "the folder " + Quoted(shown) + " is another user's");
  ::close(end.folder);
  return fd;
}

}  // namespace Platform
