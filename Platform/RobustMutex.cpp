#include "Platform/RobustMutex.h"

#include <cerrno>
#include <stdexcept>
#include <string>

#include "Platform/Process.h"

namespace Platform {

namespace {

void Check(int rc, const char* what) {
  if (rc != 0) throw std::runtime_error(std::string(what) + " failed with error " + std::to_string(rc));
}

// Kernels before 5.14 wait on a priority-inheriting mutex only until a
// CLOCK_REALTIME time; the same distance from now on that clock.
timespec RealtimeDeadline(const timespec& monotonicDeadline) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long left = (static_cast<long long>(monotonicDeadline.tv_sec) - now.tv_sec) * 1000000000LL +
                         (monotonicDeadline.tv_nsec - now.tv_nsec);
  timespec out{};
  clock_gettime(CLOCK_REALTIME, &out);
  const long long ns = out.tv_nsec + (left > 0 ? left : 0);
  out.tv_sec += static_cast<time_t>(ns / 1000000000LL);
  out.tv_nsec = static_cast<long>(ns % 1000000000LL);
  return out;
}

}  // namespace

timespec MonotonicDeadline(std::chrono::nanoseconds after) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long ns = static_cast<long long>(now.tv_nsec) + after.count() % 1000000000LL;
  timespec out{};
  out.tv_sec = now.tv_sec + static_cast<time_t>(after.count() / 1000000000LL + ns / 1000000000LL);
  out.tv_nsec = static_cast<long>(ns % 1000000000LL);
  if (out.tv_nsec < 0) {
    out.tv_nsec += 1000000000L;
    --out.tv_sec;
  }
  return out;
}

RobustMutex::RobustMutex() {
  pthread_mutexattr_t attr;
  Check(pthread_mutexattr_init(&attr), "pthread_mutexattr_init");
  // Error-checking, so that a thread asking again for a mutex it holds is
  // refused instead of deadlocking itself.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  // Fair: with priority inheritance the kernel hands the mutex on release
  // straight to the longest waiter (of the highest priority), so a process
  // that takes it again at once cannot keep a waiter out until its deadline.
  // Dead owners are recovered by the kernel just the same.
  if (pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT) != 0)
    pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_NONE);
  const int rc = pthread_mutex_init(&mutex_, &attr);
  pthread_mutexattr_destroy(&attr);
  Check(rc, "pthread_mutex_init");
}

RobustMutex::~RobustMutex() { pthread_mutex_destroy(&mutex_); }

RobustMutex::LockResult RobustMutex::Finish(int rc) {
  switch (rc) {
    case 0: return LockResult::Acquired;
    case EOWNERDEAD:
      // The data the mutex guards may be half-written; the store's records
      // are plain values, so the next writer simply overwrites them.
      pthread_mutex_consistent(&mutex_);
      return LockResult::Recovered;
    case ETIMEDOUT:
    case EBUSY: return LockResult::TimedOut;
    case EDEADLK: return LockResult::Deadlock;
    default: return LockResult::Failed;
  }
}

RobustMutex::LockResult RobustMutex::LockUntil(const timespec& monotonicDeadline) {
  waiters_.fetch_add(1, std::memory_order_acq_rel);
  int rc = pthread_mutex_clocklock(&mutex_, CLOCK_MONOTONIC, &monotonicDeadline);
  if (rc == EINVAL) {
    const timespec deadline = RealtimeDeadline(monotonicDeadline);
    rc = pthread_mutex_timedlock(&mutex_, &deadline);
  }
  waiters_.fetch_sub(1, std::memory_order_acq_rel);
  if (rc == ETIMEDOUT) CountForTest(kDeadlineMissed);
  return Finish(rc);
}

RobustMutex::LockResult RobustMutex::TryLock() { return Finish(pthread_mutex_trylock(&mutex_)); }

void RobustMutex::Unlock() { pthread_mutex_unlock(&mutex_); }

}  // namespace Platform
