// Another local user against the running service: the current-data path in
// the store, which every member of the store's group can write, pointed at
// places the service must not write, and pipes planted at the names the
// service writes. The victims stay as they were, the service says once per
// cause why it does not write, and the updates go on where they may.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "ServiceFixture.h"
#include "Support/ChildProcess.h"
#include "Support/GroupMember.h"
#include "Support/Registration.h"

namespace {

using namespace e2e;

constexpr char kVictimText[] = "someone else's file\n";
constexpr uid_t kThirdAccount = testsupport::kGroupMemberUid;  // neither root nor the service's account

struct FileFacts {
  std::string bytes;
  mode_t mode = 0;
  uid_t uid = 0;
  ino_t inode = 0;
  bool operator==(const FileFacts&) const = default;
  friend void PrintTo(const FileFacts& f, std::ostream* out) {
    *out << f.bytes.size() << " bytes, mode 0" << std::oct << f.mode << std::dec << ", owner " << f.uid << ", inode "
         << f.inode;
  }
};

FileFacts Facts(const fs::path& file) {
  struct stat st {};
  if (lstat(file.c_str(), &st) != 0) return {};
  return {ReadText(file), st.st_mode, st.st_uid, st.st_ino};
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class LocalAttackerTest : public ServiceRunTest {
 protected:
  void SetUp() override {
    ServiceRunTest::SetUp();
    if (IsSkipped()) return;
    if (geteuid() != 0)
      GTEST_SKIP() << "needs root: the service then runs as another account, and the victims are root's and a "
                      "third account's";
  }

  // The service with a registered station, whose current data comes every
  // few frames; `timeout` bounds the start and the registration.
  void StartWithAStation(std::chrono::milliseconds timeout = 20s) {
    station_ = rig_->Peer().AddStation(NewStation());
    StartService(timeout);
    if (HasFatalFailure()) return;
    comu_->SetPreambleDuration(300);
    comu_->SetRegisterWaitTime(5000);
    unsigned device = 256;
    ASSERT_EQ(testsupport::RegisterStation(*comu_, device, static_cast<unsigned>(timeout.count())),
              CDataStore::ERR_SUCCESS)
        << Log();
    ASSERT_EQ(device, 0x010100u);
  }

  std::size_t CurrentFramesSent() const {
    std::size_t n = 0;
    const stationsim::CSimStation station = rig_->Peer().Station(station_);
    for (const stationsim::SentFrame& frame : station.Sent())
      if (frame.kind == stationsim::FrameKind::CurrentData) ++n;
    return n;
  }
  // Lets `count` more current-data frames reach the service.
  void LetFramesPass(std::size_t count) {
    const std::size_t until = CurrentFramesSent() + count;
    ASSERT_TRUE(WaitUntil([&] { return CurrentFramesSent() >= until; }, 60s));
  }

  // A folder of the machine as `owner` with `mode`, holding a victim file
  // of `victimOwner` under the name the service writes.
  fs::path Folder(const std::string& name, uid_t owner, mode_t mode, uid_t victimOwner) {
    const fs::path folder = machine_.Dir() / name;
    fs::create_directories(folder);
    WriteText(folder / "Veldrane.dat1", kVictimText);
    EXPECT_EQ(chown((folder / "Veldrane.dat1").c_str(), victimOwner, victimOwner), 0);
    EXPECT_EQ(chmod((folder / "Veldrane.dat1").c_str(), 0600), 0);
    EXPECT_EQ(chown(folder.c_str(), owner, testsupport::kServiceAccountGid), 0);
    EXPECT_EQ(chmod(folder.c_str(), mode), 0);
    return folder;
  }

  static void WriteText(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
  }

  std::size_t station_ = 0;
};

// A member of the store's group writes a path into the store; the service
// writes there only into a folder no other user can rearrange, and never
// over a file it may not replace.
TEST_F(LocalAttackerTest, ARedirectedCurrentDataPathLeavesEveryVictimAlone) {
  StartWithAStation();
  if (IsSkipped() || HasFatalFailure()) return;
  struct Case {
    const char* name;
    fs::path base;     // the path written into the store
    fs::path victim;   // what must stay as it was
    std::string said;  // the log's reason, once
    bool probed;       // the write probe may still find the folder writable
  };
  std::vector<Case> cases;
  {
    const fs::path f = Folder("root-only", 0, 0700, 0);
    cases.push_back({"a folder only root may enter", f / "Veldrane.dat", f / "Veldrane.dat1",
                     "cannot open the folder \"" + f.string() + "\": Permission denied", false});
  }
  {
    // The group may write this folder: only the link keeps the service out.
    const fs::path f = Folder("linked", 0, S_ISGID | 0770, 0);
    const fs::path link = machine_.Dir() / "via-link";
    fs::create_directory_symlink(f, link);
    cases.push_back({"a link to a folder", link / "Veldrane.dat", f / "Veldrane.dat1",
                     "the folder \"" + link.string() + "\" is a link", false});
  }
  {
    const fs::path f = Folder("everyone", 0, 0777, 0);
    cases.push_back({"a folder everyone may write without the sticky bit", f / "Veldrane.dat", f / "Veldrane.dat1",
                     "everyone may write to the folder \"" + f.string() + "\" and it has no sticky bit", false});
  }
  {
    const fs::path f = Folder("sticky", 0, 01777, kThirdAccount);
    cases.push_back({"another user's file in a sticky folder", f / "Veldrane.dat", f / "Veldrane.dat1",
                     "cannot rename to \"" + (f / "Veldrane.dat1").string() + "\": Operation not permitted", true});
  }
  {
    const fs::path f = Folder("third", kThirdAccount, 01777, kThirdAccount);
    cases.push_back({"another user's folder", f / "Veldrane.dat", f / "Veldrane.dat1",
                     "the folder \"" + f.string() + "\" belongs to another user", false});
  }
  std::vector<FileFacts> before;
  for (const Case& c : cases) before.push_back(Facts(c.victim));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    comu_->SetCurrDatName(c.base.wstring());
    ASSERT_TRUE(WaitUntil([&] { return Log().find(c.said) != std::string::npos; }, 60s)) << Log();
    bool writable = !c.probed;
    ASSERT_EQ(comu_->CheckCurDat(writable), CDataStore::ERR_SUCCESS);
    EXPECT_EQ(writable, c.probed) << "the options show a refused folder unusable";
    LetFramesPass(5);
  }

  // Back to a folder of the machine, with a pipe at the old fixed name of
  // the temporary and at the probe's name: neither stops anything.
  const fs::path good = machine_.Dir() / "good";
  testsupport::ShareFolderWithService(good);
  ASSERT_EQ(mkfifo((good / "Veldrane.dat1.tmp").c_str(), 0666), 0);
  ASSERT_EQ(mkfifo((good / "Veldrane.dat.tst").c_str(), 0666), 0);
  comu_->SetCurrDatName((good / "Veldrane.dat").wstring());
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(good / "Veldrane.dat1"); }, 60s)) << Log();
  const ino_t first = Facts(good / "Veldrane.dat1").inode;
  ASSERT_TRUE(WaitUntil([&] { return Facts(good / "Veldrane.dat1").inode != first; }, 60s))
      << "the updates go on: the file is replaced again";
  bool writable = false;
  ASSERT_EQ(comu_->CheckCurDat(writable), CDataStore::ERR_SUCCESS);
  EXPECT_TRUE(writable);
  EXPECT_TRUE(fs::is_fifo(good / "Veldrane.dat1.tmp"));
  EXPECT_TRUE(fs::is_fifo(good / "Veldrane.dat.tst"));

  const std::string log = Log();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(Facts(cases[i].victim), before[i]);
    EXPECT_EQ(Count(log, "cannot write current data file 1: " + cases[i].said + "\r\n"), 1u) << log;
  }
  EXPECT_NE(log.find("current data file 1 written again"), std::string::npos) << log;
  EXPECT_EQ(StopService(false), 0);
}

