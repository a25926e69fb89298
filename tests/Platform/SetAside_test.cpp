// What another user may have left in a folder that was open to them is
// moved, unopened and unchanged, into a new folder of the user's alone;
// the user's own files and folders stay, also a file of the user's whose
// second name is in the same folder (a save that stopped half-way).
// Another user's entries need root to lay out; those rows are skipped
// otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "Platform/SetAside.h"
#include "Support/FileText.h"
#include "Support/OtherUser.h"
#include "Support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using testsupport::kServiceAccountUid;

std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// What an entry is, its target or bytes and its mode, a link not followed.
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

TEST(SetAside, WhatIsNotTheUsersOwnIsMovedUnopenedAndUnchanged) {
  testsupport::TempFolder root("set-aside");
  const fs::path outside = root.Path() / "outside";
  fs::create_directories(outside);
  testsupport::WriteFile(outside / "secret", "root's only\n");
  ASSERT_EQ(::chmod((outside / "secret").c_str(), 0600), 0);
  struct Case {
    const char* name;
    bool othersThings;
    std::function<void(const fs::path&)> layOut;
    bool moved;
  };
  const auto own = [](const fs::path& at) { testsupport::WriteFile(at, "mine\n"); };
  const Case cases[] = {
      {"the user's own file", false, own, false},
      {"the user's own folder", false, [](const fs::path& at) { fs::create_directory(at); }, false},
      {"the user's file with a second name beside it", false,
       [&](const fs::path& at) {
         own(at);
         fs::create_hard_link(at, at.parent_path() / (at.filename().string() + ".backup"));
       },
       false},
      {"a link to a file only the user may read", false,
       [&](const fs::path& at) { fs::create_symlink(outside / "secret", at); }, true},
      {"a second name of a file elsewhere", false,
       [&](const fs::path& at) {
         own(outside / "mine");
         fs::create_hard_link(outside / "mine", at);
       },
       true},
      {"a pipe", false, [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); }, true},
      {"another user's file", true,
       [](const fs::path& at) {
         testsupport::WriteFile(at, "theirs\n");
         ASSERT_EQ(::chmod(at.c_str(), 0666), 0);
         ASSERT_EQ(::chown(at.c_str(), kServiceAccountUid, kServiceAccountUid), 0);
       },
       true},
      {"another user's folder", true,
       [](const fs::path& at) {
         fs::create_directory(at);
         ASSERT_EQ(::chown(at.c_str(), kServiceAccountUid, kServiceAccountUid), 0);
       },
       true},
  };
  // An earlier version's folder, open to all, and a umask that opens what
  // is made: the new folder is the user's alone all the same.
  const Umask openUmask(0);
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.othersThings && ::geteuid() != 0) {
      std::printf("skipped \"%s\": only root can lay out another user's entries\n", c.name);
      continue;
    }
    const fs::path folder = root.Path() / std::to_string(++row);
    fs::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    const fs::path entry = folder / "0_history.dat";
    c.layOut(entry);
    const std::vector<std::string> before = Entries(folder);
    std::vector<std::string> described;
    for (const std::string& name : before) described.push_back(Describe(folder / name));
    const std::string secret = Describe(outside / "secret");

    const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const Platform::SetAsideResult result = Platform::SetAsideOthersEntries(fd, "set-aside-");
    ::close(fd);
    EXPECT_EQ(result.error, 0) << result.failedName;
    EXPECT_EQ(Describe(outside / "secret"), secret);
    if (!c.moved) {
      EXPECT_TRUE(result.names.empty());
      EXPECT_EQ(result.folder, "");
      EXPECT_EQ(Entries(folder), before);
      continue;
    }
    EXPECT_EQ(result.names, std::vector<std::string>{"0_history.dat"});
    ASSERT_EQ(result.folder.rfind("set-aside-", 0), 0u) << result.folder;
    const fs::path aside = folder / result.folder;
    EXPECT_EQ(Entries(folder), (std::vector<std::string>{result.folder}));
    EXPECT_EQ(Entries(aside), before);
    EXPECT_EQ(Describe(aside / "0_history.dat"), described.front());
    struct stat st {};
    ASSERT_EQ(::lstat(aside.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
  }
}

// A second look finds nothing more: the folder set aside is the user's own.
TEST(SetAside, TheFolderOfWhatWasSetAsideStaysAtTheNextLook) {
  testsupport::TempFolder folder("set-aside");
  fs::create_symlink("/etc/hostname", folder.Path() / "VeldranePro.db");
  const int fd = ::open(folder.Path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const Platform::SetAsideResult first = Platform::SetAsideOthersEntries(fd, "set-aside-");
  const Platform::SetAsideResult second = Platform::SetAsideOthersEntries(fd, "set-aside-");
  ::close(fd);
  EXPECT_EQ(first.names, std::vector<std::string>{"VeldranePro.db"});
  EXPECT_TRUE(second.names.empty());
  EXPECT_EQ(second.error, 0);
  EXPECT_EQ(Entries(folder.Path()), std::vector<std::string>{first.folder});
}

}  // namespace
