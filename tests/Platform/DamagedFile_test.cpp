/*
 * Checks how a whole file is read and how a damaged one is kept as a copy or moved aside under a
 * dated name. The calls return 0 or an errno value, and the tests compare that with the contents
 * and names then found in a temporary folder. Keeping and setting aside draw on the same dated
 * names, so calls within one second must still end up with different files.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <regex>
#include <string>

#include "Platform/DamagedFile.h"
#include "Support/FileAccess.h"
#include "Support/FileText.h"
#include "Support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

class DamagedFile : public ::testing::Test {
 protected:
  fs::path File() const { return folder_.Path() / "VeldranePro.db"; }
  // Counts whatever lies in the folder, so a stray file left by a copy or a move is noticed
  // without knowing its name.
  std::size_t Entries() const {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(folder_.Path())) {
      (void)entry;
      ++n;
    }
    return n;
  }
  testsupport::TempFolder folder_{"damaged-file-test"};
};

TEST_F(DamagedFile, WholeFilesAndTheReasonsTheyCannotBeRead) {
  // Starts out filled to show that a failed read clears the text rather than leaving the caller
  // with old data.
  std::string bytes = "left over";
  EXPECT_EQ(Platform::ReadWholeFile(File(), bytes), ENOENT);
  EXPECT_EQ(bytes, "");
  const std::string content(200000, 'x');
  testsupport::WriteFile(File(), content);
  EXPECT_EQ(Platform::ReadWholeFile(File(), bytes), 0);
  EXPECT_EQ(bytes, content);
  testsupport::WriteFile(File(), "");
  EXPECT_EQ(Platform::ReadWholeFile(File(), bytes), 0);
  EXPECT_EQ(bytes, "");

  EXPECT_EQ(Platform::ReadWholeFile(folder_.Path(), bytes), EISDIR);
  const fs::path pipe = folder_.Path() / "pipe";
  // Opening a pipe for reading normally waits for a writer, and there is none here, so a plain
  // open would hang the test.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(Platform::ReadWholeFile(pipe, bytes), EINVAL) << "a pipe must not block the reader";
  const fs::path big = folder_.Path() / "big";
  testsupport::WriteFile(big, "x");
  // Grows the file to one byte over the limit without writing that many bytes.
  fs::resize_file(big, Platform::kMaxWholeFile + 1);
  EXPECT_EQ(Platform::ReadWholeFile(big, bytes), EFBIG);

  testsupport::WriteFile(File(), "secret");
  fs::permissions(File(), fs::perms::none);
  testsupport::DeniedFileAccess denied;
  // Mode 000 does not stop a privileged process, so the denial is tried out first. This part comes
  // last because GTEST_SKIP leaves the test, and the checks above have then already run.
  if (!denied.Denies(File())) GTEST_SKIP() << "this process reads files of mode 000";
  EXPECT_EQ(Platform::ReadWholeFile(File(), bytes), EACCES);
}

TEST_F(DamagedFile, DatedNamesAreNeverTakenTwice) {
  EXPECT_TRUE(std::regex_match(Platform::DamagedFileName(File()).filename().string(),
                               std::regex(R"(VeldranePro\.db\.\d{4}_\d\d_\d\d_\d\d_\d\d_\d\d\.damaged)")));
  // The number in the name is one more than the one passed: 2 gives "-3".
  EXPECT_TRUE(std::regex_match(Platform::DamagedFileName(File(), 2).filename().string(),
                               std::regex(R"(VeldranePro\.db\.\d{4}_\d\d_\d\d_\d\d_\d\d_\d\d-3\.damaged)")));

  // Kept: the file stays, a copy under the dated name has its bytes and mode.
  testsupport::WriteFile(File(), "first");
  fs::permissions(File(), fs::perms(0640));
  fs::path kept1, kept2, kept3;
  ASSERT_EQ(Platform::KeepDamagedFile(File(), kept1), 0);
  EXPECT_EQ(testsupport::ReadFile(kept1), "first");
  EXPECT_EQ(fs::status(kept1).permissions(), fs::perms(0640));
  EXPECT_EQ(testsupport::ReadFile(File()), "first");
  // Writing the file in place or replacing it leaves the kept one as it was.
  testsupport::WriteFile(File(), "overwritten");
  // A kept name that was only a hard link would show "overwritten" here, so this calls for a real
  // copy. The rename below covers the other way a file changes, by a new one taking its name.
  EXPECT_EQ(testsupport::ReadFile(kept1), "first");
  const fs::path replacement = folder_.Path() / "new";
  testsupport::WriteFile(replacement, "second");
  fs::rename(replacement, File());
  EXPECT_EQ(testsupport::ReadFile(kept1), "first");

  // Within the same second the next free name is taken, never a used one.
  ASSERT_EQ(Platform::KeepDamagedFile(File(), kept2), 0);
  ASSERT_EQ(Platform::SetAsideDamagedFile(File(), kept3), 0);
  EXPECT_NE(kept1, kept2);
  EXPECT_NE(kept2, kept3);
  EXPECT_NE(kept1, kept3);
  EXPECT_EQ(testsupport::ReadFile(kept1), "first");
  EXPECT_EQ(testsupport::ReadFile(kept2), "second");
  EXPECT_EQ(testsupport::ReadFile(kept3), "second");
  EXPECT_FALSE(fs::exists(File())) << "set aside: moved, not copied";
  // Only the three kept files remain: "new" was renamed onto the file, and the file itself was
  // moved to the third name.
  EXPECT_EQ(Entries(), 3u);

  // Nothing to keep.
  fs::path none;
  EXPECT_EQ(Platform::SetAsideDamagedFile(File(), none), ENOENT);
  EXPECT_EQ(Platform::KeepDamagedFile(File(), none), ENOENT);
  // The failed calls must not hand back a name under which nothing was kept.
  EXPECT_TRUE(none.empty());
}

TEST_F(DamagedFile, MovingNeverReplaces) {
  testsupport::WriteFile(File(), "a");
  const fs::path other = folder_.Path() / "b";
  testsupport::WriteFile(other, "b");
  // A plain rename would silently replace "b"; here the taken name is an error and both files keep
  // their contents.
  EXPECT_EQ(Platform::MoveWithoutReplacing(File(), other), EEXIST);
  EXPECT_EQ(testsupport::ReadFile(other), "b");
  EXPECT_EQ(testsupport::ReadFile(File()), "a");
  const fs::path free = folder_.Path() / "c";
  EXPECT_EQ(Platform::MoveWithoutReplacing(File(), free), 0);
  EXPECT_EQ(testsupport::ReadFile(free), "a");
  EXPECT_FALSE(fs::exists(File()));
}

}  // namespace
