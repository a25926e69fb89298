#pragma once
// Scoped owner of one store lock, taken with a 250 ms deadline; a lock not
// obtained in time is logged with its name and the asking operation, once
// until it is obtained again, which is logged with the number of misses. The name
// and the signature are kept by pointer (callers pass literals such as
// __PRETTY_FUNCTION__): no allocation on the path of every accessor.
#include <atomic>
#include <chrono>
#include <cstdint>

#include "Platform/RobustMutex.h"

class CNamedScopedLock {
 public:
  static constexpr std::chrono::milliseconds kTimeout{250};

  CNamedScopedLock(Platform::RobustMutex& mutex, const char* name, const char* signature);
  // A null mutex is a record that is missing: not owned, logged like a
  // timeout. With a generation word, a lock obtained after the word moved
  // away from `expected` is given up again: its record was replaced.
  CNamedScopedLock(Platform::RobustMutex* mutex, const char* name, const char* signature,
                   const std::atomic<std::uint32_t>* generation = nullptr, std::uint32_t expected = 0);
  ~CNamedScopedLock();
  CNamedScopedLock(const CNamedScopedLock&) = delete;
  CNamedScopedLock& operator=(const CNamedScopedLock&) = delete;

  bool owns() const { return owns_; }
  explicit operator bool() const { return owns_; }
  void unlock();

  Platform::RobustMutex* mutex() const { return mutex_; }
  const char* name() const { return name_; }
  const char* signature() const { return signature_; }

 private:
  void Take(const std::atomic<std::uint32_t>* generation, std::uint32_t expected);

  Platform::RobustMutex* mutex_;
  const char* name_;
  const char* signature_;
  int rank_;
  bool owns_ = false;
};

// A thread that must keep answering its user (the window thread) meets a
// busy store at most once a round (a reading tick) in what it asks of the
// store round after round: its reads, and a write the next round makes
// again (the heartbeat). Such a call runs inside a Gate. After one gated
// lock waited for in vain, the thread's gated locks are only tried, without
// waiting, until its next round begins, or, where no round begins (reading
// stopped), until `longest` has passed. A lock outside a gate (a write made
// once, such as the interval at the close) waits its full deadline, as
// every lock of a thread that keeps no rounds does.
namespace StoreWaitRounds {
// The rounds of the thread that makes it, while it lives there.
class Rounds {
 public:
  explicit Rounds(std::chrono::milliseconds longest);
  ~Rounds();
  Rounds(const Rounds&) = delete;
  Rounds& operator=(const Rounds&) = delete;

  // The next round begins: the next gated lock may wait again.
  void NewRound();
  // A gated lock was missed this round: gated locks are only tried.
  bool Busy() const;
  void Missed();
  // The round waits one deadline in all: what it waited already for locks
  // it got (a process stuck on a busy lock holds the one before it) comes
  // off the next wait. Where no round begins, a new one does after
  // `longest`.
  std::chrono::nanoseconds Left(std::chrono::nanoseconds deadline);
  void Waited(std::chrono::nanoseconds waited);

 private:
  std::chrono::milliseconds longest_;
  std::chrono::steady_clock::time_point busyUntil_{};
  std::chrono::steady_clock::time_point begun_{};
  std::chrono::nanoseconds waited_{};
  Rounds* previous_;
};

// Store calls of a round on the calling thread (nested gates are one).
class Gate {
 public:
  Gate();
  ~Gate();
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
};

// The rounds whose gate is open on the calling thread; null outside a gate
// or on a thread without rounds.
Rounds* Gated();

// The test points (Process.h CountForTest) of every lock only tried and of
// every round begun.
inline constexpr const char* kTriedOnly = "store-lock-tried-only";
// ... and of every wait cut short by what its round waited before.
inline constexpr const char* kWaitCut = "store-lock-wait-cut";
inline constexpr const char* kRoundBegun = "store-wait-round-begun";
}  // namespace StoreWaitRounds

// Tells the misses of every lock not obtained again since, and forgets them:
// the store they belong to is closed.
void EndStoreLockMisses();

// Rank of a lock in the one order both programs nest them (1 = first), by
// its logged name, also with the service's "DataStore->" prefix; 0 = none.
int StoreLockRank(const char* name);

// Debug builds keep the ranks each thread holds and stop on a lock taken out
// of order or taken twice.
namespace StoreLockOrder {
void Acquiring(int rank, const char* name);
void Acquired(int rank);
void Released(int rank);
// Ranks the calling thread holds, innermost last (debug builds only).
int HeldCount();
}  // namespace StoreLockOrder
