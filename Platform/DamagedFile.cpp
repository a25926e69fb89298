#include "Platform/DamagedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "Platform/FileIo.h"

namespace Platform {
namespace {

constexpr unsigned kAttempts = 100;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

std::string Stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d_%02d_%02d_%02d_%02d_%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return stamp;
}

std::filesystem::path DatedName(const std::filesystem::path& path, const std::string& stamp, unsigned attempt) {
  // Appended piece by piece: the chained operator+ makes g++ 12 at -O2
  // report a false -Wrestrict.
  std::string name = path.filename().string();
  name += '.';
  name += stamp;
  if (attempt > 0) {
    name += '-';
    name += std::to_string(attempt + 1);
  }
  name += ".damaged";
  return path.parent_path() / name;
}

// Copies the bytes into a new file of that name; EEXIST when it exists.
int CopyToNewFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  Descriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.Get() < 0) return errno;
  struct stat st {};
  if (::fstat(in.Get(), &st) != 0) return errno;
  Descriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
  if (out.Get() < 0) return errno;
  char buffer[65536];
  int error = 0;
  for (;;) {
    const ssize_t n = ::read(in.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      break;
    }
    if (n == 0) break;
    if (!WriteAll(out.Get(), buffer, static_cast<std::size_t>(n))) {
      error = errno;
      break;
    }
  }
  if (error == 0 && ::fsync(out.Get()) != 0) error = errno;
  if (::close(out.Release()) != 0 && error == 0) error = errno;
  // A half copy is no copy.
  if (error != 0) ::unlink(to.c_str());
  return error;
}

// Tries place(target) on the dated names in turn until one is free.
template <class Place>
int OnFreeDatedName(const std::filesystem::path& path, std::filesystem::path& keptAs, Place place) {
  const std::string stamp = Stamp();
  for (unsigned attempt = 0; attempt < kAttempts; ++attempt) {
    const std::filesystem::path target = DatedName(path, stamp, attempt);
    const int error = place(target);
    if (error == EEXIST) continue;
    if (error == 0) {
      keptAs = target;
      SyncFolder(path.parent_path());
    }
    return error;
  }
  return EEXIST;
}

}  // namespace

int ReadWholeFile(const std::filesystem::path& path, std::string& bytes) {
  bytes.clear();
  // Non-blocking, so that a pipe in the file's place cannot stop the caller.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.Get() < 0) return errno;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  if (static_cast<std::size_t>(st.st_size) > kMaxWholeFile) return EFBIG;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      bytes.clear();
      return error;
    }
    if (n == 0) return 0;
    if (bytes.size() + static_cast<std::size_t>(n) > kMaxWholeFile) {
      bytes.clear();
      return EFBIG;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

std::filesystem::path DamagedFileName(const std::filesystem::path& path, unsigned attempt) {
  return DatedName(path, Stamp(), attempt);
}

int MoveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int error = errno;
  if (error == EINVAL || error == ENOSYS) {
    // File systems without the flag: a hard link fails alike on an existing name.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return 0;
    }
    error = errno;
  }
  return error;
}

int SetAsideDamagedFile(const std::filesystem::path& path, std::filesystem::path& keptAs) {
  return OnFreeDatedName(path, keptAs,
                         [&](const std::filesystem::path& target) { return MoveWithoutReplacing(path, target); });
}

int KeepDamagedFile(const std::filesystem::path& path, std::filesystem::path& keptAs) {
  // A copy, not a second name: whoever writes the file later, in place or
  // by replacing it, cannot reach the kept bytes.
  return OnFreeDatedName(path, keptAs,
                         [&](const std::filesystem::path& target) { return CopyToNewFile(path, target); });
}

}  // namespace Platform
