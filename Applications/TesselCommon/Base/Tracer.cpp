#include "Tracer.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <random>
#include <string>
#include <system_error>

#include "Platform/FileIo.h"
#include "Platform/Folders.h"
#include "Platform/OwnFile.h"
#include "Platform/Process.h"
#include "QuillonException.h"
#include "StringUtils.h"

namespace {

const wchar_t* const kLevelNames[] = {L"NONE", L"ERROR", L"WARNING", L"STANDARD", L"INFO", L"DEBUG", L"DETAIL"};
constexpr int kMaxLevel = 6;
// "HH:MM:SS:mmm" in front of " [tid] NAME ".
constexpr std::size_t kTimeLength = 12;

// "HH:MM:SS:mmm", each line's start.
std::string TimeOfDay(const Tracer::LocalTime& now) {
  char time[32];
  std::snprintf(time, sizeof time, "%02d:%02d:%02d:%03d", now.hour, now.minute, now.second, now.microsecond / 1000);
  return time;
}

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
// the user's own at that name (a link, a pipe or another user's file there
// is never moved aside).
bool FileDate(const std::filesystem::path& path, Tracer::LocalTime& date) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_UID | STATX_BTIME | STATX_MTIME, &info) !=
          0 ||
      !S_ISREG(info.stx_mode) || info.stx_uid != ::geteuid())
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

std::string ProgramBaseName() {
  auto stem = Platform::ProgramPath().stem().string();
  if (stem.empty()) stem = program_invocation_short_name;
  return stem;
}

// The modes of a new log, whatever the umask: the service's may be read by
// the store's group (and others) but never written; any other program's log
// is its user's alone.
constexpr mode_t kServiceLogMode = 0644;
constexpr mode_t kLogMode = 0600;

// An earlier version left its log writable by the store's group: a member
// may hold it open for writing still. A member's second name of a file the
// group may write (the store) is no log either.
bool OthersMayWrite(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// A log is a file of this user's own (whatever its link count, so a backup
// made of hard links keeps it): a log that falls back to a shared folder
// never writes into another user's file or a second name of one. The
// service's is besides one that nobody else may write.
bool OwnLog(const struct stat& st, bool service) {
  return Platform::NotOwnFile(st, ::geteuid()).empty() && !(service && OthersMayWrite(st));
}

// What is at the log's name when it cannot be the log; empty when it can
// (or nothing is there).
std::string Intruder(const std::filesystem::path& path, bool service) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (std::string what = Platform::NotOwnFile(st, ::geteuid()); !what.empty()) return what;
  return service && OthersMayWrite(st) ? "a file that the store's group or others may write" : "";
}

// A fresh hidden name for the log's replacement; the caller creates it
// exclusively and asks again when it was taken.
std::string PrivateName(const std::string& name) {
  static thread_local std::mt19937 random{std::random_device{}()};
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
  return "." + name + "." + suffix;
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

void Tracer::SetServiceLog(bool on) {
  std::lock_guard lock(mutex_);
  serviceLog_ = on;
}

std::string Tracer::OpenProblem() const {
  std::lock_guard lock(mutex_);
  return openProblem_;
}

void Tracer::HoldLinesUntilOpen() {
  std::lock_guard lock(mutex_);
  holding_ = true;
}

bool Tracer::HoldsLines() const {
  std::lock_guard lock(mutex_);
  return holding_;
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
  openProblem_.clear();
  const LocalTime now = Now();
  const Date today{now.year, now.month, now.day};
  LocalTime created;
  if (FileDate(path_, created) && !(Date{created.year, created.month, created.day} == today)) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d_%02d_%02d-", today.year, today.month, today.day);
    try {
      MoveToArchive(path_, path_.parent_path() / (stamp + path_.filename().native()));
    } catch (const std::filesystem::filesystem_error& e) {
      openProblem_ = "it cannot be moved aside: " + e.code().message();
      throw;
    }
  }
  openDate_ = today;

  std::string replaced;
  bool occupied = false;
  int fd = OpenFile(now, occupied);
  if (fd < 0 && occupied && serviceLog_) fd = ReplaceName(now, replaced);
  if (fd < 0) {
    std::error_code ec;
    auto full = std::filesystem::absolute(path_, ec);
    if (ec) full = path_;
    throw QuillonException(__FILE__, __LINE__, L"Error opening %ls", PathToWide(full).c_str());
  }
  fd_ = fd;
  openProblem_.clear();
  saidProblem_.clear();
  if (holding_) {
    // What was said before the log had its file comes first.
    holding_ = false;
    if (heldDropped_) {
      held_ += TimeOfDay(now) + LineTail(LEVEL_WARNING) + std::to_string(heldDropped_) +
               " earlier line(s) did not fit the memory that kept them until the log had its file\r\n";
    }
    Platform::WriteAll(fd_, held_.data(), held_.size());
    held_.clear();
    held_.shrink_to_fit();
    heldDropped_ = 0;
  }
  if (!replaced.empty() && Enabled(LEVEL_WARNING)) {
    const std::string body = TimeOfDay(now) + LineTail(LEVEL_WARNING) + replaced + "\r\n";
    Platform::WriteAll(fd_, body.data(), body.size());
  }
}

