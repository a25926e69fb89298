#include "AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "Platform/FileIo.h"
#include "Platform/Process.h"

namespace Settings {
namespace {

std::atomic<unsigned> g_counter{0};

void SetError(std::string* error, const std::string& what, int code) {
  if (error) *error = what + ": " + Platform::ErrnoText(code);
}

}  // namespace

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         std::string* error) {
  if (path.empty() || !path.has_filename()) {
    if (error) *error = "no file name";
    return false;
  }
  // An existing file keeps its permissions; a new one gets the umask's.
  struct stat existing {};
  const bool hadFile = ::stat(path.c_str(), &existing) == 0;

  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = path;
    temp += ".tmp" + std::to_string(::getpid()) + "." + std::to_string(g_counter++);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    SetError(error, "cannot create " + temp.string(), errno);
    return false;
  }

  bool ok = Platform::WriteAll(fd, bytes.data(), bytes.size());
  int code = ok ? 0 : errno;
  if (ok && hadFile && ::fchmod(fd, existing.st_mode & 07777) != 0) {
    ok = false;
    code = errno;
  }
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    code = errno;
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    code = errno;
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    code = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    SetError(error, "cannot write " + path.string(), code);
    return false;
  }
  // The rename itself reaches the disk with the folder.
  Platform::SyncFolder(path.parent_path());
  return true;
}

}  // namespace Settings
