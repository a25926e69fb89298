/*
 * Writes replacement files under a temporary name and renames them over their targets, singly or
 * as a group that is put back when a rename fails. An AtomicFile goes through Open, Write, Finish
 * and Commit: fd_ is set while it is being written, finished_ once it is closed and complete, and
 * temporary_ while there is a file to remove. The steps call the installed FileCalls, but cleaning
 * up and putting back call the system directly, so a set that makes a step fail does not stop
 * them.
 */
#include "Platform/AtomicFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

namespace Platform {
namespace {

class SystemFileCalls final : public FileCalls {};
SystemFileCalls g_systemCalls;
std::atomic<FileCalls*> g_calls{&g_systemCalls};

// Acquire pairs with the exchange in SetFileCalls, so a thread that sees a new set also sees it
// fully built. A function under way keeps the set it fetched, which must stay alive until then.
FileCalls& Calls() { return *g_calls.load(std::memory_order_acquire); }

// Longest file name most file systems take.
constexpr std::size_t kNameMax = 255;

std::string RandomSuffix() {
  static thread_local std::mt19937 random{std::random_device{}()};
  static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix(8, 'x');
  for (char& c : suffix) c = digits[random() % (sizeof digits - 1)];
  return suffix;
}

// A fresh hidden name beside target; the caller creates it exclusively and
// asks again when it was taken.
std::filesystem::path NameBeside(const std::filesystem::path& target) {
  std::string name = ".";
  name += target.filename().native();
  name += '.';
  name += RandomSuffix();
  // A 245-byte target name gives 1 + 245 + 1 + 8 = 255 bytes and still fits; a 246-byte one gives
  // 256 and gets a name without it, 13 bytes long.
  if (name.size() > kNameMax) {
    name.assign(1, '.');
    name += RandomSuffix();
    name += ".tmp";
  }
  // The same folder as the target, because a rename cannot cross file systems.
  return target.parent_path() / name;
}

const char* FolderOf(const std::filesystem::path& file, std::filesystem::path& folder) {
  folder = file.parent_path();
  return folder.empty() ? "." : folder.c_str();
}

// Moves target to the fresh name backup; 0 or the errno.
int MoveAside(FileCalls& calls, int at, const std::filesystem::path& target, const std::filesystem::path& backup) {
  if (calls.Rename(at, target.c_str(), backup.c_str(), false) == 0) return 0;
  // Without the no-replace flag the fresh name is taken as it is.
  if ((errno == EINVAL || errno == ENOSYS) && calls.Rename(at, target.c_str(), backup.c_str(), true) == 0) return 0;
  return errno;
}

// A file system that keeps no such order answers EINVAL: nothing to flush.
bool Synced(int result) { return result == 0 || errno == EINVAL; }

// Renames from to to, both relative to at, then (with sync) syncs their
// folder. With replace false an existing to is left alone: EEXIST.
bool MoveIntoPlaceAt(int at, const std::filesystem::path& from, const std::filesystem::path& to, bool replace,
                     bool sync, AtomicFileError& error) {
  error = {};
  FileCalls& calls = Calls();
  if (calls.Rename(at, from.c_str(), to.c_str(), replace) != 0) {
    int code = errno;
    // The link adds the new name before the old one is removed, so the file is never without a
    // name.
    if (!replace && (code == EINVAL || code == ENOSYS)) {
      // File systems without the flag: a hard link fails alike on an
      // existing name.
      if (calls.Link(at, from.c_str(), to.c_str()) == 0) {
        ::unlinkat(at, from.c_str(), 0);
        code = 0;
      } else {
        code = errno;
      }
    }
    if (code != 0) {
      error = AtomicFileError{AtomicStep::Rename, code, false, to};
      return false;
    }
  }
  if (sync) {
    std::filesystem::path folder;
    const char* name = FolderOf(to, folder);
    if (calls.SyncFolder(at, name) != 0) {
      error = AtomicFileError{AtomicStep::SyncFolder, errno, true, name};
      return false;
    }
  }
  return true;
}

}  // namespace

int FileCalls::CreateTemporary(int at, const char* path, mode_t mode) {
  return ::openat(at, path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

ssize_t FileCalls::Write(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }

int FileCalls::SyncFile(int fd) { return ::fsync(fd); }

int FileCalls::Close(int fd) { return ::close(fd); }

int FileCalls::Rename(int at, const char* from, const char* to, bool replace) {
  return ::renameat2(at, from, at, to, replace ? 0 : RENAME_NOREPLACE);
}

int FileCalls::Link(int at, const char* from, const char* to) { return ::linkat(at, from, at, to, 0); }

int FileCalls::SyncFolder(int at, const char* folder) {
  const int fd = ::openat(at, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == EACCES ? 0 : -1;
  const int result = ::fsync(fd);
  // close may overwrite errno, and the callers report the one fsync left.
  const int code = errno;
  ::close(fd);
  errno = code;
  return result;
}

FileCalls* SetFileCalls(FileCalls* calls) {
  return g_calls.exchange(calls ? calls : &g_systemCalls, std::memory_order_acq_rel);
}

const char* AtomicStepName(AtomicStep step) {
  switch (step) {
    case AtomicStep::None: return "none";
    case AtomicStep::CreateTemporary: return "create temporary";
    case AtomicStep::Write: return "write";
    case AtomicStep::SyncFile: return "sync file";
    case AtomicStep::Close: return "close";
    case AtomicStep::Rename: return "rename";
    case AtomicStep::SyncFolder: return "sync folder";
  }
  return "?";
}

std::string AtomicFileError::Text() const {
  return std::string(AtomicStepName(step)) + " \"" + path.string() + "\": " + std::generic_category().message(code);
}

// folder_ is declared before options_, so options.folder is read before options is moved from.
AtomicFile::AtomicFile(std::filesystem::path target, AtomicFileOptions options)
    : target_(std::move(target)),
      folder_(options.folder >= 0 ? options.folder : AT_FDCWD),
      options_(std::move(options)) {}

AtomicFile::~AtomicFile() { Discard(); }

bool AtomicFile::Fail(AtomicStep step, int code, const std::filesystem::path& path) {
  AtomicFileError error{step, code, false, path};  // path may be the temporary Discard forgets
  Discard();
  error_ = std::move(error);
  return false;
}

bool AtomicFile::Open() {
  Discard();
  error_ = {};
  if (target_.filename().empty()) return Fail(AtomicStep::CreateTemporary, EISDIR, target_);
  // In a given folder only plain names: a path would walk out of it again.
  if (folder_ != AT_FDCWD && (target_.has_parent_path() || options_.temporary.has_parent_path()))
    return Fail(AtomicStep::CreateTemporary, EINVAL, target_);
  // Only the user's own plain file passes its rights on, and only the read
  // and write bits: the kernel applies the umask to them at creation.
  mode_t mode = options_.mode;
  bool exact = options_.exactMode;
  struct stat existing {};
  // An existing 0755 file gives 0644 here, and 0600 under a umask of 077. When the target is
  // missing, options_.mode stays in force.
  if (options_.keepMode && ::fstatat(folder_, target_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(existing.st_mode) && existing.st_uid == ::geteuid()) {
    mode = existing.st_mode & 0666;
    exact = false;
  }

  FileCalls& calls = Calls();
  int fd = -1;
  std::filesystem::path temporary = options_.temporary;
  if (!temporary.empty()) {
    fd = calls.CreateTemporary(folder_, temporary.c_str(), mode);
  } else {
    // Only a taken name is worth another try. errno still holds the last failure after the loop.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      temporary = NameBeside(target_);
      fd = calls.CreateTemporary(folder_, temporary.c_str(), mode);
      if (fd < 0 && errno != EEXIST) break;
    }
  }
  if (fd < 0) return Fail(AtomicStep::CreateTemporary, errno, temporary);
  // Set only after the creation succeeded: on failure Discard must not remove a file of that name
  // that someone else made.
  fd_ = fd;
  temporary_ = std::move(temporary);
  // fchmod is not subject to the umask: 0666 created under 022 is 0644 until this line makes it
  // 0666.
  if (exact && ::fchmod(fd_, mode) != 0) return Fail(AtomicStep::CreateTemporary, errno, temporary_);
  return true;
}

bool AtomicFile::Write(const void* data, std::size_t size) {
  if (fd_ < 0) {
    // Keeps the first error: once a step has failed the file is closed, and later calls must not
    // hide the cause behind EBADF.
    if (!error_) error_ = AtomicFileError{AtomicStep::Write, EBADF, false, temporary_};
    return false;
  }
  FileCalls& calls = Calls();
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = calls.Write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(AtomicStep::Write, errno, temporary_);
    }
    // A write that takes nothing would be repeated without end, so it counts as a full disk.
    if (n == 0) return Fail(AtomicStep::Write, ENOSPC, temporary_);
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool AtomicFile::Finish() {
  if (finished_) return true;
  if (fd_ < 0) {
    if (!error_) error_ = AtomicFileError{AtomicStep::Write, EBADF, false, temporary_};
    return false;
  }
  FileCalls& calls = Calls();
  // The contents must reach the disk before the rename does, or a power cut could leave the
  // target's name on incomplete data.
  if (options_.sync && !Synced(calls.SyncFile(fd_))) return Fail(AtomicStep::SyncFile, errno, temporary_);
  const int fd = fd_;
  fd_ = -1;  // released by close even when it reports an error
  if (calls.Close(fd) != 0) return Fail(AtomicStep::Close, errno, temporary_);
  finished_ = true;
  return true;
}

bool AtomicFile::Commit() {
  if (!Finish()) return false;
  if (!MoveIntoPlaceAt(folder_, temporary_, target_, true, options_.sync, error_)) {
    // With replaced set only the folder sync failed. The target is already the new file, so this
    // goes on to forget the temporary and returns false with the error kept.
    if (!error_.replaced) {
      Discard();
      return false;
    }
  }
  temporary_.clear();
  finished_ = false;
  return !error_;
}

void AtomicFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlinkat(folder_, temporary_.c_str(), 0);  // ours: created exclusively
  temporary_.clear();
  finished_ = false;
}

bool WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes, const AtomicFileOptions& options,
                         AtomicFileError* error) {
  AtomicFile file(target, options);
  const bool ok = file.Open() && file.Write(bytes) && file.Commit();
  if (error) *error = file.Error();
  return ok;
}

// Works in three passes: finish every file, then back up and rename target by target, then remove
// the backups and sync the folders. A failed sync in the last pass leaves the new files in place.
// Each file needs its Open and writes done before; an empty span returns true.
bool CommitTogether(std::span<AtomicFile* const> files) {
  const auto discardAll = [&] {
    for (AtomicFile* file : files) file->Discard();
  };
  for (AtomicFile* file : files) {
    if (!file->Finish()) {
      discardAll();
      return false;
    }
  }

  // What stood at each target before: a second name of the old file, made
  // by a hard link, or where there are none by moving the old file aside.
  struct Old {
    // Empty when nothing stood at the target, which tells putBack to remove the new file instead
    // of renaming a backup over it.
    std::filesystem::path backup;
    bool movedAside = false;
  };
  std::vector<Old> old(files.size());
  FileCalls& calls = Calls();
  const auto putBack = [&](std::size_t count) {
    for (std::size_t j = count; j-- > 0;) {
      const AtomicFile& file = *files[j];
      if (!old[j].backup.empty()) {
        ::renameat(file.folder_, old[j].backup.c_str(), file.folder_, file.target_.c_str());
      } else {
        ::unlinkat(file.folder_, file.target_.c_str(), 0);
      }
    }
  };
  // The file at index is not put back here, so the caller deals with its target first: fail(2,
  // code) undoes file 1 and then file 0.
  const auto fail = [&](std::size_t index, int code) {
    putBack(index);
    files[index]->error_ = AtomicFileError{AtomicStep::Rename, code, false, files[index]->target_};
    discardAll();
    return false;
  };

  for (std::size_t i = 0; i < files.size(); ++i) {
    AtomicFile& file = *files[i];
    const int at = file.folder_;
    struct stat st {};
    if (::fstatat(at, file.target_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      // A rename would refuse it; moving it aside would not.
      if (S_ISDIR(st.st_mode)) return fail(i, EISDIR);
      int code = EEXIST;
      // A taken name, met by the link or by MoveAside, leads to another attempt; any other code
      // ends the loop.
      for (int attempt = 0; attempt < 100 && code == EEXIST; ++attempt) {
        const std::filesystem::path backup = NameBeside(file.target_);
        // A link keeps the target's name in use throughout; moving the file aside leaves it
        // missing until the rename below.
        if (calls.Link(at, file.target_.c_str(), backup.c_str()) == 0) {
          old[i].backup = backup;
          code = 0;
        } else if (errno != EEXIST) {
          code = MoveAside(calls, at, file.target_, backup);
          if (code == 0) old[i] = Old{backup, true};
        }
      }
      if (code != 0) return fail(i, code);
    }
    if (calls.Rename(at, file.temporary_.c_str(), file.target_.c_str(), true) != 0) {
      const int code = errno;
      // After a move the old file needs its name back. After a link the target still is the old
      // file, and renaming one name of a file over another does nothing, so the backup is unlinked
      // instead.
      if (old[i].movedAside) {
        ::renameat(at, old[i].backup.c_str(), at, file.target_.c_str());
      } else if (!old[i].backup.empty()) {
        ::unlinkat(at, old[i].backup.c_str(), 0);
      }
      return fail(i, code);
    }
    // The temporary has become the target, so discardAll after a later failure must not look for
    // it.
    file.temporary_.clear();
    file.finished_ = false;
  }

  for (std::size_t i = 0; i < files.size(); ++i)
    if (!old[i].backup.empty()) ::unlinkat(files[i]->folder_, old[i].backup.c_str(), 0);
  bool ok = true;
  std::set<std::pair<int, std::filesystem::path>> synced;
  for (AtomicFile* file : files) {
    std::filesystem::path folder;
    const char* name = FolderOf(file->target_, folder);
    // Files in one folder share a single sync. The sync option is tested first, so a file without
    // it does not mark the folder as done for the others.
    if (!file->options_.sync || !synced.insert({file->folder_, name}).second) continue;
    if (calls.SyncFolder(file->folder_, name) != 0 && ok) {
      file->error_ = AtomicFileError{AtomicStep::SyncFolder, errno, true, name};
      ok = false;
    }
  }
  return ok;
}

bool SyncFileToDisk(const std::filesystem::path& file, AtomicFileError& error) {
  error = {};
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = AtomicFileError{AtomicStep::SyncFile, errno, false, file};
    return false;
  }
  // The error takes its errno before the close below can change it.
  SyncFileToDisk(fd, file, error);
  ::close(fd);
  return !error;
}

bool SyncFileToDisk(int fd, const std::filesystem::path& file, AtomicFileError& error) {
  error = {};
  if (!Synced(Calls().SyncFile(fd))) error = AtomicFileError{AtomicStep::SyncFile, errno, false, file};
  return !error;
}

bool MoveIntoPlace(const std::filesystem::path& from, const std::filesystem::path& to, bool replace, bool sync,
                   AtomicFileError& error) {
  return MoveIntoPlaceAt(AT_FDCWD, from, to, replace, sync, error);
}

bool LinkFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  return Calls().Link(AT_FDCWD, from.c_str(), to.c_str()) == 0;
}

}  // namespace Platform
