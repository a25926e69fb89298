/*
 * Turns a marker name into a lock file path, and holds or probes that file's lock. Constructor and
 * GlobalMutexExists both go through GlobalMutexPath, so owner and prober agree on the file.
 */
#include "GlobalMutex.h"

#include <cerrno>
#include <cwchar>
#include <string>

#include "Platform/Folders.h"
#include "StringUtils.h"
#include "Tracer.h"

namespace {
constexpr std::size_t kMaxFullName = 260;  // terminator included
}

std::filesystem::path GlobalMutexPath(const wchar_t* name) {
  if (name == nullptr) return {};
  const std::wstring full = std::wstring(L"Global\\") + name;
  // The prefix is 7 characters, so a name may have at most 252: 7 + 252 + 1 = 260. The search
  // starts at index 7, past the prefix's own backslash, and refuses separators that would lead
  // into another folder.
  if (full.size() + 1 > kMaxFullName || full.find_first_of(L"/\\", 7) != std::wstring::npos) return {};
  const std::filesystem::path folder = Platform::CommonAppDataFolder();
  if (folder.empty()) return {};
  return folder / (WideToUtf8(name) + ".lock");
}

CGlobalMutex::CGlobalMutex(const wchar_t* name) {
  const std::filesystem::path path = GlobalMutexPath(name);
  if (path.empty()) {
    error_ = ENAMETOOLONG;
    Tracer::Instance().Log(1, "\"CreateMutex\" failed with LastError: 0x%08x", static_cast<unsigned>(error_));
    return;
  }
  if (lock_.TryAcquire(path, Platform::FileLock::Mode::Exclusive, true)) return;
  error_ = lock_.Error();
  if (error_ == EAGAIN) {
    Tracer::Instance().Log(1, "existing application instance detected!");
  } else {
    Tracer::Instance().Log(1, "\"CreateMutex\" failed with LastError: 0x%08x", static_cast<unsigned>(lock_.Error()));
  }
  lock_.Release();
}

CGlobalMutex::~CGlobalMutex() = default;

bool GlobalMutexExists(const wchar_t* name) {
  const std::filesystem::path path = GlobalMutexPath(name);
  if (path.empty()) return false;
  int error = 0;
  const bool locked = Platform::FileLock::IsLockedByOther(path, &error);
  // ENOENT is the ordinary case of no lock file, so it isn't logged.
  if (error != 0 && error != ENOENT) {
    Tracer::Instance().Log(1, "Unexpected LastError from \"OpenMutex\": 0x%08x", static_cast<unsigned>(error));
  }
  return locked;
}
