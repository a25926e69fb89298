// The walk to a folder: which links it follows, for the user and for
// another local user, and when a path used by name afterwards is refused
// because another user could change where it leads. The other user's links
// and folders need root to lay out; those rows are skipped otherwise.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Platform/PathWalk.h"
#include "Support/FileText.h"
#include "Support/OtherUser.h"
#include "Support/OwnAccounts.h"
#include "Support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using testsupport::kServiceAccountGid;
using testsupport::kServiceAccountUid;

constexpr uid_t kMe = static_cast<uid_t>(-1);  // the test's own user

std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void Folder(const fs::path& path, uid_t owner, mode_t mode, gid_t group = static_cast<gid_t>(-1)) {
  fs::create_directories(path);
  if (owner != kMe || group != static_cast<gid_t>(-1)) {
    ASSERT_EQ(::chown(path.c_str(), owner, group), 0) << path;
  }
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

void Link(const fs::path& to, const fs::path& at, uid_t owner) {
  fs::create_symlink(to, at);
  if (owner != kMe) {
    ASSERT_EQ(::lchown(at.c_str(), owner, owner), 0) << at;
  }
}

bool SameFolder(int fd, const fs::path& folder) {
  struct stat a {
  }, b{};
  return ::fstat(fd, &a) == 0 && ::stat(folder.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Where the walk to `target` ended, as a line to compare.
std::string WalkOutcome(const fs::path& target, const fs::path& expectedFolder) {
  Platform::PathWalkOptions options;
  options.lastIsFile = true;
  Platform::PathWalkEnd end;
  Platform::PathWalkError error;
  if (!Platform::WalkToLastName(target, options, end, error))
    return "refused: " + error.Reason([](int code) { return std::to_string(code); });
  const bool there = SameFolder(end.folder, expectedFolder);
  ::close(end.folder);
  return there ? "followed to " + end.name : "ended elsewhere";
}

// The same, walked by the other user.
std::string WalkOutcomeAsOtherUser(const fs::path& target, const fs::path& expectedFolder) {
  int pipe[2];
  if (::pipe(pipe) != 0) return "no pipe";
  testsupport::ChildGuard child = testsupport::StartAsOtherUser([&] {
    ::close(pipe[0]);
    const std::string outcome = WalkOutcome(target, expectedFolder);
    return ::write(pipe[1], outcome.data(), outcome.size()) == static_cast<ssize_t>(outcome.size());
  });
  ::close(pipe[1]);
  std::string outcome;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) outcome.append(buffer, static_cast<size_t>(n));
  ::close(pipe[0]);
  child.Wait(std::chrono::seconds(120));
  return outcome;
}

class PathWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The other user passes through to what is laid out for it.
    ASSERT_EQ(::chmod(folder_.Path().c_str(), 0711), 0);
  }
  static bool NeedsRoot(const char* name, bool othersThings) {
    if (!othersThings || ::geteuid() == 0) return false;
    std::printf("skipped \"%s\": only root can lay out another user's links and folders\n", name);
    return true;
  }

  testsupport::TempFolder folder_{"path-walk"};
};

// A link is followed when it is the walker's own, or root's in a folder
// only root may write; another user's link is refused, on the way, at the
// last name and behind the user's own link.
TEST_F(PathWalkTest, OnlyLinksOfTheUserOrOfRootAloneAreFollowed) {
  const uid_t other = kServiceAccountUid;
  struct Case {
    const char* name;
    bool asOtherUser;  // the other user walks; its own folder is the goal
    uid_t linkOwner;
    bool inSharedFolder;  // the link lies in a folder everyone may write (sticky), else in one only root may
    bool atLastName;
    bool behindOwnLink;  // the walker's own link leads to the link
    std::string outcome;
  };
  const Case cases[] = {
      {"the user's own link on the way", false, kMe, true, false, false, "followed to report.csv"},
      {"the user's own link at the last name", false, kMe, true, true, false, "followed to report.csv"},
      {"another user's link on the way", false, other, true, false, false, "refused: \"@\" is another user's link"},
      {"another user's link at the last name", false, other, true, true, false,
       "refused: \"@\" is another user's link"},
      {"another user's link behind the user's own", false, other, true, false, true,
       "refused: \"@\" is another user's link"},
      {"root's link in a folder only root may write", true, 0, false, false, false, "followed to report.csv"},
      {"root's link in a folder everyone may write", true, 0, true, false, false,
       "refused: \"@\" is another user's link"},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (NeedsRoot(c.name, c.asOtherUser || c.linkOwner != kMe)) continue;
    const fs::path base = folder_.Path() / std::to_string(++row);
    Folder(base, kMe, 0711);
    const fs::path goal = base / "goal";
    Folder(goal, c.asOtherUser ? other : kMe, 0755);
    const fs::path links = base / "links";
    Folder(links, kMe, c.inSharedFolder ? 01777 : 0755);
    const fs::path link = links / (c.atLastName ? "report.csv" : "reports");
    Link(c.atLastName ? goal / "report.csv" : goal, link, c.linkOwner);
    fs::path target = c.atLastName ? link : link / "report.csv";
    if (c.behindOwnLink) {
      Link(link.filename(), links / "mine", kMe);
      target = links / "mine" / "report.csv";
    }
    std::string expected = c.outcome;
    if (const auto at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, link.string());
    EXPECT_EQ(c.asOtherUser ? WalkOutcomeAsOtherUser(target, goal) : WalkOutcome(target, goal), expected);
  }
}

