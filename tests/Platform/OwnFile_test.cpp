// The one rule behind the service's log, the store's name and what the
// desktop program keeps in its data folder: owner and type make a file of
// one's own, never its link count (a backup made of hard links gives every
// file a second name); its mode tells only whether others may open it.
// Another user's entries need root to lay out; those rows are skipped
// otherwise.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "Platform/OwnFile.h"
#include "Support/FileText.h"
#include "Support/OtherUser.h"
#include "Support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using testsupport::kServiceAccountUid;

void File(const fs::path& at, mode_t mode) {
  testsupport::WriteFile(at, "bytes\n");
  ASSERT_EQ(::chmod(at.c_str(), mode), 0);
}

TEST(OwnFile, OwnerAndTypeDecideNeverTheLinkCount) {
  testsupport::TempFolder root("own-file");
  const fs::path elsewhere = root.Path() / "elsewhere";
  fs::create_directories(elsewhere);
  struct Case {
    const char* name;
    bool othersThings;
    std::function<void(const fs::path&)> layOut;
    const char* notOwn;
    bool othersMayOpen;  // asked of files of one's own
  };
  const Case cases[] = {
      {"a file of one's own", false, [](const fs::path& at) { File(at, 0600); }, "", false},
      {"one with a second name in another folder (a backup of hard links)", false,
       [&](const fs::path& at) {
         File(at, 0600);
         fs::create_hard_link(at, elsewhere / at.filename());
       },
       "", false},
      {"one the group may read", false, [](const fs::path& at) { File(at, 0640); }, "", true},
      {"one everyone may write", false, [](const fs::path& at) { File(at, 0666); }, "", true},
      {"a link to a file of one's own", false,
       [&](const fs::path& at) {
         File(elsewhere / "target", 0600);
         fs::create_symlink(elsewhere / "target", at);
       },
       "a link", false},
      {"a pipe", false, [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, "a pipe", false},
      {"a folder of one's own", false, [](const fs::path& at) { fs::create_directory(at); }, "a folder", false},
      {"a socket", false,
       [](const fs::path& at) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::strncpy(address.sun_path, at.c_str(), sizeof address.sun_path - 1);
         ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
         ::close(fd);
         ASSERT_EQ(::chmod(at.c_str(), 0600), 0);
       },
       "a special file", false},
      {"another user's file", true,
       [](const fs::path& at) {
         File(at, 0600);
         ASSERT_EQ(::chown(at.c_str(), kServiceAccountUid, kServiceAccountUid), 0);
       },
       "another user's file", false},
      {"a second name of another user's file", true,
       [&](const fs::path& at) {
         File(elsewhere / "theirs", 0666);
         ASSERT_EQ(::chown((elsewhere / "theirs").c_str(), kServiceAccountUid, kServiceAccountUid), 0);
         fs::create_hard_link(elsewhere / "theirs", at);
       },
       "another user's file", false},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (testsupport::SkippedWithoutRoot(c.name, c.othersThings)) continue;
    const fs::path at = root.Path() / ("entry" + std::to_string(++row));
    c.layOut(at);
    struct stat st {};
    ASSERT_EQ(::lstat(at.c_str(), &st), 0);
    EXPECT_EQ(Platform::NotOwnFile(st, ::geteuid()), c.notOwn);
    if (*c.notOwn == '\0') {
      EXPECT_EQ(Platform::OthersMayOpen(st), c.othersMayOpen);
    }
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere);
  }
}

}  // namespace
