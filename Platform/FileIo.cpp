/*
 * Repeats partial reads and writes until the full size is through, and creates files whose mode
 * does not depend on the umask. The transfer functions each wrap one system call in a lambda, and
 * a shared loop feeds it the count of bytes already done. Failures are reported through errno.
 */
#include "Platform/FileIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Platform {
namespace {

// Repeats transfer(done) until size bytes are through; transfer returns what
// the system call returned. A call that moves nothing fails with endError.
template <class Transfer>
bool Whole(std::size_t size, int endError, Transfer transfer) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = transfer(done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      // A return of 0 sets no errno, so the caller's reason is stored for it.
      errno = endError;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  return Whole(size, ENOSPC, [&](std::size_t done) { return ::write(fd, p + done, size - done); });
}

bool WriteAt(int fd, const void* data, std::size_t size, off_t offset) {
  const char* p = static_cast<const char*>(data);
  return Whole(size, ENOSPC, [&](std::size_t done) {
    // After 100 of 300 bytes at offset 1000, the next call writes 200 bytes at 1100.
    return ::pwrite(fd, p + done, size - done, offset + static_cast<off_t>(done));
  });
}

bool ReadAt(int fd, void* data, std::size_t size, off_t offset) {
  char* p = static_cast<char*>(data);
  return Whole(size, EIO,
               [&](std::size_t done) { return ::pread(fd, p + done, size - done, offset + static_cast<off_t>(done)); });
}

int WithCreatedMode(int fd, mode_t mode) {
  if (fd >= 0 && ::fchmod(fd, mode) != 0) {
    // close may change errno, so the reason for the fchmod failure is saved across it.
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

int OpenCreatingWithMode(const std::filesystem::path& path, int flags, mode_t mode) {
  const int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
  // O_EXCL shows whether this call created the file. One that already existed is opened as it is
  // and keeps its mode.
  if (fd < 0) return errno == EEXIST ? ::open(path.c_str(), flags & ~O_CREAT) : -1;
  return WithCreatedMode(fd, mode);
}

void SyncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace Platform
