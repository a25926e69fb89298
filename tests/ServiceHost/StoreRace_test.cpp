// A member of the store's group races root while root builds the store: it
// watches the machine-wide folder and swaps every temporary store file it
// sees for a link to a file only root may touch. Whatever it manages, that
// file stays as it was, byte for byte and mode for mode.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <cstring>

#include "DataStore.h"
#include "HostTestUtil.h"
#include "Platform/FileLock.h"
#include "Support/ChildProcess.h"
#include "Support/ServiceAccount.h"

namespace {

constexpr char kVictimText[] = "root's own, not for the group\n";
constexpr int kBuilds = 10;

struct FileFacts {
  std::string bytes;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  bool operator==(const FileFacts&) const = default;
  friend void PrintTo(const FileFacts& f, std::ostream* out) {
    *out << f.bytes.size() << " bytes, mode 0" << std::oct << f.mode << std::dec << ", owner " << f.uid << ":" << f.gid;
  }
};

FileFacts Facts(const fs::path& file) {
  struct stat st {};
  if (lstat(file.c_str(), &st) != 0) return {};
  return {ReadFile(file), st.st_mode, st.st_uid, st.st_gid};
}

class StoreRaceTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs root: root builds the store and another account races it";
    // Laid out as "install" did before it set the sticky bit: the group's
    // members (here the account nobody, through its group nogroup) may
    // write the folder, and the store is given to the group.
    fs::create_directories(Common());
    ASSERT_EQ(chown(Common().c_str(), 0, testsupport::kServiceAccountGid), 0);
    ASSERT_EQ(chmod(Common().c_str(), S_ISGID | 0770), 0);
    setenv("VELDRANE_SERVICE_GROUP", "nogroup", 1);
    Platform::SetSharedFileGroup("nogroup");
    // The other account may pass through the test folder to the shared one.
    ASSERT_EQ(chmod(dir_.c_str(), 0711), 0);
    fs::create_directories(dir_ / "private");
    ASSERT_EQ(chmod((dir_ / "private").c_str(), 0700), 0);
    WriteFile(Victim(), kVictimText);
    ASSERT_EQ(chmod(Victim().c_str(), 0600), 0);
    before_ = Facts(Victim());
  }
  void TearDown() override {
    racer_.Kill();
    if (report_ >= 0) close(report_);
    Platform::SetSharedFileGroup("veldrane");
    HostTest::TearDown();
  }

  fs::path Victim() const { return dir_ / "private" / "secret"; }

  // The racer: as the group's member, it swaps every new temporary store
  // file for a link to the victim the moment the folder reports it.
  void StartRacer() {
    int ready[2], report[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    const std::string folder = Common().string();
    const std::string victim = Victim().string();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (!testsupport::BecomeServiceAccount()) _exit(2);
      const int watch = inotify_init1(IN_CLOEXEC);
      if (watch < 0 || inotify_add_watch(watch, folder.c_str(), IN_CREATE) < 0) _exit(3);
      if (write(ready[1], "R", 1) != 1) _exit(4);
      alignas(inotify_event) char buffer[8192];
      for (;;) {
        const ssize_t n = read(watch, buffer, sizeof buffer);
        if (n <= 0) _exit(5);
        for (ssize_t at = 0; at < n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
          const char* name = event->len ? event->name : "";
          const std::size_t length = std::strlen(name);
          if (std::strncmp(name, "VeldraneServiceDataStore.", 25) != 0 || length < 4 ||
              std::strcmp(name + length - 4, ".tmp") != 0)
            continue;
          char path[4096];
          std::snprintf(path, sizeof path, "%s/%s", folder.c_str(), name);
          struct stat st {};
          if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) continue;  // its own link
          const bool swapped = unlink(path) == 0 && symlink(victim.c_str(), path) == 0;
          if (write(report[1], swapped ? "S" : "F", 1) != 1) _exit(6);
        }
      }
    }
    racer_ = testsupport::ChildGuard(pid);
    close(ready[1]);
    close(report[1]);
    report_ = report[0];
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the racer could not watch the folder";
    close(ready[0]);
    ASSERT_EQ(fcntl(report_, F_SETFL, O_NONBLOCK), 0);
  }

  // The racer's attempts so far: swapped, and failed.
  void CountAttempts() {
    char buffer[256];
    ssize_t n;
    while ((n = read(report_, buffer, sizeof buffer)) > 0)
      for (ssize_t i = 0; i < n; ++i) ++(buffer[i] == 'S' ? swapped_ : failed_);
  }
  // Waits until the racer has tried every temporary built so far.
  void WaitForAttempts(int count) {
    for (int i = 0; i < 2000 && swapped_ + failed_ < count; ++i) {
      CountAttempts();
      if (swapped_ + failed_ < count) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(swapped_ + failed_, count) << "the racer did not see every temporary";
  }

  // What is at the store's name is a store root built, not a link.
  void ExpectAStoreOrNone() {
    struct stat st {};
    if (lstat(StoreFile().c_str(), &st) != 0) return;
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(static_cast<std::size_t>(st.st_size), CDataStore::STORE_SIZE);
  }

  FileFacts before_;
  testsupport::ChildGuard racer_;
  int report_ = -1;
  int swapped_ = 0;
  int failed_ = 0;
};