// The log file opened for appending, made when missing; -1 with
// openProblem_ set when it cannot be, and `occupied` when that is because
// something else is at its name.
int Tracer::OpenFile(const LocalTime& now, bool& occupied) {
  const mode_t mode = serviceLog_ ? kServiceLogMode : kLogMode;
  int fd =
      Platform::WithCreatedMode(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, mode), mode);
  if (fd >= 0) {
    // A new file carries the log's own time, so the next open reads today's
    // date back from it where the file system keeps no birth time.
    const timespec stamp = ToTimespec(now);
    const timespec times[2] = {stamp, stamp};
    ::futimens(fd, times);
    return fd;
  }
  int error = errno;
  if (error == EEXIST) {
    occupied = true;
    // The log's folder may be shared: only a plain file of the user's own
    // is written, never through a link, and a pipe there must not stop the
    // program.
    fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    error = errno;
    struct stat st {};
    // A log others may write is replaced, not closed with fchmod: a
    // descriptor a member opened before would still write into it.
    if (fd >= 0 && ::fstat(fd, &st) == 0 && OwnLog(st, serviceLog_) && ::fcntl(fd, F_SETFL, O_APPEND) == 0) return fd;
    if (fd >= 0) ::close(fd);
    if (std::string what = Intruder(path_, serviceLog_); !what.empty()) {
      openProblem_ = what + " is at its name";
      return -1;
    }
  }
  openProblem_ = Platform::ErrnoText(error);
  return -1;
}

// The service's log made under a private name and renamed over whatever
// is at the log's name, where the folder is this user's: only its owner may
// replace another's entry in a sticky folder, and a member who plants a
// link again whenever the name is free never finds it free. -1 (the reason
// OpenFile gave kept) in another's folder or when a step fails; `replaced`
// says what was at the name and what became of it.
int Tracer::ReplaceName(const LocalTime& now, std::string& replaced) {
  const std::filesystem::path folder = path_.has_parent_path() ? path_.parent_path() : std::filesystem::path(".");
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  struct stat owner {};
  if (::fstat(dir, &owner) != 0 || owner.st_uid != ::geteuid()) {
    ::close(dir);
    return -1;
  }
  const std::string name = path_.filename().string();
  const std::string what = Intruder(path_, true);
  std::string fate = "removed";
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = PrivateName(name);
    fd = ::openat(dir, temporary.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  kServiceLogMode);
    if (fd < 0 && errno != EEXIST) break;
    if (fd >= 0 && Platform::WithCreatedMode(fd, kServiceLogMode) < 0) {
      const int error = errno;
      ::unlinkat(dir, temporary.c_str(), 0);
      errno = error;
      fd = -1;
      break;
    }
  }
  if (fd < 0) {
    const int error = errno;
    openProblem_ = "its replacement cannot be made: " + Platform::ErrnoText(error);
    ::close(dir);
    return -1;
  }
  const timespec stamp = ToTimespec(now);
  const timespec times[2] = {stamp, stamp};
  ::futimens(fd, times);
  int moved = ::renameat(dir, temporary.c_str(), dir, name.c_str());
  if (moved != 0 && (errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST)) {
    // A file is never renamed over a folder: the two change places, and the
    // folder leaves the log's name, removed when it is empty.
    moved = ::renameat2(dir, temporary.c_str(), dir, name.c_str(), RENAME_EXCHANGE);
    if (moved == 0 && ::unlinkat(dir, temporary.c_str(), AT_REMOVEDIR) != 0) fate = "moved to \"" + temporary + "\"";
  }
  if (moved != 0) {
    const int error = errno;
    openProblem_ = "the log cannot take its name: " + Platform::ErrnoText(error);
    ::unlinkat(dir, temporary.c_str(), 0);
    ::close(fd);
    ::close(dir);
    return -1;
  }
  ::close(dir);
  if (!what.empty()) replaced = what + " was at the log's name; it is " + fate;
  return fd;
}