// A folder whose files are opened by name afterwards is refused where
// another user could later change where its path leads, and nothing is
// made there; elsewhere missing folders are made, the last one with the
// mode asked for.
TEST_F(PathWalkTest, AFolderUsedByNameIsRefusedWhereAnotherUserCouldChangeItsWay) {
  const uid_t other = kServiceAccountUid;
  struct Case {
    const char* name;
    bool othersThings;
    std::function<void(const fs::path&)> layOut;
    const char* path;       // below the row's folder
    std::string reason;     // empty: opened; "@" stands for the row's folder
    const char* unchanged;  // a folder that must stay empty, or null
  };
  const Case cases[] = {
      {"missing folders of the user are made", false, [](const fs::path&) {}, "a/b/VeldranePro", "", nullptr},
      {"a sticky folder everyone may write", false, [](const fs::path& row) { Folder(row / "tmp", kMe, 01777); },
       "tmp/VeldranePro", "", nullptr},
      {"the user's own link to a folder of the user's", false,
       [](const fs::path& row) {
         Folder(row / "own", kMe, 0755);
         Link(row / "own", row / "mine", kMe);
       },
       "mine/VeldranePro", "", nullptr},
      {"a folder on the way is another user's", true,
       [other](const fs::path& row) { Folder(row / "att", other, 0755); }, "att/data/VeldranePro",
       "the folder \"@/att\" is another user's", "att"},
      {"the user's own link in another user's folder", true,
       [other](const fs::path& row) {
         Folder(row / "own", kMe, 0755);
         Folder(row / "att", other, 0755);
         Link(row / "own", row / "att" / "data", kMe);
       },
       "att/data/VeldranePro", "the folder \"@/att\" is another user's", "own"},
      {"everyone may write a folder on the way, no sticky bit", false,
       [](const fs::path& row) { Folder(row / "open", kMe, 0777); }, "open/VeldranePro",
       "other users may write to the folder \"@/open\" and it has no sticky bit", "open"},
      {"a group with other members may write a folder on the way", true,
       [](const fs::path& row) { Folder(row / "group", kMe, 0770, kServiceAccountGid); }, "group/VeldranePro",
       "other users may write to the folder \"@/group\" and it has no sticky bit", "group"},
      {"another user's folder at the name in a sticky folder", true,
       [other](const fs::path& row) {
         Folder(row / "tmp", kMe, 01777);
         Folder(row / "tmp" / "VeldranePro", other, 0755);
       },
       "tmp/VeldranePro", "\"@/tmp/VeldranePro\" is another user's, in a folder other users may write to",
       "tmp/VeldranePro"},
      {"the folder itself is another user's, in the user's closed folder", true,
       [other](const fs::path& row) {
         Folder(row / "mine", kMe, 0755);
         Folder(row / "mine" / "VeldranePro", other, 0755);
       },
       "mine/VeldranePro", "the folder \"@/mine/VeldranePro\" is another user's", "mine/VeldranePro"},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (NeedsRoot(c.name, c.othersThings)) continue;
    const fs::path base = folder_.Path() / std::to_string(++row);
    Folder(base, kMe, 0755);
    c.layOut(base);
    const fs::path path = base / c.path;
    Platform::PathWalkError error;
    const int fd = Platform::OpenFolderForUseByName(path, 0700, error);
    std::string expected = c.reason;
    if (const auto at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, base.string());
    if (expected.empty()) {
      ASSERT_GE(fd, 0) << error.text << " / " << error.code;
      EXPECT_TRUE(SameFolder(fd, path));
      ::close(fd);
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0700u);
    } else {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(error.text, expected);
    }
    if (c.unchanged) {
      EXPECT_EQ(Entries(base / c.unchanged), std::vector<std::string>{});
    }
  }
}

