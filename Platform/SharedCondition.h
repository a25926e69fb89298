#pragma once
// A condition for waiters in several processes that share a mapping, made of
// one 32-bit sequence word: a notification increments it and wakes every
// waiter through a shared futex; a waiter notes the word under the mutex,
// releases the mutex, sleeps while the word keeps that value, and takes the
// mutex again. The word is all there is: a waiter killed in its wait leaves
// nothing behind, and a notification never waits for anyone.
#include <time.h>

#include <atomic>
#include <cstdint>

#include "Platform/RobustMutex.h"

namespace Platform {

// Kept at the size of the process-shared pthread condition and waiter count
// it replaces, so that the records of a store written by an earlier build
// keep their sizes (the library refuses a record found with another size).
class alignas(8) SharedCondition {
 public:
  enum class WaitResult {
    Notified,   // woken (possibly spuriously); the mutex is held again
    TimedOut,   // deadline passed; the mutex is held again
    Recovered,  // woken, and the mutex's owner had died (made consistent); held
    Failed      // the mutex could not be re-taken: it is not held
  };

  SharedCondition() = default;
  SharedCondition(const SharedCondition&) = delete;
  SharedCondition& operator=(const SharedCondition&) = delete;

  // The caller holds `mutex`. The deadline is an absolute CLOCK_MONOTONIC
  // time; taking the mutex again is bounded by its own deadline.
  WaitResult WaitUntil(RobustMutex& mutex, const timespec& monotonicDeadline);
  // Both wake every waiter: the word cannot tell one from another.
  void NotifyOne() { NotifyAll(); }
  void NotifyAll();

  std::uint32_t Sequence() const { return sequence_.load(std::memory_order_acquire); }

 private:
  std::atomic<std::uint32_t> sequence_{0};
  std::uint8_t unused_[52] = {};
};

static_assert(sizeof(SharedCondition) == 56);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

}  // namespace Platform
