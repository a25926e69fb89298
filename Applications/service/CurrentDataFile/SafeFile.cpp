/*
 * Replaces a file by writing a temporary and renaming it over the target, and refuses a target
 * name held by anything but a regular file. ReplaceFileThrough works on paths, with a temporary
 * the caller names; ReplaceFileIn and ProbeCreateFileIn work relative to the descriptor a
 * CheckedFolder holds. That object opens and examines the folder in its constructor, and both
 * functions ask IsOpen before they use its descriptor. The replacing functions return false with a
 * text that names what failed and the path.
 */
#include "SafeFile.h"

#include <cerrno>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/AtomicFile.h"

namespace {

// The pieces one after the other (appending: no text is put in front of
// another, which the release build's -Wrestrict misreads).
template <class... Pieces>
std::string Join(const Pieces&... pieces) {
  std::string text;
  ((text += pieces), ...);
  return text;
}

std::string Quoted(const std::filesystem::path& path) { return Join("\"", path.native(), "\""); }

std::string Failed(const char* what, const std::filesystem::path& path, int code) {
  return Join(what, " ", Quoted(path), ": ", std::strerror(code));
}

}  // namespace

bool ReplaceFileThrough(const std::filesystem::path& target, const std::filesystem::path& temp,
                        const std::string& bytes, bool sync, std::string& error) {
  error.clear();
  // lstat looks at the entry itself, so a symbolic link counts as not regular even when it leads
  // to a plain file. A missing target passes.
  struct stat st {};
  // The folder may be writable by others: whatever they left under our
  // names is replaced or removed only when it is a plain file.
  if (::lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    error = "not a regular file: \"" + target.string() + "\"";
    return false;
  }

  Platform::AtomicFileOptions options;
  options.sync = sync;
  options.mode = 0644;
  options.temporary = temp;
  Platform::AtomicFileError failure;
  if (Platform::WriteFileAtomically(target, bytes, options, &failure)) return true;
  // Each write renames its temporary away, so one is found only after a
  // write that did not finish: looked at only when the exclusive create
  // meets it.
  if (failure.step == Platform::AtomicStep::CreateTemporary && failure.code == EEXIST) {
    if (::lstat(temp.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      error = "not a regular file: \"" + temp.string() + "\"";
      return false;
    }
    // A leftover that vanished since the create failed is as good as removed, hence ENOENT passes.
    // The write is then tried once more, and the switch below reports that second failure.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
      error = Failed("cannot remove", temp, errno);
      return false;
    }
    if (Platform::WriteFileAtomically(target, bytes, options, &failure)) return true;
  }
  switch (failure.step) {
    case Platform::AtomicStep::CreateTemporary: error = Failed("cannot create", temp, failure.code); break;
    case Platform::AtomicStep::Write: error = Failed("cannot write", temp, failure.code); break;
    case Platform::AtomicStep::SyncFile: error = Failed("cannot sync", temp, failure.code); break;
    case Platform::AtomicStep::Close: error = Failed("cannot close", temp, failure.code); break;
    case Platform::AtomicStep::Rename: error = Failed("cannot rename to", target, failure.code); break;
    default: error = Failed("cannot sync the folder of", target, failure.code); break;
  }
  return false;
}

CheckedFolder::CheckedFolder(const std::filesystem::path& folder) : path_(folder.empty() ? "/" : folder) {
  // O_NOFOLLOW refuses a link as the last part of the path. The checks below use fstat on this
  // descriptor, so they describe the very folder later calls work in, even if the path is renamed
  // meanwhile.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int code = errno;
    struct stat st {};
    // Opening a link this way can fail with either code, and ENOTDIR also comes from a plain file,
    // so lstat tells them apart for the message.
    if ((code == ELOOP || code == ENOTDIR) && ::lstat(path_.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      error_ = Join("the folder ", Quoted(path_), " is a link");
    else error_ = Failed("cannot open the folder", path_, code);
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error_ = Failed("cannot examine the folder", path_, errno);
  } else if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
    error_ = Join("the folder ", Quoted(path_), " belongs to another user");
  } else if ((st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX)) {
    // Without the sticky bit any user could rename or delete another's files there: mode 1777
    // passes, 0777 does not.
    error_ = Join("everyone may write to the folder ", Quoted(path_), " and it has no sticky bit");
  } else {
    // Only here does the object keep the descriptor; the other branches go on to the close below.
    fd_ = fd;
    return;
  }
  ::close(fd);
}

CheckedFolder::~CheckedFolder() {
  if (fd_ >= 0) ::close(fd_);
}

bool ReplaceFileIn(const CheckedFolder& folder, const std::string& name, const std::string& bytes, bool sync,
                   std::string& error) {
  error.clear();
  // Serves the messages only; the file calls use the bare name with the descriptor.
  const std::filesystem::path target = folder.Path() / name;
  if (!folder.IsOpen()) {
    error = folder.Error();
    return false;
  }
  struct stat st {};
  // What others left under the name is replaced only when it is a plain file.
  if (::fstatat(folder.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
    error = Join("not a regular file: ", Quoted(target));
    return false;
  }
  Platform::AtomicFileOptions options;
  options.sync = sync;
  options.mode = 0644;
  options.folder = folder.Fd();
  Platform::AtomicFileError failure;
  if (Platform::WriteFileAtomically(name, bytes, options, &failure)) return true;
  switch (failure.step) {
    case Platform::AtomicStep::CreateTemporary:
      error = Failed("cannot create a file beside", target, failure.code);
      break;
    case Platform::AtomicStep::Write: error = Failed("cannot write the new", target, failure.code); break;
    case Platform::AtomicStep::SyncFile: error = Failed("cannot sync the new", target, failure.code); break;
    case Platform::AtomicStep::Close: error = Failed("cannot close the new", target, failure.code); break;
    case Platform::AtomicStep::Rename: error = Failed("cannot rename to", target, failure.code); break;
    default: error = Failed("cannot sync the folder of", target, failure.code); break;
  }
  return false;
}

bool ProbeCreateFileIn(const CheckedFolder& folder, const std::string& name) {
  if (!folder.IsOpen()) return false;
  const auto probe = [&](const std::string& candidate) {
    // O_EXCL makes success mean that this call created the file, so the unlink below is meant for
    // the probe's own file.
    const int fd = ::openat(folder.Fd(), candidate.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    ::close(fd);
    ::unlinkat(folder.Fd(), candidate.c_str(), 0);
    return 0;
  };
  int code = probe(name);
  // Success or another error, such as EACCES, settles the answer; only a taken name leaves it
  // open.
  if (code != EEXIST) return code == 0;
  // Someone's own file may carry the probe's name: ask with a fresh name
  // beside it rather than touch it.
  static thread_local std::mt19937 random{std::random_device{}()};
  // The loop ends at the first result other than EEXIST; a hundred taken names in a row count as
  // no.
  for (int attempt = 0; attempt < 100 && code == EEXIST; ++attempt) code = probe(name + "." + std::to_string(random()));
  return code == 0;
}
