// Opening URLs through the desktop's launcher: a script on PATH plays
// xdg-open, records what it was given and ends with the status a test
// chooses; its status is the outcome, told on the window thread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <optional>
#include <sstream>
#include <string>

#include "Shell.h"
#include "Support/FileText.h"
#include "Support/ModalDialogs.h"
#include "Support/ScopedEnv.h"
#include "Support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

class ShellLauncherTest : public ::testing::Test {
 protected:
  // xdg-open that ends with `status`, after writing its argument, the
  // signals it has blocked (from /proc), the pipes it holds beyond its
  // standard ones and all its descriptors into files of the folder.
  void Launcher(int status) { LauncherEndingWith("exit " + std::to_string(status)); }
  void LauncherEndingWith(const std::string& last) {
    const fs::path script = Script();
    // Each record is taken by a builtin or by a command that names its file:
    // around a command it starts, the shell moves its own descriptors and
    // blocks its signals for the while.
    testsupport::WriteFile(
        script, "#!/bin/sh\necho \"$1\" > '" + Argument().string() +
                    "'\nwhile read -r name value; do case $name in SigBlk:) printf '%s\\t%s\\n' \"$name\" \"$value\";; "
                    "esac; done < /proc/$$/status > '" +
                    Blocked().string() + "'\n/usr/bin/find /proc/$$/fd -mindepth 1 ! -name 0 ! -name 1 ! -name 2 " +
                    "-lname 'pipe:*' -fprintf '" + Pipes().string() +
                    "' '%l\\n'\n/usr/bin/find /proc/$$/fd -mindepth 1 -fprintf '" + Descriptors().string() +
                    "' '%f %l\\n'\n" + last + "\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  }
  fs::path Script() const { return folder_.Path() / "xdg-open"; }
  fs::path Argument() const { return folder_.Path() / "argument"; }
  fs::path Blocked() const { return folder_.Path() / "blocked"; }
  fs::path Pipes() const { return folder_.Path() / "pipes"; }
  fs::path Descriptors() const { return folder_.Path() / "descriptors"; }

  testsupport::TempFolder folder_{"shell-test"};
  testsupport::ScopedEnv path_{"PATH", folder_.Path()};
};

TEST_F(ShellLauncherTest, TheLaunchersStatusIsTheOutcome) {
  const struct {
    int status;
    bool opened;
  } cases[] = {{0, true}, {3, false}, {4, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Launcher(c.status);
    std::optional<bool> outcome;
    EXPECT_TRUE(ShellOpenWebUrl(QUrl(QStringLiteral("https://www.veldrane.example/a b")),
                                [&](bool opened) { outcome = opened; }));
    ASSERT_TRUE(testsupport::ProcessUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, c.opened);
    EXPECT_EQ(testsupport::ReadFile(Argument()), "https://www.veldrane.example/a%20b\n");
  }
  // A file goes as a file URL.
  Launcher(0);
  std::optional<bool> outcome;
  EXPECT_TRUE(ShellOpenFile("/srv/weather data/current1", [&](bool opened) { outcome = opened; }));
  ASSERT_TRUE(testsupport::ProcessUntil([&] { return outcome.has_value(); }));
  EXPECT_TRUE(*outcome);
  EXPECT_EQ(testsupport::ReadFile(Argument()), "file:///srv/weather%20data/current1\n");
}

// The program blocks its stop signals on every thread; the launcher (and
// whatever it starts) gets none blocked. Nor does it hold the pipe that
// tells the outcome: a browser it starts would keep the outcome from being
// told while it runs.
TEST_F(ShellLauncherTest, TheLauncherHasNoSignalBlockedAndNoPipeOfTheProgram) {
  Launcher(0);
  sigset_t stop, old;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, &old);
  std::optional<bool> outcome;
  ShellOpenFile("/srv", [&](bool opened) { outcome = opened; });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(testsupport::ProcessUntil([&] { return outcome.has_value(); }));
  EXPECT_EQ(testsupport::ReadFile(Blocked()), "SigBlk:\t0000000000000000\n");
  EXPECT_EQ(testsupport::ReadFile(Pipes()), "");
}

// A descriptor of the program without close-on-exec, such as a library
// may open, does not reach the launcher either: it has only its standard
// ones, on /dev/null, and the script the shell reads.
TEST_F(ShellLauncherTest, TheLauncherHoldsNoDescriptorOfTheProgram) {
  Launcher(0);
  const int plain = ::open((folder_.Path() / "plain").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(plain, 0);
  std::optional<bool> outcome;
  ShellOpenFile("/srv", [&](bool opened) { outcome = opened; });
  ::close(plain);
  ASSERT_TRUE(testsupport::ProcessUntil([&] { return outcome.has_value(); }));
  EXPECT_TRUE(*outcome);
  std::string kept;
  std::istringstream lines(testsupport::ReadFile(Descriptors()));
  for (std::string line; std::getline(lines, line);)
    if (line.substr(line.find(' ') + 1) != Script().string()) kept += line + "\n";
  EXPECT_EQ(kept, "0 /dev/null\n1 /dev/null\n2 /dev/null\n");
}

// The call returns while the launcher runs (as it does while its viewer is
// open where no desktop takes the URL); the outcome comes when it ends.
TEST_F(ShellLauncherTest, TheOutcomeWaitsForTheLauncherWithoutHoldingUpTheWindow) {
  const fs::path go = folder_.Path() / "go";
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  LauncherEndingWith("read -r go < '" + go.string() + "'\nexit 0");
  std::optional<bool> outcome;
  EXPECT_TRUE(ShellOpenFile("/srv", [&](bool opened) { outcome = opened; }));
  int fd = -1;
  ASSERT_TRUE(testsupport::ProcessUntil([&] {
    fd = ::open(go.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return fd >= 0;
  }));
  QCoreApplication::processEvents();
  EXPECT_FALSE(outcome.has_value());
  ASSERT_EQ(::write(fd, "go\n", 3), 3);
  ::close(fd);
  ASSERT_TRUE(testsupport::ProcessUntil([&] { return outcome.has_value(); }));
  EXPECT_TRUE(*outcome);
}

// A launcher killed before it could tell opened nothing; one that cannot
// run at all is told at once.
TEST_F(ShellLauncherTest, ALauncherThatIsKilledOrCannotRunOpensNothing) {
  LauncherEndingWith("kill -KILL $$");
  std::optional<bool> outcome;
  EXPECT_TRUE(ShellOpenFile("/srv", [&](bool opened) { outcome = opened; }));
  ASSERT_TRUE(testsupport::ProcessUntil([&] { return outcome.has_value(); }));
  EXPECT_FALSE(*outcome);

  testsupport::WriteFile(Script(), "#!/nonexistent/sh\nexit 0\n");
  outcome.reset();
  EXPECT_FALSE(ShellOpenFile("/srv", [&](bool opened) { outcome = opened; }));
  EXPECT_EQ(outcome, false);
}

TEST_F(ShellLauncherTest, WithoutALauncherTheOutcomeIsToldAtOnce) {
  std::optional<bool> outcome;
  EXPECT_FALSE(
      ShellOpenWebUrl(QUrl(QStringLiteral("https://www.veldrane.example/")), [&](bool opened) { outcome = opened; }));
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(*outcome);
  // Not a web page: refused before any launcher.
  outcome.reset();
  Launcher(0);
  EXPECT_FALSE(ShellOpenWebUrl(QUrl(QStringLiteral("file:///etc/passwd")), [&](bool opened) { outcome = opened; }));
  EXPECT_EQ(outcome, false);
  EXPECT_FALSE(fs::exists(Argument()));
}

}  // namespace
