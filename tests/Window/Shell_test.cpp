// Opening URLs through the desktop's launcher: a script on PATH plays
// xdg-open, records what it was given and ends with the status a test
// chooses; its status is the outcome, told on the window thread.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <optional>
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
  // signals it has blocked (from /proc) and the pipes it holds beyond its
  // standard ones into files of the folder.
  void Launcher(int status) {
    const fs::path script = folder_.Path() / "xdg-open";
    testsupport::WriteFile(script, "#!/bin/sh\necho \"$1\" > '" + Argument().string() +
                                       "'\n/bin/grep SigBlk /proc/$$/status > '" + Blocked().string() +
                                       "'\nfor f in /proc/$$/fd/*; do case ${f##*/} in 0|1|2) ;; *) readlink \"$f\";; "
                                       "esac; done | /bin/grep pipe > '" +
                                       Pipes().string() + "'\nexit " + std::to_string(status) + "\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  }
  fs::path Argument() const { return folder_.Path() / "argument"; }
  fs::path Blocked() const { return folder_.Path() / "blocked"; }
  fs::path Pipes() const { return folder_.Path() / "pipes"; }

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
