// scripts/run-system --simulator against folders, links and files another
// local user planted where the simulated run keeps its files: the run either
// refuses the folder, saying why, or leaves what is not its own as it was.
// A stand-in for the transceiver simulator ends each run once the folders
// are laid out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Support/FileText.h"
#include "Support/ProgramProcess.h"
#include "Support/ServiceAccount.h"
#include "Support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kStandInSays[] = "stand-in transceiver: the folders are laid out";

// What a path is, without following links, and all below it: mode, owner,
// the bytes of a file, the target of a link.
std::string Snapshot(const fs::path& path, const std::string& indent = "") {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing\n";
  std::ostringstream out;
  out << std::oct << st.st_mode << std::dec << ' ' << st.st_uid << ':' << st.st_gid;
  if (S_ISLNK(st.st_mode)) out << " -> " << fs::read_symlink(path).string();
  if (S_ISREG(st.st_mode)) out << " \"" << testsupport::ReadFile(path) << '"';
  out << '\n';
  if (S_ISDIR(st.st_mode)) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(path)) names.insert(entry.path().filename().string());
    for (const std::string& name : names) out << indent << name << ": " << Snapshot(path / name, indent + "  ");
  }
  return out.str();
}

// Runs shell steps in `folder`, as the account nobody when `asNobody`.
void Steps(const fs::path& folder, const std::string& steps, bool asNobody) {
  if (steps.empty()) return;
  testsupport::ChildOptions options;
  options.serviceAccount = asNobody;
  options.output = folder / "steps.out";
  testsupport::ChildProcess shell("/bin/sh", {"-ec", "cd '" + folder.string() + "'\n" + steps}, options);
  ASSERT_EQ(shell.Wait(60s), std::optional<int>(0)) << steps << "\n" << testsupport::ReadFile(options.output);
}

// The test's machine: a folder only root may write, with a file and a folder
// only root may read, folders everyone may write (sticky, as /tmp), and a
// build tree whose transceiver simulator is a stand-in.
class SimulatorFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: another local user plants what the run meets";
    ASSERT_EQ(::chmod(Dir().c_str(), 0711), 0);
    testsupport::WriteFile(Dir() / "secret", "root's own\n");
    ASSERT_EQ(::chmod((Dir() / "secret").c_str(), 0600), 0);
    fs::create_directory(Dir() / "private");
    ASSERT_EQ(::chmod((Dir() / "private").c_str(), 0700), 0);
    testsupport::WriteFile(Dir() / "private" / "kept", "root's own too\n");
    const fs::path bin = Dir() / "build" / "bin";
    fs::create_directories(bin);
    testsupport::WriteFile(bin / "kavrix-sim", std::string("#!/bin/sh\necho '") + kStandInSays + "'\nexit 3\n");
    for (const fs::path& path : {Dir() / "build", bin, bin / "kavrix-sim"}) ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  }

  const fs::path& Dir() const { return folder_.Path(); }

  // "open" and "closed" afresh, both everyone's to write (sticky), and
  // what the last run said gone.
  void FreshFolders() {
    std::error_code ec;
    for (const char* name : {"open", "closed", "run.out", "steps.out"}) fs::remove_all(Dir() / name, ec);
    for (const char* name : {"open", "closed"}) {
      fs::create_directory(Dir() / name);
      ASSERT_EQ(::chmod((Dir() / name).c_str(), 01777), 0);
    }
  }

  // The script's exit status; what it said is in Said().
  std::optional<int> Run(const fs::path& script, const std::map<std::string, std::string>& env, bool fresh,
                         bool asNobody) {
    testsupport::ChildOptions options;
    options.env = env;
    options.env["DISPLAY"] = "";
    options.env["WAYLAND_DISPLAY"] = "";
    options.output = Dir() / "run.out";
    options.serviceAccount = asNobody;
    std::vector<std::string> args{script.string(), (Dir() / "build").string(), "--simulator"};
    if (fresh) args.push_back("--fresh");
    testsupport::ChildProcess run("/bin/bash", args, options);
    return run.Wait(120s);
  }
  std::string Said() const { return testsupport::ReadFile(Dir() / "run.out"); }

 private:
  testsupport::TempFolder folder_{"simulator-folder"};
};

