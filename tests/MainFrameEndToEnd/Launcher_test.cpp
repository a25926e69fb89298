// Help opened from the real program, whose desktop launcher (a stand-in
// for xdg-open that runs until the test lets it go, as xdg-open does while
// its viewer is open) outlives the program: nothing of the program is left
// in the launcher or in any other process once the program has ended, and
// a second start runs. The launcher starts with every signal at its
// default.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "DataStore.h"
#include "DesktopMachine.h"
#include "Support/ProgramProcess.h"

namespace {

using namespace desktope2e;
using testsupport::ChildProcess;

constexpr int kHelpCommand = 233;  // CMainFrame::ID_HELP

// xdg-open as a script: it writes its pid, its descriptors and its maps,
// then waits at a pipe for the test. Killed and reaped at the end of the
// scope if it still runs; declared before the program, it is this test's
// child by then.
class LauncherStandIn {
 public:
  LauncherStandIn() {
    const fs::path script = Script();
    // The records are written by the commands themselves: a redirection
    // would move the shell's own descriptors for the while.
    testsupport::WriteFile(script, "#!/bin/sh\necho $$ > '" + At("pid") + "'\n/usr/bin/find /proc/$$/fd -mindepth 1 " +
                                       "-fprintf '" + At("fds") + "' '%f %l\\n'\n/bin/cp /proc/$$/maps '" + At("maps") +
                                       "'\n/bin/cp /proc/$$/status '" + At("status") +
                                       "'\necho \"$1\" > '" + At("argument") + "'\n: > '" + At("ready") +
                                       "'\nread -r go < '" + At("go") + "'\nexit 0\n");
    ok_ = ::chmod(script.c_str(), 0755) == 0 && ::mkfifo(At("go").c_str(), 0600) == 0;
  }
  ~LauncherStandIn() {
    if (pid_ <= 0) pid_ = PidWritten();
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  LauncherStandIn(const LauncherStandIn&) = delete;
  LauncherStandIn& operator=(const LauncherStandIn&) = delete;

  bool Ok() const { return ok_; }
  const fs::path& Folder() const { return folder_.Path(); }
  fs::path Script() const { return folder_.Path() / "xdg-open"; }
  bool Started() {
    if (!fs::exists(folder_.Path() / "ready")) return false;
    pid_ = PidWritten();
    return pid_ > 0;
  }
  pid_t Pid() const { return pid_; }
  std::string Read(const std::string& name) const { return testsupport::ReadFile(folder_.Path() / name); }

  // Lets it end; its exit code once this test has reaped it.
  std::optional<int> EndAndReap() {
    const bool told = WaitUntil(
        [&] {
          const int fd = ::open(At("go").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          if (fd < 0) return false;
          [[maybe_unused]] const ssize_t n = ::write(fd, "go\n", 3);
          ::close(fd);
          return true;
        },
        120s);
    if (!told) return std::nullopt;
    int status = 0;
    pid_t done = 0;
    // Ended, or no child of this test (nothing to reap then).
    const auto over = [&] {
      done = ::waitpid(pid_, &status, WNOHANG);
      return done == pid_ || (done < 0 && errno != EINTR);
    };
    if (!WaitUntil(over, 120s) || done != pid_) return std::nullopt;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
  }

 private:
  std::string At(const std::string& name) const { return (folder_.Path() / name).string(); }
  pid_t PidWritten() const { return static_cast<pid_t>(std::atol(Read("pid").c_str())); }

  testsupport::TempFolder folder_{"launcher-stand-in"};
  bool ok_ = false;
  pid_t pid_ = -1;
};

// Every descriptor and mapping of another process that reaches into
// `folder`, one line each.
std::string HoldersOf(const fs::path& folder) {
  const std::string inside = folder.string() + "/";
  std::ostringstream found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos || std::stoi(pid) == ::getpid()) continue;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator(entry.path() / "fd", ec)) {
      const fs::path target = fs::read_symlink(fd.path(), ec);
      if (!ec && target.string().starts_with(inside))
        found << "process " << pid << " descriptor " << fd.path().filename().string() << ": " << target.string()
              << "\n";
    }
    std::istringstream maps(testsupport::ReadFile(entry.path() / "maps"));
    for (std::string line; std::getline(maps, line);)
      if (line.find(inside) != std::string::npos) found << "process " << pid << " maps " << line << "\n";
  }
  return found.str();
}

// The descriptors of process `pid` on `files` that would pass through
// exec, one line each.
std::string KeptThroughExec(pid_t pid, const std::vector<fs::path>& files) {
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  std::ostringstream found;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator(proc / "fd", ec)) {
    const fs::path target = fs::read_symlink(fd.path(), ec);
    if (ec || std::find(files.begin(), files.end(), target) == files.end()) continue;
    // "flags:" in octal; O_CLOEXEC is 02000000.
    std::istringstream info(testsupport::ReadFile(proc / "fdinfo" / fd.path().filename()));
    for (std::string word; info >> word;) {
      if (word != "flags:") continue;
      unsigned long flags = 0;
      if (info >> std::oct >> flags && !(flags & O_CLOEXEC))
        found << fd.path().filename().string() << ": " << target.string() << "\n";
      break;
    }
  }
  return found.str();
}

// The processes whose parent is `parent`.
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (name) state ppid ...": the name may hold spaces, not a ')'.
    const std::string stat = testsupport::ReadFile(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    if (rest >> state >> ppid && ppid == parent) children.push_back(static_cast<pid_t>(std::stoi(pid)));
  }
  return children;
}

