// Another local user against the real desktop program's start: its data
// folder variable points below a folder that user made, where the user's
// link at the program's folder leads to one of root's, or the data folder
// itself is that user's: the program says why it cannot use the folder and
// ends; root's folder keeps its mode and gets no file. A data folder an
// earlier version left open to all, where that user put links to root's
// files and second names of its own at the names the program writes: what
// is not root's own is set aside unopened before anything there is opened,
// root's files stay as they were and the other user's get nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "BackEndComu.h"
#include "DataStore.h"
#include "Database.h"
#include "DesktopMachine.h"
#include "DeviceRepository.h"
#include "GlobalMutex.h"
#include "StationRig.h"
#include "Support/OtherUser.h"
#include "Support/ProgramProcess.h"

namespace {

using namespace desktope2e;
using testsupport::ChildProcess;

std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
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

  ChildProcess::Options options;
  options.env["QT_QPA_PLATFORM"] = "offscreen";
  options.env["XDG_DATA_HOME"] = data;
  options.env["VELDRANE_MESSAGEBOX_LOG"] = (machine.Root() / "boxes.txt").string();
  options.output = machine.Root() / "program.out";
  ChildProcess program(BinDir() / "VeldranePro", {}, options);
  const std::optional<int> exit = program.Wait(120s);
  ASSERT_TRUE(exit.has_value()) << "the program did not end";
  EXPECT_EQ(*exit, 0) << testsupport::ReadFile(machine.Root() / "program.out");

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
  stationsim::StationSetup station;
  station.deviceId = kDevice;
  station.callPeriod = std::chrono::milliseconds(50);
  station.currentEveryCalls = 20;
  stationsim::LiveSetup live;
  live.channels = 3;
  live.step = std::chrono::minutes(15);
  stationsim::SetBacklogDays(live, 1);
  station.live = live;
  station.config.HistoryInterval() = 3;
  StationRig rig(machine.Root() / "transceiver.sock", station);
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
  // Set aside together, unopened: the link still leads where it did.
  std::vector<std::string> asideFolders;
  for (const auto& entry : fs::directory_iterator(data))
    if (entry.path().filename().string().rfind("set-aside-", 0) == 0) asideFolders.push_back(entry.path().string());
  ASSERT_EQ(asideFolders.size(), 1u);
  const fs::path aside = asideFolders.front();
  EXPECT_EQ(Entries(aside), (std::vector<std::string>{"0_alarmevents.dat", "0_history.dat", "VeldranePro.log"}));
  EXPECT_EQ(fs::read_symlink(aside / "0_history.dat"), secrets / "history");
  EXPECT_EQ(Facts(aside / "VeldranePro.log").links, 2u);
  const std::string boxes = testsupport::ReadFile(machine.Root() / "boxes.txt");
  EXPECT_NE(boxes.find("Data folder\tVeldrane Pro found 3 entries in its data folder " + data.string() +
                       " that are not files of your own and that another user may have put there: "),
            std::string::npos)
      << boxes;
  EXPECT_NE(boxes.find("moved them unchanged into the folder " + aside.string() + "."), std::string::npos) << boxes;
  for (const char* name : {"\"0_history.dat\"", "\"VeldranePro.log\"", "\"0_alarmevents.dat\""})
    EXPECT_NE(boxes.find(name), std::string::npos) << name << boxes;
  const std::string log = machine.ProgramLogText();
  EXPECT_EQ(Count(log, "3 entries of the data folder \"" + data.string() + "\" were not the user's own files"), 1u)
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
  EXPECT_TRUE(WaitUntil([&] { return Count(machine.ProgramLogText(), "Starting Up") == 1 && fs::is_regular_file(at); },
                        120s))
      << testsupport::ReadFile(machine.Root() / "program.out");
  program.Signal(SIGTERM);
  const std::optional<int> exit = program.Wait(120s);
  ASSERT_TRUE(exit.has_value()) << "the program did not end";
  EXPECT_EQ(Facts(secrets / "database"), before);
  struct stat st {};
  ASSERT_EQ(::lstat(at.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_NE(testsupport::ReadFile(machine.Root() / "boxes.txt").find("found 1 entries in its data folder"),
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

  ChildProcess::Options options;
  options.env["QT_QPA_PLATFORM"] = "offscreen";
  options.env["VELDRANE_MESSAGEBOX_LOG"] = (machine.Root() / "boxes.txt").string();
  options.output = machine.Root() / "program.out";
  ChildProcess program(BinDir() / "VeldranePro", {}, options);
  const std::optional<int> exit = program.Wait(120s);
  ASSERT_TRUE(exit.has_value()) << "the program did not end";
  EXPECT_EQ(*exit, 0) << testsupport::ReadFile(machine.Root() / "program.out");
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

}  // namespace
