#include "Tracer.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <string>
#include <system_error>

#include "Platform/FileIo.h"
#include "Platform/Folders.h"
#include "Platform/Process.h"
#include "QuillonException.h"
#include "StringUtils.h"

namespace {

const wchar_t* const kLevelNames[] = {L"NONE", L"ERROR", L"WARNING", L"STANDARD", L"INFO", L"DEBUG", L"DETAIL"};
constexpr int kMaxLevel = 6;
// "HH:MM:SS:mmm" in front of " [tid] NAME ".
constexpr std::size_t kTimeLength = 12;

Tracer::LocalTime FromTimespec(const timespec& ts) {
  tm parts{};
  ::localtime_r(&ts.tv_sec, &parts);
  Tracer::LocalTime t;
  t.year = parts.tm_year + 1900;
  t.month = parts.tm_mon + 1;
  t.day = parts.tm_mday;
  t.hour = parts.tm_hour;
  t.minute = parts.tm_min;
  t.second = parts.tm_sec;
  t.microsecond = static_cast<int>(ts.tv_nsec / 1000);
  return t;
}

timespec ToTimespec(const Tracer::LocalTime& t) {
  tm parts{};
  parts.tm_year = t.year - 1900;
  parts.tm_mon = t.month - 1;
  parts.tm_mday = t.day;
  parts.tm_hour = t.hour;
  parts.tm_min = t.minute;
  parts.tm_sec = t.second;
  parts.tm_isdst = -1;
  timespec ts{};
  ts.tv_sec = ::mktime(&parts);
  ts.tv_nsec = static_cast<long>(t.microsecond) * 1000;
  return ts;
}

// The day the file was made: its birth time where the file system keeps
// one, else its last modification. False when there is no plain file of
// that name (a link or a pipe there is never moved aside).
bool FileDate(const std::filesystem::path& path, Tracer::LocalTime& date) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_BTIME | STATX_MTIME, &info) != 0 ||
      !S_ISREG(info.stx_mode))
    return false;
  const auto& stamp = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
  timespec ts{};
  ts.tv_sec = stamp.tv_sec;
  ts.tv_nsec = stamp.tv_nsec;
  date = FromTimespec(ts);
  return true;
}

// Moves the file aside without ever replacing an existing archive.
void MoveToArchive(const std::filesystem::path& from, const std::filesystem::path& wanted) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto target = MakeUniquePath(wanted);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return;
    const int error = errno;
    if (error == EEXIST) continue;  // taken since MakeUniquePath looked
    if (error == EINVAL || error == ENOSYS) {
      std::filesystem::rename(from, target);  // file system without no-replace
      return;
    }
    throw std::filesystem::filesystem_error("rotating the log", from, target,
                                            std::error_code(error, std::system_category()));
  }
  throw std::filesystem::filesystem_error("rotating the log", from, wanted,
                                          std::make_error_code(std::errc::file_exists));
}

// " [tid] NAME "
std::string LineTail(int level) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, " [%d] %ls ", Platform::CurrentThreadId(), Tracer::LevelName(level));
  return buffer;
}

}  // namespace

Tracer& Tracer::Instance() {
  // Never destroyed: destructors of other statics may still log at exit.
  // Every line is written through at once, so nothing is lost.
  static Tracer* const instance = new Tracer;
  return *instance;
}

Tracer::Tracer() = default;

Tracer::~Tracer() { Close(); }

const wchar_t* Tracer::LevelName(int level) {
  if (level < 0) level = 0;
  if (level > kMaxLevel) level = kMaxLevel;
  return kLevelNames[level];
}

Tracer::LocalTime Tracer::SystemLocalTime() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return FromTimespec(ts);
}

Tracer::LocalTime Tracer::Now() const { return clock_ ? clock_() : SystemLocalTime(); }

void Tracer::SetClock(Clock clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
}

void Tracer::SetLevel(int level) {
  std::lock_guard lock(mutex_);
  Close();
  level_.store(level < 1 ? 0 : level, std::memory_order_relaxed);
  if (level_.load(std::memory_order_relaxed) > 0) Open();
}

void Tracer::SetFile(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  path_ = path;
  Close();
  if (level_.load(std::memory_order_relaxed) > 0) Open();
}

void Tracer::SetFile(const std::wstring& path) { SetFile(WideToPath(path)); }

void Tracer::SetFile(const wchar_t* path) { SetFile(WideToPath(path ? path : L"")); }

std::filesystem::path Tracer::GetFile() const {
  std::lock_guard lock(mutex_);
  return path_;
}

void Tracer::SetConsoleOutput(bool on) {
  std::lock_guard lock(mutex_);
  console_ = on;
}

void Tracer::SetDebugOutput(bool on) {
  std::lock_guard lock(mutex_);
  debug_ = on;
}