// Processes that lose their parent below this one come to it, so that the
// test can see and reap what outlives the program. Whatever came to it and
// still runs at the end of the scope is killed and reaped.
class Subreaper {
 public:
  Subreaper() { ok_ = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }
  ~Subreaper() {
    for (const pid_t child : ChildrenOf(::getpid())) {
      ::kill(child, SIGKILL);
      while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  Subreaper(const Subreaper&) = delete;
  Subreaper& operator=(const Subreaper&) = delete;
  bool Ok() const { return ok_; }

 private:
  bool ok_ = false;
};

ChildProcess::Options Offscreen(const DesktopMachine& machine, const LauncherStandIn& launcher,
                                const std::string& tag) {
  ChildProcess::Options options;
  options.env["QT_QPA_PLATFORM"] = "offscreen";
  options.env["VELDRANE_MESSAGEBOX_LOG"] = (machine.Root() / (tag + "-boxes.txt")).string();
  const char* path = std::getenv("PATH");
  options.env["PATH"] = launcher.Folder().string() + ":" + (path ? path : "/usr/bin:/bin");
  options.output = machine.Root() / (tag + ".out");
  return options;
}

TEST(DesktopLauncher, NothingOfTheProgramOutlivesItInTheLauncher) {
  ASSERT_FALSE(BinDir().empty()) << "VELDRANE_TEST_BIN_DIR is not set";
  const Subreaper subreaper;
  ASSERT_TRUE(subreaper.Ok());
  DesktopMachine machine;
  LauncherStandIn launcher;
  ASSERT_TRUE(launcher.Ok());
  const auto out = [&](const std::string& tag) { return testsupport::ReadFile(machine.Root() / (tag + ".out")); };

  {
    ChildProcess::Options options = Offscreen(machine, launcher, "first");
    options.env["VELDRANE_TEST_COMMAND"] = std::to_string(kHelpCommand);
    ChildProcess program(BinDir() / "VeldranePro", {}, options);
    ASSERT_TRUE(WaitUntil([&] { return launcher.Started(); }, 120s)) << out("first") << machine.ProgramLogText();
    const std::string argument = launcher.Read("argument");
    EXPECT_TRUE(argument.starts_with("file://") && argument.ends_with(".html\n")) << argument;
    // The launcher is the program's own child, and its only one.
    EXPECT_EQ(ChildrenOf(program.Pid()), std::vector<pid_t>{launcher.Pid()});
    // It holds its own files (the instance marker, the store, the database
    // and the log), all in the machine's folder, and close-on-exec besides.
    const std::vector<fs::path> own{machine.Common() / "VeldranePro.lock", machine.Common() / CDataStore::STORE_NAME,
                                    machine.DataFolder() / "VeldranePro.db", machine.ProgramLog()};
    const std::string holders = HoldersOf(machine.Root());
    for (const fs::path& file : own) EXPECT_NE(holders.find(file.string()), std::string::npos) << file;
    EXPECT_EQ(KeptThroughExec(program.Pid(), own), "");

    program.Signal(SIGTERM);
    const std::optional<int> exit = program.Wait(120s);
    ASSERT_TRUE(exit.has_value()) << "the program did not end on SIGTERM";
    EXPECT_EQ(*exit, 0) << out("first");
  }

  // Only the launcher outlived the program, and it holds nothing of it; nor
  // does any other process.
  EXPECT_EQ(ChildrenOf(::getpid()), std::vector<pid_t>{launcher.Pid()});
  EXPECT_EQ(HoldersOf(machine.Root()), "");
  // From its start on it had its standard descriptors on /dev/null and its
  // own script (which the shell keeps open) and nothing of the program.
  std::istringstream fds(launcher.Read("fds"));
  std::string kept;
  for (std::string line; std::getline(fds, line);) {
    if (line.substr(line.find(' ') + 1) == launcher.Script().string()) continue;
    kept += line + "\n";
  }
  EXPECT_EQ(kept, "0 /dev/null\n1 /dev/null\n2 /dev/null\n");
  // Every signal at its default, the C library's own two (32 and 33)
  // too. (The shell blocks signals for itself while it starts a command,
  // so its mask shows nothing of the program's; ChildProgram's own test
  // looks at that.)
  const std::string status = launcher.Read("status");
  EXPECT_NE(status.find("SigIgn:\t0000000000000000\n"), std::string::npos) << status;
  const std::string maps = launcher.Read("maps");
  EXPECT_NE(maps, "");
  EXPECT_EQ(maps.find(machine.Root().string() + "/"), std::string::npos) << maps;

  // While the launcher still runs, the program starts again.
  {
    ChildProcess second(BinDir() / "VeldranePro", {}, Offscreen(machine, launcher, "second"));
    ASSERT_TRUE(
        WaitUntil([&] { return Count(machine.ProgramLogText(), "Starting Up") == 2 || second.Wait(0ms); }, 120s));
    EXPECT_EQ(testsupport::ReadFile(machine.Root() / "second-boxes.txt").find("running"), std::string::npos);
    second.Signal(SIGTERM);
    const std::optional<int> exit = second.Wait(120s);
    ASSERT_TRUE(exit.has_value()) << "the second start did not end on SIGTERM";
    EXPECT_EQ(*exit, 0) << out("second");
    EXPECT_EQ(Count(machine.ProgramLogText(), "Starting Up"), 2u) << machine.ProgramLogText();
  }

  EXPECT_EQ(launcher.EndAndReap(), 0);
}

}  // namespace
