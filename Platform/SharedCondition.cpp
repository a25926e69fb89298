#include "Platform/SharedCondition.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>

namespace Platform {

// The size of the condition of earlier builds: a pthread condition and a
// 32-bit waiter count.
static_assert(sizeof(SharedCondition) == (sizeof(pthread_cond_t) + sizeof(std::int32_t) + 7) / 8 * 8);

namespace {

// Taking the mutex back after the wait: its holders keep it for single
// record copies, so this is ample even on a loaded machine.
constexpr auto kRelockWait = std::chrono::seconds(2);

// The word lives in a mapping shared between processes: no private futex.
long Futex(std::atomic<std::uint32_t>* word, int op, std::uint32_t value, const timespec* timeout) {
  return syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, value, timeout, nullptr,
                 FUTEX_BITSET_MATCH_ANY);
}

}  // namespace

SharedCondition::WaitResult SharedCondition::WaitUntil(RobustMutex& mutex, const timespec& monotonicDeadline) {
  const std::uint32_t seen = sequence_.load(std::memory_order_acquire);
  mutex.Unlock();
  bool timedOut = false;
  // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC deadline. It returns
  // at once when the word moved on after we read it (a notification between
  // the unlock and the wait is never lost).
  // An interruption counts as a spurious wake: the caller checks its state.
  if (Futex(&sequence_, FUTEX_WAIT_BITSET, seen, &monotonicDeadline) != 0 && errno == ETIMEDOUT) timedOut = true;

  const auto relock = mutex.LockUntil(MonotonicDeadline(kRelockWait));
  if (!RobustMutex::IsAcquired(relock)) return WaitResult::Failed;
  if (relock == RobustMutex::LockResult::Recovered) return WaitResult::Recovered;
  return timedOut ? WaitResult::TimedOut : WaitResult::Notified;
}

void SharedCondition::NotifyAll() {
  sequence_.fetch_add(1, std::memory_order_acq_rel);
  Futex(&sequence_, FUTEX_WAKE, INT_MAX, nullptr);
}

}  // namespace Platform
