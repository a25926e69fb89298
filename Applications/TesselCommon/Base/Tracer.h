#pragma once
// The process-wide log: one text file, level 0 (off) to 6, one line per
// message, rotated daily.
#include <atomic>
#include <cstdarg>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

class Tracer {
 public:
  enum Level {
    LEVEL_NONE = 0,
    LEVEL_ERROR = 1,
    LEVEL_WARNING = 2,
    LEVEL_STANDARD = 3,
    LEVEL_INFO = 4,
    LEVEL_DEBUG = 5,
    LEVEL_DETAIL = 6
  };

  // Local wall-clock time as the log shows it.
  struct LocalTime {
    int year = 1601, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0, microsecond = 0;
  };
  using Clock = std::function<LocalTime()>;

  // Line length, prefix and CR LF included.
  static constexpr std::size_t kMaxLine = 8191;

  static Tracer& Instance();

  // Separate logs exist only in tests; programs use Instance().
  Tracer();
  ~Tracer();
  Tracer(const Tracer&) = delete;
  Tracer& operator=(const Tracer&) = delete;

  // Never throw; a line that cannot be written is dropped.
  void Log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void Log(int level, const wchar_t* format, ...);

  // Both reopen the file and throw QuillonException when it cannot be
  // opened (and the file system's exceptions when rotation fails).
  void SetLevel(int level);
  int GetLevel() const { return level_.load(std::memory_order_relaxed); }
  void SetFile(const std::filesystem::path& path);
  // Wide paths are taken as Unicode text (UTF-8 on disk).
  void SetFile(const std::wstring& path);
  void SetFile(const wchar_t* path);
  std::filesystem::path GetFile() const;

  // The service's log, in the folder the service owns and shares with the
  // store's group: its own log there (a file of its own, whatever its link
  // count, that nobody else may write) is appended to; whatever else a
  // member put at the log's name (a link, a pipe, another user's file, a
  // second name of a file the group may write) is replaced, where the folder
  // belongs to this process's user, by a log made afresh under a private
  // name and renamed over it; a log that cannot be opened again at a day
  // change is said on standard error (the journal under systemd). A new log
  // is mode 0644, any other program's 0600, whatever the umask.
  void SetServiceLog(bool on);
  // Why the last open of the file failed; empty after one that worked.
  std::string OpenProblem() const;

  // Keeps the lines in memory (up to kMaxHeld bytes, the rest counted)
  // until a file is opened: they are written there first. For a program
  // that names its log's file only once it knows its data folder.
  void HoldLinesUntilOpen();
  bool HoldsLines() const;
  static constexpr std::size_t kMaxHeld = 64 * 1024;

  void SetConsoleOutput(bool on);
  // Linux has no debugger output channel: the copy goes to standard error.
  void SetDebugOutput(bool on);

  // Time source of the line prefix and of the daily rotation; an empty
  // function restores the system clock.
  void SetClock(Clock clock);
  static LocalTime SystemLocalTime();

  // "NONE" .. "DETAIL"; out-of-range levels give the nearest name.
  static const wchar_t* LevelName(int level);

 private:
  struct Date {
    int year = 0, month = 0, day = 0;
    bool operator==(const Date&) const = default;
  };

  void Open();
  int OpenFile(const LocalTime& now, bool& occupied);
  int ReplaceName(const LocalTime& now, std::string& replaced);
  void Close();
  LocalTime Now() const;
  bool Enabled(int level) const;
  void LogV(int level, const char* format, va_list args) noexcept;
  void LogV(int level, const wchar_t* format, va_list args) noexcept;
  // Puts the time in front of body (" [tid] NAME message\r\n") and writes it.
  void Write(int level, std::string&& body);

  std::atomic<int> level_{0};
  mutable std::mutex mutex_;
  int fd_ = -1;
  std::filesystem::path path_;
  Date openDate_;
  bool console_ = false;
  bool debug_ = false;
  bool serviceLog_ = false;
  std::string openProblem_;
  std::string saidProblem_;  // the last problem said on standard error
  bool holding_ = false;
  std::string held_;
  std::size_t heldDropped_ = 0;
  Clock clock_;
};

// Starts the log for the program's lifetime: "<program>.log" in the
// documents folder at level 3; falls back to the machine-wide data folder
// and, failing that, runs with the log off. Never throws.
class LogSession {
 public:
  enum class Kind {
    Documents,  // as above
    // The tracer keeps the service's log (Tracer::SetServiceLog), and a log
    // that cannot be written where it belongs is said in one line on
    // standard error.
    Service,
    // The program names its log's file later (Tracer::SetFile): the lines
    // wait for it in memory, so that it keeps one log. A program that ends
    // before it named one leaves them in the documents folder's log.
    HeldForProgram,
  };

  LogSession();
  explicit LogSession(Tracer& tracer, Kind kind = Kind::Documents);
  ~LogSession();
  LogSession(const LogSession&) = delete;
  LogSession& operator=(const LogSession&) = delete;

  // The file in use; empty when the log is off or its lines are held.
  const std::filesystem::path& GetPath() const { return path_; }

 private:
  void Start();
  // Opens the documents folder's log, else the machine-wide folder's; the
  // first problem met goes to `problem`.
  void OpenFallback(std::string& problem);

  Tracer& tracer_;
  Kind kind_ = Kind::Documents;
  std::filesystem::path path_;
};

// The program's log session, started on first call and ended at exit.
// Call it first thing in main (or from a static initialiser).
LogSession& StartLogSession();
// The desktop program's: its lines wait for the file it names.
LogSession& StartHeldLogSession();
// The same for the service program, with its log kept as the service's.
LogSession& StartServiceLogSession();
