// A program started as a child that takes nothing of this process along:
// no descriptor (close-on-exec or not), no blocked or ignored signal, no
// session; one that cannot be executed is an error, not a child.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "Platform/ChildProgram.h"
#include "Support/ChildProcess.h"
#include "Support/FileText.h"
#include "Support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ChildProgram, TakesNothingOfThisProcessAlong) {
  testsupport::TempFolder folder("child-program");
  // What this process has that the child must not: a file and a pipe
  // without close-on-exec, a blocked and an ignored signal.
  const int plain = ::open((folder.Path() / "plain").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(plain, 0);
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  sigset_t usr1, old;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, &old);
  struct sigaction ignore = {};
  struct sigaction oldUsr2 = {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGUSR2, &ignore, &oldUsr2);

  const Platform::StartedChild started = Platform::StartChildProgram(
      "/bin/sh", {"-c", "cd '" + folder.Path().string() +
                            "' && /usr/bin/find /proc/$$/fd -mindepth 1 -fprintf fds '%f %l\\n' && "
                            "while read -r name value; do case $name in SigBlk:|SigIgn:) echo $name $value;; "
                            "esac; done < /proc/$$/status > signals && "
                            "/usr/bin/cut -d' ' -f1,6 /proc/$$/stat > session"});

  ::sigaction(SIGUSR2, &oldUsr2, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
  ::close(plain);
  ASSERT_EQ(started.error, 0);
  testsupport::ChildGuard child(started.pid);
  const std::optional<int> status = child.Wait(120s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;

  EXPECT_EQ(testsupport::ReadFile(folder.Path() / "fds"), "0 /dev/null\n1 /dev/null\n2 /dev/null\n");
  // None ignored, also not the C library's own two (32 and 33).
  std::istringstream signals(testsupport::ReadFile(folder.Path() / "signals"));
  std::string blockedName, ignoredName;
  unsigned long long blocked = 0, ignored = 0;
  ASSERT_TRUE(signals >> blockedName >> std::hex >> blocked >> ignoredName >> ignored);
  EXPECT_EQ(blocked, 0u);
  EXPECT_EQ(ignored, 0u) << std::hex << ignored;
  // A session of its own: its id is the child's.
  std::istringstream session(testsupport::ReadFile(folder.Path() / "session"));
  pid_t pid = 0, sid = 0;
  ASSERT_TRUE(session >> pid >> sid);
  EXPECT_EQ(pid, started.pid);
  EXPECT_EQ(sid, started.pid);
}

TEST(ChildProgram, OneThatCannotBeExecutedIsAnError) {
  testsupport::TempFolder folder("child-program");
  const fs::path notExecutable = folder.Path() / "not-executable";
  testsupport::WriteFile(notExecutable, "#!/bin/sh\nexit 0\n");
  ::chmod(notExecutable.c_str(), 0644);
  const fs::path noInterpreter = folder.Path() / "no-interpreter";
  testsupport::WriteFile(noInterpreter, "#!/nonexistent/sh\nexit 0\n");
  ::chmod(noInterpreter.c_str(), 0755);
  const struct {
    fs::path program;
    int error;
  } cases[] = {
      {folder.Path() / "missing", ENOENT},
      {notExecutable, EACCES},
      {noInterpreter, ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const Platform::StartedChild started = Platform::StartChildProgram(c.program, {});
    testsupport::ChildGuard child(started.pid);
    EXPECT_EQ(started.error, c.error);
    EXPECT_EQ(started.pid, -1);
  }
}

}  // namespace