// A pipe at the log's name in a folder the service does not own: the
// service neither waits at it nor writes into it; it logs to the
// machine-wide folder instead, says so on standard error, and runs.
TEST_F(LocalAttackerTest, APipeAtTheLogsNameNeitherStopsNorFeedsTheService) {
  ASSERT_EQ(mkfifo(machine_.ServiceLog().c_str(), 0666), 0);
  const int reader = open(machine_.ServiceLog().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  // Not through StartService: its messages read the log at its usual name.
  const fs::path fallback = machine_.Common() / "VeldraneProService.log";
  service_ = std::make_unique<ServiceProcess>(ServiceProgram(), std::vector<std::string>{"NON_SERVICE", "LOGGING", "4"},
                                              machine_.Dir() / "service.out");
  EXPECT_TRUE(WaitUntil([&] { return rig_->Receiving(); })) << ReadText(fallback);
  EXPECT_TRUE(WaitUntil([&] {
    return ReadText(fallback).find("CDataStore initialization finished") != std::string::npos;
  })) << ReadText(fallback);
  char byte = 0;
  EXPECT_LE(read(reader, &byte, 1), 0) << "nothing was written into the pipe";
  close(reader);
  EXPECT_TRUE(fs::is_fifo(machine_.ServiceLog()));
  service_->Type("q\n");
  EXPECT_EQ(service_->Wait(20s), 0);
  const std::string said = ReadText(machine_.Dir() / "service.out");
  EXPECT_EQ(Count(said, "VeldraneProService: cannot open the log \"" + machine_.ServiceLog().string() +
                            "\": a pipe is at its name; it goes to \"" + fallback.string() + "\"\n"),
            1u)
      << said;
}

// The store's folder as "install" lays it out: the service's account owns
// it, the group may write it, and it is sticky. Under root a member of the
// group is played by kThirdAccount in the account's group.
class SharedStoreFolderTest : public LocalAttackerTest {
 protected:
  void SetUp() override {
    LocalAttackerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    fs::create_directories(machine_.Dir() / "private");
    ASSERT_EQ(chmod((machine_.Dir() / "private").c_str(), 0700), 0);
    ASSERT_EQ(chown(machine_.Common().c_str(), testsupport::kServiceAccountUid, testsupport::kServiceAccountGid), 0);
    ASSERT_EQ(chmod(machine_.Common().c_str(), S_ISGID | S_ISVTX | 0770), 0);
  }

  fs::path Store() const { return machine_.Common() / CDataStore::STORE_NAME; }
  fs::path Victim() const { return machine_.Dir() / "private" / "secret"; }

  // A console service whose documents folder, and so its log, is the
  // store's folder (the account's home under systemd).
  std::unique_ptr<testsupport::ChildProcess> StartHomeService(const fs::path& output) {
    testsupport::ChildOptions options;
    options.output = output;
    options.inputPipe = true;
    options.serviceAccount = true;
    // As the unit runs it: its home is the store's folder, its documents
    // folder not set.
    options.env["XDG_DOCUMENTS_DIR"] = "";
    options.env["HOME"] = machine_.Common().string();
    return std::make_unique<testsupport::ChildProcess>(
        ServiceProgram(), std::vector<std::string>{"NON_SERVICE", "LOGGING", "4"}, options);
  }

  fs::path ServiceLog() const { return machine_.Common() / "VeldraneProService.log"; }
  // Read only once it is a plain file: never through a link, never waiting
  // at a pipe.
  std::string ServiceLogText() const {
    return fs::is_regular_file(fs::symlink_status(ServiceLog())) ? ReadText(ServiceLog()) : "";
  }

  // One run of the home service, ended with "q"; its log's name then holds
  // the service's own plain file with one name.
  void RunHomeServiceOnce(const fs::path& output) {
    auto service = StartHomeService(output);
    EXPECT_TRUE(WaitUntil(
        [&] { return ServiceLogText().find("CDataStore initialization finished") != std::string::npos; }, 60s))
        << ReadText(output);
    service->Type("q\n");
    EXPECT_EQ(service->Wait(20s), std::optional<int>(0));
    struct stat st {};
    ASSERT_EQ(lstat(ServiceLog().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, testsupport::kServiceAccountUid);
    EXPECT_EQ(st.st_nlink, 1u);
  }
};

struct VictimFacts {
  std::string bytes;
  mode_t mode = 0;
  uid_t uid = 0;
  timespec mtime{};
  bool operator==(const VictimFacts& o) const {
    return bytes == o.bytes && mode == o.mode && uid == o.uid && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec;
  }
  friend void PrintTo(const VictimFacts& f, std::ostream* out) {
    *out << f.bytes.size() << " bytes, mode 0" << std::oct << f.mode << std::dec << ", owner " << f.uid << ", modified "
         << f.mtime.tv_sec << "." << f.mtime.tv_nsec;
  }
};

VictimFacts VictimFactsOf(const fs::path& file) {
  struct stat st {};
  if (lstat(file.c_str(), &st) != 0) return {};
  return {ReadText(file), st.st_mode, st.st_uid, st.st_mtim};
}

// Whether the process stopped itself (its state in /proc is T).
bool Stopped(pid_t pid) {
  const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
}

// The owner of the store's name (the service's account) swaps the name for
// a link to a file only root may touch right after root's desktop side
// checked the file and before it maps it: the desktop side maps the file it
// checked, and the request it posts reaches the service through it.
TEST_F(SharedStoreFolderTest, TheStoreSwappedForALinkWhileTheDesktopSideOpensItIsNeverMapped) {
  StartWithAStation();
  if (IsSkipped() || HasFatalFailure()) return;
  // A root-only copy of the store: through the name, it would be mapped and
  // written as the store.
  fs::copy_file(Store(), Victim());
  ASSERT_EQ(chmod(Victim().c_str(), 0600), 0);
  const VictimFacts before = VictimFactsOf(Victim());

  testsupport::ChildOptions options;
  options.output = machine_.Dir() / "desk-sim.out";
  options.env["VELDRANE_TEST_STOP_AT"] = "store-checked";
  testsupport::ChildProcess desk(DeskSimProgram(), DeskSimRequest("current"), options);
  ASSERT_TRUE(WaitUntil([&] { return Stopped(desk.Pid()); }, 60s)) << ReadText(options.output);

  const std::string store = Store().string();
  const std::string moved = store + ".moved";
  const std::string victim = Victim().string();
  ASSERT_TRUE(testsupport::RunAsMember(testsupport::kServiceAccountUid, [&] {
    return rename(store.c_str(), moved.c_str()) == 0 && symlink(victim.c_str(), store.c_str()) == 0;
  }));
  desk.Signal(SIGCONT);
  EXPECT_EQ(desk.Wait(90s), std::optional<int>(0)) << ReadText(options.output);
  EXPECT_EQ(VictimFactsOf(Victim()), before);

  // Back in place for the service's end.
  ASSERT_TRUE(testsupport::RunAsMember(testsupport::kServiceAccountUid, [&] {
    return unlink(store.c_str()) == 0 && rename(moved.c_str(), store.c_str()) == 0;
  }));
  EXPECT_EQ(StopService(false), 0);
  EXPECT_EQ(VictimFactsOf(Victim()), before);
}

// A member of the store's group puts a link, a pipe, a second name of the
// store or a folder with a file in it at the service's log's name in the
// store's folder, which the service owns: the service clears the name,
// makes its log afresh and says so. Run with the unit's umask, which opens
// its files to the group, the log is still not the members' to write.
TEST_F(SharedStoreFolderTest, WhatAMemberPutsAtTheLogsNameIsRemovedAndTheLogWritten) {
  const fs::path log = ServiceLog();
  const auto logText = [this] { return ServiceLogText(); };
  {
    // The store of an earlier run, made by the service's account.
    testsupport::ChildOptions options;
    options.serviceAccount = true;
    testsupport::ChildProcess create(ServiceProgram(), {"createStore"}, options);
    ASSERT_EQ(create.Wait(60s), std::optional<int>(0));
  }
  ASSERT_EQ(fs::file_size(Store()), CDataStore::STORE_SIZE);
  WriteText(Victim(), kVictimText);
  ASSERT_EQ(chmod(Victim().c_str(), 0600), 0);

  enum class Planted { Link, Pipe, StoresSecondName, FullFolder };
  struct Case {
    const char* name;
    Planted planted;
    const char* said;
  };
  const Case cases[] = {
      {"a link to root's file", Planted::Link, "a link was at the log's name; it is removed\r\n"},
      {"a pipe", Planted::Pipe, "a pipe was at the log's name; it is removed\r\n"},
      {"a second name of the store", Planted::StoresSecondName,
       "a file that the store's group or others may write was at the log's name; it is removed\r\n"},
      {"a folder with a file in it", Planted::FullFolder, "a folder was at the log's name; it is moved to \""},
  };
  // The unit's umask, for the services started here.
  struct UnitUmask {
    mode_t before = umask(0007);
    ~UnitUmask() { umask(before); }
  } unitUmask;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log);
    const std::string at = log.string();
    const std::string victim = Victim().string();
    const std::string store = Store().string();
    const std::string inside = at + "/inside";
    ASSERT_TRUE(testsupport::RunAsMember(kThirdAccount, [&] {
      switch (c.planted) {
        case Planted::Link: return symlink(victim.c_str(), at.c_str()) == 0;
        case Planted::Pipe: return mkfifo(at.c_str(), 0666) == 0;
        case Planted::StoresSecondName: return link(store.c_str(), at.c_str()) == 0;
        case Planted::FullFolder: {
          if (mkdir(at.c_str(), 0777) != 0) return false;
          const int file = open(inside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
          return file >= 0 && close(file) == 0;
        }
      }
      return false;
    }));
    int reader = -1;
    if (c.planted == Planted::Pipe) reader = open(at.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const VictimFacts before = VictimFactsOf(Victim());

    const fs::path output = machine_.Dir() / "home-service.out";
    fs::remove(output);
    RunHomeServiceOnce(output);
    EXPECT_EQ(Count(logText(), c.said), 1u) << logText();
    EXPECT_EQ(fs::status(log).permissions() & (fs::perms::group_write | fs::perms::others_write), fs::perms::none);
    EXPECT_EQ(VictimFactsOf(Victim()), before);
    EXPECT_EQ(fs::file_size(Store()), CDataStore::STORE_SIZE) << "nothing was appended to the store";
    EXPECT_EQ(ReadText(Store()).find("CDataStore"), std::string::npos);
    if (reader >= 0) {
      char byte = 0;
      EXPECT_LE(read(reader, &byte, 1), 0) << "nothing was written into the pipe";
      close(reader);
    }
    // The member's folder, moved aside.
    for (const fs::directory_entry& entry : fs::directory_iterator(machine_.Common()))
      if (entry.path().filename().string().rfind(".VeldraneProService.log.", 0) == 0) fs::remove_all(entry.path());
  }
}

// A member makes a "Documents" folder in the store's folder, the home of
// the service's account: the service's log stays in the store's folder,
// out of the member's reach.
TEST_F(SharedStoreFolderTest, AMembersDocumentsFolderInTheStoresFolderDoesNotTakeTheServicesLog) {
  const std::string documents = (machine_.Common() / "Documents").string();
  ASSERT_TRUE(testsupport::RunAsMember(kThirdAccount, [&] { return mkdir(documents.c_str(), 0777) == 0; }));
  fs::remove(ServiceLog());
  RunHomeServiceOnce(machine_.Dir() / "documents-service.out");
  EXPECT_NE(ServiceLogText().find("=== END LOGGING ==="), std::string::npos);
  EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(documents) / "VeldraneProService.log")));
  fs::remove_all(documents);
}

