#include "SafeFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/AtomicFile.h"

namespace {

std::string Failed(const char* what, const std::filesystem::path& path, int code) {
  return std::string(what) + " \"" + path.string() + "\": " + std::strerror(code);
}

}  // namespace

bool ReplaceFileThrough(const std::filesystem::path& target, const std::filesystem::path& temp,
                        const std::string& bytes, bool sync, std::string& error) {
  error.clear();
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

bool ProbeCreateFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(path.c_str());
  return true;
}
