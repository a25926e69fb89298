#include "SafeFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/FileIo.h"

namespace {

std::string Failed(const char* what, const std::filesystem::path& path, int code) {
  return std::string(what) + " \"" + path.string() + "\": " + std::strerror(code);
}

}  // namespace

bool ReplaceFileThrough(const std::filesystem::path& target, const std::filesystem::path& temp,
                        const std::string& bytes, std::string& error) {
  error.clear();
  struct stat st {};
  // The folder may be writable by others: whatever they left under our
  // names is removed only when it is a plain file.
  if (::lstat(temp.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      error = "not a regular file: \"" + temp.string() + "\"";
      return false;
    }
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
      error = Failed("cannot remove", temp, errno);
      return false;
    }
  }
  if (::lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    error = "not a regular file: \"" + target.string() + "\"";
    return false;
  }

  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = Failed("cannot create", temp, errno);
    return false;
  }
  bool ok = Platform::WriteAll(fd, bytes.data(), bytes.size());
  if (!ok) error = Failed("cannot write", temp, errno);
  if (ok && ::fsync(fd) != 0) {
    error = Failed("cannot sync", temp, errno);
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    error = Failed("cannot close", temp, errno);
    ok = false;
  }
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
    error = Failed("cannot rename to", target, errno);
    ok = false;
  }
  if (!ok) ::unlink(temp.c_str());  // ours: created exclusively above
  return ok;
}

bool ProbeCreateFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(path.c_str());
  return true;
}
