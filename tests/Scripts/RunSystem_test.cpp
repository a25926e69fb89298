// scripts/run-system --simulator as root, without a display: the service it
// starts runs as an account of its own, never root or nobody, and holds
// none of the caller's variables beyond those it needs; nothing it starts
// holds the lock of the simulated runs.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ProcessTree.h"
#include "Support/FileText.h"
#include "Support/ProgramProcess.h"
#include "Support/ServiceAccount.h"
#include "Support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kSecretName[] = "VELDRANE_CALLERS_SECRET";
constexpr char kSecretValue[] = "only-for-root-4711";

using scripttest::Descendants;
using scripttest::HoldersOf;
using scripttest::ProgramOf;
using scripttest::StatusField;

TEST(RunSystem, TheSimulatedRunsServiceHasAnAccountOfItsOwnAndOnlyTheVariablesItNeeds) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: another user's run starts the service as that user";
  const char* binDir = std::getenv("VELDRANE_TEST_BIN_DIR");
  ASSERT_NE(binDir, nullptr) << "VELDRANE_TEST_BIN_DIR is not set";
  // The programs where the service's account may run them, laid out as a
  // build tree (bin/, lib/).
  fs::path programs;
  for (const char* name : {"VeldraneProService", "desk-sim", "station-sim", "kavrix-sim", "kavrix-probe"})
    programs = testsupport::RunnableByService(fs::path(binDir) / name).parent_path().parent_path();

  testsupport::TempFolder folder("run-system");
  ASSERT_EQ(::chmod(folder.Path().c_str(), 0711), 0);
  const fs::path keep = folder.Path() / "simulator";
  const fs::path output = folder.Path() / "run.out";
  testsupport::ChildOptions options;
  options.env["VELDRANE_SIMULATOR_DIR"] = keep.string();
  options.env[kSecretName] = kSecretValue;
  options.env["DISPLAY"] = "";
  options.env["WAYLAND_DISPLAY"] = "";
  options.output = output;
  options.inputPipe = true;
  testsupport::ChildProcess run("/bin/bash",
                                {VELDRANE_SOURCE_DIR "/scripts/run-system", programs.string(), "--simulator"}, options);
  // However the test ends, the script ends what it started: the console
  // service stops at the end of its input, then the script's cleanup runs.
  struct EndRun {
    testsupport::ChildProcess& run;
    ~EndRun() {
      run.CloseInput();
      if (run.Running()) run.Wait(120s);
    }
  } endRun{run};

  // Found once its program has been loaded: the exec switches the program
  // before it lays out the environment, which reads empty until then.
  std::optional<pid_t> service;
  std::string environ;
  const auto deadline = std::chrono::steady_clock::now() + 300s;
  while (std::chrono::steady_clock::now() < deadline && !run.Wait(0ms).has_value()) {
    service = scripttest::ChildRunning(run.Pid(), "VeldraneProService");
    if (service && !(environ = testsupport::ReadFile("/proc/" + std::to_string(*service) + "/environ")).empty()) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(service.has_value()) << testsupport::ReadFile(output);
  ASSERT_FALSE(environ.empty()) << testsupport::ReadFile(output);

  // Real, effective, saved and file-system uid alike.
  std::istringstream uids(StatusField(*service, "Uid"));
  uid_t uid = 0;
  for (int i = 0; i < 4 && uids >> uid;) {
    EXPECT_NE(uid, 0u);
    EXPECT_NE(uid, testsupport::kServiceAccountUid) << "nobody";
    ++i;
  }
  const passwd* account = ::getpwuid(uid);
  ASSERT_NE(account, nullptr);
  EXPECT_TRUE(std::string(account->pw_name) == "veldrane" || std::string(account->pw_name) == "veldrane-sim")
      << account->pw_name;

  const std::set<std::string> needed{
      "HOME", "XDG_DOCUMENTS_DIR", "PATH", "VELDRANE_SERVICE_GROUP", "VELDRANE_COMMON_APPDATA", "KAVRIX_SIMULATOR"};
  std::set<std::string> names;
  std::istringstream entries(environ);
  for (std::string entry; std::getline(entries, entry, '\0');) {
    names.insert(entry.substr(0, entry.find('=')));
    EXPECT_EQ(entry.find(kSecretValue), std::string::npos) << entry;
  }
  for (const std::string& name : names) EXPECT_TRUE(needed.count(name)) << "the caller's " << name;
  EXPECT_TRUE(names.count("KAVRIX_SIMULATOR"));
  EXPECT_NE(environ.find("HOME=" + (keep / "common").string()), std::string::npos) << "the store's folder";

  // No process the run started holds the lock of the simulated runs: the
  // service's account (or the station or desk-sim) could let go of it
  // through such a descriptor, and a second run would clear this one's
  // folder and sockets.
  ASSERT_TRUE(fs::exists(keep / "run.lock"));
  // The script's own forks (bash) hold it until they exec a program.
  std::vector<pid_t> started = Descendants(run.Pid());
  std::erase_if(started, [](pid_t pid) { return ProgramOf(pid) == "bash"; });
  EXPECT_GE(started.size(), 3u) << "the service, the station and desk-sim";
  EXPECT_EQ(HoldersOf(started, keep / "run.lock"), "");
  EXPECT_NE(HoldersOf({run.Pid()}, keep / "run.lock"), "") << "the script itself holds it";

  run.Type("q\n");
  const std::optional<int> status = run.Wait(300s);
  ASSERT_TRUE(status.has_value()) << testsupport::ReadFile(output);
  EXPECT_EQ(*status, 0) << testsupport::ReadFile(output);
  const std::string text = testsupport::ReadFile(output);
  EXPECT_NE(text.find("The service runs as " + std::string(account->pw_name)), std::string::npos) << text;
  std::error_code ec;
  bool lockKept = false;
  for (const auto& entry : fs::directory_iterator(keep, ec)) {
    const std::string name = entry.path().filename().string();
    if (name == "run.lock") lockKept = true;
    else EXPECT_NE(name.rfind("run.", 0), 0u) << "the run's folder is removed";
  }
  EXPECT_TRUE(lockKept) << "the lock file of the simulated runs stays";
}

}  // namespace
