// The end of a child reaches the window thread, through the system's
// descriptor for the child and through the timer that stands in where the
// system has none: told once with its wait status, and reaped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <optional>

#include "ChildEnd.h"
#include "Platform/ChildProgram.h"
#include "Support/ChildProcess.h"
#include "Support/ModalDialogs.h"
#include "Support/TempFolder.h"

namespace {

using namespace std::chrono_literals;

const ChildEndWatch kWatches[] = {ChildEndWatch::Descriptor, ChildEndWatch::Polling};

struct Told {
  int times = 0;
  std::optional<int> status;
};

// Watches the child and marks it reaped in its guard once told.
void Watch(testsupport::ChildGuard& child, Told& told, ChildEndWatch watch) {
  WhenChildEnds(
      child.Pid(),
      [&child, &told](std::optional<int> status) {
        child.Reaped();
        ++told.times;
        told.status = status;
      },
      watch);
}

TEST(ChildEnd, TellsHowTheChildEndedAndReapsIt) {
  const struct {
    const char* script;
    bool exited;
    int code;  // the exit code, or the signal
  } cases[] = {
      {"exit 0", true, 0},
      {"exit 3", true, 3},
      {"kill -KILL $$", false, SIGKILL},
  };
  for (const ChildEndWatch watch : kWatches) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "watch " << static_cast<int>(watch) << ": " << c.script);
      const Platform::StartedChild started = Platform::StartChildProgram("/bin/sh", {"-c", c.script});
      ASSERT_EQ(started.error, 0);
      testsupport::ChildGuard child(started.pid);
      Told told;
      Watch(child, told, watch);
      ASSERT_TRUE(testsupport::ProcessUntil([&] { return told.times > 0; }));
      ASSERT_TRUE(told.status.has_value());
      if (c.exited) {
        EXPECT_TRUE(WIFEXITED(*told.status));
        EXPECT_EQ(WEXITSTATUS(*told.status), c.code);
      } else {
        EXPECT_TRUE(WIFSIGNALED(*told.status));
        EXPECT_EQ(WTERMSIG(*told.status), c.code);
      }
      EXPECT_EQ(::waitpid(started.pid, nullptr, WNOHANG), -1) << "not reaped";
      EXPECT_EQ(errno, ECHILD);
      // Once only: what is pending now tells nothing more.
      QCoreApplication::processEvents();
      EXPECT_EQ(told.times, 1);
    }
  }
}

// The watch returns at once; the window thread goes on while the child runs.
TEST(ChildEnd, NothingIsToldWhileTheChildRuns) {
  testsupport::TempFolder folder("child-end");
  const std::string go = (folder.Path() / "go").string();
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  for (const ChildEndWatch watch : kWatches) {
    SCOPED_TRACE(static_cast<int>(watch));
    const Platform::StartedChild started = Platform::StartChildProgram("/bin/sh", {"-c", "read -r go < '" + go + "'"});
    ASSERT_EQ(started.error, 0);
    testsupport::ChildGuard child(started.pid);
    Told told;
    Watch(child, told, watch);
    // Waiting at the pipe: it has opened it.
    int fd = -1;
    ASSERT_TRUE(testsupport::ProcessUntil([&] {
      fd = ::open(go.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      return fd >= 0;
    }));
    QCoreApplication::processEvents();
    EXPECT_EQ(told.times, 0);
    ASSERT_EQ(::write(fd, "go\n", 3), 3);
    ::close(fd);
    ASSERT_TRUE(testsupport::ProcessUntil([&] { return told.times > 0; }));
    ASSERT_TRUE(told.status.has_value());
    EXPECT_TRUE(WIFEXITED(*told.status) && WEXITSTATUS(*told.status) == 0);
  }
}

// Reaped elsewhere (as a SIGCHLD that is ignored would): told, how it ended
// unknown.
TEST(ChildEnd, AChildReapedElsewhereIsToldAsUnknown) {
  for (const ChildEndWatch watch : kWatches) {
    SCOPED_TRACE(static_cast<int>(watch));
    const Platform::StartedChild started = Platform::StartChildProgram("/bin/sh", {"-c", "exit 0"});
    ASSERT_EQ(started.error, 0);
    testsupport::ChildGuard child(started.pid);
    Told told;
    Watch(child, told, watch);
    ASSERT_TRUE(child.Wait(120s).has_value());
    ASSERT_TRUE(testsupport::ProcessUntil([&] { return told.times > 0; }));
    EXPECT_FALSE(told.status.has_value());
  }
}

}  // namespace
