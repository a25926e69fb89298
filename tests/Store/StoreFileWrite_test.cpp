// The store file is built under a temporary name and reaches the disk before
// it takes its own, so that a power cut leaves it whole or missing.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "DataStore.h"
#include "StoreTestUtil.h"
#include "Support/FaultyFileCalls.h"

namespace {

using Step = Platform::AtomicStep;

class StoreFileWriteTest : public StoreTest {};

TEST_F(StoreFileWriteTest, TheStoreIsOnDiskBeforeItTakesItsName) {
  struct Case {
    const char* name;
    Step failing;
  };
  const Case cases[] = {{"built", Step::None}, {"sync fails", Step::SyncFile}, {"rename fails", Step::Rename}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    testsupport::FaultyFileCalls calls;
    calls.Fail(c.failing, 1, EIO);
    bool open = false;
    {
      CDataStore store(false);
      open = store.IsOpen();
    }
    EXPECT_EQ(open, c.failing == Step::None);
    EXPECT_EQ(std::filesystem::exists(StoreFile()), c.failing == Step::None);
    EXPECT_EQ(calls.Count(Step::SyncFile), 1);
    EXPECT_EQ(calls.Count(Step::Rename), c.failing == Step::SyncFile ? 0 : 1);
    EXPECT_EQ(calls.Count(Step::SyncFolder), c.failing == Step::None ? 1 : 0);
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      EXPECT_FALSE(entry.path().extension() == ".tmp") << "temporary left: " << entry.path();
  }
}

// The temporary is renamed by name: in a folder without the sticky bit a
// member may swap it between its last check and the rename. Whatever then
// takes the store's name, the build is never reported as the store, and
// the file the swapped name pointed to stays as it was.
TEST_F(StoreFileWriteTest, ATemporarySwappedOnItsWayToTheNameIsNeverReportedAsTheStore) {
  enum class Swapped { ForALink, ForAnotherFile };
  struct Case {
    const char* name;
    Swapped swapped;
    bool replace;  // createStore, else the first creation
  };
  const Case cases[] = {
      {"a link, createStore", Swapped::ForALink, true},
      {"a link, first creation", Swapped::ForALink, false},
      {"another file, createStore", Swapped::ForAnotherFile, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const std::filesystem::path victim = dir_ / "victim";
    std::ofstream(victim) << "another's";
    testsupport::FaultyFileCalls calls;
    calls.beforeRename = [&](int, const char* from, const char*) {
      ::unlink(from);
      if (c.swapped == Swapped::ForALink) {
        std::filesystem::create_symlink(victim, from);
      } else {
        std::ofstream(from) << "another's";
      }
    };
    EXPECT_FALSE(CDataStore::CreateDataStore(c.replace));
    EXPECT_TRUE(LogHas("the store's temporary file was replaced by another on its way to the store's name")) << Log();
    struct stat st {};
    ASSERT_EQ(::lstat(StoreFile().c_str(), &st), 0);
    EXPECT_NE(static_cast<std::size_t>(st.st_size), CDataStore::STORE_SIZE) << "not the store built";
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "another's");
  }
}

}  // namespace
