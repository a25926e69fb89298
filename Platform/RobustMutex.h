#pragma once
// Process-shared mutex that lives inside a shared mapping (its condition is
// SharedCondition.h). The mutex is robust: when its owner dies, the next
// locker gets it and is told so, instead of waiting forever. It is also
// fair: a release hands it to a waiting thread, so nobody waits longer than
// the holds before its turn. Deadlines are absolute times on CLOCK_MONOTONIC.
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace Platform {

// Absolute CLOCK_MONOTONIC time `after` from now.
timespec MonotonicDeadline(std::chrono::nanoseconds after);

class RobustMutex {
 public:
  enum class LockResult {
    Acquired,
    Recovered,  // acquired; the previous owner died holding it (made consistent)
    TimedOut,
    Deadlock,  // the calling thread owns it already
    Failed     // any other error (errno-style code in LastError())
  };

  RobustMutex();
  ~RobustMutex();
  RobustMutex(const RobustMutex&) = delete;
  RobustMutex& operator=(const RobustMutex&) = delete;

  LockResult LockUntil(const timespec& monotonicDeadline);
  LockResult TryLock();
  void Unlock();

  // Threads of any process currently inside LockUntil on this mutex.
  int Waiters() const { return waiters_.load(std::memory_order_acquire); }

  pthread_mutex_t* Native() { return &mutex_; }

  static bool IsAcquired(LockResult r) { return r == LockResult::Acquired || r == LockResult::Recovered; }

  // The test point (Process.h CountForTest) of every LockUntil whose
  // deadline passed.
  static constexpr const char* kDeadlineMissed = "robust-mutex-deadline-missed";

 private:
  LockResult Finish(int rc);

  pthread_mutex_t mutex_;
  std::atomic<std::int32_t> waiters_{0};
};

}  // namespace Platform