// Root's run against what the user nobody planted: at the folder's name, at
// the names the run uses in it, or in a folder of root's that was once
// everyone's to write ("closed", closed again before the run).
TEST_F(SimulatorFolderTest, RootsRunLeavesWhatAnotherUserPlantedAsItWas) {
  struct Row {
    const char* name;
    const char* nobodys;  // nobody's steps in the test's folder
    const char* roots;    // what root's earlier runs left
    const char* keep;     // VELDRANE_SIMULATOR_DIR, in the test's folder
    bool fresh;
    bool refused;  // else the run goes on to the transceiver
    const char* said;
    const char* unchanged;  // byte for byte, mode for mode (names apart)
    const char* gone;       // root's own, removed by the run
  };
  const std::vector<Row> rows{
      {"a link at the folder", "ln -s ../private open/sim", "", "open/sim", false, true, "open/sim: it is a link",
       "private open", nullptr},
      {"another user's folder", "mkdir open/sim", "", "open/sim", false, true,
       "open/sim: it belongs to the user nobody", "open", nullptr},
      {"another user's folder with links at run.lock and common",
       "mkdir open/sim; ln -s ../../secret open/sim/run.lock; ln -s ../../private open/sim/common", "", "open/sim",
       false, true, "open/sim: it belongs to the user nobody", "secret private open", nullptr},
      {"a folder below another user's", "mkdir open/theirs", "", "open/theirs/sim", false, true,
       "open/theirs belongs to the user nobody", "open", nullptr},
      {"a folder everyone may write, named itself", "", "", "open", false, true,
       "open: it may be written by other users", "open", nullptr},
      {"links at run.lock and common", "ln -s ../secret closed/run.lock; ln -s ../private closed/common", "", "closed",
       false, true, "closed/run.lock is a link", "secret private", nullptr},
      {"a pipe at run.lock", "mkfifo closed/run.lock", "", "closed", false, true, "closed/run.lock is not a file",
       "closed/run.lock", nullptr},
      {"a link at common with --fresh", "ln -s ../private closed/common", "", "closed", true, true,
       "closed/common is a link", "private closed/common", nullptr},
      {"another user's run folder", "mkdir closed/run.theirs; echo theirs > closed/run.theirs/file",
       "mkdir closed/run.old", "closed", false, false, "closed/run.theirs alone: it belongs to the user nobody",
       "closed/run.theirs", "closed/run.old"},
      {"another user's files with --fresh", "echo theirs > closed/notes; mkdir closed/run.theirs",
       "mkdir closed/data; echo old > closed/data/old", "closed", true, false,
       "closed/run.theirs alone: it belongs to the user nobody", "closed/notes closed/run.theirs", "closed/data/old"},
      {"root's folder in one everyone may write", "", "mkdir open/mine", "open/mine", false, false, kStandInSays, "",
       nullptr},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FreshFolders();
    Steps(Dir(), row.nobodys, true);
    ASSERT_EQ(::chmod((Dir() / "closed").c_str(), 0755), 0);
    Steps(Dir(), row.roots, false);
    if (HasFatalFailure()) return;
    std::vector<std::pair<std::string, std::string>> unchanged;
    std::istringstream names(row.unchanged);
    for (std::string name; names >> name;) unchanged.emplace_back(name, Snapshot(Dir() / name));

    const std::optional<int> status = Run(VELDRANE_SOURCE_DIR "/scripts/run-system",
                                          {{"VELDRANE_SIMULATOR_DIR", (Dir() / row.keep).string()}}, row.fresh, false);
    const std::string said = Said();
    EXPECT_EQ(status, std::optional<int>(1)) << said;
    EXPECT_NE(said.find(row.said), std::string::npos) << said;
    EXPECT_EQ(said.find(kStandInSays) == std::string::npos, row.refused) << said;
    for (const auto& [name, before] : unchanged) EXPECT_EQ(Snapshot(Dir() / name), before) << name;
    if (row.gone) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(Dir() / row.gone))) << row.gone;
    }
  }
}