// A member plants a link to root's file at the service's log's name again
// whenever the name is free. The service makes its log under a name of its
// own and renames it over the link, which in its sticky folder no member
// can undo: every start has its log, and the victim stays as it was.
TEST_F(SharedStoreFolderTest, AMemberPlantingAtTheLogsNameWheneverItIsFreeNeverKeepsTheServiceWithoutALog) {
  const fs::path log = ServiceLog();
  const auto logText = [this] { return ServiceLogText(); };
  WriteText(Victim(), kVictimText);
  ASSERT_EQ(chmod(Victim().c_str(), 0600), 0);
  const VictimFacts before = VictimFactsOf(Victim());

  const std::string folder = machine_.Common().string();
  const std::string at = log.string();
  const std::string victim = Victim().string();
  testsupport::ChildGuard planter = testsupport::StartAsMember(kThirdAccount, [&] {
    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, folder.c_str(), IN_DELETE | IN_MOVED_FROM) < 0) return false;
    alignas(inotify_event) char events[4096];
    for (;;) {
      (void)symlink(victim.c_str(), at.c_str());  // fails while the name is taken
      if (read(watch, events, sizeof events) <= 0) return false;
    }
  });
  ASSERT_TRUE(planter.Running());

  constexpr int kStarts = 5;
  for (int start = 0; start < kStarts; ++start) {
    SCOPED_TRACE(start);
    ASSERT_TRUE(WaitUntil([&] { return fs::is_symlink(fs::symlink_status(log)); }, 60s)) << "the member planted";
    const fs::path output = machine_.Dir() / ("planted-" + std::to_string(start) + ".out");
    RunHomeServiceOnce(output);
    EXPECT_EQ(Count(logText(), "a link was at the log's name; it is removed\r\n"), 1u) << logText();
    EXPECT_NE(logText().find("=== END LOGGING ==="), std::string::npos) << logText();
    EXPECT_EQ(ReadText(output).find("cannot open the log"), std::string::npos) << ReadText(output);
    EXPECT_EQ(VictimFactsOf(Victim()), before);
    // Root clears the name for the next start; the member plants again.
    fs::remove(log);
  }
  EXPECT_EQ(planter.Wait(std::chrono::milliseconds(0)), std::nullopt) << "the member planted all along";
}

