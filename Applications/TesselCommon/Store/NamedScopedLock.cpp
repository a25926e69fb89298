#include "NamedScopedLock.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Platform/Process.h"
#include "Tracer.h"

namespace {

// In the order the locks are nested.
const char* const kLockOrder[] = {
    "Guards->ActiveDeviceIndex",
    "Request->Lock",
    "Guards->ActivityData",
    "CurLastCheck->Lock",
    "Guards->Settings",
    "Guards->AlarmEvent",
    "Guards->HistoryData",
    "Guards->Status",
    "Guards->DeviceConfig",
    "Guards->FrontEndConfig",
    "Guards->CurrentWeather",
    "Guards->LastSeen",
    "Guards->Flags",
};

constexpr std::size_t kRanks = std::size(kLockOrder);

// Misses of each lock, by rank, since it was last had. A busy lock is missed
// by every poll: its first miss is logged, the rest are counted and told
// once it is had again.
std::atomic<unsigned> g_misses[kRanks + 1];
// Locks with misses not yet told: lets every lock taken skip the look-up.
std::atomic<int> g_missedLocks{0};

// True when the miss is the first of its lock (or of a lock without a rank).
bool FirstMiss(const char* name) {
  const int rank = StoreLockRank(name);
  if (rank == 0) return true;
  if (g_misses[rank].fetch_add(1, std::memory_order_relaxed) != 0) return false;
  g_missedLocks.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// The misses of the lock since it was last had; 0 when there were none.
unsigned TakeMisses(const char* name) {
  if (g_missedLocks.load(std::memory_order_relaxed) == 0) return 0;
  const int rank = StoreLockRank(name);
  if (rank == 0) return 0;
  const unsigned misses = g_misses[rank].exchange(0, std::memory_order_relaxed);
  if (misses != 0) g_missedLocks.fetch_sub(1, std::memory_order_relaxed);
  return misses;
}

#ifndef NDEBUG
thread_local std::vector<int> t_held;
// Only debug builds check the order, so only they need the rank.
int RankForCheck(const char* name) { return StoreLockRank(name); }
#else
int RankForCheck(const char*) { return 0; }
#endif

// The calling thread's rounds, and how many gates are open on it.
thread_local StoreWaitRounds::Rounds* t_rounds = nullptr;
thread_local int t_gates = 0;

// A gated lock not had at once waits what is left of its round's deadline;
// waited in vain, the rest of the round only tries.
Platform::RobustMutex::LockResult LockInRound(Platform::RobustMutex& mutex, StoreWaitRounds::Rounds& rounds) {
  using Result = Platform::RobustMutex::LockResult;
  const Result tried = mutex.TryLock();
  if (tried != Result::TimedOut) return tried;
  const std::chrono::nanoseconds left = rounds.Left(CNamedScopedLock::kTimeout);
  if (left < CNamedScopedLock::kTimeout) Platform::CountForTest(StoreWaitRounds::kWaitCut);
  const auto from = std::chrono::steady_clock::now();
  const Result result = mutex.LockUntil(Platform::MonotonicDeadline(left));
  rounds.Waited(std::chrono::steady_clock::now() - from);
  if (result == Result::TimedOut) rounds.Missed();
  return result;
}

}  // namespace

namespace StoreWaitRounds {

Rounds::Rounds(std::chrono::milliseconds longest) : longest_(longest), previous_(t_rounds) { t_rounds = this; }

Rounds::~Rounds() {
  if (t_rounds == this) t_rounds = previous_;
}

void Rounds::NewRound() {
  Platform::CountForTest(kRoundBegun);
  busyUntil_ = {};
  begun_ = std::chrono::steady_clock::now();
  waited_ = {};
}

bool Rounds::Busy() const { return std::chrono::steady_clock::now() < busyUntil_; }

void Rounds::Missed() { busyUntil_ = std::chrono::steady_clock::now() + longest_; }

std::chrono::nanoseconds Rounds::Left(std::chrono::nanoseconds deadline) {
  const auto now = std::chrono::steady_clock::now();
  if (now - begun_ >= longest_) {
    begun_ = now;
    waited_ = {};
  }
  return std::max(deadline - waited_, std::chrono::nanoseconds::zero());
}

void Rounds::Waited(std::chrono::nanoseconds waited) { waited_ += waited; }

Gate::Gate() { ++t_gates; }
Gate::~Gate() { --t_gates; }

Rounds* Gated() { return t_gates > 0 ? t_rounds : nullptr; }

}  // namespace StoreWaitRounds

int StoreLockRank(const char* name) {
  if (name == nullptr) return 0;
  const std::size_t length = std::strlen(name);
  for (std::size_t i = 0; i < std::size(kLockOrder); ++i) {
    const std::size_t n = std::strlen(kLockOrder[i]);
    if (length < n || std::strcmp(name + length - n, kLockOrder[i]) != 0) continue;
    if (length == n || std::strncmp(name, "DataStore->", length - n) == 0) return static_cast<int>(i) + 1;
  }
  return 0;
}

namespace StoreLockOrder {

void Acquiring([[maybe_unused]] int rank, [[maybe_unused]] const char* name) {
#ifndef NDEBUG
  if (rank == 0) return;
  for (int held : t_held) {
    if (held >= rank) {
      std::fprintf(stderr, "store lock order violated: \"%s\" (rank %d) requested while holding rank %d\n", name, rank,
                   held);
      assert(!"store lock order violated");
      std::abort();
    }
  }
#endif
}

void Acquired([[maybe_unused]] int rank) {
#ifndef NDEBUG
  if (rank != 0) t_held.push_back(rank);
#endif
}

void Released([[maybe_unused]] int rank) {
#ifndef NDEBUG
  if (rank == 0) return;
  for (auto it = t_held.rbegin(); it != t_held.rend(); ++it) {
    if (*it == rank) {
      t_held.erase(std::next(it).base());
      return;
    }
  }
#endif
}

int HeldCount() {
#ifndef NDEBUG
  return static_cast<int>(t_held.size());
#else
  return 0;
#endif
}

}  // namespace StoreLockOrder

CNamedScopedLock::CNamedScopedLock(Platform::RobustMutex& mutex, const char* name, const char* signature)
    : mutex_(&mutex), name_(name ? name : ""), signature_(signature ? signature : ""), rank_(RankForCheck(name)) {
  Take(nullptr, 0);
}

CNamedScopedLock::CNamedScopedLock(Platform::RobustMutex* mutex, const char* name, const char* signature,
                                   const std::atomic<std::uint32_t>* generation, std::uint32_t expected)
    : mutex_(mutex), name_(name ? name : ""), signature_(signature ? signature : ""), rank_(RankForCheck(name)) {
  Take(generation, expected);
}

void CNamedScopedLock::Take(const std::atomic<std::uint32_t>* generation, std::uint32_t expected) {
  StoreLockOrder::Acquiring(rank_, name_);
  if (mutex_ != nullptr) {
    StoreWaitRounds::Rounds* rounds = StoreWaitRounds::Gated();
    const bool tryOnly = rounds != nullptr && rounds->Busy();
    if (tryOnly) Platform::CountForTest(StoreWaitRounds::kTriedOnly);
    const auto result = tryOnly             ? mutex_->TryLock()
                        : rounds != nullptr ? LockInRound(*mutex_, *rounds)
                                            : mutex_->LockUntil(Platform::MonotonicDeadline(kTimeout));
    if (Platform::RobustMutex::IsAcquired(result)) {
      if (generation != nullptr && generation->load(std::memory_order_acquire) != expected) {
        // Replaced while we waited: this mutex is about to go away.
        mutex_->Unlock();
      } else {
        owns_ = true;
        StoreLockOrder::Acquired(rank_);
        if (result == Platform::RobustMutex::LockResult::Recovered) {
          Tracer::Instance().Log(2, "lock \"%s\" was left by a process that ended; recovered in %s", name_, signature_);
        }
        if (const unsigned misses = TakeMisses(name_); misses != 0)
          Tracer::Instance().Log(2, "lock \"%s\" acquired again in %s; attempts that missed it: %u", name_, signature_,
                                 misses);
      }
    }
  }
  if (!owns_ && FirstMiss(name_)) {
    Tracer::Instance().Log(1, "failed to aquire lock \"%s\" in %s", name_, signature_);
  }
}

void EndStoreLockMisses() {
  for (std::size_t rank = 1; rank <= kRanks; ++rank) {
    const unsigned misses = g_misses[rank].exchange(0, std::memory_order_relaxed);
    if (misses == 0) continue;
    g_missedLocks.fetch_sub(1, std::memory_order_relaxed);
    Tracer::Instance().Log(2, "lock \"%s\" not acquired again before the store was closed; attempts that missed it: %u",
                           kLockOrder[rank - 1], misses);
  }
}

void CNamedScopedLock::unlock() {
  if (owns_) {
    owns_ = false;
    mutex_->Unlock();
    StoreLockOrder::Released(rank_);
  }
}

CNamedScopedLock::~CNamedScopedLock() { unlock(); }
