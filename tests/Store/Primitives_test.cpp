// The Linux primitives under the store: robust shared mutex and condition,
// whole-file locks, shared file access, and the named markers.
#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <new>
#include <thread>

#include "GlobalMutex.h"
#include "Platform/FileLock.h"
#include "Platform/RobustMutex.h"
#include "StoreTestUtil.h"

using Platform::FileLock;
using Platform::RobustMutex;
using Platform::SharedCondition;
using namespace std::chrono_literals;

namespace {

// Lives in one shared mapping, so parent and child lock the same mutex; value is the predicate the
// condition tests wait on, read and written under mutex once the child runs.
struct SharedBlock {
  RobustMutex mutex;
  SharedCondition condition;
  int value = 0;
};

class SharedMemory {
 public:
  SharedMemory() {
    // MAP_SHARED keeps the pages common after fork; with a private mapping each process would lock
    // its own copy. The object must therefore be built before RunChild.
    void* p = mmap(nullptr, sizeof(SharedBlock), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    block_ = new (p) SharedBlock();
  }
  ~SharedMemory() {
    // Placement new has no matching delete, so the destructor is called by hand before the
    // unmapping. A child leaves through _exit and never gets here, so only the parent destroys the
    // block.
    block_->~SharedBlock();
    munmap(block_, sizeof(SharedBlock));
  }
  SharedBlock* operator->() { return block_; }

 private:
  SharedBlock* block_;
};

}  // namespace

TEST(RobustMutexTest, TimedLockWaitsForTheDeadlineWhileAnotherProcessHoldsIt) {
  SharedMemory shm;
  // Built before the fork, so that both processes hold the ends of the same pipes.
  ProcessSignal locked, release;
  const pid_t child = RunChild([&] {
    if (!RobustMutex::IsAcquired(shm->mutex.LockUntil(Platform::MonotonicDeadline(1s)))) return 1;
    locked.Raise();
    release.Wait();
    shm->mutex.Unlock();
    return 0;
  });
  ASSERT_TRUE(locked.Wait());
  // Taken before the deadline is computed, so a wait that runs to its deadline measures at least
  // 100 ms.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(shm->mutex.LockUntil(Platform::MonotonicDeadline(100ms)), RobustMutex::LockResult::TimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  release.Raise();
  EXPECT_EQ(WaitChild(child), 0);
  // The child unlocked before it exited, so this is a plain Acquired and not Recovered.
  EXPECT_EQ(shm->mutex.LockUntil(Platform::MonotonicDeadline(1s)), RobustMutex::LockResult::Acquired);
  shm->mutex.Unlock();
}

TEST(RobustMutexTest, OwnerThatDiesLeavesTheMutexRecoverable) {
  SharedMemory shm;
  ProcessSignal locked;
  const pid_t child = RunChild([&] {
    shm->mutex.LockUntil(Platform::MonotonicDeadline(1s));
    locked.Raise();
    pause();
    return 0;
  });
  // Killing before this signal could hit a child that owns nothing yet, and the later lock would
  // then report Acquired.
  ASSERT_TRUE(locked.Wait());
  kill(child, SIGKILL);
  EXPECT_EQ(WaitChild(child), -2);
  EXPECT_EQ(shm->mutex.LockUntil(Platform::MonotonicDeadline(1s)), RobustMutex::LockResult::Recovered);
  shm->mutex.Unlock();
  // Consistent again: later lockers see an ordinary mutex.
  EXPECT_EQ(shm->mutex.TryLock(), RobustMutex::LockResult::Acquired);
  shm->mutex.Unlock();
}

namespace {

// Kills and reaps a child process however the test ends.
struct KilledAtEnd {
  pid_t pid;
  ~KilledAtEnd() {
    kill(pid, SIGKILL);
    WaitChild(pid);
  }
};

}  // namespace

// Another process takes the mutex again the moment it lets it go: every
// attempt here still gets it within the store's 250 ms deadline, since a
// release hands the mutex to the one waiting.
TEST(RobustMutexTest, AWaiterGetsTheMutexFromAProcessThatKeepsRetakingIt) {
  SharedMemory shm;
  ProcessSignal running;
  const pid_t child = RunChild([&] {
    // Runs until the parent kills it; only a failed lock ends it earlier. The first pass alone
    // signals, while holding the mutex, so the parent's attempts start against a busy mutex.
    for (bool first = true;; first = false) {
      if (!RobustMutex::IsAcquired(shm->mutex.LockUntil(Platform::MonotonicDeadline(10s)))) return 1;
      if (first) running.Raise();
      const auto end = std::chrono::steady_clock::now() + 200us;
      // Spins instead of sleeping, so the holder stays on the processor and goes straight from
      // unlocking to locking again.
      while (std::chrono::steady_clock::now() < end) {
      }
      shm->mutex.Unlock();
    }
  });
  KilledAtEnd guard{child};
  ASSERT_TRUE(running.Wait());
  int refused = 0;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // Each attempt gets a fresh 250 ms, against holds of about 200 µs.
    const RobustMutex::LockResult result = shm->mutex.LockUntil(Platform::MonotonicDeadline(250ms));
    if (!RobustMutex::IsAcquired(result)) {
      ++refused;
      // The mutex is not held after a refusal, so the Unlock below must be skipped.
      continue;
    }
    shm->mutex.Unlock();
  }
  EXPECT_EQ(refused, 0);
}

