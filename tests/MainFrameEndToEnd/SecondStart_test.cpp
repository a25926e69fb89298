// Starting the desktop program while it runs: the second process shows the
// English "already running" box and ends with 0 without touching the
// options, the database or the store; without the machine-wide folder
// the program comes up; every start keeps one log.
#include <gtest/gtest.h>

#include "DataStore.h"
#include "DesktopMachine.h"
#include "GlobalMutex.h"
#include "Support/ProgramProcess.h"

namespace {

using namespace desktope2e;
using testsupport::ChildProcess;

ChildProcess::Options Offscreen(const DesktopMachine& machine, const std::string& boxes, const std::string& output) {
  ChildProcess::Options options;
  options.env["QT_QPA_PLATFORM"] = "offscreen";
  options.env["VELDRANE_MESSAGEBOX_LOG"] = (machine.Root() / boxes).string();
  options.output = machine.Root() / output;
  return options;
}

TEST(SecondStart, ShowsTheBoxAndEndsWithoutTouchingAnything) {
  ASSERT_FALSE(BinDir().empty()) << "VELDRANE_TEST_BIN_DIR is not set";
  DesktopMachine machine;
  // A desktop program runs: this process holds its marker.
  CGlobalMutex running(L"VeldranePro");
  ASSERT_TRUE(running.IsOwner());
  ChildProcess second(BinDir() / "VeldranePro", {}, Offscreen(machine, "boxes.txt", "second.out"));
  const std::optional<int> exit = second.Wait(120s);
  ASSERT_TRUE(exit.has_value()) << "the second start did not end";
  EXPECT_EQ(*exit, 0) << testsupport::ReadFile(machine.Root() / "second.out");
  EXPECT_EQ(testsupport::ReadFile(machine.Root() / "boxes.txt"),
            "Already running...\tVeldrane Pro is already running.\t16\n");
  EXPECT_FALSE(fs::exists(machine.OptionsFile()));
  EXPECT_FALSE(fs::exists(machine.DataFolder() / "VeldranePro.db"));
  EXPECT_FALSE(fs::exists(machine.Common() / CDataStore::STORE_NAME));
  EXPECT_TRUE(running.IsOwner());
}

TEST(SecondStart, OfTwoRealProcessesOnlyTheFirstRuns) {
  ASSERT_FALSE(BinDir().empty()) << "VELDRANE_TEST_BIN_DIR is not set";
  DesktopMachine machine;
  ChildProcess first(BinDir() / "VeldranePro", {}, Offscreen(machine, "first-boxes.txt", "first.out"));
  ASSERT_TRUE(WaitUntil([] { return GlobalMutexExists(L"VeldranePro"); }, 120s));
  ASSERT_TRUE(WaitUntil([&] { return machine.ProgramLogText().find("Starting Up") != std::string::npos; }, 120s));
  ChildProcess second(BinDir() / "VeldranePro", {}, Offscreen(machine, "second-boxes.txt", "second.out"));
  const std::optional<int> exit = second.Wait(120s);
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(*exit, 0);
  EXPECT_EQ(testsupport::ReadFile(machine.Root() / "second-boxes.txt"),
            "Already running...\tVeldrane Pro is already running.\t16\n");
  // The first one goes on and ends in order on SIGTERM.
  EXPECT_FALSE(first.Wait(0ms).has_value());
  first.Signal(SIGTERM);
  const std::optional<int> firstExit = first.Wait(120s);
  ASSERT_TRUE(firstExit.has_value());
  EXPECT_EQ(*firstExit, 0) << testsupport::ReadFile(machine.Root() / "first.out");
  const std::string log = machine.ProgramLogText();
  EXPECT_NE(log.find("Exiting"), std::string::npos);
  EXPECT_TRUE(fs::exists(machine.OptionsFile()));
  EXPECT_FALSE(GlobalMutexExists(L"VeldranePro"));
}

// Started before "install" made the machine-wide folder, where the instance
// marker lives: that is no other instance. The program comes up without the
// marker, runs its window until SIGTERM and saves its options on the way out.
TEST(SecondStart, WithoutTheMachineWideFolderTheProgramComesUp) {
  ASSERT_FALSE(BinDir().empty()) << "VELDRANE_TEST_BIN_DIR is not set";
  DesktopMachine machine;
  fs::remove_all(machine.Common());
  ChildProcess program(BinDir() / "VeldranePro", {}, Offscreen(machine, "boxes.txt", "program.out"));
  ASSERT_TRUE(WaitUntil([&] { return machine.ProgramLogText().find("Starting Up") != std::string::npos; }, 120s))
      << testsupport::ReadFile(machine.Root() / "program.out");
  program.Signal(SIGTERM);
  const std::optional<int> exit = program.Wait(120s);
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(*exit, 0) << testsupport::ReadFile(machine.Root() / "program.out");
  const std::string boxes = testsupport::ReadFile(machine.Root() / "boxes.txt");
  EXPECT_EQ(boxes.find("running"), std::string::npos) << boxes;
  const std::string log = machine.ProgramLogText();
  EXPECT_NE(log.find("is missing (the service is not installed): this run keeps no instance marker"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Stop signal received"), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(machine.OptionsFile()));
  EXPECT_FALSE(fs::exists(machine.Common())) << "the program makes no machine-wide folder";
}

// Each start writes its log in the data folder, from its first line on, and
// leaves none in the documents folder.
TEST(SecondStart, EveryStartKeepsOneLog) {
  ASSERT_FALSE(BinDir().empty()) << "VELDRANE_TEST_BIN_DIR is not set";
  DesktopMachine machine;
  constexpr int kStarts = 2;
  for (int start = 1; start <= kStarts; ++start) {
    SCOPED_TRACE(start);
    ChildProcess program(BinDir() / "VeldranePro", {}, Offscreen(machine, "boxes.txt", "program.out"));
    ASSERT_TRUE(WaitUntil([&] { return Count(machine.ProgramLogText(), "Starting Up") == std::size_t(start); }, 120s))
        << testsupport::ReadFile(machine.Root() / "program.out");
    program.Signal(SIGTERM);
    const std::optional<int> exit = program.Wait(120s);
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(*exit, 0) << testsupport::ReadFile(machine.Root() / "program.out");
  }
  EXPECT_FALSE(fs::exists(machine.Root() / "XDG_DOCUMENTS_DIR" / "VeldranePro.log")) << "no second log";
  const std::string log = machine.ProgramLogText();
  EXPECT_EQ(Count(log, "=== START LOGGING ==="), std::size_t(kStarts)) << log;
  EXPECT_EQ(Count(log, "=== END LOGGING ==="), std::size_t(kStarts)) << log;
  // The start line comes first, the end line last.
  EXPECT_LT(log.find("=== START LOGGING ==="), log.find("Starting Up")) << log;
  EXPECT_GT(log.rfind("=== END LOGGING ==="), log.rfind("Exiting")) << log;
}

}  // namespace
