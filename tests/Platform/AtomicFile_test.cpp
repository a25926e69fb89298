/*
 * Runs the atomic replacement of files in a real temporary folder and judges it by what is left
 * there: contents, names, permission bits, and the step, code and replaced flag of the error. A
 * FaultyFileCalls object, alive while the code under test runs, makes a chosen step fail with a
 * chosen errno, counts the calls of a step and can plant something at a temporary's name as it is
 * about to be created. Tables of cases share the one folder of their test, so each row first
 * clears away what the last one left. An AtomicFile goes through Open, Write and Commit, or is
 * handed to CommitTogether after its writes; without a commit its target must stay as it was.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/AtomicFile.h"
#include "Support/FaultyFileCalls.h"
#include "Support/FileText.h"
#include "Support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using Platform::AtomicFile;
using Platform::AtomicFileError;
using Platform::AtomicFileOptions;
using Step = Platform::AtomicStep;
using testsupport::FaultyFileCalls;
using testsupport::ReadFile;
using testsupport::WriteFile;

const std::string kOld = "old contents\n";
const std::string kNew = "new contents, written in pieces\n";

// Sorted because a directory iterator gives no particular order, so that a whole listing can be
// compared with one expected list. A leftover temporary shows up under whatever name it was given.
std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Both forms: the whole text at once, and in pieces as a long export writes.
bool Replace(const fs::path& target, bool pieces, const AtomicFileOptions& options, AtomicFileError& error) {
  if (!pieces) return Platform::WriteFileAtomically(target, kNew, options, &error);
  AtomicFile file(target, options);
  bool ok = file.Open();
  // kNew has 32 characters, so the pieces start at 0, 7, 14, 21 and 28, and substr cuts the last
  // one to 4. A failed write ends the loop and also keeps Commit from running, so the error copied
  // below belongs to the step that failed.
  for (std::size_t at = 0; ok && at < kNew.size(); at += 7) ok = file.Write(std::string_view(kNew).substr(at, 7));
  ok = ok && file.Commit();
  error = file.Error();
  return ok;
}

// Each test gets a fixture object and so a folder of its own; only the rows within one test have
// to clean up after each other.
class AtomicFileTest : public ::testing::Test {
 protected:
  fs::path Path(const char* name) const { return folder_.Path() / name; }
  testsupport::TempFolder folder_{"atomic-file-test"};
};

TEST_F(AtomicFileTest, EachStepFailsCleanlyAndTheRestOfTheCasesHold) {
  enum class Before { OldFile, Missing, Directory };
  enum class After { OldFile, NewFile, Directory };
  // A given temporary's name is known beforehand, so its link is made before the call. A fresh one
  // is known only at its creation, so that link has to be made from the beforeCreate hook.
  enum class Plant { Nothing, LinkAtUniqueTemporary, LinkAtFixedTemporary };
  struct Case {
    const char* name;
    Step failing;  // None: nothing injected
    int code;
    Before before;
    Plant plant;
    bool sync;
    // Expected:
    Step step;
    int errorCode;
    After after;
    // Both counts are of calls made, including one that fails: "sync file fails" expects 1 file
    // sync, and 0 folder syncs because the rename is never reached.
    int fileSyncs;
    int folderSyncs;
  };
  // The rows follow the order of the steps: create, write, sync file, close, rename, sync folder.
  // A fault before the rename leaves the old file. The rows with Step::None as the failing step
  // inject nothing, so the EEXIST and EISDIR expected in two of them come from what really lies in
  // the folder.
  const Case cases[] = {
      {"create temporary fails", Step::CreateTemporary, EACCES, Before::OldFile, Plant::Nothing, true,
       Step::CreateTemporary, EACCES, After::OldFile, 0, 0},
      {"write fails", Step::Write, ENOSPC, Before::OldFile, Plant::Nothing, true, Step::Write, ENOSPC, After::OldFile,
       0, 0},
      {"sync file fails", Step::SyncFile, EIO, Before::OldFile, Plant::Nothing, true, Step::SyncFile, EIO,
       After::OldFile, 1, 0},
      {"close fails", Step::Close, EDQUOT, Before::OldFile, Plant::Nothing, true, Step::Close, EDQUOT, After::OldFile,
       1, 0},
      {"rename fails", Step::Rename, EXDEV, Before::OldFile, Plant::Nothing, true, Step::Rename, EXDEV, After::OldFile,
       1, 0},
      // The rename is done: the new file stands, only its durability is in doubt.
      {"sync folder fails", Step::SyncFolder, EIO, Before::OldFile, Plant::Nothing, true, Step::SyncFolder, EIO,
       After::NewFile, 1, 1},
      {"missing target is created", Step::None, 0, Before::Missing, Plant::Nothing, true, Step::None, 0, After::NewFile,
       1, 1},
      {"link at a fresh temporary's name", Step::None, 0, Before::OldFile, Plant::LinkAtUniqueTemporary, true,
       Step::None, 0, After::NewFile, 1, 1},
      {"link at a given temporary's name", Step::None, 0, Before::OldFile, Plant::LinkAtFixedTemporary, true,
       Step::CreateTemporary, EEXIST, After::OldFile, 0, 0},
      {"directory in place of the target", Step::None, 0, Before::Directory, Plant::Nothing, true, Step::Rename, EISDIR,
       After::Directory, 1, 0},
      {"no sync", Step::None, 0, Before::OldFile, Plant::Nothing, false, Step::None, 0, After::NewFile, 0, 0},
      {"success syncs file and folder", Step::None, 0, Before::OldFile, Plant::Nothing, true, Step::None, 0,
       After::NewFile, 1, 1},
  };
  for (const Case& c : cases) {
    for (const bool pieces : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (pieces ? ", in pieces" : ", at once"));
      // The directory case leaves a target that is not empty, which fs::remove in the loop below
      // would refuse, so it goes first and with its contents. The loop removes a link itself, not
      // the file it names.
      fs::remove_all(Path("target"));
      for (const auto& name : Entries(folder_.Path())) fs::remove(folder_.Path() / name);
      if (c.before == Before::OldFile) WriteFile(Path("target"), kOld);
      if (c.before == Before::Directory) {
        fs::create_directory(Path("target"));
        // The file inside shows afterwards that the directory is still the same one and not an
        // empty one made anew.
        WriteFile(Path("target") / "inside", "x");
      }
      // Both kinds of planted link lead to this file. A writer that followed one would overwrite
      // "precious", which is checked after every row.
      WriteFile(Path("victim"), "precious");

      AtomicFileOptions options;
      options.sync = c.sync;
      if (c.plant == Plant::LinkAtFixedTemporary) {
        options.temporary = Path("target.new");
        fs::create_symlink(Path("victim"), options.temporary);
      }
      FaultyFileCalls calls;
      // The 1 picks the first call of the step. Written in pieces, the file thus fails at its
      // first piece, and the pieces after it are not tried.
      calls.Fail(c.failing, 1, c.code);
      std::vector<std::string> planted;
      if (c.plant == Plant::LinkAtUniqueTemporary) {
        calls.beforeCreate = [&](int, const char* path) {
          // The hook runs again for the next attempt. Only the first name is taken, so that the
          // second attempt finds a free one and the replacement can succeed.
          if (!planted.empty()) return;
          fs::create_symlink(Path("victim"), path);
          planted.push_back(fs::path(path).filename().string());
        };
      }

      AtomicFileError error;
      const bool ok = Replace(Path("target"), pieces, options, error);
      EXPECT_EQ(ok, c.step == Step::None);
      EXPECT_EQ(error.step, c.step) << Platform::AtomicStepName(error.step);
      EXPECT_EQ(error.code, c.errorCode) << error.Text();
      // Only a failed folder sync comes after the rename, so it is the one error that must report
      // the target as already replaced.
      EXPECT_EQ(error.replaced, c.step == Step::SyncFolder);
      switch (c.after) {
        case After::OldFile: EXPECT_EQ(ReadFile(Path("target")), kOld); break;
        case After::NewFile: EXPECT_EQ(ReadFile(Path("target")), kNew); break;
        case After::Directory: EXPECT_EQ(Entries(Path("target")), std::vector<std::string>{"inside"}); break;
      }
      EXPECT_EQ(ReadFile(Path("victim")), "precious");
      EXPECT_EQ(calls.Count(Step::SyncFile), c.fileSyncs);
      EXPECT_EQ(calls.Count(Step::SyncFolder), c.folderSyncs);

      // No temporary left: only what the case put there.
      std::vector<std::string> expected{"target", "victim"};
      // The link at the given name was there before the call, so cleaning up after the EEXIST must
      // not remove it.
      if (c.plant == Plant::LinkAtFixedTemporary) expected.push_back("target.new");
      for (const auto& name : planted) expected.push_back(name);
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(Entries(folder_.Path()), expected);
      // The listing compares names alone; this makes sure that the planted name is still the link
      // and not a regular file put in its place.
      for (const auto& name : planted) EXPECT_TRUE(fs::is_symlink(folder_.Path() / name));
    }
  }
}

TEST_F(AtomicFileTest, PermissionBitsAsEachCallerAsks) {
  enum class Existing { None, Own, Others, LinkToOwn };
  struct Case {
    const char* name;
    Existing existing;
    mode_t existingMode;
    mode_t umask;
    AtomicFileOptions options;
    mode_t expected;
  };
  const auto options = [](mode_t mode, bool exact, bool keep) {
    AtomicFileOptions o;
    o.mode = mode;
    o.exactMode = exact;
    o.keepMode = keep;
    return o;
  };
  // Without exactMode the umask is taken off: 0666 under 027 gives 0640. With keepMode only the
  // read and write bits of the old file count: 06775 becomes 0664, and umask 002 takes nothing
  // more, while 0604 under 077 becomes 0600. An exact mode ignores the umask, 0644 staying 0644
  // under 077. With both flags set the old file's bits win, and the exact mode serves only when
  // there is no file to keep them from.
  const Case cases[] = {
      {"a new file gets the umask's", Existing::None, 0, 022, options(0666, false, false), 0644},
      {"a replacement gets them too", Existing::Own, 0600, 027, options(0666, false, false), 0640},
      {"an existing file keeps its bits", Existing::Own, 0640, 022, options(0666, false, true), 0640},
      {"kept bits stay within the umask", Existing::Own, 0604, 077, options(0666, false, true), 0600},
      {"set-id and execute bits are never kept", Existing::Own, 06775, 002, options(0666, false, true), 0664},
      {"nothing to keep: the umask's", Existing::None, 0, 077, options(0666, false, true), 0600},
      {"another user's file passes nothing on", Existing::Others, 0606, 022, options(0666, false, true), 0644},
      {"a link passes nothing on", Existing::LinkToOwn, 0640, 002, options(0666, false, true), 0664},
      {"an explicit mode whatever the umask", Existing::Own, 0600, 077, options(0644, true, false), 0644},
      {"a new file with an explicit mode", Existing::None, 0, 0, options(0600, true, true), 0600},
      {"an existing file keeps its bits over an explicit mode", Existing::Own, 0640, 022, options(0600, true, true),
       0640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Passes over this row alone; GTEST_SKIP would leave the test and drop the rows after it.
    if (c.existing == Existing::Others && ::geteuid() != 0) {
      std::printf("skipped \"%s\": only root can give a file to another user\n", c.name);
      continue;
    }
    fs::remove(Path("target"));
    fs::remove(Path("linked"));
    // For the link case the real file is "linked" and "target" becomes a link to it. Its 0640 must
    // not show in the result, which is 0664 there.
    const fs::path existing = c.existing == Existing::LinkToOwn ? Path("linked") : Path("target");
    if (c.existing != Existing::None) {
      WriteFile(existing, kOld);
      // The mode is set after writing because the bits given at creation would pass through the
      // umask of the test process.
      ASSERT_EQ(::chmod(existing.c_str(), c.existingMode), 0);
      if (c.existing == Existing::Others) {
        // The id only has to differ from the effective user, which is root whenever this line
        // runs.
        ASSERT_EQ(::chown(existing.c_str(), 65534, 65534), 0);
      }
      if (c.existing == Existing::LinkToOwn) fs::create_symlink(existing, Path("target"));
    }
    // The umask belongs to the whole process. It is put back before the first assertion that can
    // leave the test, or later tests would create their files under it.
    const mode_t previous = ::umask(c.umask);
    AtomicFileError error;
    const bool ok = Platform::WriteFileAtomically(Path("target"), kNew, c.options, &error);
    ::umask(previous);
    ASSERT_TRUE(ok) << error.Text();
    struct stat st {};
    // With stat a target that was still a link would be followed and pass as a regular file; lstat
    // looks at the name itself.
    ASSERT_EQ(::lstat(Path("target").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask 07777 takes in the set-id and sticky bits, so a set-id bit carried over from 06775
    // would be seen.
    EXPECT_EQ(st.st_mode & 07777, c.expected);
    EXPECT_EQ(st.st_uid, ::geteuid());
    // The file a link named is left as it was.
    if (c.existing == Existing::LinkToOwn) {
      EXPECT_EQ(ReadFile(Path("linked")), kOld);
    }
  }
}

TEST_F(AtomicFileTest, AnAbandonedFileLeavesNothingAndTheTargetAsItWas) {
  WriteFile(Path("target"), kOld);
  {
    // Nothing is called to give the file up: leaving the scope must remove the temporary by
    // itself.
    AtomicFile file(Path("target"));
    ASSERT_TRUE(file.Open());
    ASSERT_TRUE(file.Write(kNew));
    EXPECT_TRUE(fs::exists(file.Temporary()));
    // The temporary has to lie beside its target, since a rename cannot cross from one file system
    // to another.
    EXPECT_EQ(file.Temporary().parent_path(), folder_.Path());
  }
  EXPECT_EQ(Entries(folder_.Path()), std::vector<std::string>{"target"});
  EXPECT_EQ(ReadFile(Path("target")), kOld);

  // A finished file is still only a temporary.
  AtomicFile file(Path("target"));
  ASSERT_TRUE(file.Open() && file.Write(kNew) && file.Finish());
  EXPECT_EQ(ReadFile(Path("target")), kOld);
  file.Discard();
  EXPECT_EQ(Entries(folder_.Path()), std::vector<std::string>{"target"});
  // After Discard the object takes no more data and cannot be committed, so a late call cannot
  // bring an empty or partial file into place.
  EXPECT_FALSE(file.Write(kNew));
  EXPECT_FALSE(file.Commit());
  EXPECT_EQ(ReadFile(Path("target")), kOld);
}

// Two files that belong together: neither target changes unless both do.
TEST_F(AtomicFileTest, FilesCommittedTogetherAllChangeOrNoneDoes) {
  struct Case {
    const char* name;
    bool firstExists;
    bool secondExists;
    bool links;  // the file system makes hard links
    Step failing;
    // Counted over both files together, not for each: SyncFile 2 is the second file's sync.
    int nth;
    // Expected: the file whose error names the failing step (-1: none).
    int failedFile;
    Step step;
  };
  // With hard links the new files go into place as renames 1 and 2. Without them the order is old
  // a aside, new a in, old b aside, new b in, so the fourth rename is the one that fails for the
  // second file. By then the first target is already new and has to be put back, or removed where
  // it was missing.
  const Case cases[] = {
      {"second rename fails", true, true, true, Step::Rename, 2, 1, Step::Rename},
      {"second rename fails, first target was missing", false, true, true, Step::Rename, 2, 1, Step::Rename},
      {"second rename fails, second target was missing", true, false, true, Step::Rename, 2, 1, Step::Rename},
      // Without hard links each old file is moved aside: renames 1 and 3.
      {"second rename fails without hard links", true, true, false, Step::Rename, 4, 1, Step::Rename},
      {"first rename fails", true, true, true, Step::Rename, 1, 0, Step::Rename},
      {"second file cannot be synced", true, true, true, Step::SyncFile, 2, 1, Step::SyncFile},
      {"both replaced", true, false, true, Step::None, 0, -1, Step::None},
      {"both replaced without hard links", true, true, false, Step::None, 0, -1, Step::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& name : Entries(folder_.Path())) fs::remove(folder_.Path() / name);
    if (c.firstExists) WriteFile(Path("a.csv"), "old a");
    if (c.secondExists) WriteFile(Path("a_Alarms.csv"), "old b");
    // Listed before either file is opened, so a temporary, a backup or a target that did not exist
    // makes the later comparison fail.
    const std::vector<std::string> before = Entries(folder_.Path());

    FaultyFileCalls calls;
    calls.Fail(c.failing, c.nth, EIO);
    if (!c.links) calls.RefuseLinks();
    AtomicFile first(Path("a.csv"));
    AtomicFile second(Path("a_Alarms.csv"));
    ASSERT_TRUE(first.Open() && first.Write("new a"));
    ASSERT_TRUE(second.Open() && second.Write("new b"));
    // The position in this array is the number that failedFile refers to.
    AtomicFile* const both[] = {&first, &second};
    const bool ok = Platform::CommitTogether(both);

    EXPECT_EQ(ok, c.failedFile < 0);
    if (c.failedFile >= 0) {
      const AtomicFileError& error = both[c.failedFile]->Error();
      EXPECT_EQ(error.step, c.step);
      EXPECT_EQ(error.code, EIO);
      EXPECT_EQ(Entries(folder_.Path()), before) << "no temporary, no backup, nothing new";
      // A missing target is expected to read as empty text. The listing compared above is what
      // tells it from an empty file left behind.
      EXPECT_EQ(ReadFile(Path("a.csv")), c.firstExists ? "old a" : "");
      EXPECT_EQ(ReadFile(Path("a_Alarms.csv")), c.secondExists ? "old b" : "");
    } else {
      EXPECT_EQ(Entries(folder_.Path()), (std::vector<std::string>{"a.csv", "a_Alarms.csv"}));
      EXPECT_EQ(ReadFile(Path("a.csv")), "new a");
      EXPECT_EQ(ReadFile(Path("a_Alarms.csv")), "new b");
      EXPECT_EQ(calls.Count(Step::SyncFolder), 1) << "one folder, synced once";
    }
    // Whether the commit went through or was undone, neither object may still hold a temporary.
    EXPECT_TRUE(first.Temporary().empty());
    EXPECT_TRUE(second.Temporary().empty());
  }
}

// The pieces a mapped file uses: no replacement where it must not replace.
TEST_F(AtomicFileTest, MovingIntoPlaceWithoutReplacing) {
  WriteFile(Path("built"), "new");
  WriteFile(Path("target"), "someone else's");
  AtomicFileError error;
  ASSERT_TRUE(Platform::SyncFileToDisk(Path("built"), error)) << error.Text();
  // The first false forbids replacing. The refusal must leave both files, so that the caller still
  // has what it built.
  EXPECT_FALSE(Platform::MoveIntoPlace(Path("built"), Path("target"), false, true, error));
  EXPECT_EQ(error.step, Step::Rename);
  EXPECT_EQ(error.code, EEXIST);
  EXPECT_EQ(ReadFile(Path("target")), "someone else's");
  EXPECT_EQ(ReadFile(Path("built")), "new");

  // Made only now, so that the folder sync counted below is that of this move alone.
  FaultyFileCalls calls;
  ASSERT_TRUE(Platform::MoveIntoPlace(Path("built"), Path("fresh"), false, true, error)) << error.Text();
  EXPECT_EQ(ReadFile(Path("fresh")), "new");
  EXPECT_EQ(calls.Count(Step::SyncFolder), 1);

  fs::create_symlink(Path("target"), Path("link"));
  // The link leads to a file that exists, so following it would succeed; ELOOP shows that the link
  // itself was refused.
  EXPECT_FALSE(Platform::SyncFileToDisk(Path("link"), error));
  EXPECT_EQ(error.code, ELOOP);
}

// A folder given as a descriptor: every step stays in that folder, whatever
// its path names meanwhile, and a name planted at the fresh temporary's only
// costs another name.
TEST_F(AtomicFileTest, AFolderDescriptorKeepsEveryStepInThatFolder) {
  fs::create_directory(Path("opened"));
  fs::create_directory(Path("elsewhere"));
  WriteFile(Path("opened") / "target", kOld);
  WriteFile(Path("elsewhere") / "target", "elsewhere's");
  // A descriptor stays with the directory it opened, whatever becomes of the path. After the
  // rename below it means "moved", while the path "opened" leads to "elsewhere".
  const int folder = ::open(Path("opened").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  // The path now leads somewhere else.
  fs::rename(Path("opened"), Path("moved"));
  fs::create_directory_symlink(Path("elsewhere"), Path("opened"));

  AtomicFileOptions options;
  options.folder = folder;
  FaultyFileCalls calls;
  std::vector<std::string> planted;
  calls.beforeCreate = [&](int at, const char* name) {
    if (!planted.empty()) return;
    EXPECT_EQ(at, folder);
    // A failed ASSERT in here leaves only the lambda, not the test. The name is then not recorded,
    // and the check of planted.size() after the call stops the test.
    ASSERT_EQ(::mkfifoat(at, name, 0666), 0);
    planted.push_back(name);
  };
  AtomicFileError error;
  ASSERT_TRUE(Platform::WriteFileAtomically("target", kNew, options, &error)) << error.Text();
  ASSERT_EQ(planted.size(), 1u);
  EXPECT_EQ(calls.Count(Step::CreateTemporary), 2) << "the planted name is passed over";
  EXPECT_EQ(ReadFile(Path("moved") / "target"), kNew);
  EXPECT_EQ(ReadFile(Path("elsewhere") / "target"), "elsewhere's");
  // Entries sorts its result and this list is not sorted, so the comparison also relies on the
  // temporary's name coming before "target".
  EXPECT_EQ(Entries(Path("moved")), (std::vector<std::string>{planted.front(), "target"}));
  EXPECT_EQ(Entries(Path("elsewhere")), std::vector<std::string>{"target"});

  // Only plain names: a path would walk out of the folder again.
  for (const char* name : {"../target", "sub/target"}) {
    // There is no "sub" in the folder, so trying the path would give ENOENT; EINVAL shows that the
    // name itself is turned down.
    EXPECT_FALSE(Platform::WriteFileAtomically(name, kNew, options, &error)) << name;
    EXPECT_EQ(error.code, EINVAL);
  }
  ::close(folder);
}

}  // namespace
