// The store file is built under a temporary name and reaches the disk before
// it takes its own, so that a power cut leaves it whole or missing.
#include <algorithm>
#include <cerrno>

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

}  // namespace