// A store folder its group (or everyone) may write without the sticky bit:
// the service that owns it sets the bit; in anyone else's it does not start,
// says why in its log and on standard error, and leaves what a member put
// at the store's name as it is.
TEST_F(SharedStoreFolderTest, AStoreFolderWithoutItsStickyBitIsMendedOrRefused) {
  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
    bool mended;
    const char* writers;
  };
  const Case cases[] = {
      {"the service's own folder", testsupport::kServiceAccountUid, S_ISGID | 0770, true, "its group"},
      {"root's folder its group may write", 0, S_ISGID | 0770, false, "its group"},
      {"root's folder everyone may write", 0, 0777, false, "everyone"},
  };
  WriteText(Victim(), kVictimText);
  ASSERT_EQ(chmod(Victim().c_str(), 0600), 0);
  const VictimFacts before = VictimFactsOf(Victim());
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = machine_.Dir() / ("store-" + std::to_string(index++));
    fs::create_directories(folder);
    ASSERT_EQ(chown(folder.c_str(), c.owner, testsupport::kServiceAccountGid), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    const std::string at = (folder / CDataStore::STORE_NAME).string();
    const std::string victim = Victim().string();
    if (!c.mended) {
      ASSERT_TRUE(testsupport::RunAsMember(kThirdAccount, [&] { return symlink(victim.c_str(), at.c_str()) == 0; }));
    }
    fs::remove(machine_.ServiceLog());

    testsupport::ChildOptions options;
    options.output = machine_.Dir() / ("sticky-" + std::to_string(index) + ".out");
    options.inputPipe = true;
    options.serviceAccount = true;
    options.env["VELDRANE_COMMON_APPDATA"] = folder.string();
    testsupport::ChildProcess service(ServiceProgram(), {"NON_SERVICE", "LOGGING", "4"}, options);
    struct stat st {};
    if (c.mended) {
      EXPECT_TRUE(WaitUntil([&] { return Log().find("CDataStore initialization finished") != std::string::npos; }, 60s))
          << Log();
      service.Type("q\n");
      EXPECT_EQ(service.Wait(20s), std::optional<int>(0));
      ASSERT_EQ(stat(folder.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.mode | S_ISVTX);
      EXPECT_EQ(Count(Log(), "the store's folder \"" + folder.string() + "\" may be written by " + c.writers +
                                 ": it has the sticky bit now"),
                1u)
          << Log();
      continue;
    }
    EXPECT_EQ(service.Wait(60s), std::optional<int>(78)) << Log();
    const std::string why = "the store's folder \"" + folder.string() + "\" may be written by " + c.writers +
                            " and has no sticky bit, which only its owner (uid 0) or root can set; without it any "
                            "member of the group could replace the store or the log: the service does not start";
    EXPECT_EQ(Count(Log(), why), 1u) << Log();
    EXPECT_EQ(Count(ReadText(options.output), why + "\n"), 1u) << ReadText(options.output);
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode) << "another's folder is left as it is";
    EXPECT_TRUE(fs::is_symlink(at));
    EXPECT_EQ(VictimFactsOf(Victim()), before);
  }
}

