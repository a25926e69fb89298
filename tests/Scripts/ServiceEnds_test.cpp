// scripts/run-system --simulator as root when its service ends: the
// terminal says how (stopped, refused, failed) and the run starts a failed
// service again, as the installed service's unit does, until it failed five
// times within ten minutes. A build tree of stand-ins makes each ending: the
// service is a script that ends as the test's row says at each start, the
// desktop program a script that waits, and the simulated station the
// transceiver simulator (it only has to listen).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ProcessTree.h"
#include "Support/FileText.h"
#include "Support/ProgramProcess.h"
#include "Support/ServiceAccount.h"
#include "Support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Generous: every step waits for what it needs, never for a time.
constexpr auto kDeadline = 300s;

bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

void MakeScript(const fs::path& path, const std::string& text) {
  WriteFile(path, "#!/bin/sh\n" + text);
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

class ServiceEndsTest : public ::testing::Test {
 protected:
  // How a stand-in service ends at a start.
  static constexpr char kKilled[] = "kill -KILL $$";
  static constexpr char kStopped[] = "exit 0";
  // Runs until q comes on its input, as the console service does.
  static constexpr char kRuns[] = "while read -r word; do [ \"$word\" = q ] && exit 0; done; exit 0";

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the run's service then runs as an account of its own";
    const char* binDir = std::getenv("VELDRANE_TEST_BIN_DIR");
    ASSERT_NE(binDir, nullptr) << "VELDRANE_TEST_BIN_DIR is not set";
    ASSERT_EQ(::chmod(Dir().c_str(), 0711), 0);
    const fs::path bin = Dir() / "build" / "bin";
    fs::create_directories(bin);
    for (const fs::path& folder : {Dir() / "build", bin}) ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    // The smoke run's programs are the real ones.
    fs::path transceiver;
    for (const char* name : {"kavrix-sim", "kavrix-probe"}) {
      const fs::path real = testsupport::RunnableByService(fs::path(binDir) / name);
      fs::create_symlink(real, bin / name);
      if (std::string(name) == "kavrix-sim") transceiver = real;
    }
    MakeScript(bin / "station-sim", "exec '" + transceiver.string() + "' \"$1\"\n");
    MakeScript(bin / "desk-sim", "exit 1\n");
    // The desktop program tells what it was given, then waits for the test.
    MakeScript(bin / "VeldranePro",
               "ls -l /proc/$$/fd > '" + (Dir() / "desktop.fds").string() + "'\n" +
                   "stat -c '%n %a %u' \"$XDG_RUNTIME_DIR\" > '" + (Dir() / "desktop.runtime").string() + "'\n" +
                   "echo \"$VELDRANE_SERVICE_IN_TERMINAL\" > '" + (Dir() / "desktop.env").string() + "'\n" +
                   "while [ ! -e '" + EndFile().string() + "' ]; do sleep 0.05; done\n");
  }

  // The stand-in service: at its n-th start it ends as `endings[n-1]` says,
  // from the last one on as that one. Each start is counted in the
  // store's folder, its home.
  void StandInService(const std::vector<std::string>& endings) {
    std::string text =
        "n=$(( $(cat \"$HOME/starts\" 2>/dev/null || echo 0) + 1 ))\n"
        "echo $n > \"$HOME/starts\"\n"
        "echo \"stand-in service: start $n\"\n"
        "case $n in\n";
    for (std::size_t i = 0; i + 1 < endings.size(); ++i) text += std::to_string(i + 1) + ") " + endings[i] + " ;;\n";
    text += "*) " + endings.back() + " ;;\nesac\n";
    MakeScript(Dir() / "build" / "bin" / "VeldraneProService", text);
  }

  std::unique_ptr<ChildProcess> StartRun(bool desktop, const std::map<std::string, std::string>& env = {}) {
    std::error_code ec;
    fs::remove_all(Keep(), ec);
    fs::remove(EndFile(), ec);
    fs::remove(Output(), ec);
    fs::remove(Dir() / "desktop.env", ec);
    ChildProcess::Options options;
    options.env = env;
    options.env["VELDRANE_SIMULATOR_DIR"] = Keep().string();
    options.env["DISPLAY"] = desktop ? ":4711" : "";
    options.env["WAYLAND_DISPLAY"] = "";
    options.output = Output();
    options.inputPipe = true;
    return std::make_unique<ChildProcess>(
        "/bin/bash",
        std::vector<std::string>{VELDRANE_SOURCE_DIR "/scripts/run-system", (Dir() / "build").string(), "--simulator"},
        options);
  }
  // Ends the run: the desktop program ends, or q comes on its input.
  std::optional<int> EndRun(ChildProcess& run) {
    WriteFile(EndFile(), "");
    run.Type("q\n");
    run.CloseInput();
    return run.Wait(kDeadline);
  }

  const fs::path& Dir() const { return folder_.Path(); }
  fs::path Keep() const { return Dir() / "simulator"; }
  fs::path Output() const { return Dir() / "run.out"; }
  fs::path EndFile() const { return Dir() / "end"; }
  std::string Said() const { return ReadFile(Output()); }
  std::size_t Starts() const { return Count(Said(), "stand-in service: start "); }

 private:
  testsupport::TempFolder folder_{"service-ends"};
};