// The lock that keeps a second run out of the folder is the run's alone:
// another user can neither open the run's lock nor keep root's runs out by
// holding one an earlier version made open to all; a run of root's that
// holds it still keeps a second one out.
TEST_F(SimulatorFolderTest, OnlyTheRunsOwnRunsCanHoldItsLock) {
  const fs::path lock = Dir() / "closed" / "run.lock";
  struct Row {
    const char* name;
    const char* roots;  // root's steps in the test's folder
    bool holderIsNobody;
    bool holder;
    bool keptOut;
  };
  const std::vector<Row> rows{
      {"no lock yet", "", false, false, false},
      {"an earlier version's lock another user holds", "touch closed/run.lock; chmod 0644 closed/run.lock", true, true,
       false},
      {"an earlier version's lock a run of root's holds", "touch closed/run.lock; chmod 0644 closed/run.lock", false,
       true, true},
      {"the run's lock a run of root's holds", "touch closed/run.lock; chmod 0600 closed/run.lock", false, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FreshFolders();
    ASSERT_EQ(::chmod((Dir() / "closed").c_str(), 0755), 0);
    Steps(Dir(), row.roots, false);
    if (HasFatalFailure()) return;
    std::optional<testsupport::ChildProcess> holder;
    if (row.holder) {
      testsupport::ChildOptions options;
      options.serviceAccount = row.holderIsNobody;
      options.output = Dir() / "holder.out";
      std::error_code ec;
      fs::remove(options.output, ec);
      holder.emplace("/usr/bin/flock", std::vector<std::string>{lock.string(), "sh", "-c", "echo held; exec sleep 600"},
                     options);
      const auto deadline = std::chrono::steady_clock::now() + 60s;
      while (testsupport::ReadFile(options.output) != "held\n" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
      ASSERT_EQ(testsupport::ReadFile(options.output), "held\n");
    }
    const std::optional<int> status = Run(VELDRANE_SOURCE_DIR "/scripts/run-system",
                                          {{"VELDRANE_SIMULATOR_DIR", (Dir() / "closed").string()}}, false, false);
    const std::string said = Said();
    EXPECT_EQ(status, std::optional<int>(1)) << said;
    EXPECT_EQ(said.find("Another simulated run uses") != std::string::npos, row.keptOut) << said;
    EXPECT_EQ(said.find(kStandInSays) == std::string::npos, row.keptOut) << said;
    struct stat st {};
    ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    if (!row.keptOut) {
      EXPECT_EQ(st.st_mode & 07777, 0600u) << std::oct << st.st_mode;
      // Another user cannot even open it.
      testsupport::ChildOptions options;
      options.serviceAccount = true;
      options.output = Dir() / "flock.out";
      testsupport::ChildProcess tryLock("/usr/bin/flock", {"-n", lock.string(), "true"}, options);
      const std::optional<int> locked = tryLock.Wait(60s);
      ASSERT_TRUE(locked.has_value());
      EXPECT_NE(*locked, 0);
      EXPECT_NE(testsupport::ReadFile(options.output).find("Permission denied"), std::string::npos)
          << testsupport::ReadFile(options.output);
    }
  }
}

// Another user's run, in that user's terms: a folder of its own that no one
// else may write, on a way no one else may change.
TEST_F(SimulatorFolderTest, AUsersRunTakesOnlyAFolderOfItsOwn) {
  // The script where the user may read it: the clone may be closed to it.
  const fs::path scripts = Dir() / "scripts";
  fs::create_directory(scripts);
  for (const char* name : {"run-system", "simulator-folder.bash"})
    fs::copy_file(fs::path(VELDRANE_SOURCE_DIR) / "scripts" / name, scripts / name);
  ASSERT_EQ(::chmod(scripts.c_str(), 0755), 0);

  struct Row {
    const char* name;
    const char* nobodys;   // the user's steps
    const char* roots;     // root's steps
    const char* variable;  // which names the folder
    const char* value;     // in the test's folder
    bool refused;
    const char* said;
    const char* unchanged;
  };
  const std::vector<Row> rows{
      {"its own folder", "mkdir -m 0700 open/own", "", "VELDRANE_SIMULATOR_DIR", "open/own", false, kStandInSays,
       nullptr},
      {"the state folder, made one folder at a time", "mkdir -m 0700 open/own", "", "XDG_STATE_HOME", "open/own/state",
       false, kStandInSays, nullptr},
      {"its own folder that others may write", "mkdir -m 0777 open/own", "", "VELDRANE_SIMULATOR_DIR", "open/own", true,
       "open/own: it may be written by other users", "open/own"},
      {"root's folder that it may write", "", "mkdir -m 0777 open/roots", "VELDRANE_SIMULATOR_DIR", "open/roots", true,
       "open/roots: it belongs to the user root", "open/roots"},
      {"a link of its own at the folder", "mkdir -m 0700 open/own; ln -s own open/link", "", "VELDRANE_SIMULATOR_DIR",
       "open/link", true, "open/link: it is a link", "open/own"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FreshFolders();
    Steps(Dir(), row.nobodys, true);
    Steps(Dir(), row.roots, false);
    if (HasFatalFailure()) return;
    const std::string before = row.unchanged ? Snapshot(Dir() / row.unchanged) : "";

    const std::optional<int> status = Run(
        scripts / "run-system",
        {{row.variable, (Dir() / row.value).string()}, {"TMPDIR", (Dir() / "open").string()}, {"HOME", "/nonexistent"}},
        false, true);
    const std::string said = Said();
    EXPECT_EQ(status, std::optional<int>(1)) << said;
    EXPECT_NE(said.find(row.said), std::string::npos) << said;
    EXPECT_EQ(said.find(kStandInSays) == std::string::npos, row.refused) << said;
    if (row.unchanged) {
      EXPECT_EQ(Snapshot(Dir() / row.unchanged), before);
    }
    if (!row.refused) {
      struct stat st {};
      const fs::path keep =
          std::string(row.variable) == "XDG_STATE_HOME" ? Dir() / row.value / "veldrane-simulator" : Dir() / row.value;
      ASSERT_EQ(::lstat((keep / "common").c_str(), &st), 0) << said;
      EXPECT_EQ(st.st_uid, testsupport::kServiceAccountUid);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
    }
  }
}

}  // namespace