// A member of the store's group puts a link to root's file at the store's
// name. In the service's own folder the service replaces it with a fresh
// store and runs on it; in root's folder, where it cannot, it refuses to
// run and says why. The victim stays as it was either way.
TEST_F(SharedStoreFolderTest, AMembersLinkAtTheStoresNameGivesWayToAFreshStoreOrTheServiceRefuses) {
  WriteText(Victim(), kVictimText);
  ASSERT_EQ(chmod(Victim().c_str(), 0600), 0);
  const VictimFacts before = VictimFactsOf(Victim());
  struct Case {
    const char* name;
    uid_t folderOwner;
    bool replaced;
  };
  const Case cases[] = {
      {"the service's own folder", testsupport::kServiceAccountUid, true},
      {"root's folder", 0, false},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = machine_.Dir() / ("stores-" + std::to_string(index++));
    fs::create_directories(folder);
    ASSERT_EQ(chown(folder.c_str(), c.folderOwner, testsupport::kServiceAccountGid), 0);
    ASSERT_EQ(chmod(folder.c_str(), S_ISGID | S_ISVTX | 0770), 0);
    const std::string at = (folder / CDataStore::STORE_NAME).string();
    const std::string victim = Victim().string();
    ASSERT_TRUE(testsupport::RunAsMember(kThirdAccount, [&] { return symlink(victim.c_str(), at.c_str()) == 0; }));
    fs::remove(machine_.ServiceLog());

    testsupport::ChildOptions options;
    options.output = machine_.Dir() / ("store-name-" + std::to_string(index) + ".out");
    options.inputPipe = true;
    options.serviceAccount = true;
    options.env["VELDRANE_COMMON_APPDATA"] = folder.string();
    testsupport::ChildProcess service(ServiceProgram(), {"NON_SERVICE", "LOGGING", "4"}, options);
    if (c.replaced) {
      EXPECT_TRUE(WaitUntil([&] { return Log().find("CDataStore initialization finished") != std::string::npos; }, 60s))
          << Log();
      service.Type("q\n");
      EXPECT_EQ(service.Wait(20s), std::optional<int>(0));
      EXPECT_EQ(Count(Log(), "a link was at the store's name \"" + at +
                                 "\"; it is removed and a fresh store is in its place: the stations must be "
                                 "registered again"),
                1u)
          << Log();
      struct stat st {};
      ASSERT_EQ(lstat(at.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_uid, testsupport::kServiceAccountUid);
      EXPECT_EQ(static_cast<std::size_t>(st.st_size), CDataStore::STORE_SIZE);
    } else {
      EXPECT_EQ(service.Wait(60s), std::optional<int>(78)) << Log();
      const std::string why = "the store's name \"" + at +
                              "\" holds a link that cannot be replaced (only the folder's owner or root can): the "
                              "service does not start";
      EXPECT_EQ(Count(Log(), why), 1u) << Log();
      EXPECT_EQ(Count(ReadText(options.output), why + "\n"), 1u) << ReadText(options.output);
      EXPECT_TRUE(fs::is_symlink(at));
    }
    EXPECT_EQ(VictimFactsOf(Victim()), before);
  }
}

// The store gets second names: root's backup made of hard links, and a
// member's (who may write the store anyway). The restarted service keeps
// its store, whether the service's account made it or root did (as install
// does): the station registered before is still known and nothing says the
// store was replaced.
TEST_F(SharedStoreFolderTest, AStoreWithSecondNamesIsKeptAndItsStationStillKnown) {
  StartWithAStation(120s);
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_EQ(StopService(false, 120s), std::optional<int>(0)) << Log();
  const fs::path backup = machine_.Dir() / "backup";
  fs::create_directories(backup);
  fs::create_hard_link(Store(), backup / CDataStore::STORE_NAME);
  const std::string store = Store().string();
  const std::string membersName = (machine_.Common() / "members-copy").string();
  ASSERT_TRUE(testsupport::RunAsMember(kThirdAccount, [&] { return link(store.c_str(), membersName.c_str()) == 0; }));
  struct stat before {};
  ASSERT_EQ(lstat(Store().c_str(), &before), 0);
  ASSERT_EQ(before.st_nlink, 3u);
  for (const uid_t owner : {testsupport::kServiceAccountUid, 0u}) {
    SCOPED_TRACE(owner);
    ASSERT_EQ(chown(Store().c_str(), owner, static_cast<gid_t>(-1)), 0);
    StartService(120s);
    if (HasFatalFailure()) return;
    // Read once the store's lock is had: a busy store is no answer.
    std::vector<unsigned> known;
    EXPECT_TRUE(WaitUntil(
        [&] {
          const StoreAnswer<std::vector<unsigned>> read = comu_->ReadRegisteredDevices();
          if (read.Read()) known = read.Value();
          return read.Read();
        },
        120s));
    EXPECT_NE(std::find(known.begin(), known.end(), 0x010100u), known.end()) << Log();
    ASSERT_EQ(StopService(false, 120s), std::optional<int>(0)) << Log();
    struct stat after {};
    ASSERT_EQ(lstat(Store().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(Log().find("fresh store"), std::string::npos) << Log();
  }
}

// An earlier version left the service's log writable by the store's group.
// A member opens it for appending before the service starts and writes
// through that descriptor while the service runs: the service made its log
// afresh under the log's name, so nothing the member writes is in it.
TEST_F(SharedStoreFolderTest, AMembersDescriptorOfAnEarlierGroupWritableLogWritesNothingIntoTheLog) {
  const fs::path log = ServiceLog();
  WriteText(log, "an earlier version's line\r\n");
  ASSERT_EQ(chown(log.c_str(), testsupport::kServiceAccountUid, testsupport::kServiceAccountGid), 0);
  ASSERT_EQ(chmod(log.c_str(), 0660), 0);
  int ready[2], go[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
  const std::string at = log.string();
  testsupport::ChildGuard member = testsupport::StartAsMember(kThirdAccount, [&] {
    const int fd = open(at.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const char opened = fd >= 0 ? 'y' : 'n';
    if (write(ready[1], &opened, 1) != 1 || fd < 0) return false;
    char byte = 0;
    if (read(go[0], &byte, 1) != 1) return false;
    const char forged[] = "FORGED-BY-A-MEMBER\r\n";
    return write(fd, forged, sizeof forged - 1) == static_cast<ssize_t>(sizeof forged - 1);
  });
  close(ready[1]);
  close(go[0]);
  char opened = 0;
  ASSERT_EQ(read(ready[0], &opened, 1), 1);
  close(ready[0]);
  ASSERT_EQ(opened, 'y') << "the member opened the earlier log";

  const fs::path output = machine_.Dir() / "forged-service.out";
  auto service = StartHomeService(output);
  EXPECT_TRUE(
      WaitUntil([&] { return ServiceLogText().find("CDataStore initialization finished") != std::string::npos; }, 60s))
      << ReadText(output);
  const char byte = 'w';
  EXPECT_EQ(write(go[1], &byte, 1), 1);
  close(go[1]);
  const std::optional<int> wrote = member.Wait(60s);
  ASSERT_TRUE(wrote.has_value());
  EXPECT_TRUE(WIFEXITED(*wrote) && WEXITSTATUS(*wrote) == 0) << "the member wrote through its descriptor";
  service->Type("q\n");
  EXPECT_EQ(service->Wait(20s), std::optional<int>(0));
  const std::string text = ServiceLogText();
  EXPECT_EQ(text.find("FORGED-BY-A-MEMBER"), std::string::npos) << text;
  EXPECT_EQ(Count(text,
                  "a file that the store's group or others may write was at the log's name; it is "
                  "removed\r\n"),
            1u)
      << text;
  EXPECT_NE(text.find("=== END LOGGING ==="), std::string::npos) << text;
  EXPECT_EQ(fs::status(log).permissions() & (fs::perms::group_write | fs::perms::others_write), fs::perms::none);
}

}  // namespace