TEST_F(ServiceEndsTest, TheTerminalSaysHowTheServiceEndedAndAFailedOneStartsAgain) {
  struct Row {
    const char* name;
    bool desktop;
    std::vector<std::string> endings;
    std::vector<const char*> said;  // in this order
    std::size_t starts;
    int status;  // the run's
  };
  const std::vector<Row> rows{
      {"killed, then stopped, with the desktop program",
       true,
       {kKilled, kStopped},
       {"The service was killed by SIGKILL (status 137); the run starts it again in 5 seconds, as the installed "
        "service's unit would.\nVeldranePro then reads again by itself.",
        "Starting the service again.",
        "The service was stopped (status 0): VeldranePro cannot read until it runs again. To go on, end VeldranePro\n"
        "(File / Exit) and start scripts/run --simulator again."},
       2,
       0},
      {"killed, then stopped, without a display",
       false,
       {kKilled, kStopped},
       {"The service was killed by SIGKILL (status 137); the run starts it again in 5 seconds, as the installed "
        "service's unit would.",
        "Starting the service again; type q to stop:",
        "The service was stopped (status 0). scripts/run --simulator starts the run again."},
       2,
       0},
      {"refused",
       true,
       {"exit 78"},
       {"The service refused to run (status 78); it said why above, and its log says "
        "why ("},
       1,
       0},
      {"another service runs",
       false,
       {"exit 246"},
       {"The service ended with status 246: another one runs on its store "
        "already"},
       1,
       246},
      {"failing at every start",
       true,
       {"exit 3"},
       {"The service ended with status 3; the run starts it again in 5 seconds",
        "The service ended with status 3, the fifth failure within ten minutes: the run does not start it again"},
       5,
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StandInService(row.endings);
    std::unique_ptr<ChildProcess> run = StartRun(row.desktop);
    // The last thing said, then the run is ended (without a display it
    // ends by itself).
    ASSERT_TRUE(WaitUntil([&] {
      return Said().find(row.said.back()) != std::string::npos || !run->Running() || run->Wait(0ms).has_value();
    })) << Said();
    const std::optional<int> status = row.desktop ? EndRun(*run) : run->Wait(kDeadline);
    ASSERT_TRUE(status.has_value()) << Said();
    EXPECT_EQ(*status, row.status) << Said();
    const std::string said = Said();
    std::size_t at = 0;
    for (const char* text : row.said) {
      at = said.find(text, at);
      ASSERT_NE(at, std::string::npos) << text << "\n" << said;
    }
    EXPECT_EQ(Starts(), row.starts) << said;
    // Said in words; the shell's own notice of a killed process stays out.
    EXPECT_EQ(said.find("Killed"), std::string::npos) << said;
  }
}

// The service's input pipe and the runs' lock are the run's: neither the
// desktop program nor the reader of b holds them; the program is told that
// the service runs in the terminal.
TEST_F(ServiceEndsTest, OnlyTheServiceGetsItsInputPipe) {
  StandInService({kRuns});
  std::unique_ptr<ChildProcess> run = StartRun(true);
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(Dir() / "desktop.env") && Starts() == 1; })) << Said();
  std::optional<fs::path> pipe;
  for (const auto& entry : fs::directory_iterator(Keep()))
    if (fs::exists(entry.path() / "service.in")) pipe = entry.path() / "service.in";
  ASSERT_TRUE(pipe.has_value()) << Said();
  // The shell's own forks hold what it holds until they exec a program:
  // among them only the reader of b, which keeps the terminal as its
  // descriptor 4, lives on.
  std::vector<pid_t> programs, readers;
  for (const pid_t pid : scripttest::Descendants(run->Pid())) {
    if (scripttest::ProgramOf(pid) != "bash") programs.push_back(pid);
    else if (fs::exists(fs::symlink_status("/proc/" + std::to_string(pid) + "/fd/4"))) readers.push_back(pid);
  }
  std::vector<pid_t> holders;
  for (const pid_t pid : programs)
    if (!scripttest::HoldersOf({pid}, *pipe).empty()) holders.push_back(pid);
  ASSERT_EQ(holders.size(), 1u) << scripttest::HoldersOf(programs, *pipe);
  EXPECT_NE(scripttest::StatusField(holders.front(), "Uid").find_first_not_of("0\t "), std::string::npos)
      << "the service, which runs as its account";
  EXPECT_EQ(readers.size(), 1u);
  EXPECT_EQ(scripttest::HoldersOf(readers, *pipe), "");
  EXPECT_EQ(scripttest::HoldersOf(readers, Keep() / "run.lock"), "");
  EXPECT_EQ(scripttest::HoldersOf(programs, Keep() / "run.lock"), "");
  const std::string fds = ReadFile(Dir() / "desktop.fds");
  EXPECT_EQ(fds.find(pipe->string()), std::string::npos) << fds;
  EXPECT_EQ(fds.find("run.lock"), std::string::npos) << fds;
  EXPECT_EQ(ReadFile(Dir() / "desktop.env"), "1\n");
  // The run's end stops the service through the pipe.
  const std::optional<int> status = EndRun(*run);
  ASSERT_TRUE(status.has_value()) << Said();
  EXPECT_EQ(*status, 0) << Said();
  EXPECT_EQ(Said().find("The service ended"), std::string::npos) << "no word of an end the run made\n" << Said();
}