bool Tracer::Enabled(int level) const {
  const int configured = level_.load(std::memory_order_relaxed);
  return configured != 0 && level <= configured;
}

void Tracer::Write(int level, std::string&& body) {
  std::lock_guard lock(mutex_);
  if (!Enabled(level)) return;
  const LocalTime now = Now();
  body.insert(0, TimeOfDay(now));
  if (holding_) {
    if (held_.size() + body.size() <= kMaxHeld) held_ += body;
    else ++heldDropped_;
    return;
  }
  if (!(Date{now.year, now.month, now.day} == openDate_)) {
    Close();
    try {
      Open();
    } catch (...) {
      // Once per cause: a failed rotation is tried again at every line.
      if (serviceLog_ && openProblem_ != saidProblem_) {
        saidProblem_ = openProblem_;
        const std::string line =
            ProgramBaseName() + ": cannot open the log \"" + path_.string() + "\": " + openProblem_ + "\n";
        Platform::WriteAll(STDERR_FILENO, line.data(), line.size());
      }
      throw;
    }
  }
  if (fd_ < 0) return;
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

LogSession::LogSession() : LogSession(Tracer::Instance()) {}

LogSession::LogSession(Tracer& tracer, Kind kind) : tracer_(tracer), kind_(kind) { Start(); }

void LogSession::OpenFallback(std::string& problem) {
  const std::filesystem::path name = ProgramBaseName() + ".log";
  // The documents folder, else the machine-wide data folder, else no log:
  // a log that cannot be opened must not stop the program before main.
  for (auto folderOf : {&Platform::DocumentsFolder, &Platform::CommonAppDataFolder}) {
    std::filesystem::path file;
    try {
      const auto folder = folderOf();
      file = folder / name;
      std::filesystem::create_directories(folder);
      tracer_.SetFile(file);
      tracer_.SetLevel(Tracer::LEVEL_STANDARD);
      path_ = file;
      return;
    } catch (const std::filesystem::filesystem_error& e) {
      if (problem.empty()) problem = "cannot open the log \"" + file.string() + "\": " + e.code().message();
    } catch (...) {
      if (problem.empty()) {
        const std::string why = tracer_.OpenProblem();
        problem = "cannot open the log \"" + file.string() + "\"" + (why.empty() ? "" : ": " + why);
      }
    }
  }
}

void LogSession::Start() {
  std::string problem;
  try {
    tracer_.SetServiceLog(kind_ == Kind::Service);
    if (kind_ == Kind::HeldForProgram) {
      tracer_.SetFile(std::filesystem::path());
      tracer_.HoldLinesUntilOpen();
      tracer_.SetLevel(Tracer::LEVEL_STANDARD);
      tracer_.Log(Tracer::LEVEL_STANDARD, "=== START LOGGING ===");
      return;
    }
    OpenFallback(problem);
    if (path_.empty()) {
      tracer_.SetLevel(Tracer::LEVEL_NONE);
      tracer_.SetFile({});
    } else {
      tracer_.Log(Tracer::LEVEL_STANDARD, "=== START LOGGING ===");
    }
  } catch (...) {
  }
  // The service's one word on it where someone looks (the journal).
  if (kind_ == Kind::Service && !problem.empty()) {
    const std::string line = ProgramBaseName() + ": " + problem +
                             (path_.empty() ? "; there is no log" : "; it goes to \"" + path_.string() + "\"") + "\n";
    Platform::WriteAll(STDERR_FILENO, line.data(), line.size());
  }
}

LogSession::~LogSession() {
  try {
    tracer_.Log(Tracer::LEVEL_STANDARD, "=== END LOGGING ===");
    // The program ended before its log had a file: the lines go where a
    // log without one goes.
    if (tracer_.HoldsLines() && tracer_.GetLevel() > 0) {
      std::string problem;
      OpenFallback(problem);
    }
    tracer_.SetLevel(Tracer::LEVEL_NONE);
  } catch (...) {
  }
}

LogSession& StartLogSession() {
  static LogSession session;
  return session;
}

LogSession& StartServiceLogSession() {
  static LogSession session(Tracer::Instance(), LogSession::Kind::Service);
  return session;
}

LogSession& StartHeldLogSession() {
  static LogSession session(Tracer::Instance(), LogSession::Kind::HeldForProgram);
  return session;
}
