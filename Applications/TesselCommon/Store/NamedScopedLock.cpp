#include "NamedScopedLock.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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

#ifndef NDEBUG
thread_local std::vector<int> t_held;
// Only debug builds check the order, so only they need the rank.
int RankForCheck(const char* name) { return StoreLockRank(name); }
#else
int RankForCheck(const char*) { return 0; }
#endif

}  // namespace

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
    const auto result = mutex_->LockUntil(Platform::MonotonicDeadline(kTimeout));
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
      }
    }
  }
  if (!owns_) {
    Tracer::Instance().Log(1, "failed to aquire lock \"%s\" in %s", name_, signature_);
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