// The owner dies while another process waits: the waiter is handed the
// mutex and told so.
TEST(RobustMutexTest, OwnerThatDiesWhileAnotherWaitsHandsItOnRecovered) {
  SharedMemory shm;
  ProcessSignal locked;
  const pid_t child = RunChild([&] {
    if (!RobustMutex::IsAcquired(shm->mutex.LockUntil(Platform::MonotonicDeadline(1s)))) return 1;
    locked.Raise();
    pause();
    return 0;
  });
  KilledAtEnd guard{child};
  ASSERT_TRUE(locked.Wait());
  // Starts as Failed so that the expected value can only come from the waiter thread.
  RobustMutex::LockResult result = RobustMutex::LockResult::Failed;
  std::thread waiter([&] { result = shm->mutex.LockUntil(Platform::MonotonicDeadline(30s)); });
  // The waiter may not be blocked yet. Either order ends in Recovered, since nobody else takes the
  // mutex between the death and the waiter's lock.
  kill(child, SIGKILL);
  // The join must precede the reading of result, which the thread writes without a lock.
  waiter.join();
  EXPECT_EQ(result, RobustMutex::LockResult::Recovered);
  if (RobustMutex::IsAcquired(result)) shm->mutex.Unlock();
}

TEST(RobustMutexTest, OwnerAskingAgainIsRefused) {
  SharedMemory shm;
  ASSERT_EQ(shm->mutex.TryLock(), RobustMutex::LockResult::Acquired);
  // The refusal leaves the first lock in place, so a single Unlock below is enough.
  EXPECT_EQ(shm->mutex.LockUntil(Platform::MonotonicDeadline(50ms)), RobustMutex::LockResult::Deadlock);
  shm->mutex.Unlock();
}

TEST(SharedConditionTest, NotificationReachesAWaiterInAnotherProcess) {
  SharedMemory shm;
  ProcessSignal waiting;
  const pid_t child = RunChild([&] {
    shm->mutex.LockUntil(Platform::MonotonicDeadline(1s));
    // Raised with the mutex held: the parent can't lock, set value and notify until WaitUntil
    // gives the mutex up, so the notification can't slip in before the wait.
    waiting.Raise();
    // Computed once outside the loop, so wakeups that find value still 0 don't extend the 5
    // seconds.
    const auto deadline = Platform::MonotonicDeadline(5s);
    while (shm->value == 0) {
      if (shm->condition.WaitUntil(shm->mutex, deadline) == SharedCondition::WaitResult::TimedOut) break;
    }
    const int seen = shm->value;
    shm->mutex.Unlock();
    return seen == 7 ? 0 : 1;
  });
  ASSERT_TRUE(waiting.Wait());
  ASSERT_TRUE(RobustMutex::IsAcquired(shm->mutex.LockUntil(Platform::MonotonicDeadline(5s))));
  shm->value = 7;
  shm->condition.NotifyAll();
  shm->mutex.Unlock();
  EXPECT_EQ(WaitChild(child), 0);
}

