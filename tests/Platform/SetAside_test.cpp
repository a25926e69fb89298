// A folder that was open to other users, just closed: what is not the
// user's own is renamed in the folder, unopened and unchanged, out of every
// name the program uses, and no name another user took before can keep it
// there; the user's own files and folders stay whatever their link count,
// and those others may have opened are replaced by fresh copies only the
// user may open. Another user's entries need root to lay out; those rows
// are skipped otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <set>

#include "Platform/SetAside.h"
#include "Support/FaultyFileCalls.h"
#include "Support/FileText.h"
#include "Support/OtherUser.h"
#include "Support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using testsupport::kServiceAccountUid;

constexpr const char* kPrefix = "set-aside-";

std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// What an entry is, its target or bytes, its mode, owner and inode, a link
// not followed.
std::string Describe(const fs::path& entry) {
  struct stat st {};
  if (::lstat(entry.c_str(), &st) != 0) return "missing";
  const std::string owner = " of " + std::to_string(st.st_uid) + " mode " + std::to_string(st.st_mode & 07777) +
                            " inode " + std::to_string(st.st_ino);
  if (S_ISLNK(st.st_mode)) return "link to " + fs::read_symlink(entry).string() + owner;
  if (S_ISDIR(st.st_mode)) return "folder" + owner;
  if (S_ISFIFO(st.st_mode)) return "pipe" + owner;
  return "file \"" + testsupport::ReadFile(entry) + "\"" + owner;
}

struct Umask {
  explicit Umask(mode_t mask) : before(::umask(mask)) {}
  ~Umask() { ::umask(before); }
  mode_t before;
};

Platform::SetAsideResult SetAside(const fs::path& folder, bool wasOpen) {
  const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  Platform::SetAsideResult result = Platform::SetAsideOthersEntries(fd, kPrefix, wasOpen);
  ::close(fd);
  return result;
}

void OwnFile(const fs::path& at) {
  testsupport::WriteFile(at, "mine\n");
  ASSERT_EQ(::chmod(at.c_str(), 0600), 0);
}

TEST(SetAside, WhatIsNotTheUsersOwnIsRenamedUnopenedAndUnchanged) {
  testsupport::TempFolder root("set-aside");
  const fs::path outside = root.Path() / "outside";
  fs::create_directories(outside);
  testsupport::WriteFile(outside / "secret", "root's only\n");
  ASSERT_EQ(::chmod((outside / "secret").c_str(), 0600), 0);
  struct Case {
    const char* name;
    bool othersThings;
    std::function<void(const fs::path&)> layOut;
    const char* what;  // empty: it stays
  };
  const Case cases[] = {
      {"the user's own file", false, OwnFile, ""},
      {"the user's own folder", false, [](const fs::path& at) { fs::create_directory(at); }, ""},
      {"the user's file with a second name beside it", false,
       [&](const fs::path& at) {
         OwnFile(at);
         fs::create_hard_link(at, at.parent_path() / (at.filename().string() + ".backup"));
       },
       ""},
      {"the user's file with a second name in a snapshot elsewhere", false,
       [&](const fs::path& at) {
         OwnFile(at);
         fs::create_hard_link(at, outside / "snapshot");
       },
       ""},
      {"a link to a file only the user may read", false,
       [&](const fs::path& at) { fs::create_symlink(outside / "secret", at); }, "a link"},
      {"a pipe", false, [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); }, "a pipe"},
      {"another user's file", true,
       [](const fs::path& at) {
         testsupport::WriteFile(at, "theirs\n");
         ASSERT_EQ(::chmod(at.c_str(), 0666), 0);
         ASSERT_EQ(::chown(at.c_str(), kServiceAccountUid, kServiceAccountUid), 0);
       },
       "another user's file"},
      {"a second name of another user's file", true,
       [&](const fs::path& at) {
         testsupport::WriteFile(outside / "theirs", "theirs\n");
         ASSERT_EQ(::chown((outside / "theirs").c_str(), kServiceAccountUid, kServiceAccountUid), 0);
         fs::create_hard_link(outside / "theirs", at);
       },
       "another user's file"},
      {"another user's folder", true,
       [](const fs::path& at) {
         fs::create_directory(at);
         testsupport::WriteFile(at / "inside", "theirs\n");
         ASSERT_EQ(::chown(at.c_str(), kServiceAccountUid, kServiceAccountUid), 0);
       },
       "another user's folder"},
  };
  // An earlier version's folder, open to all.
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (testsupport::SkippedWithoutRoot(c.name, c.othersThings)) continue;
    const fs::path folder = root.Path() / std::to_string(++row);
    fs::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    const fs::path entry = folder / "0_history.dat";
    c.layOut(entry);
    // A name the program never uses: not looked at, whatever it is.
    fs::create_symlink(outside / "secret", folder / "set-aside-earlier");
    const std::vector<std::string> before = Entries(folder);
    std::vector<std::string> described;
    for (const std::string& name : before) described.push_back(Describe(folder / name));
    const std::string secret = Describe(outside / "secret");
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);

    const Platform::SetAsideResult result = SetAside(folder, false);
    EXPECT_EQ(result.error, 0) << result.FailureText();
    EXPECT_EQ(Describe(outside / "secret"), secret);
    EXPECT_TRUE(result.renewed.empty());
    std::vector<std::string> after = before;
    if (*c.what == '\0') {
      EXPECT_TRUE(result.setAside.empty());
    } else {
      ASSERT_EQ(result.setAside.size(), 1u);
      const Platform::SetAsideEntry& aside = result.setAside.front();
      EXPECT_EQ(aside.name, "0_history.dat");
      EXPECT_EQ(aside.what, c.what);
      EXPECT_EQ(aside.keptAs, result.namesStart + "0_history.dat");
      EXPECT_EQ(result.namesStart.rfind(kPrefix, 0), 0u) << result.namesStart;
      std::replace(after.begin(), after.end(), std::string("0_history.dat"), aside.keptAs);
      std::sort(after.begin(), after.end());
      EXPECT_EQ(Describe(folder / aside.keptAs),
                described[std::find(before.begin(), before.end(), "0_history.dat") - before.begin()]);
    }
    EXPECT_EQ(Entries(folder), after);
    // A second look finds nothing more.
    const Platform::SetAsideResult again = SetAside(folder, false);
    EXPECT_TRUE(again.setAside.empty());
    EXPECT_EQ(again.error, 0);
    EXPECT_EQ(Entries(folder), after);
    fs::remove_all(outside / "snapshot");
    fs::remove_all(outside / "theirs");
  }
}

