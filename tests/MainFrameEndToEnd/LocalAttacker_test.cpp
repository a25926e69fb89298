// Another local user against the real desktop program's start: its data
// folder variable points below a folder that user made, where the user's
// link at the program's folder leads to one of root's, or the data folder
// itself is that user's: the program says why it cannot use the folder and
// ends; root's folder keeps its mode and gets no file. A data folder an
// earlier version left open to all, where that user put links to root's
// files, second names of its own and folders of its own at the names the
// program writes, took the names the program might rename them to, and
// kept root's files open: what is not root's own is renamed unopened out of
// the program's names before anything there is opened, root's files are
// replaced by copies only root may open, and the other user's files and
// descriptors get nothing. Root's own snapshot made of hard links moves
// nothing.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <map>

#include "StartupFixture.h"
#include "Support/OtherUser.h"
#include "Support/OwnAccounts.h"

namespace {

using namespace desktope2e;
using testsupport::ChildProcess;

std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The entries the program renamed out of its names, sorted.
std::vector<std::string> SetAsideNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const std::string& name : Entries(folder))
    if (name.rfind("set-aside-", 0) == 0) names.push_back(name);
  return names;
}

// Starts the program without a service, with `dataHome` (when given) as its
// XDG_DATA_HOME, and waits for the end of its refused start; its boxes go to
// boxes.txt in the machine's folder.
void RunRefusedStart(const DesktopMachine& machine, const std::string& dataHome = {}) {
  ChildProcess::Options options;
  options.env["QT_QPA_PLATFORM"] = "offscreen";
  if (!dataHome.empty()) options.env["XDG_DATA_HOME"] = dataHome;
  options.env["VELDRANE_MESSAGEBOX_LOG"] = (machine.Root() / "boxes.txt").string();
  options.output = machine.Root() / "program.out";
  ChildProcess program(BinDir() / "VeldranePro", {}, options);
  const std::optional<int> exit = program.Wait(120s);
  ASSERT_TRUE(exit.has_value()) << "the program did not end";
  EXPECT_EQ(*exit, 0) << testsupport::ReadFile(machine.Root() / "program.out");
}