TEST(SharedConditionTest, WaitEndsAtTheDeadlineHoldingTheMutex) {
  SharedMemory shm;
  ASSERT_EQ(shm->mutex.TryLock(), RobustMutex::LockResult::Acquired);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(shm->condition.WaitUntil(shm->mutex, Platform::MonotonicDeadline(60ms)),
            SharedCondition::WaitResult::TimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
  // Shows who owns the mutex after the timeout: Deadlock is the answer to an owner asking again,
  // while a free mutex would give Acquired.
  EXPECT_EQ(shm->mutex.LockUntil(Platform::MonotonicDeadline(10ms)), RobustMutex::LockResult::Deadlock);
  shm->mutex.Unlock();
}

class FileLockTest : public StoreTest {};

TEST_F(FileLockTest, SharedAndExclusiveLocksConflictAcrossDescriptors) {
  const auto path = dir_ / "x.lock";
  FileLock a, b, c;
  ASSERT_TRUE(a.TryAcquire(path, FileLock::Mode::Shared, true));
  EXPECT_TRUE(b.TryAcquire(path, FileLock::Mode::Shared, false));
  // Three separate FileLock objects stand in for three users of the file; two shared holders
  // coexist, and either one keeps the exclusive request out.
  EXPECT_FALSE(c.TryAcquire(path, FileLock::Mode::Exclusive, false));
  EXPECT_EQ(c.Error(), EAGAIN);
  EXPECT_TRUE(FileLock::IsLockedByOther(path));
  a.Release();
  b.Release();
  EXPECT_FALSE(FileLock::IsLockedByOther(path));
  EXPECT_TRUE(c.TryAcquire(path, FileLock::Mode::Exclusive, false));
  EXPECT_FALSE(FileLock::IsLockedByOther(dir_ / "missing.lock"));
}

TEST_F(FileLockTest, NewFilesGetMode0660WhateverTheUmask) {
  // With this umask an ordinary creation asking for 0660 would end as 0600, so the exact check
  // below notices a mode left to the umask.
  const mode_t old = umask(0077);
  FileLock lock;
  ASSERT_TRUE(lock.TryAcquire(dir_ / "m.lock", FileLock::Mode::Exclusive, true));
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "m.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
}

TEST_F(FileLockTest, SharedGroupIsUsedWhereItExistsElseTheUsersGroupStays) {
  // A group that surely does not exist: the file keeps the creator's group.
  Platform::SetSharedFileGroup("veldrane-no-such-group-x");
  FileLock lock;
  ASSERT_TRUE(lock.TryAcquire(dir_ / "g1.lock", FileLock::Mode::Exclusive, true));
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "g1.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, getegid());
  // One of our own groups exists and we may give it.
  const gid_t own = getegid();
  // Null when the group database has no entry for our gid; the second half is then skipped.
  if (const group* g = getgrgid(own)) {
    Platform::SetSharedFileGroup(g->gr_name);
    FileLock lock2;
    ASSERT_TRUE(lock2.TryAcquire(dir_ / "g2.lock", FileLock::Mode::Exclusive, true));
    ASSERT_EQ(stat((dir_ / "g2.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, own);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
  }
  // The group name outlasts the FileLock objects, so the test's own choice is replaced before
  // other tests run in this process.
  Platform::SetSharedFileGroup("veldrane");
}

class GlobalMutexTest : public StoreTest {};

TEST_F(GlobalMutexTest, SecondCreatorSeesTheExistingInstance) {
  CGlobalMutex first(L"VeldranePro");
  EXPECT_TRUE(first.IsOwner());
  EXPECT_TRUE(GlobalMutexExists(L"VeldranePro"));
  // Another process: the marker is visible there and cannot be created.
  const pid_t child = RunChild([] {
    if (!GlobalMutexExists(L"VeldranePro")) return 1;
    CGlobalMutex second(L"VeldranePro");
    // Distinct exit codes tell a marker that was not visible (1) from one wrongly created a second
    // time (2).
    return second.IsOwner() ? 2 : 0;
  });
  EXPECT_EQ(WaitChild(child), 0);
  // Checked before third exists, so the line stems from the child's attempt and not from the one
  // below.
  EXPECT_TRUE(LogHas("existing application instance detected!"));
  // And a second creator in the same process alike.
  CGlobalMutex third(L"VeldranePro");
  EXPECT_FALSE(third.IsOwner());
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "VeldranePro.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
}

TEST_F(GlobalMutexTest, MarkerEndsWithItsKilledHolder) {
  ProcessSignal created;
  const pid_t child = RunChild([&] {
    CGlobalMutex service(L"VeldraneServiceDataStore");
    if (!service.IsOwner()) return 1;
    created.Raise();
    pause();
    return 0;
  });
  ASSERT_TRUE(created.Wait());
  EXPECT_TRUE(GlobalMutexExists(L"VeldraneServiceDataStore"));
  // SIGKILL runs no destructor in the child, so the marker has to vanish with the process itself.
  kill(child, SIGKILL);
  EXPECT_EQ(WaitChild(child), -2);
  EXPECT_FALSE(GlobalMutexExists(L"VeldraneServiceDataStore"));
  // Free again: the next creator gets it.
  CGlobalMutex next(L"VeldraneServiceDataStore");
  EXPECT_TRUE(next.IsOwner());
}

TEST_F(GlobalMutexTest, MissingMarkerIsFalseWithoutALogLine) {
  EXPECT_FALSE(GlobalMutexExists(L"VeldraneServiceDataStore"));
  EXPECT_FALSE(LogHas("OpenMutex"));
  // A name too long for the 260-character limit creates nothing.
  const std::wstring longName(300, L'x');
  CGlobalMutex tooLong(longName.c_str());
  EXPECT_FALSE(tooLong.IsOwner());
  EXPECT_TRUE(LogHas("\"CreateMutex\" failed with LastError: 0x"));
}