// Another user took, before the folder was closed, every name an entry set
// aside might be given in the next seconds: the entry gets a name nobody
// holds, and the names taken stay as they were.
TEST(SetAside, NamesAnotherUserTookBeforeCannotKeepAnEntryWhereItWas) {
  testsupport::TempFolder folder("set-aside");
  fs::create_symlink("/etc/hostname", folder.Path() / "VeldranePro.db");
  std::set<std::string> taken;
  const std::time_t now = std::time(nullptr);
  for (std::time_t second = now; second < now + 6; ++second) {
    std::tm local{};
    ::localtime_r(&second, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S-", &local);
    for (int attempt = 1; attempt <= 20; ++attempt) {
      const std::string name = std::string(kPrefix) + stamp +
                               (attempt > 1 ? std::to_string(attempt) + "-" : std::string()) + "VeldranePro.db";
      testsupport::WriteFile(folder.Path() / name, "taken\n");
      taken.insert(name);
    }
  }
  const Platform::SetAsideResult result = SetAside(folder.Path(), false);
  ASSERT_EQ(result.error, 0) << result.FailureText();
  ASSERT_EQ(result.setAside.size(), 1u);
  const std::string keptAs = result.setAside.front().keptAs;
  EXPECT_EQ(taken.count(keptAs), 0u) << keptAs;
  EXPECT_EQ(fs::read_symlink(folder.Path() / keptAs), "/etc/hostname");
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder.Path() / "VeldranePro.db")));
  for (const std::string& name : taken) EXPECT_EQ(testsupport::ReadFile(folder.Path() / name), "taken\n") << name;
}

