// scripts/run-system --simulator as root under a virtual X server, as its
// user runs it: Synchronize pressed in the desktop program's first-time
// configuration, the backlog coming down. The service killed meanwhile: the
// terminal names it, a service runs again and the program reads the rest
// by itself. The service stopped: the terminal says so.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "MainFrameEndToEnd/VirtualDisplay.h"
#include "ProcessTree.h"
#include "Support/FileText.h"
#include "Support/ProgramProcess.h"
#include "Support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::ReadFile;

// Generous: every step waits for what it needs, never for a time.
constexpr auto kDeadline = 600s;
// The simulated station's backlog: three weeks of a record every 15
// minutes, 84 bytes each in the logger's history file.
constexpr std::uintmax_t kBacklogBytes = 21 * 24 * 4 * 84;

bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds deadline = kDeadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

TEST(RunWithDesktop, AKilledServiceRunsAgainAndTheProgramReadsOnAStoppedOneIsNamed) {
#ifndef VELDRANE_TEST_HOOKS
  GTEST_SKIP() << "the desktop program is built without the tests' hooks";
#endif
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the run's service then runs as an account of its own";
  const fs::path xvfb = testsupport::FindProgram("Xvfb"), xdotool = testsupport::FindProgram("xdotool");
  if (xvfb.empty() || xdotool.empty()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  const char* binDir = std::getenv("VELDRANE_TEST_BIN_DIR");
  ASSERT_NE(binDir, nullptr) << "VELDRANE_TEST_BIN_DIR is not set";
  // The build tree itself: the run copies the service where its account
  // may run it.
  const fs::path programs = fs::path(binDir).parent_path();

  testsupport::TempFolder folder("run-with-desktop");
  ASSERT_EQ(::chmod(folder.Path().c_str(), 0711), 0);
  const fs::path keep = folder.Path() / "simulator", output = folder.Path() / "run.out";
  desktope2e::VirtualDisplay display(xvfb, folder.Path() / "xvfb.out");
  ASSERT_FALSE(display.Name().empty()) << ReadFile(folder.Path() / "xvfb.out");

  ChildProcess::Options options;
  options.env["VELDRANE_SIMULATOR_DIR"] = keep.string();
  options.env["DISPLAY"] = display.Name();
  options.env["WAYLAND_DISPLAY"] = "";
  options.env["QT_QPA_PLATFORM"] = "xcb";
  // As under sudo, which drops it.
  options.env["XDG_RUNTIME_DIR"] = "";
  options.env["VELDRANE_MESSAGEBOX_LOG"] = (folder.Path() / "boxes.txt").string();
  // The session bus library keeps a buffer to the end of the process under
  // X; that is not the program's to free.
  testsupport::WriteFile(folder.Path() / "lsan.supp", "leak:libdbus-1.so\n");
  options.env["LSAN_OPTIONS"] = "suppressions=" + (folder.Path() / "lsan.supp").string();
  options.output = output;
  options.inputPipe = true;
  ChildProcess run("/bin/bash", {VELDRANE_SOURCE_DIR "/scripts/run-system", programs.string(), "--simulator"}, options);
  // However the test ends, the desktop program ends and the run with it.
  struct EndRun {
    ChildProcess& run;
    ~EndRun() {
      if (!run.Running()) return;
      if (const auto desktop = scripttest::ChildRunning(run.Pid(), "VeldranePro")) ::kill(*desktop, SIGTERM);
      if (!run.Wait(120s)) run.Signal(SIGTERM);
      run.Wait(120s);
    }
  } endRun{run};
  const auto said = [&] { return ReadFile(output); };
  const fs::path data = keep / "data" / "VeldranePro";
  const auto history = [&]() -> std::uintmax_t {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(data, ec))
      if (entry.path().filename().string().ends_with("_history.dat")) return fs::file_size(entry.path(), ec);
    return 0;
  };

  // The user presses Synchronize once the dialog shows; a press that came
  // before the dialog took the keyboard is repeated, as its user would.
  bool downloading = false;
  for (int attempt = 0; attempt < 3 && !downloading; ++attempt) {
    desktope2e::PressSynchronize(xdotool, display.Name(), folder.Path() / "xdotool.out");
    downloading = WaitUntil([&] { return history() > 0; }, 180s);
  }
  ASSERT_TRUE(downloading) << said() << ReadFile(data / "VeldranePro.log");

  // Killed while the backlog comes down.
  const std::optional<pid_t> first = scripttest::ChildRunning(run.Pid(), "VeldraneProService");
  ASSERT_TRUE(first.has_value()) << said();
  ASSERT_LT(history(), kBacklogBytes) << "the download was over before the kill";
  ::kill(*first, SIGKILL);
  ASSERT_TRUE(WaitUntil([&] {
    return said().find("The service was killed by SIGKILL (status 137); the run starts it again") != std::string::npos;
  })) << said();
  std::optional<pid_t> second;
  ASSERT_TRUE(WaitUntil([&] {
    second = scripttest::ChildRunning(run.Pid(), "VeldraneProService");
    return second && *second != *first;
  })) << said();
  // The program reads the rest of the backlog from the new service.
  ASSERT_TRUE(WaitUntil([&] { return history() >= kBacklogBytes; })) << history() << " bytes\n"
                                                                     << said() << ReadFile(data / "VeldranePro.log");

  // Stopped: said, and how to go on.
  ::kill(*second, SIGTERM);
  ASSERT_TRUE(WaitUntil([&] {
    return said().find("The service was stopped (status 0): VeldranePro cannot read until it runs again.") !=
           std::string::npos;
  })) << said();
  const std::optional<pid_t> desktop = scripttest::ChildRunning(run.Pid(), "VeldranePro");
  ASSERT_TRUE(desktop.has_value()) << said();
  ::kill(*desktop, SIGTERM);
  ASSERT_TRUE(run.Wait(120s).has_value()) << said();
  const std::string text = said();
  EXPECT_NE(text.find("VeldranePro ended with 0."), std::string::npos) << text;
  EXPECT_EQ(text.find("Killed"), std::string::npos) << "said in words\n" << text;
  EXPECT_EQ(text.find("QStandardPaths"), std::string::npos) << "no warning of Qt's on a healthy run\n" << text;
  EXPECT_EQ(ReadFile(folder.Path() / "boxes.txt"), "") << "a message box came up";
}

}  // namespace