TEST(LocalAttacker, AnotherUsersLinkAtTheDataFolderIsRefusedAndItsFolderLeftAlone) {
  ASSERT_FALSE(BinDir().empty()) << "VELDRANE_TEST_BIN_DIR is not set";
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the other user's steps run as nobody";
  DesktopMachine machine;
  // A folder everyone may make things in, as /tmp.
  const fs::path drop = machine.Root() / "drop";
  fs::create_directories(drop);
  ASSERT_EQ(::chmod(drop.c_str(), 01777), 0);
  const fs::path victim = machine.Root() / "victim";
  fs::create_directories(victim);
  ASSERT_EQ(::chmod(victim.c_str(), 0755), 0);
  testsupport::WriteFile(victim / "notes", "root's own\n");
  ASSERT_EQ(::chmod((victim / "notes").c_str(), 0644), 0);

  const std::string att = (drop / "att").string(), data = (drop / "att" / "data").string();
  const std::string link = data + "/VeldranePro", to = victim.string();
  ASSERT_TRUE(testsupport::AsOtherUser([&] {
    return ::mkdir(att.c_str(), 0755) == 0 && ::mkdir(data.c_str(), 0755) == 0 &&
           ::symlink(to.c_str(), link.c_str()) == 0;
  }));

  RunRefusedStart(machine, data);
  if (HasFatalFailure()) return;

  EXPECT_EQ(testsupport::ReadFile(machine.Root() / "boxes.txt"),
            "Error\tVeldrane Pro cannot use its data folder " + link + ": \"" + link +
                "\" is another user's link.\n\nVeldrane Pro writes nothing there and closes. Please make sure that "
                "this folder and the folders above it belong to your user account or to root and that no other "
                "user may change them (or set XDG_DATA_HOME to a folder of your own), then start Veldrane Pro "
                "again.\t16\n");
  struct stat st {};
  ASSERT_EQ(::stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(Entries(victim), std::vector<std::string>{"notes"});
  EXPECT_EQ(testsupport::ReadFile(victim / "notes"), "root's own\n");
  EXPECT_EQ(Entries(data), std::vector<std::string>{"VeldranePro"});
  // The log before the data folder is known: in the documents folder.
  const std::string log = testsupport::ReadFile(machine.Root() / "XDG_DOCUMENTS_DIR" / "VeldranePro.log");
  EXPECT_NE(log.find("The data folder \"" + link + "\" cannot be used (\"" + link + "\" is another user's link)"),
            std::string::npos)
      << log;
}

// The start is refused (root's own link at the database's name) before the
// log has its file, so the log of the refused start goes to the documents
// folder, here shared with the store's group as the store's folder is. A
// member's file at the log's name there, or a second name of one, gets
// none of it: the log goes to the machine-wide folder instead, or where
// that name is the member's too, nowhere.
TEST(LocalAttacker, AMembersFileAtTheLogsNameInASharedFolderGetsNoLine) {
  ASSERT_FALSE(BinDir().empty()) << "VELDRANE_TEST_BIN_DIR is not set";
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the member's steps run as nobody";
  struct Case {
    const char* name;
    bool secondName;   // the documents folder's name a second name of the file in the machine-wide folder
    bool machineWide;  // the log of the refused start there
  };
  const Case cases[] = {{"the member's file", false, true}, {"a second name of the member's file", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DesktopMachine machine;
    const fs::path data = machine.DataFolder();
    fs::create_directories(data);
    ASSERT_EQ(::chmod(data.c_str(), 0700), 0);
    fs::create_symlink(machine.Root() / "elsewhere.db", data / "VeldranePro.db");
    const std::string documentsLog = (machine.Root() / "XDG_DOCUMENTS_DIR" / "VeldranePro.log").string();
    const std::string commonLog = (machine.Common() / "VeldranePro.log").string();
    const bool second = c.secondName;
    ASSERT_TRUE(testsupport::AsOtherUser([&] {
      const std::string& own = second ? commonLog : documentsLog;
      const int fd = ::open(own.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      const bool written = fd >= 0 && ::fchmod(fd, 0666) == 0 && ::write(fd, "theirs\n", 7) == 7;
      if (fd >= 0) ::close(fd);
      return written && (!second || ::link(commonLog.c_str(), documentsLog.c_str()) == 0);
    }));

    RunRefusedStart(machine);
    if (HasFatalFailure()) return;
    EXPECT_NE(testsupport::ReadFile(machine.Root() / "boxes.txt").find("cannot use its data folder"),
              std::string::npos);

    EXPECT_EQ(testsupport::ReadFile(documentsLog), "theirs\n");
    struct stat st {};
    ASSERT_EQ(::lstat(documentsLog.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, testsupport::kServiceAccountUid);
    const std::string common = testsupport::ReadFile(commonLog);
    if (c.machineWide) {
      ASSERT_EQ(::lstat(commonLog.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 0u);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      EXPECT_EQ(Count(common, "\"VeldranePro.db\" (a link) is not one): the program ends"), 1u) << common;
    } else {
      EXPECT_EQ(common, "theirs\n");
    }
  }
}

// The user's data folder lies in a folder its group may write, a group
// named like the user with no other member, so its write bit seems to open
// the folder to nobody else; but another account has that group as its
// primary group and could replace the data folder. The real program, run
// as that user (accounts of a password and group database of the test's
// own, seen in a mount namespace of its own), refuses the folder, says
// why, and makes nothing there; without that account it starts there.
TEST(LocalAttacker, AFolderThatAnotherAccountsPrimaryGroupMayWriteIsRefused) {
  ASSERT_FALSE(BinDir().empty()) << "VELDRANE_TEST_BIN_DIR is not set";
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the user and the other account are a database of the test's own";
  constexpr uid_t kUser = 4243;
  const std::string program = testsupport::RunnableByService(BinDir() / "VeldranePro").string();
  for (const bool otherAccount : {true, false}) {
    SCOPED_TRACE(otherAccount ? "another account's primary group" : "the user's alone");
    DesktopMachine machine;
    const fs::path base = machine.Root() / "alice";
    fs::create_directories(base);
    ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
    const fs::path shared = base / "shared", own = base / "own";
    for (const fs::path& folder : {shared, own}) {
      fs::create_directories(folder);
      ASSERT_EQ(::chown(folder.c_str(), kUser, kUser), 0);
    }
    ASSERT_EQ(::chmod(shared.c_str(), 0770), 0);
    ASSERT_EQ(::chmod(own.c_str(), 0700), 0);
    testsupport::WriteFile(base / "passwd",
                           std::string("root:x:0:0::/root:/bin/sh\nalice:x:4243:4243::/:/bin/false\n") +
                               (otherAccount ? "mallory:x:4244:4243::/:/bin/false\n" : ""));
    testsupport::WriteFile(base / "group", "root:x:0:\nalice:x:4243:\n");
    // Everything the child needs, made before it starts: it makes system
    // calls only.
    const std::string passwd = (base / "passwd").string(), group = (base / "group").string();
    const std::string output = (own / "program.out").string();
    const fs::path boxes = own / "boxes.txt";
    const fs::path data = shared / "data" / "VeldranePro";
    std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen",
                                    "PATH=/usr/bin:/bin",
                                    "HOME=" + own.string(),
                                    "XDG_DATA_HOME=" + (shared / "data").string(),
                                    "XDG_CONFIG_HOME=" + own.string(),
                                    "XDG_DOCUMENTS_DIR=" + own.string(),
                                    "XDG_RUNTIME_DIR=" + own.string(),
                                    "VELDRANE_COMMON_APPDATA=" + own.string(),
                                    "VELDRANE_MESSAGEBOX_LOG=" + boxes.string()};
    if (const char* asan = std::getenv("ASAN_OPTIONS")) env.push_back(std::string("ASAN_OPTIONS=") + asan);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string programWord = program;
    char* argv[] = {programWord.data(), nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (const int failed = testsupport::BecomeOwnAccount(passwd.c_str(), group.c_str(), kUser)) ::_exit(failed);
      const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (out < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) ::_exit(testsupport::kNoOwnAccount);
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    testsupport::ChildGuard child(pid);
    if (!otherAccount) {
      // It uses the folder: its log there says it started; then it is ended.
      EXPECT_TRUE(WaitUntil(
          [&] { return testsupport::ReadFile(data / "VeldranePro.log").find("Starting Up") != std::string::npos; },
          120s))
          << testsupport::ReadFile(boxes) << testsupport::ReadFile(output);
      ::kill(pid, SIGTERM);
    }
    const std::optional<int> status = child.Wait(120s);
    ASSERT_TRUE(status && WIFEXITED(*status)) << "the program did not end";
    if (WEXITSTATUS(*status) == testsupport::kNoOwnNamespace)
      GTEST_SKIP() << "no mount namespace of its own for a child here";
    EXPECT_EQ(WEXITSTATUS(*status), 0) << testsupport::ReadFile(output);
    if (!otherAccount) continue;
    EXPECT_NE(testsupport::ReadFile(boxes).find("Veldrane Pro cannot use its data folder " + data.string() +
                                                ": other users may write to the folder \"" + shared.string() +
                                                "\" and it has no sticky bit."),
              std::string::npos)
        << testsupport::ReadFile(boxes) << testsupport::ReadFile(output);
    EXPECT_TRUE(fs::is_empty(shared));
  }
}

struct FileFacts {
  std::string bytes;
  mode_t mode = 0;
  uid_t uid = 0;
  nlink_t links = 0;
  bool operator==(const FileFacts&) const = default;
  friend void PrintTo(const FileFacts& f, std::ostream* out) {
    *out << f.bytes.size() << " bytes, mode 0" << std::oct << f.mode << std::dec << ", owner " << f.uid << ", "
         << f.links << " names";
  }
};

FileFacts Facts(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return {};
  return {testsupport::ReadFile(file), st.st_mode, st.st_uid, st.st_nlink};
}

// A file of `owner` with `mode` holding `bytes`.
void Victim(const fs::path& file, const std::string& bytes, uid_t owner, mode_t mode) {
  testsupport::WriteFile(file, bytes);
  ASSERT_EQ(::chown(file.c_str(), owner, owner), 0);
  ASSERT_EQ(::chmod(file.c_str(), mode), 0);
}

// Root's desktop program with the service on a station whose day of
// records reach the logger's history file. Before the start another user
// put, in the data folder an earlier version left open to all, a link to a
// root-only file at the logger's history file, and second names of its own
// files at the log's and the alarm file's names. The program sets them aside, says which and where, and reads the
// logger into files of its own.
TEST(LocalAttacker, WhatAnotherUserLeftInTheOpenDataFolderIsSetAsideAndGetsNothing) {
  ASSERT_FALSE(BinDir().empty()) << "VELDRANE_TEST_BIN_DIR is not set";
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the other user's steps run as nobody";
  constexpr std::uint32_t kDevice = 0x010100;
  DesktopMachine machine;
  const fs::path data = machine.DataFolder();
  fs::create_directories(data);
  testsupport::WriteFile(machine.OptionsFile(),
                         "<Options>\r\n    <_LogLevel value=\"4\" />\r\n    <_CurrentChannel value=\"0\" />\r\n"
                         "</Options>\r\n");
  {
    auto db = Database::Create();
    db->OpenOrCreate(data / "VeldranePro.db", DatabaseCreationScript());
    Device logger;
    logger.SetChannel(0);
    logger.SetProductionID(static_cast<int>(kDevice));
    logger.SetName(L"GARDEN");
    DeviceRepository(db).Insert(logger);
  }
  // The earlier version's folder: open to all; the folders above it closed
  // to others' writes.
  ASSERT_EQ(::chmod((machine.Root() / "XDG_DATA_HOME").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(data.c_str(), 0777), 0);
  const fs::path secrets = machine.Root() / "secrets";
  fs::create_directories(secrets);
  ASSERT_EQ(::chmod(secrets.c_str(), 0755), 0);
  Victim(secrets / "history", std::string(1001, 'r'), 0, 0600);
  Victim(secrets / "database", "", 0, 0600);
  const fs::path theirs = machine.Root() / "theirs";
  fs::create_directories(theirs);
  ASSERT_EQ(::chown(theirs.c_str(), testsupport::kServiceAccountUid, testsupport::kServiceAccountGid), 0);
  Victim(theirs / "log", "", testsupport::kServiceAccountUid, 0666);
  Victim(theirs / "alarms", "", testsupport::kServiceAccountUid, 0666);
  const std::string history = (data / "0_history.dat").string(), historyTo = (secrets / "history").string();
  const std::string logAt = (data / "VeldranePro.log").string(), logFrom = (theirs / "log").string();
  const std::string alarmAt = (data / "0_alarmevents.dat").string(), alarmFrom = (theirs / "alarms").string();
  ASSERT_TRUE(testsupport::AsOtherUser([&] {
    return ::symlink(historyTo.c_str(), history.c_str()) == 0 && ::link(logFrom.c_str(), logAt.c_str()) == 0 &&
           ::link(alarmFrom.c_str(), alarmAt.c_str()) == 0;
  }));
  const FileFacts historyBefore = Facts(secrets / "history");
  const FileFacts logBefore = Facts(theirs / "log");
  const FileFacts alarmsBefore = Facts(theirs / "alarms");

  {
    // Known from an earlier run: in the store before the service starts.
    CDataStore store(true);
    ASSERT_TRUE(store.IsOpen());
    store.setLastRegisteredDevice(kDevice);
    ASSERT_EQ(store.addNewDevice(), 0u);
    store.getLastRegisteredDevice(true);
  }
  StationRig rig(machine.Root() / "transceiver.sock", StationWithADay(true));
  ::setenv("KAVRIX_SIMULATOR", rig.Socket().c_str(), 1);
  struct Unset {
    ~Unset() { ::unsetenv("KAVRIX_SIMULATOR"); }
  } unset;
  ChildProcess::Options serviceOptions;
  serviceOptions.inputPipe = true;
  serviceOptions.output = machine.Root() / "service.out";
  serviceOptions.serviceAccount = true;
  ChildProcess service(ServiceProgram(), {"NON_SERVICE", "LOGGING", "4"}, serviceOptions);
  struct EndService {
    ChildProcess& service;
    ~EndService() {
      service.Type("q");
      service.Wait(60s);
    }
  } endService{service};
  ASSERT_TRUE(WaitUntil([] { return GlobalMutexExists(CDataStore::STORE_NAME_W); }, 120s));
  ASSERT_TRUE(WaitUntil([&] { return rig.Receiving(); }, 120s));

  ChildProcess::Options options;
  options.env["QT_QPA_PLATFORM"] = "offscreen";
  options.env["VELDRANE_MESSAGEBOX_LOG"] = (machine.Root() / "boxes.txt").string();
  options.output = machine.Root() / "program.out";
  options.serviceGroup = true;
  ChildProcess program(BinDir() / "VeldranePro", {}, options);
  // The logger's records reach a history file of root's own.
  EXPECT_TRUE(WaitUntil(
      [&] {
        struct stat st {};
        return ::lstat(history.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_size >= 84;
      },
      300s))
      << testsupport::ReadFile(machine.Root() / "program.out") << machine.ProgramLogText();
  program.Signal(SIGTERM);
  const std::optional<int> exit = program.Wait(120s);
  ASSERT_TRUE(exit.has_value()) << "the program did not end";
  EXPECT_EQ(*exit, 0) << testsupport::ReadFile(machine.Root() / "program.out");

  EXPECT_EQ(Facts(secrets / "history"), historyBefore);
  EXPECT_EQ(Facts(theirs / "log"), logBefore);
  EXPECT_EQ(Facts(theirs / "alarms"), alarmsBefore);
  struct stat st {};
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // Renamed together, unopened, out of the program's names: the link still
  // leads where it did.
  const std::vector<std::string> aside = SetAsideNames(data);
  ASSERT_EQ(aside.size(), 3u) << testsupport::ReadFile(machine.Root() / "boxes.txt");
  const std::string start = aside.front().substr(0, aside.front().size() - std::string("0_alarmevents.dat").size());
  EXPECT_EQ(aside, (std::vector<std::string>{start + "0_alarmevents.dat", start + "0_history.dat",
                                             start + "VeldranePro.log"}));
  EXPECT_EQ(fs::read_symlink(data / (start + "0_history.dat")), secrets / "history");
  EXPECT_EQ(Facts(data / (start + "VeldranePro.log")).links, 2u);
  const std::string boxes = testsupport::ReadFile(machine.Root() / "boxes.txt");
  EXPECT_NE(
      boxes.find("Data folder\tVeldrane Pro found 3 entries of other users in its data folder " + data.string() + ": "),
      std::string::npos)
      << boxes;
  EXPECT_NE(boxes.find("has only renamed them, each to a name beginning with \"" + start + "\", which it never uses."),
            std::string::npos)
      << boxes;
  for (const char* name : {"\"0_history.dat\"", "\"VeldranePro.log\"", "\"0_alarmevents.dat\""})
    EXPECT_NE(boxes.find(name), std::string::npos) << name << boxes;
  const std::string log = machine.ProgramLogText();
  EXPECT_EQ(Count(log, "3 entries of the data folder \"" + data.string() +
                           "\" belonged to other users and are renamed unopened: "),
            1u)
      << log;
  EXPECT_NE(log.find("\"0_history.dat\" (another user's link) as \"" + start + "0_history.dat\""), std::string::npos)
      << log;
}

// A link at the database's name to an empty root-only file: the program
// makes a database of its own and root's file stays empty.
TEST(LocalAttacker, AnotherUsersLinkAtTheDatabasesNameIsSetAsideAndItsFileStaysEmpty) {
  ASSERT_FALSE(BinDir().empty()) << "VELDRANE_TEST_BIN_DIR is not set";
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the other user's steps run as nobody";
  DesktopMachine machine;
  const fs::path data = machine.DataFolder();
  fs::create_directories(data);
  ASSERT_EQ(::chmod((machine.Root() / "XDG_DATA_HOME").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(data.c_str(), 0777), 0);
  const fs::path secrets = machine.Root() / "secrets";
  fs::create_directories(secrets);
  Victim(secrets / "database", "", 0, 0600);
  const FileFacts before = Facts(secrets / "database");
  const std::string at = (data / "VeldranePro.db").string(), to = (secrets / "database").string();
  ASSERT_TRUE(testsupport::AsOtherUser([&] { return ::symlink(to.c_str(), at.c_str()) == 0; }));

  ChildProcess::Options options;
  options.env["QT_QPA_PLATFORM"] = "offscreen";
  options.env["VELDRANE_MESSAGEBOX_LOG"] = (machine.Root() / "boxes.txt").string();
  options.output = machine.Root() / "program.out";
  ChildProcess program(BinDir() / "VeldranePro", {}, options);
  EXPECT_TRUE(
      WaitUntil([&] { return Count(machine.ProgramLogText(), "Starting Up") == 1 && fs::is_regular_file(at); }, 120s))
      << testsupport::ReadFile(machine.Root() / "program.out");
  program.Signal(SIGTERM);
  const std::optional<int> exit = program.Wait(120s);
  ASSERT_TRUE(exit.has_value()) << "the program did not end";
  EXPECT_EQ(Facts(secrets / "database"), before);
  struct stat st {};
  ASSERT_EQ(::lstat(at.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_NE(
      testsupport::ReadFile(machine.Root() / "boxes.txt").find("found 1 entries of other users in its data folder"),
      std::string::npos)
      << testsupport::ReadFile(machine.Root() / "boxes.txt");
}

// The data folder itself is another user's (0755, in root's closed
// folder), with that user's link in it at the database's name: refused
// with its reason before anything there is opened; root's file and the
// other user's folder stay as they were.
TEST(LocalAttacker, AnotherUsersDataFolderIsRefused) {
  ASSERT_FALSE(BinDir().empty()) << "VELDRANE_TEST_BIN_DIR is not set";
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the other user's steps run as nobody";
  DesktopMachine machine;
  const fs::path data = machine.DataFolder();
  ASSERT_EQ(::chmod((machine.Root() / "XDG_DATA_HOME").c_str(), 0755), 0);
  const fs::path secrets = machine.Root() / "secrets";
  fs::create_directories(secrets);
  Victim(secrets / "database", "root's\n", 0, 0600);
  const FileFacts before = Facts(secrets / "database");
  fs::create_directories(data);
  ASSERT_EQ(::chown(data.c_str(), testsupport::kServiceAccountUid, testsupport::kServiceAccountGid), 0);
  ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
  const std::string at = (data / "VeldranePro.db").string(), to = (secrets / "database").string();
  ASSERT_TRUE(testsupport::AsOtherUser([&] { return ::symlink(to.c_str(), at.c_str()) == 0; }));

  RunRefusedStart(machine);
  if (HasFatalFailure()) return;
  EXPECT_NE(testsupport::ReadFile(machine.Root() / "boxes.txt")
                .find("Error\tVeldrane Pro cannot use its data folder " + data.string() + ": the folder \"" +
                      data.string() + "\" is another user's."),
            std::string::npos)
      << testsupport::ReadFile(machine.Root() / "boxes.txt");
  EXPECT_EQ(Facts(secrets / "database"), before);
  EXPECT_EQ(Entries(data), std::vector<std::string>{"VeldranePro.db"});
  struct stat st {};
  ASSERT_EQ(::lstat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_uid, testsupport::kServiceAccountUid);
}

// An account in no group of the machine's (not the store's either), as
// opposed to the service's test account.
constexpr uid_t kOutsider = 4244;

// Starts `act` (system calls only: the test process runs threads) in a
// child as the outsider; the guard ends and reaps it.
template <class Act>
testsupport::ChildGuard StartAsOutsider(Act act) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kOutsider) != 0 || ::setuid(kOutsider) != 0) ::_exit(2);
    ::_exit(act() ? 0 : 1);
  }
  return testsupport::ChildGuard(pid > 0 ? pid : -1);
}

bool Exited0(const std::optional<int>& status) { return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0; }

// The steps of a test and of its outsider in turn: the outsider lays out
// what it does before the start and says so (Ready), then waits (WaitForGo)
// until the test lets it go on. The outsider's side makes system calls only.
class Handshake {
 public:
  Handshake() {
    if (::pipe2(ready_, O_CLOEXEC) != 0 || ::pipe2(go_, O_CLOEXEC) != 0) ADD_FAILURE() << "no pipes";
  }
  ~Handshake() {
    for (const int fd : {ready_[0], ready_[1], go_[0], go_[1]})
      if (fd >= 0) ::close(fd);
  }
  Handshake(const Handshake&) = delete;
  Handshake& operator=(const Handshake&) = delete;

  // The outsider's side.
  bool Ready() const { return ::write(ready_[1], "r", 1) == 1; }
  bool WaitForGo() const {
    char byte = 0;
    return ::read(go_[0], &byte, 1) == 1;
  }

  // The test's side, once the outsider runs: false when it ended first.
  bool WaitUntilReady() {
    Close(ready_[1]);
    Close(go_[0]);
    char byte = 0;
    return ::read(ready_[0], &byte, 1) == 1;
  }
  bool Go() {
    const bool sent = ::write(go_[1], "g", 1) == 1;
    Close(go_[1]);
    return sent;
  }

 private:
  static void Close(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  int ready_[2] = {-1, -1};
  int go_[2] = {-1, -1};
};

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The data folder of an earlier run, as an earlier version left it under
// umask 000: the folder and root's files in it open to all; the folders
// above closed to others' writes, as they are.
class OpenDataFolderTest : public StartupFilesTest {
 protected:
  void OpenTheDataFolder() {
    ASSERT_EQ(::chmod((machine_->Root() / "XDG_DATA_HOME").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(Data().c_str(), 0777), 0);
    for (const auto& entry : fs::directory_iterator(Data())) ASSERT_EQ(::chmod(entry.path().c_str(), 0666), 0);
  }
};

// The outsider, as root's program starts, holds root's history file and
// options open, links a file of its own at the log's name, names a file of
// its own like a log line, and takes every name the program could give
// what it sets aside in the next two minutes (under the earlier scheme too:
// "set-aside-DATE-TIME" and "-2" to "-100"). The program sets the link and
// the file aside all the same, reads the logger on into files that only
// root may open, and the outsider's descriptors and files get nothing of
// it: what it writes through them reaches none of root's files, and the
// forged line reaches the log only escaped.
TEST_F(OpenDataFolderTest, TheOutsiderCannotBlockTheSetAsideNorUseWhatItHeldOpen) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the other user's steps run as another account";
  BeginCase();
  StartService(true);
  if (HasFatalFailure()) return;
  PrepareData();
  OpenTheDataFolder();
  const std::string oldRecords = testsupport::ReadFile(History());
  const fs::path theirs = machine_->Root() / "theirs";
  fs::create_directories(theirs);
  ASSERT_EQ(::chown(theirs.c_str(), kOutsider, kOutsider), 0);
  const std::string theirLog = (theirs / "log").string();
  const std::string logAt = machine_->ProgramLog().string();
  const std::string history = History().string();
  const std::string options = machine_->OptionsFile().string();
  const std::string forgedName = (Data() / "x\n12:34:56:789 [1] ERROR forged line").string();
  // The names to take, made before the child starts: it may use system
  // calls only.
  std::vector<std::string> taken;
  const std::time_t now = std::time(nullptr);
  for (std::time_t second = now - 1; second < now + 120; ++second) {
    std::tm local{};
    ::localtime_r(&second, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "set-aside-%Y%m%d-%H%M%S", &local);
    const std::string base = (Data() / stamp).string();
    taken.push_back(base);
    for (int n = 2; n <= 100; ++n) taken.push_back(base + "-" + std::to_string(n));
    for (const char* name : {"VeldranePro.log", "x"}) {
      taken.push_back(base + "-" + name);
      for (int n = 2; n <= 10; ++n) taken.push_back(base + "-" + std::to_string(n) + "-" + name);
    }
  }
  Handshake handshake;
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  testsupport::ChildGuard outsider = StartAsOutsider([&] {
    const int historyFd = ::open(history.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    const int optionsFd = ::open(options.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    const int own = ::open(theirLog.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    const int named = ::open(forgedName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (historyFd < 0 || optionsFd < 0 || own < 0 || named < 0 || ::fchmod(own, 0666) != 0) return false;
    if (::link(theirLog.c_str(), logAt.c_str()) != 0) return false;
    for (const std::string& name : taken)
      if (::mkdir(name.c_str(), 0755) != 0) return false;
    if (!handshake.Ready() || !handshake.WaitForGo()) return false;
    // What the program wrote since, as the outsider's descriptors see it.
    struct stat held {};
    if (::fstat(historyFd, &held) != 0) return false;
    const long long size = held.st_size;
    if (::write(report[1], &size, sizeof size) != static_cast<ssize_t>(sizeof size)) return false;
    const char forged[] = "FORGED";
    return ::write(historyFd, forged, 6) == 6 && ::write(optionsFd, forged, 6) == 6;
  });
  ::close(report[1]);
  ASSERT_TRUE(handshake.WaitUntilReady()) << "the outsider laid out its files";

  StartProgram(false);
  EXPECT_TRUE(ReadsTheLogger(oldRecords)) << RunLog() << Output();
  ASSERT_TRUE(handshake.Go());
  long long heldSize = -1;
  EXPECT_EQ(::read(report[0], &heldSize, sizeof heldSize), static_cast<ssize_t>(sizeof heldSize));
  ::close(report[0]);
  EXPECT_TRUE(Exited0(outsider.Wait(120s))) << "the outsider wrote through its descriptors";
  EXPECT_EQ(StopProgram(), 0) << Output();

  // The outsider's descriptors saw nothing of the new records, and what it
  // wrote through them is in none of root's files.
  EXPECT_EQ(heldSize, static_cast<long long>(oldRecords.size()));
  const std::string records = testsupport::ReadFile(History());
  EXPECT_EQ(records.compare(0, oldRecords.size(), oldRecords), 0);
  EXPECT_GT(records.size(), oldRecords.size());
  EXPECT_EQ(records.find("FORGED"), std::string::npos);
  EXPECT_EQ(testsupport::ReadFile(machine_->OptionsFile()).find("FORGED"), std::string::npos);
  EXPECT_EQ(testsupport::ReadFile(theirLog), "");
  // Root's folder and files are root's alone; the outsider's names stay.
  EXPECT_EQ(ModeOf(Data()), 0700u);
  for (const char* name : {"VeldranePro.log", "VeldranePro.xml", "VeldranePro.db", "VeldranePro.chart", "0_history.dat",
                           "0_alarmevents.dat"}) {
    EXPECT_EQ(ModeOf(Data() / name), 0600u) << name;
    EXPECT_EQ(fs::status(Data() / name).type(), fs::file_type::regular) << name;
  }
  for (const std::string& name : {taken.front(), taken.back()}) {
    struct stat st {};
    ASSERT_EQ(::lstat(name.c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_uid, kOutsider);
  }
  const std::vector<std::string> aside = SetAsideNames(Data());
  const auto isTaken = [&](const std::string& name) {
    return std::find(taken.begin(), taken.end(), (Data() / name).string()) != taken.end();
  };
  std::vector<std::string> given;
  for (const std::string& name : aside)
    if (!isTaken(name)) given.push_back(name);
  ASSERT_EQ(given.size(), 2u) << testsupport::ReadFile(Boxes());
  for (const std::string& name : given) EXPECT_EQ(Facts(Data() / name).uid, kOutsider) << name;
  const std::string boxes = testsupport::ReadFile(Boxes());
  EXPECT_EQ(Count(boxes, "Data folder\tVeldrane Pro found 2 entries of other users in its data folder"), 1u) << boxes;
  EXPECT_NE(boxes.find("\"VeldranePro.log\""), std::string::npos) << boxes;
  EXPECT_NE(boxes.find("\"x\\n12:34:56:789 [1] ERROR forged line\""), std::string::npos) << boxes;
  const std::string log = RunLog();
  EXPECT_EQ(log.find("\n12:34:56:789 [1] ERROR forged line"), std::string::npos) << log;
  EXPECT_NE(log.find("\"x\\n12:34:56:789 [1] ERROR forged line\" (another user's file) as \""), std::string::npos)
      << log;
  EXPECT_NE(log.find("are replaced by copies that only the user may open: "), std::string::npos) << log;
}

// Root snapshots its data folder as hard-link backups do (cp -al) and
// starts the program: every file has a second name, none is another's, so
// nothing is set aside or copied, no box is shown, and the logger is read
// on into the files it had.
TEST_F(OpenDataFolderTest, TheUsersOwnSnapshotOfHardLinksMovesNothing) {
  const fs::path cp = testsupport::FindProgram("cp");
  if (cp.empty()) GTEST_SKIP() << "no cp here";
  BeginCase();
  StartService(true);
  if (HasFatalFailure()) return;
  PrepareData();
  testsupport::WriteFile(machine_->ProgramLog(), "an earlier run's line\r\n");
  ASSERT_EQ(::chmod(machine_->ProgramLog().c_str(), 0600), 0);
  ChildProcess copy(cp, {"-al", Data().string(), (machine_->Root() / "snapshot").string()});
  ASSERT_EQ(copy.Wait(60s), std::optional<int>(0));
  const std::vector<std::string> before = Entries(Data());
  std::map<std::string, ino_t> inodes;
  for (const std::string& name : before) {
    struct stat st {};
    ASSERT_EQ(::lstat((Data() / name).c_str(), &st), 0);
    ASSERT_EQ(st.st_nlink, 2u) << name;
    inodes[name] = st.st_ino;
  }
  const std::string oldRecords = testsupport::ReadFile(History());

  StartProgram(false);
  EXPECT_TRUE(ReadsTheLogger(oldRecords)) << RunLog() << Output();
  EXPECT_EQ(StopProgram(), 0) << Output();

  EXPECT_EQ(testsupport::ReadFile(Boxes()), "");
  EXPECT_TRUE(SetAsideNames(Data()).empty());
  for (const char* name : {"VeldranePro.db", "0_history.dat", "VeldranePro.log"}) {
    struct stat st {};
    ASSERT_EQ(::lstat((Data() / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_ino, inodes[name]) << name;
  }
  const std::string log = RunLog();
  EXPECT_EQ(log.find("are renamed unopened"), std::string::npos) << log;
  EXPECT_EQ(log.find("replaced by copies"), std::string::npos) << log;
  EXPECT_EQ(testsupport::ReadFile(machine_->ProgramLog()).rfind("an earlier run's line\r\n", 0), 0u);
}

// Another user's folder at the history file's name, with a file in it, and
// root's program started with an ordinary user's rights (root without its
// right to pass over file modes, so that it may not move another's folder
// elsewhere): the folder leaves the name all the same, unchanged and named
// in the box, and the logger's records reach a history file of root's own.
TEST_F(OpenDataFolderTest, AnotherUsersFolderAtAFilesNameLeavesItForAnOrdinaryUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the other user's steps run as another account";
  BeginCase();
  if (!ModesBindInChildren()) GTEST_SKIP() << "a child of this test passes over file modes";
  StartService(true);
  if (HasFatalFailure()) return;
  PrepareData();
  fs::remove(History());
  OpenTheDataFolder();
  const std::string at = History().string();
  const std::string inside = (History() / "inside").string();
  Handshake handshake;
  // It keeps its folder open and, after the start, writes into it.
  testsupport::ChildGuard outsider = StartAsOutsider([&] {
    if (::mkdir(at.c_str(), 0755) != 0) return false;
    const int folder = ::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int file = ::open(inside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (folder < 0 || file < 0 || ::write(file, "theirs\n", 7) != 7) return false;
    if (!handshake.Ready() || !handshake.WaitForGo()) return false;
    const int late = ::openat(folder, "late", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    return late >= 0;
  });
  ASSERT_TRUE(handshake.WaitUntilReady()) << "the outsider made its folder";

  StartProgram(true);
  EXPECT_TRUE(ReadsTheLogger("")) << RunLog() << Output();
  ASSERT_TRUE(handshake.Go());
  EXPECT_TRUE(Exited0(outsider.Wait(120s)));
  EXPECT_EQ(StopProgram(), 0) << Output();

  struct stat st {};
  ASSERT_EQ(::lstat(History().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::vector<std::string> aside = SetAsideNames(Data());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(aside.front().substr(aside.front().size() - 14), "-0_history.dat");
  EXPECT_EQ(Entries(Data() / aside.front()), (std::vector<std::string>{"inside", "late"}));
  EXPECT_EQ(testsupport::ReadFile(Data() / aside.front() / "inside"), "theirs\n");
  EXPECT_EQ(Facts(Data() / aside.front()).uid, kOutsider);
  const std::string boxes = testsupport::ReadFile(Boxes());
  EXPECT_NE(boxes.find("Veldrane Pro found 1 entries of other users in its data folder " + Data().string() +
                       ": \"0_history.dat\"."),
            std::string::npos)
      << boxes;
  EXPECT_EQ(boxes.find("Data not read"), std::string::npos) << boxes;
  EXPECT_NE(RunLog().find("\"0_history.dat\" (another user's folder) as \""), std::string::npos) << RunLog();
}

}  // namespace