// Whatever the umask, the folders made on the way are the user's to enter
// and nobody else's to write, and the folder itself gets the mode asked
// for: a umask of 000 leaves nothing open, also where the walk is refused
// further on.
TEST_F(PathWalkTest, FoldersAreMadeWithTheModeTheyNeedWhateverTheUmask) {
  struct Case {
    mode_t umask;
    mode_t way;
  };
  const Case cases[] = {{0000, 0755}, {0022, 0755}, {0077, 0700}, {0777, 0700}};
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.umask);
    const fs::path base = folder_.Path() / std::to_string(++row);
    Folder(base, kMe, 0755);
    const mode_t before = ::umask(c.umask);
    Platform::PathWalkError error;
    const int fd = Platform::OpenFolderForUseByName(base / "local" / "share" / "VeldranePro", 0700, error);
    // A folder on the way others may write makes the walk refuse the next.
    const fs::path open = base / "open";
    Folder(open, kMe, 0777);
    const int refused = Platform::OpenFolderForUseByName(open / "local" / "VeldranePro", 0700, error);
    ::umask(before);
    ASSERT_GE(fd, 0) << error.text;
    ::close(fd);
    EXPECT_EQ(refused, -1);
    for (const fs::path& way : {base / "local", base / "local" / "share"}) {
      struct stat st {};
      ASSERT_EQ(::stat(way.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.way) << way;
    }
    struct stat st {};
    ASSERT_EQ(::stat((base / "local" / "share" / "VeldranePro").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(Entries(open), std::vector<std::string>{});
  }
}

// A folder on the way that its group may write is closed to others only
// when that group is the user's private group: named like the user, no
// other member, and no other account's primary group (such an account is
// in the group without being in its member list). The accounts are those
// of a password and group database of the test's own, seen by a child in a
// mount namespace of its own; a machine that allows none skips the test.
TEST_F(PathWalkTest, AGroupIsTheUsersPrivateGroupOnlyWhenNoOtherAccountIsInIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the accounts are a database of the test's own";
  constexpr uid_t kUser = 4243;
  struct Case {
    const char* name;
    std::string passwd;
    std::string group;
    bool refused;
  };
  const std::string root = "root:x:0:0::/root:/bin/sh\n";
  const std::string user = "alice:x:4243:4243::/:/bin/false\n";
  const Case cases[] = {
      {"the user alone", root + user, "root:x:0:\nalice:x:4243:\n", false},
      {"the user named as its only member", root + user, "root:x:0:\nalice:x:4243:alice\n", false},
      {"another member", root + user + "mallory:x:4244:100::/:/bin/false\n", "root:x:0:\nalice:x:4243:alice,mallory\n",
       true},
      {"another account's primary group", root + user + "mallory:x:4244:4243::/:/bin/false\n",
       "root:x:0:\nalice:x:4243:\n", true},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path base = folder_.Path() / std::to_string(++row);
    Folder(base, kMe, 0755);
    Folder(base / "shared", kUser, 0770, kUser);
    testsupport::WriteFile(base / "passwd", c.passwd);
    testsupport::WriteFile(base / "group", c.group);
    const std::string passwd = (base / "passwd").string(), group = (base / "group").string();
    const std::string path = (base / "shared" / "VeldranePro").string();
    // Exit 0: opened; 1: refused.
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (const int failed = testsupport::BecomeOwnAccount(passwd.c_str(), group.c_str(), kUser)) ::_exit(failed);
      Platform::PathWalkError error;
      const int fd = Platform::OpenFolderForUseByName(path, 0700, error);
      ::_exit(fd >= 0 ? 0 : error.text.find("other users may write to the folder") != std::string::npos ? 1 : 3);
    }
    ASSERT_GT(pid, 0);
    testsupport::ChildGuard child(pid);
    const std::optional<int> status = child.Wait(std::chrono::seconds(120));
    ASSERT_TRUE(status && WIFEXITED(*status));
    if (WEXITSTATUS(*status) == testsupport::kNoOwnNamespace)
      GTEST_SKIP() << "no mount namespace of its own for a child here";
    EXPECT_EQ(WEXITSTATUS(*status), c.refused ? 1 : 0);
  }
}

}  // namespace
