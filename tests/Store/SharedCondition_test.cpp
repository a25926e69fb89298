// The store's condition across processes: a waiter killed inside its wait
// leaves nothing that a later notification or waiter could trip over.
#include <sys/mman.h>

#include <new>

#include "Platform/SharedCondition.h"
#include "StoreTestUtil.h"

using Platform::RobustMutex;
using Platform::SharedCondition;
using namespace std::chrono_literals;

namespace {

struct Block {
  RobustMutex mutex;
  SharedCondition condition;
  int value = 0;
};

// A block in an anonymous shared mapping, seen by forked children.
struct SharedBlock {
  SharedBlock()
      : block(new (mmap(nullptr, sizeof(Block), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0)) Block) {}
  ~SharedBlock() {
    block->~Block();
    munmap(block, sizeof(Block));
  }
  Block* block;
};

// A child that waits on the condition until value is set; exits 0 when it saw 7.
int WaitForSeven(Block& b) {
  if (!RobustMutex::IsAcquired(b.mutex.LockUntil(Platform::MonotonicDeadline(10s)))) return 1;
  const timespec deadline = Platform::MonotonicDeadline(60s);
  while (b.value != 7) {
    const auto result = b.condition.WaitUntil(b.mutex, deadline);
    if (result == SharedCondition::WaitResult::Failed) return 2;
    if (result == SharedCondition::WaitResult::TimedOut) break;
  }
  const int seen = b.value;
  b.mutex.Unlock();
  return seen == 7 ? 0 : 3;
}

TEST(SharedConditionTest, WaitersKilledInTheirWaitLeaveNothingBehind) {
  SharedBlock shm;
  Block& b = *shm.block;
  for (int round = 0; round < 3; ++round) {
    const pid_t waiter = RunChild([&] { return WaitForSeven(b); });
    ASSERT_TRUE(testsupport::WaitUntilInFutexWait(waiter, {}, 20s)) << "round " << round;
    kill(waiter, SIGKILL);
    ASSERT_EQ(WaitChild(waiter), -2);
  }
  // The mutex was given up for the wait: free, and not left by a dead owner.
  ASSERT_EQ(b.mutex.TryLock(), RobustMutex::LockResult::Acquired);
  b.mutex.Unlock();

  // Notifications do not wait for anyone: a child sending many ends.
  const std::uint32_t before = b.condition.Sequence();
  const pid_t notifier = RunChild([&] {
    for (int i = 0; i < 1000; ++i) b.condition.NotifyAll();
    return 0;
  });
  EXPECT_EQ(WaitChild(notifier, 20s), 0);
  EXPECT_EQ(b.condition.Sequence(), before + 1000);

  // A new waiter in another process is woken as usual.
  const pid_t waiter = RunChild([&] { return WaitForSeven(b); });
  ASSERT_TRUE(testsupport::WaitUntilInFutexWait(waiter, {}, 20s));
  ASSERT_TRUE(RobustMutex::IsAcquired(b.mutex.LockUntil(Platform::MonotonicDeadline(10s))));
  b.value = 7;
  b.condition.NotifyAll();
  b.mutex.Unlock();
  EXPECT_EQ(WaitChild(waiter, 20s), 0);
}

TEST(SharedConditionTest, WaiterWhoseMutexOwnerDiedGetsItRecovered) {
  SharedBlock shm;
  Block& b = *shm.block;
  ProcessSignal locked;
  ASSERT_EQ(b.mutex.TryLock(), RobustMutex::LockResult::Acquired);
  // The owner to be: waits for our wait to begin, takes the mutex and dies.
  const pid_t owner = RunChild([&] {
    if (!RobustMutex::IsAcquired(b.mutex.LockUntil(Platform::MonotonicDeadline(20s)))) return 1;
    locked.Raise();
    pause();
    return 0;
  });
  std::thread killer([&] {
    if (locked.Wait(20s)) kill(owner, SIGKILL);
    WaitChild(owner);
    b.condition.NotifyAll();
  });
  const auto result = b.condition.WaitUntil(b.mutex, Platform::MonotonicDeadline(60s));
  killer.join();
  EXPECT_EQ(result, SharedCondition::WaitResult::Recovered);
  b.mutex.Unlock();
}

}  // namespace
