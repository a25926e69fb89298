#pragma once
// Named machine-wide markers: "Global\VeldranePro" while a desktop program
// runs, "Global\VeldraneServiceDataStore" while the service runs. Each is a
// lock file NAME.lock in the machine-wide folder, locked while its owner
// lives; the lock ends with the owning process, however it ends.
#include <filesystem>

#include "Platform/FileLock.h"

class CGlobalMutex {
 public:
  // Holds the marker only when this call created it; an existing one is
  // logged as "existing application instance detected!".
  explicit CGlobalMutex(const wchar_t* name);
  ~CGlobalMutex();
  CGlobalMutex(const CGlobalMutex&) = delete;
  CGlobalMutex& operator=(const CGlobalMutex&) = delete;

  // The "handle": true when this object created the marker and holds it.
  bool IsOwner() const { return lock_.Held(); }
  explicit operator bool() const { return IsOwner(); }
  // Why it holds nothing: EAGAIN when another process holds the marker,
  // else the errno that kept it from being made (ENOENT: the machine-wide
  // folder is missing); 0 for the owner.
  int Error() const { return error_; }

 private:
  Platform::FileLock lock_;
  int error_ = 0;
};

// true when a process holds the marker of that name now.
bool GlobalMutexExists(const wchar_t* name);

// The lock file of a name; empty when the full name "Global\" + name does
// not fit the 260-character limit.
std::filesystem::path GlobalMutexPath(const wchar_t* name);
