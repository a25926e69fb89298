// The service program while another process holds one of the store's locks
// for long: no thread of the service ends for it. The write probe answers
// the desktop side's path check again once the lock is let go, and tells
// the streak of misses once.
#include <gtest/gtest.h>

#include "ServiceFixture.h"
#include "Support/StoreLockHolder.h"

namespace {

using namespace e2e;

class BusyLocksTest : public ServiceRunTest {};

TEST_F(BusyLocksTest, TheWriteProbeAnswersAgainAfterItsLockWasHeldLong) {
  StartService();
  const fs::path folder = machine_.Dir() / "current";
  fs::create_directories(folder);
  testsupport::ShareFolderWithService(folder);
  ASSERT_TRUE(comu_->SetCurrDatName((folder / "Veldrane.dat").wstring()));
  bool writable = false;
  ASSERT_TRUE(WaitUntil([&] { return comu_->CheckCurDat(writable) == CDataStore::ERR_SUCCESS; }, 120s)) << Log();
  ASSERT_TRUE(writable);

  const std::string missed =
      "failed to aquire lock \"DataStore->CurLastCheck->Lock\" in void __thiscall "
      "CCommunicationService::CurLastChecker(void)";
  {
    // Taken while the probe waits for a question; held for as long as the
    // report of the fault measured.
    testsupport::StoreLockHolder holder(CDataStore::LOCK_CUR_LAST_CHECK, machine_.Dir() / "lock-holder.out");
    ASSERT_TRUE(holder.Holds()) << holder.Said();
    const auto release = std::chrono::steady_clock::now() + 35s;
    writable = true;
    EXPECT_EQ(comu_->CheckCurDat(writable), CDataStore::ERR_STORE_UNREAD) << "no answer, and said so";
    EXPECT_FALSE(writable);
    EXPECT_TRUE(WaitUntil([&] { return Log().find(missed) != std::string::npos; }, 120s)) << Log();
    std::this_thread::sleep_until(release);
    EXPECT_EQ(holder.Release(), 0);
  }
  ASSERT_TRUE(WaitUntil([&] { return comu_->CheckCurDat(writable) == CDataStore::ERR_SUCCESS; }, 120s)) << Log();
  EXPECT_TRUE(writable);
  EXPECT_EQ(Log().find("terminating CurLastChecker thread."), std::string::npos) << Log();

  EXPECT_EQ(StopService(false), 0);
  const std::string log = Log();
  EXPECT_EQ(CountOf(log, "lock \"DataStore->CurLastCheck->Lock\" not had again after a wait"), 1u) << log;
  EXPECT_EQ(CountOf(log, missed), 1u) << log;
  EXPECT_EQ(CountOf(log, "lock \"DataStore->CurLastCheck->Lock\" acquired again"), 1u) << log;
  EXPECT_EQ(CountOf(log, "lock_exception"), 0u) << log;
  EXPECT_TRUE(InOrder(log, TerminationLines())) << log;
}

}  // namespace
