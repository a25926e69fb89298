// The simulated run after its logger was removed: scripts/run-system
// --simulator without a display registers the simulated station through
// desk-sim and records arrive; the station then leaves the service's store
// as Remove Logger takes it out, and keeps counting itself registered. The
// next run finds it so, presses its USB button and says so, and desk-sim
// registers it again: records arrive once more.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include "Support/FileText.h"
#include "Support/ProgramProcess.h"
#include "Support/ServiceAccount.h"
#include "Support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ChildProcess;

// Generous: every step waits for what it needs, never for a time.
constexpr auto kDeadline = 600s;

bool WaitUntil(const std::function<bool()>& done, ChildProcess* watched = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // A run that ended will print nothing more.
    if (watched && watched->Wait(0ms).has_value()) return done();
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Whether desk-sim has printed a count of new history records above zero
// (after `from` in the text).
bool RecordsArrived(const std::string& text, std::size_t from) {
  static const std::regex line("desk-sim: station [0-9a-f]{6}: [^\n]*, ([0-9]+) new history records");
  const std::string tail = text.substr(std::min(from, text.size()));
  for (std::sregex_iterator it(tail.begin(), tail.end(), line), end; it != end; ++it)
    if (std::stoul((*it)[1].str()) > 0) return true;
  return false;
}

class DemoWayBackTest : public ::testing::Test {
 protected:
  // However the test ends, the script ends what it started: the console
  // service stops at the end of its input, then the script's cleanup runs.
  struct EndRun {
    ChildProcess& run;
    ~EndRun() {
      run.CloseInput();
      if (run.Running()) run.Wait(300s);
    }
  };

  void SetUp() override {
    const char* binDir = std::getenv("VELDRANE_TEST_BIN_DIR");
    ASSERT_NE(binDir, nullptr) << "VELDRANE_TEST_BIN_DIR is not set";
    // The programs where the service's account may run them, laid out as
    // a build tree (bin/, lib/).
    for (const char* name : {"VeldraneProService", "desk-sim", "station-sim", "kavrix-sim", "kavrix-probe"})
      programs_ = testsupport::RunnableByService(fs::path(binDir) / name).parent_path().parent_path();
    ASSERT_EQ(::chmod(folder_.Path().c_str(), 0711), 0);
  }

  ChildProcess::Options RunOptions(const fs::path& output) const {
    ChildProcess::Options options;
    options.env["VELDRANE_SIMULATOR_DIR"] = keep_.string();
    options.env["DISPLAY"] = "";
    options.env["WAYLAND_DISPLAY"] = "";
    options.output = output;
    options.inputPipe = true;
    return options;
  }

  // One simulated run up to desk-sim's registration and the first records;
  // `between` runs while it goes on; then q ends it.
  void Run(const fs::path& output, const std::function<void(ChildProcess&)>& between = {}) {
    ChildProcess run("/bin/bash", {VELDRANE_SOURCE_DIR "/scripts/run-system", programs_.string(), "--simulator"},
                     RunOptions(output));
    const EndRun endRun{run};
    const auto text = [&] { return testsupport::ReadFile(output); };
    ASSERT_TRUE(WaitUntil([&] { return text().find("registered\n") != std::string::npos; }, &run))
        << text() << ServiceLog();
    const std::size_t registered = text().find("registered\n");
    ASSERT_TRUE(WaitUntil([&] { return RecordsArrived(text(), registered); }, &run)) << text() << ServiceLog();
    if (between) between(run);
    run.Type("q\n");
    const std::optional<int> status = run.Wait(300s);
    ASSERT_TRUE(status.has_value()) << text();
    EXPECT_EQ(*status, 0) << text();
  }

  // What the service said, for a failure's message.
  std::string ServiceLog() const {
    return "\nservice log:\n" + testsupport::ReadFile(keep_ / "common" / "VeldraneProService.log") +
           testsupport::ReadFile(keep_ / "documents" / "VeldraneProService.log");
  }

  fs::path programs_;
  testsupport::TempFolder folder_{"demo-way-back"};
  fs::path keep_ = folder_.Path() / "simulator";
};

TEST_F(DemoWayBackTest, ARemovedStationIsRegisteredAgainAndSendsItsRecords) {
  const fs::path first = folder_.Path() / "first.out", second = folder_.Path() / "second.out";
  Run(first, [&](ChildProcess&) {
    // Remove Logger's step in the store, while the service runs.
    ChildProcess::Options options;
    options.env["VELDRANE_COMMON_APPDATA"] = (keep_ / "common").string();
    options.output = folder_.Path() / "remove.out";
    ChildProcess remove(programs_ / "bin" / "desk-sim", {"--remove"}, options);
    const std::optional<int> status = remove.Wait(300s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << testsupport::ReadFile(folder_.Path() / "remove.out");
    EXPECT_NE(testsupport::ReadFile(folder_.Path() / "remove.out").find(" removed"), std::string::npos);
  });
  if (HasFatalFailure()) return;
  const std::string firstText = testsupport::ReadFile(first);
  EXPECT_NE(firstText.find("desk-sim: registering a new station"), std::string::npos) << firstText;
  EXPECT_EQ(firstText.find("USB button"), std::string::npos) << "a new station needs no press\n" << firstText;
  // The station does not know that it was removed.
  EXPECT_NE(testsupport::ReadFile(keep_ / "station.state").find("registered=1"), std::string::npos);

  Run(second);
  if (HasFatalFailure()) return;
  const std::string text = testsupport::ReadFile(second);
  EXPECT_NE(text.find("The service knows the simulated station no longer (it was removed, or its store made "
                      "afresh): the\nrun pressed the station's USB button, so desk-sim registers it again (--fresh "
                      "starts afresh instead)."),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("station-sim: the USB button of 1 station(s) pressed"), std::string::npos) << text;
  EXPECT_EQ(text.find("goes on with"), std::string::npos) << "no word of going on with the removed one\n" << text;
  EXPECT_NE(text.find("desk-sim: registering a new station"), std::string::npos) << text;
}

// A run that goes on with a station the store still knows presses nothing
// and says that it goes on.
TEST_F(DemoWayBackTest, AStationTheStoreKnowsGoesOnWithoutAPress) {
  const fs::path first = folder_.Path() / "first.out", second = folder_.Path() / "second.out";
  Run(first);
  if (HasFatalFailure()) return;
  ChildProcess run("/bin/bash", {VELDRANE_SOURCE_DIR "/scripts/run-system", programs_.string(), "--simulator"},
                   RunOptions(second));
  const EndRun endRun{run};
  const auto text = [&] { return testsupport::ReadFile(second); };
  // Its history came in the first run: the first reading is enough.
  ASSERT_TRUE(WaitUntil([&] { return std::regex_search(text(), std::regex("desk-sim: station [0-9a-f]{6}: indoor")); },
                        &run))
      << text() << ServiceLog();
  run.Type("q\n");
  ASSERT_TRUE(run.Wait(300s).has_value()) << text();
  EXPECT_NE(text().find("desk-sim goes on with the station of the last simulated run (--fresh starts afresh)."),
            std::string::npos)
      << text();
  EXPECT_EQ(text().find("USB button"), std::string::npos) << text();
  EXPECT_EQ(text().find("registering a new station"), std::string::npos) << text();
}

// With a display, the desktop program that knows no logger opens its
// first-time configuration: the run presses the kept station's button for
// it too, though the store still knows the station. (The display named here
// does not exist: the program ends at once, and the run with it.)
TEST_F(DemoWayBackTest, ADesktopProgramThatKnowsNoLoggerGetsTheStationWaiting) {
  Run(folder_.Path() / "first.out");
  if (HasFatalFailure()) return;
  const fs::path second = folder_.Path() / "second.out";
  ChildProcess::Options options = RunOptions(second);
  options.env["DISPLAY"] = ":4711";
  ChildProcess run("/bin/bash", {VELDRANE_SOURCE_DIR "/scripts/run-system", programs_.string(), "--simulator"},
                   options);
  const EndRun endRun{run};
  const auto text = [&] { return testsupport::ReadFile(second); };
  ASSERT_TRUE(WaitUntil([&] { return text().find("VeldranePro ended with") != std::string::npos; }, &run)) << text();
  EXPECT_NE(text().find("The desktop program knows no logger (its logger was removed, or it never had one): the run "
                        "pressed\nthe simulated station's USB button, so Synchronize registers it again (--fresh "
                        "starts afresh instead)."),
            std::string::npos)
      << text();
  EXPECT_NE(text().find("station-sim: the USB button of 1 station(s) pressed"), std::string::npos) << text();
  EXPECT_NE(text().find("type b and Enter here to press the simulated station's USB button"), std::string::npos)
      << text();
  EXPECT_EQ(text().find("goes on with"), std::string::npos) << text();
}

}  // namespace