void Tracer::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Tracer::Open() {
  if (path_.empty()) return;
  const LocalTime now = Now();
  const Date today{now.year, now.month, now.day};
  LocalTime created;
  if (FileDate(path_, created) && !(Date{created.year, created.month, created.day} == today)) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d_%02d_%02d-", today.year, today.month, today.day);
    MoveToArchive(path_, path_.parent_path() / (stamp + path_.filename().native()));
  }
  openDate_ = today;

  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    // A new file carries the log's own time, so the next open reads today's
    // date back from it where the file system keeps no birth time.
    const timespec stamp = ToTimespec(now);
    const timespec times[2] = {stamp, stamp};
    ::futimens(fd, times);
  } else if (errno == EEXIST) {
    // The log's folder may be shared: only a plain file is written, never
    // through a link, and a pipe there must not stop the program.
    fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, O_APPEND) != 0)) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd < 0) {
    std::error_code ec;
    auto full = std::filesystem::absolute(path_, ec);
    if (ec) full = path_;
    throw QuillonException(__FILE__, __LINE__, L"Error opening %ls", PathToWide(full).c_str());
  }
  fd_ = fd;
}

bool Tracer::Enabled(int level) const {
  const int configured = level_.load(std::memory_order_relaxed);
  return configured != 0 && level <= configured;
}

void Tracer::Write(int level, std::string&& body) {
  std::lock_guard lock(mutex_);
  if (!Enabled(level)) return;
  const LocalTime now = Now();
  if (!(Date{now.year, now.month, now.day} == openDate_)) {
    Close();
    Open();
  }
  if (fd_ < 0) return;
  char time[32];
  std::snprintf(time, sizeof time, "%02d:%02d:%02d:%03d", now.hour, now.minute, now.second, now.microsecond / 1000);
  body.insert(0, time);
  Platform::WriteAll(fd_, body.data(), body.size());
  if (debug_) Platform::WriteAll(STDERR_FILENO, body.data(), body.size());
  if (console_ && ::fcntl(STDOUT_FILENO, F_GETFD) != -1) Platform::WriteAll(STDOUT_FILENO, body.data(), body.size());
}

void Tracer::LogV(int level, const char* format, va_list args) noexcept {
  try {
    if (!Enabled(level)) return;
    std::string body = LineTail(level);
    const std::size_t room = kMaxLine - 2 - kTimeLength - body.size();
    body += FormatNarrowV(room, format, args);
    body += "\r\n";
    Write(level, std::move(body));
  } catch (...) {
    // A log line must never take the program down.
  }
}

void Tracer::LogV(int level, const wchar_t* format, va_list args) noexcept {
  try {
    if (!Enabled(level)) return;
    std::string body = LineTail(level);
    const std::size_t room = kMaxLine - 2 - kTimeLength - body.size();
    std::string message = WideToUtf8(FormatWideV(room, format, args));
    body += message;
    body += "\r\n";
    Write(level, std::move(body));
  } catch (...) {
  }
}

void Tracer::Log(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogV(level, format, args);
  va_end(args);
}

void Tracer::Log(int level, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  LogV(level, format, args);
  va_end(args);
}

// ---------------------------------------------------------------------------

namespace {

std::string ProgramBaseName() {
  auto stem = Platform::ProgramPath().stem().string();
  if (stem.empty()) stem = program_invocation_short_name;
  return stem;
}

}  // namespace

LogSession::LogSession() : LogSession(Tracer::Instance()) {}

LogSession::LogSession(Tracer& tracer) : tracer_(tracer) { Start(); }

void LogSession::Start() {
  try {
    const std::filesystem::path name = ProgramBaseName() + ".log";
    // The documents folder, else the machine-wide data folder, else no log:
    // a log that cannot be opened must not stop the program before main.
    for (auto folderOf : {&Platform::DocumentsFolder, &Platform::CommonAppDataFolder}) {
      try {
        const auto folder = folderOf();
        std::filesystem::create_directories(folder);
        tracer_.SetFile(folder / name);
        tracer_.SetLevel(Tracer::LEVEL_STANDARD);
        path_ = folder / name;
        break;
      } catch (...) {
      }
    }
    if (path_.empty()) {
      tracer_.SetLevel(Tracer::LEVEL_NONE);
      tracer_.SetFile({});
      return;
    }
    tracer_.Log(Tracer::LEVEL_STANDARD, "=== START LOGGING ===");
  } catch (...) {
  }
}

LogSession::~LogSession() {
  try {
    tracer_.Log(Tracer::LEVEL_STANDARD, "=== END LOGGING ===");
    tracer_.SetLevel(Tracer::LEVEL_NONE);
  } catch (...) {
  }
}

LogSession& StartLogSession() {
  static LogSession session;
  return session;
}
