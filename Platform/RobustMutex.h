#pragma once
// Process-shared mutex and condition that live inside a shared mapping.
// The mutex is robust: when its owner dies, the next locker gets it and is
// told so, instead of waiting forever. It is also fair: a release hands it
// to a waiting thread, so nobody waits longer than the holds before its turn. Deadlines are absolute times on
// CLOCK_MONOTONIC for both types.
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
    Deadlock,   // the calling thread owns it already
    Failed      // any other error (errno-style code in LastError())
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

 private:
  LockResult Finish(int rc);

  pthread_mutex_t mutex_;
  std::atomic<std::int32_t> waiters_{0};
};

class SharedCondition {
 public:
  enum class WaitResult {
    Notified,   // woken (possibly spuriously); the mutex is held again
    TimedOut,   // deadline passed; the mutex is held again
    Recovered,  // woken, and the mutex's owner had died (made consistent); held
    Failed      // the mutex could not be re-taken: it is not held
  };

  SharedCondition();
  ~SharedCondition();
  SharedCondition(const SharedCondition&) = delete;
  SharedCondition& operator=(const SharedCondition&) = delete;

  // The caller holds `mutex`.
  WaitResult WaitUntil(RobustMutex& mutex, const timespec& monotonicDeadline);
  void NotifyOne();
  void NotifyAll();

  // Threads of any process currently inside WaitUntil.
  int Waiters() const { return waiters_.load(std::memory_order_acquire); }

 private:
  pthread_cond_t cond_;
  std::atomic<std::int32_t> waiters_{0};
};

}  // namespace Platform
