/*
 * Locks whole files through open file descriptions and gives shared files their group and mode. A
 * FileLock owns one descriptor: the path-based calls open it and hand it to TryAcquireFd, and
 * closing it is what unlocks. Acquire polls TryAcquire and relies on error_ to tell a conflict
 * from a real failure. The group name is process-wide state behind a mutex.
 */
#include "Platform/FileLock.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

namespace Platform {

namespace {

// Built on first use, so static initialisers elsewhere may already call the group functions.
std::mutex& GroupMutex() {
  static std::mutex m;
  return m;
}

std::string& GroupName() {
  static std::string name = "veldrane";
  return name;
}

// getgrnam_r puts the entry's strings into buffer and answers ERANGE when they do not fit; the
// buffer then doubles, from 4096 bytes up to 1 MiB. On false, gid is left untouched.
bool LookupGroup(const std::string& name, gid_t& gid) {
  if (name.empty()) return false;
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(4096);
  for (;;) {
    const int rc = getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) return false;
    gid = found->gr_gid;
    return true;
  }
}

// A length of 0 reaches to the end of the file however far it grows. The F_OFD commands require
// l_pid to be 0.
flock WholeFile(short type) {
  flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  fl.l_pid = 0;
  return fl;
}

}  // namespace

void SetSharedFileGroup(const std::string& group) {
  std::lock_guard<std::mutex> lock(GroupMutex());
  GroupName() = group;
}

std::string SharedFileGroup() {
  std::lock_guard<std::mutex> lock(GroupMutex());
  return GroupName();
}

int ApplySharedFileAccess(int fd, const char** failedStep) {
  gid_t gid = 0;
  if (LookupGroup(SharedFileGroup(), gid)) {
    struct stat st {};
    // A uid of -1 leaves the owner unchanged, and a file already in the group needs no fchown.
    if (fstat(fd, &st) == 0 && st.st_gid != gid && fchown(fd, static_cast<uid_t>(-1), gid) != 0) {
      if (failedStep) *failedStep = "fchown";
      return errno;
    }
  }
  // After the group change: fchown may clear set-id bits, never widen them.
  if (fchmod(fd, 0660) != 0) {
    if (failedStep) *failedStep = "fchmod";
    return errno;
  }
  return 0;
}

FileLock::~FileLock() { Release(); }

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_), held_(other.held_), error_(other.error_) {
  // The source forgets the descriptor; otherwise its destructor would close it and drop the lock
  // that moved here.
  other.fd_ = -1;
  other.held_ = false;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = other.fd_;
    held_ = other.held_;
    error_ = other.error_;
    other.fd_ = -1;
    other.held_ = false;
  }
  return *this;
}

bool FileLock::TryAcquireFd(int fd, Mode mode) {
  // This closes the descriptor held so far, so fd must not be that same one.
  Release();
  fd_ = fd;
  flock fl = WholeFile(mode == Mode::Exclusive ? F_WRLCK : F_RDLCK);
  if (fcntl(fd_, F_OFD_SETLK, &fl) != 0) {
    // Both codes can mean a conflicting lock; folding them lets Acquire test for EAGAIN alone.
    // After a failure fd_ stays open until the next Release.
    error_ = (errno == EACCES) ? EAGAIN : errno;
    return false;
  }
  held_ = true;
  error_ = 0;
  return true;
}

bool FileLock::TryAcquire(const std::filesystem::path& path, Mode mode, bool create) {
  Release();
  // The machine-wide folder is shared with a group: a link planted at the
  // name is never followed, a pipe never waited at.
  int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = open(path.c_str(), flags);
  if (fd < 0 && errno == ENOENT && create) {
    // Only the creator sets the access. Whoever loses the race to create gets EEXIST and opens the
    // winner's file.
    fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0660);
    if (fd >= 0) {
      ApplySharedFileAccess(fd);
    } else if (errno == EEXIST) {
      fd = open(path.c_str(), flags);
    }
  }
  if (fd < 0) {
    error_ = errno;
    return false;
  }
  return TryAcquireFd(fd, mode);
}

bool FileLock::Acquire(const std::filesystem::path& path, Mode mode, bool create, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (TryAcquire(path, mode, create)) return true;
    // Waiting helps only against a conflict, so other errors end the loop at once. The clock is
    // read after the attempt, so even a zero timeout tries once.
    if (error_ != EAGAIN || std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void FileLock::Release() {
  if (fd_ >= 0) {
    // Closing the last descriptor of the open file description drops its lock.
    close(fd_);
  }
  // error_ is kept, so Error() still tells why the last attempt failed.
  fd_ = -1;
  held_ = false;
}

bool FileLock::StillNamedBy(const std::filesystem::path& path) const {
  struct stat mine {
  }, named{};
  // Device and inode together identify a file. A lock on a file that was since deleted or replaced
  // does not exclude those who open the new one. lstat does not follow links, so a link at the
  // name never matches.
  if (fd_ < 0 || fstat(fd_, &mine) != 0 || lstat(path.c_str(), &named) != 0) return false;
  return mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

bool FileLock::IsLockedByOther(const std::filesystem::path& path, int* error) {
  if (error) *error = 0;
  // Neither through a link nor waiting at a pipe planted at the name.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = errno;
    return false;
  }
  // A write lock conflicts with every lock, so the query reports any holder.
  flock fl = WholeFile(F_WRLCK);
  bool locked = false;
  if (fcntl(fd, F_OFD_GETLK, &fl) == 0) {
    // The kernel sets F_UNLCK when nothing conflicts. The query runs on its own open file
    // description, so locks held by other descriptors of this process count too.
    locked = fl.l_type != F_UNLCK;
  } else if (error) {
    *error = errno;
  }
  close(fd);
  return locked;
}

}  // namespace Platform