// "createStore" as root: the folder gets the sticky bit first, so the
// member cannot even remove root's temporary; the store is built each time.
TEST_F(StoreRaceTest, CreateStoreAsRootWithARacer) {
  StartRacer();
  for (int build = 0; build < kBuilds; ++build) {
    SCOPED_TRACE(build);
    EXPECT_EQ(Run({"createStore"}), 0) << Log();
    ExpectAStoreOrNone();
    EXPECT_EQ(Facts(Victim()), before_);
  }
  WaitForAttempts(kBuilds);
  EXPECT_EQ(swapped_, 0) << "the sticky bit keeps root's temporary out of the member's reach";
  struct stat st {};
  ASSERT_EQ(stat(Common().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(S_ISGID | S_ISVTX | 0770));
  EXPECT_EQ(Facts(Victim()), before_);
}

// A folder still without the sticky bit (nothing here sets it): the member
// swaps root's temporaries at will, yet the file being built is only ever
// used through the descriptor root created it with. A build whose name was
// taken fails and says so, also when the swap comes after the temporary's
// last check; the victim is never touched.
TEST_F(StoreRaceTest, StoreBuiltByRootInAFolderWithoutTheStickyBit) {
  StartRacer();
  int failures = 0;
  for (int build = 0; build < kBuilds; ++build) {
    SCOPED_TRACE(build);
    // Success means the store built is at its name; a failed build may
    // leave there what the member swapped in.
    if (CDataStore::CreateDataStore(true)) ExpectAStoreOrNone();
    else ++failures;
    EXPECT_EQ(Facts(Victim()), before_);
  }
  WaitForAttempts(kBuilds);
  std::printf("%d of %d temporaries swapped for a link, %d builds refused\n", swapped_, kBuilds, failures);
  EXPECT_LE(failures, swapped_);
  EXPECT_EQ(Facts(Victim()), before_);
}

// A member who does not own the folder runs "createStore" there while
// another member swaps every temporary it sees: in a folder anyone of the
// group may rearrange, the store could be swapped on its way to its name
// and replaced at any time after, so the member's run is refused before
// anything is built, and says why, as the service refuses to start there.
TEST_F(StoreRaceTest, CreateStoreByAMemberInAFolderWithoutTheStickyBitIsRefused) {
  StartRacer();
  const std::string why = "the store's folder \"" + Common().string() +
                          "\" may be written by its group and has no sticky bit, which only its owner (uid 0) or "
                          "root can set; without it any member of the group could replace the store or the log: "
                          "the store is not created";
  for (int build = 0; build < kBuilds; ++build) {
    SCOPED_TRACE(build);
    fs::remove(StandardError());
    EXPECT_EQ(Run({"createStore"}, nullptr, As::GroupMember), 255);
    const std::string said = ReadFile(StandardError());
    const std::size_t at = said.find(why + "\n");
    EXPECT_NE(at, std::string::npos) << said;
    EXPECT_EQ(said.rfind(why + "\n"), at) << "said once: " << said;
    struct stat st {};
    EXPECT_NE(lstat(StoreFile().c_str(), &st), 0) << "nothing is at the store's name";
    EXPECT_EQ(Facts(Victim()), before_);
  }
  CountAttempts();
  EXPECT_EQ(swapped_ + failed_, 0) << "no temporary was made";
  struct stat st {};
  ASSERT_EQ(stat(Common().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(S_ISGID | 0770)) << "another's folder is left as it is";
}

}  // namespace
