// Another local user against the running service: the current-data path in
// the store, which every member of the store's group can write, pointed at
// places the service must not write, and pipes planted at the names the
// service writes. The victims stay as they were, the service says once per
// cause why it does not write, and the updates go on where they may.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "ServiceFixture.h"

namespace {

using namespace e2e;

constexpr char kVictimText[] = "someone else's file\n";
constexpr uid_t kThirdAccount = 4242;  // neither root nor the service's account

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
  // few frames.
  void StartWithAStation() {
    station_ = rig_->Peer().AddStation(NewStation());
    StartService();
    comu_->SetPreambleDuration(300);
    comu_->SetRegisterWaitTime(5000);
    unsigned device = 256;
    ASSERT_EQ(comu_->FirstTimeConfig(device, 20000), CDataStore::ERR_SUCCESS) << Log();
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

// A pipe at the log's name: the service neither waits at it nor writes into
// it; it logs to the machine-wide folder instead and runs.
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
}

}  // namespace