// The user's own files that others may have opened are replaced by fresh
// copies: every one when the folder had to be closed, else those whose mode
// lets others open them. A descriptor opened before neither sees nor
// changes what is written at the name afterwards; a second name elsewhere
// keeps the old file; bytes and times are kept; the new file is 0600
// whatever the umask.
TEST(SetAside, OwnFilesOthersMayHaveOpenedAreReplacedByFreshCopies) {
  struct Case {
    const char* name;
    bool wasOpen;
    mode_t mode;
    bool renewed;
  };
  const Case cases[] = {
      {"the folder was open", true, 0600, true},
      {"the file was open to all", false, 0666, true},
      {"the file was readable by the group", false, 0640, true},
      {"closed folder, private file", false, 0600, false},
  };
  const Umask openUmask(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempFolder root("set-aside");
    const fs::path folder = root.Path() / "data";
    fs::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    const fs::path file = folder / "0_history.dat";
    testsupport::WriteFile(file, std::string(3 << 20, 'h'));
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    const timespec old[2] = {{1500000000, 0}, {1600000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
    fs::create_hard_link(file, root.Path() / "snapshot");
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    // As another user would have opened it while it was open.
    const int held = ::open(file.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    ASSERT_GE(held, 0);

    const Platform::SetAsideResult result = SetAside(folder, c.wasOpen);
    ASSERT_EQ(result.error, 0) << result.FailureText();
    EXPECT_TRUE(result.setAside.empty());
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(testsupport::ReadFile(file), std::string(3 << 20, 'h'));
    EXPECT_EQ(after.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(Entries(folder), std::vector<std::string>{"0_history.dat"});
    if (!c.renewed) {
      EXPECT_TRUE(result.renewed.empty());
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mode & 07777, c.mode);
      ::close(held);
      continue;
    }
    EXPECT_EQ(result.renewed, std::vector<std::string>{"0_history.dat"});
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    EXPECT_EQ(after.st_nlink, 1u);
    // What the program writes now never reaches the old descriptor, and
    // what that writes never reaches the file.
    std::ofstream(file, std::ios::binary | std::ios::app) << "new record";
    ASSERT_EQ(::write(held, "forged", 6), 6);
    ::close(held);
    EXPECT_EQ(testsupport::ReadFile(file), std::string(3 << 20, 'h') + "new record");
    EXPECT_EQ(testsupport::ReadFile(root.Path() / "snapshot"), std::string(3 << 20, 'h') + "forged");
  }
}

// A copy that cannot be written (a full disk) leaves the file as it was
// and no temporary, and says which file and why.
TEST(SetAside, AFileThatCannotBeCopiedStaysAsItWasAndSaysWhy) {
  testsupport::TempFolder folder("set-aside");
  testsupport::WriteFile(folder.Path() / "VeldranePro.log", "old lines\n");
  ASSERT_EQ(::chmod((folder.Path() / "VeldranePro.log").c_str(), 0644), 0);
  const std::string before = Describe(folder.Path() / "VeldranePro.log");
  testsupport::FaultyFileCalls calls;
  calls.Fail(Platform::AtomicStep::Write, 1, ENOSPC);
  const Platform::SetAsideResult result = SetAside(folder.Path(), true);
  EXPECT_EQ(result.error, ENOSPC);
  EXPECT_EQ(result.failedStep, Platform::SetAsideResult::Step::Copy);
  EXPECT_EQ(result.FailureText(),
            "\"VeldranePro.log\" cannot be replaced by a copy that only you may open: No space left on device");
  EXPECT_TRUE(result.renewed.empty());
  EXPECT_EQ(Describe(folder.Path() / "VeldranePro.log"), before);
  EXPECT_EQ(Entries(folder.Path()), std::vector<std::string>{"VeldranePro.log"});
}

// An ordinary user may not move another user's folder into a folder of
// its own (that changes the folder's ".."), but renames it within the data
// folder all the same, and what it holds stays as it was. Played by the
// service's test account, the other user by one outside the password
// database.
TEST(SetAside, AnotherUsersFolderLeavesItsNameForAnOrdinaryUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the user and the other user are played by two accounts";
  constexpr uid_t kOther = 4242;
  testsupport::TempFolder root("set-aside");
  ASSERT_EQ(::chmod(root.Path().c_str(), 0755), 0);
  const fs::path folder = root.Path() / "data";
  fs::create_directories(folder / "mine");
  const fs::path theirs = folder / "0_history.dat";
  fs::create_directories(theirs);
  testsupport::WriteFile(theirs / "inside", "theirs\n");
  ASSERT_EQ(::chown(theirs.c_str(), kOther, kOther), 0);
  ASSERT_EQ(::chmod(theirs.c_str(), 0755), 0);
  ASSERT_EQ(::chown((folder / "mine").c_str(), kServiceAccountUid, kServiceAccountUid), 0);
  ASSERT_EQ(::chown(folder.c_str(), kServiceAccountUid, kServiceAccountUid), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  const std::string folderText = folder.string();
  const std::string mineText = (folder / "mine").string();
  ASSERT_TRUE(testsupport::AsOtherUser([&] {
    const int fd = ::open(folderText.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int mine = ::open(mineText.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || mine < 0) return false;
    // The move elsewhere must fail, or the case shows nothing.
    if (::renameat(fd, "0_history.dat", mine, "0_history.dat") == 0 || errno != EACCES) return false;
    const Platform::SetAsideResult result = Platform::SetAsideOthersEntries(fd, kPrefix, false);
    return result.error == 0 && result.setAside.size() == 1 && result.setAside.front().what == "another user's folder";
  }));
  std::vector<std::string> names = Entries(folder);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "mine");
  EXPECT_EQ(names[1].rfind(kPrefix, 0), 0u) << names[1];
  EXPECT_EQ(testsupport::ReadFile(folder / names[1] / "inside"), "theirs\n");
  struct stat st {};
  ASSERT_EQ(::lstat((folder / names[1]).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kOther);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

}  // namespace