// A run without a runtime folder (under sudo) gives the desktop program one
// of its own, so that Qt does not warn on the terminal; one that is set
// stays, as a Wayland display is found through it.
TEST_F(ServiceEndsTest, TheDesktopProgramHasARuntimeFolder) {
  StandInService({kRuns});
  const fs::path own = Dir() / "runtime";
  fs::create_directory(own);
  ASSERT_EQ(::chmod(own.c_str(), 0700), 0);
  struct Row {
    const char* name;
    std::string set;  // empty: not set
    bool runsOwn;     // the program gets a folder of the run's own
  };
  const std::vector<Row> rows{
      {"none set", "", true},
      {"one set", own.string(), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<ChildProcess> run = StartRun(true, {{"XDG_RUNTIME_DIR", row.set}});
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(Dir() / "desktop.env") || !run->Running(); })) << Said();
    // Its name, mode and owner.
    const std::string runtime = ReadFile(Dir() / "desktop.runtime");
    if (row.runsOwn) {
      EXPECT_EQ(runtime.rfind((Keep() / "run.").string(), 0), 0u) << runtime;
      EXPECT_TRUE(runtime.ends_with("/runtime 700 0\n")) << runtime;
    } else {
      EXPECT_EQ(runtime, row.set + " 700 0\n");
    }
    const std::optional<int> status = EndRun(*run);
    ASSERT_TRUE(status.has_value()) << Said();
    EXPECT_EQ(*status, 0) << Said();
  }
}

// Before the program starts, its data folder may still be one an earlier
// version left open: the run reads the database to know whether the program
// knows a logger only when no other user can have put anything at its name.
// Another user's pipe there never holds the run up.
TEST_F(ServiceEndsTest, TheDatabaseIsReadOnlyWhereNoOtherUserCanPutAnything) {
  StandInService({kStopped});
  const fs::path programData = Keep() / "data" / "VeldranePro";
  struct Row {
    const char* name;
    const char* roots;    // root's steps in the program's data folder
    const char* nobodys;  // the user nobody's steps there
    const char* said;
  };
  const std::vector<Row> rows{
      {"root's own database in a closed folder", "chmod 0700 .; sqlite3 VeldranePro.db 'CREATE TABLE Device (id);'", "",
       "The desktop program knows no logger"},
      {"another user's pipe at its name in a folder left open", "chmod 0777 .", "mkfifo VeldranePro.db",
       "What the last simulated run registered could not be read"},
      {"another user's link to its pipe", "chmod 0777 .", "mkfifo ../../pipe; ln -s ../../pipe VeldranePro.db",
       "What the last simulated run registered could not be read"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::error_code ec;
    fs::remove_all(Keep(), ec);
    fs::create_directories(programData);
    for (const fs::path& folder : {Keep(), Keep() / "data"}) ASSERT_EQ(::chmod(folder.c_str(), 0711), 0);
    ASSERT_EQ(::chmod(Keep().c_str(), 0777), 0);  // nobody's pipe beside it
    WriteFile(Keep() / "station.state", "station id=0x010100 registered=1\n");
    for (const auto& [steps, asNobody] : {std::pair{row.roots, false}, std::pair{row.nobodys, true}}) {
      if (!*steps) continue;
      ChildProcess::Options options;
      options.serviceAccount = asNobody;
      options.output = Dir() / "steps.out";
      ChildProcess shell("/bin/sh", {"-ec", "cd '" + programData.string() + "'\n" + steps}, options);
      ASSERT_EQ(shell.Wait(60s), std::optional<int>(0)) << steps << "\n" << ReadFile(options.output);
    }
    ASSERT_EQ(::chmod(Keep().c_str(), 0711), 0);

    ChildProcess::Options options;
    options.env["VELDRANE_SIMULATOR_DIR"] = Keep().string();
    options.env["DISPLAY"] = ":4711";
    options.output = Output();
    fs::remove(Output(), ec);
    WriteFile(EndFile(), "");  // the desktop program ends at once
    ChildProcess run("/bin/bash",
                     {VELDRANE_SOURCE_DIR "/scripts/run-system", (Dir() / "build").string(), "--simulator"}, options);
    const std::optional<int> status = run.Wait(kDeadline);
    ASSERT_TRUE(status.has_value()) << "the run hangs\n" << Said();
    EXPECT_NE(Said().find(row.said), std::string::npos) << Said();
  }
}

}  // namespace
