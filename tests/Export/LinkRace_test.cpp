// Another local user who may write a folder on the export's path exchanges
// the user's own link there with a link of theirs to the user's private
// folder, over and over, while the user exports through the own link
// again and again. Whatever each export meets, the private files stay as
// they were: a link is checked and read through one descriptor.
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "CsvExport.h"
#include "ExportTestSupport.h"
#include "Support/FileText.h"
#include "Support/OtherUser.h"

namespace {

using namespace exporttest;
using Outcome = CCsvExport::Outcome;

constexpr int kExports = 300;

// Each file's bytes and mode, and the folder's entries.
std::vector<std::string> Facts(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  std::vector<std::string> facts = names;
  for (const std::string& name : names) {
    struct stat st {};
    ::lstat((folder / name).c_str(), &st);
    facts.push_back(testsupport::ReadFile(folder / name) + " mode " + std::to_string(st.st_mode));
  }
  return facts;
}

TEST(ExportLinkRace, AnExchangedLinkNeverSendsAnExportIntoThePrivateFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the other user's steps run as nobody";
  Machine machine("export-race");
  const auto model = machine.LoadModel(Records(2), {});
  ASSERT_EQ(::chmod(machine.Dir().c_str(), 0711), 0);
  // Link texts of one length: nothing but their owners tells them apart.
  const fs::path out = machine.Dir() / "public";
  fs::create_directories(out);
  const fs::path secret = machine.Dir() / "secret";
  fs::create_directories(secret);
  ASSERT_EQ(::chmod(secret.c_str(), 0700), 0);
  for (const char* name : {"report.csv", "report_Alarms.csv"}) {
    testsupport::WriteFile(secret / name, std::string("the user's private ") + name + "\n");
    ASSERT_EQ(::chmod((secret / name).c_str(), 0600), 0);
  }
  const std::vector<std::string> before = Facts(secret);

  struct Case {
    const char* name;
    fs::path mine, theirs;  // the user's link and the other user's, side by side
    fs::path target;        // what the user exports to
  };
  // Everyone may write the shared folder, and it has no sticky bit.
  const fs::path shared = machine.Dir() / "shared";
  fs::create_directories(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  const Case cases[] = {
      {"links at a folder of the path", out, secret, shared / "mine" / "report.csv"},
      {"links at the file's name", out / "report.csv", secret / "report.csv", shared / "mine.csv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(shared)) fs::remove(entry.path());
    const std::string mine = c.target.filename() == "report.csv" ? (shared / "mine").string() : c.target.string();
    const std::string theirs = (shared / "theirs").string(), to = c.theirs.string();
    fs::create_symlink(c.mine, mine);

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    testsupport::ChildGuard attacker = testsupport::StartAsOtherUser([&] {
      ::close(ready[0]);
      if (::symlink(to.c_str(), theirs.c_str()) != 0) return false;
      for (bool told = false;;) {
        if (::renameat2(AT_FDCWD, mine.c_str(), AT_FDCWD, theirs.c_str(), RENAME_EXCHANGE) != 0) return false;
        if (!told) told = ::write(ready[1], "x", 1) == 1;
      }
    });
    ::close(ready[1]);
    ASSERT_TRUE(attacker.Running());
    // The exchanges have begun before the first export.
    pollfd first{ready[0], POLLIN, 0};
    ASSERT_EQ(::poll(&first, 1, 120000), 1) << "the other user never exchanged the links";
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);

    int written = 0, refused = 0;
    for (int i = 0; i < kExports; ++i) {
      CCsvExport job(model, c.target, At(2024, 1, 1), At(2024, 12, 31), false, false);
      fs::path failed;
      std::string reason;
      if (job.Open(failed, reason)) {
        std::atomic<bool> never{false};
        const auto result = job.Run(never, {});
        ASSERT_EQ(result.outcome, Outcome::Succeeded) << result.reason;
        ++written;
      } else {
        ASSERT_EQ(reason, "\"" + mine + "\" is another user's link") << "export " << i;
        ++refused;
      }
      ASSERT_EQ(Facts(secret), before) << "export " << i;
    }
    // Still at it: every export raced the exchanges.
    EXPECT_FALSE(attacker.Wait(std::chrono::milliseconds(0)).has_value()) << "the other user's loop ended";
    attacker.Kill();
    std::printf("%s: %d exports written to the user's own folder, %d refused\n", c.name, written, refused);
  }
}

}  // namespace
