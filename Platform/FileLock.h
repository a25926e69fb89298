#pragma once
// Whole-file locks on open file descriptions (F_OFD_SETLK): they belong to
// the descriptor, not the process, so closing another descriptor of the same
// file keeps them, and they end with the process that holds them.
// Also the access rules of files shared by the service account and the
// desktop users: mode 0660 and a shared group.
#include <chrono>
#include <filesystem>
#include <string>

namespace Platform {

// The group the service's account and the desktop users share; "veldrane"
// unless set otherwise (by the installer's setting).
void SetSharedFileGroup(const std::string& group);
std::string SharedFileGroup();

// Gives an open file mode 0660 and, when the shared group exists, that group
// (else it keeps the creating user's group). Independent of the umask.
// Returns 0 or the errno of the failing step; *failedStep names that step.
int ApplySharedFileAccess(int fd, const char** failedStep = nullptr);

class FileLock {
 public:
  enum class Mode { Shared, Exclusive };

  FileLock() = default;
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Opens the file (creating it with the shared access when `create`) and
  // takes the lock without waiting. false when another descriptor holds a
  // conflicting lock (Error() is then EAGAIN) or the file cannot be opened.
  bool TryAcquire(const std::filesystem::path& path, Mode mode, bool create);
  // As TryAcquire, retrying every few milliseconds until `timeout` passed.
  bool Acquire(const std::filesystem::path& path, Mode mode, bool create, std::chrono::milliseconds timeout);
  // Takes the lock on an already open descriptor (ownership passes here).
  bool TryAcquireFd(int fd, Mode mode);

  void Release();
  bool Held() const { return held_; }
  int Fd() const { return fd_; }
  int Error() const { return error_; }
  // true when this lock's file is still the one `path` names.
  bool StillNamedBy(const std::filesystem::path& path) const;

  // true when a descriptor other than the caller's holds any lock on the
  // file; tested without taking a lock. A missing file is not locked.
  // *error gets the errno of a failed open or query (ENOENT when missing).
  static bool IsLockedByOther(const std::filesystem::path& path, int* error = nullptr);

 private:
  int fd_ = -1;
  bool held_ = false;
  int error_ = 0;
};

}  // namespace Platform
