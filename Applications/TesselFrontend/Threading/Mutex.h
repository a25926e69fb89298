#pragma once
// An unnamed recursive mutex taken with a deadline, and the scoped helpers
// built on it and on critical sections.
#include <mutex>

class Event;

class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // True when taken within the time; the owner may take it again and must
  // release it as often as it took it.
  bool aquire(unsigned long milliseconds);
  void release();

 private:
  std::recursive_timed_mutex _mutex;
};

class MutexLock {
 public:
  // take false adopts a mutex the caller already holds.
  MutexLock(Mutex& mutex, bool take);
  ~MutexLock();
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  // Gives the mutex up without releasing it.
  Mutex* Detach();

 private:
  Mutex* _mutex;
};

using CriticalSection = std::recursive_mutex;

class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(CriticalSection* cs) : _cs(cs) { _cs->lock(); }
  ~CriticalSectionLock() { _cs->unlock(); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

 private:
  CriticalSection* _cs;
};

class CriticalSectionUnlock {
 public:
  explicit CriticalSectionUnlock(CriticalSection* cs) : _cs(cs) { _cs->unlock(); }
  ~CriticalSectionUnlock() { _cs->lock(); }
  CriticalSectionUnlock(const CriticalSectionUnlock&) = delete;
  CriticalSectionUnlock& operator=(const CriticalSectionUnlock&) = delete;

 private:
  CriticalSection* _cs;
};

// Leaves the critical section, waits for the event without limit and enters
// it again, also when the wait throws.
void WaitWithCriticalSectionReleased(Event& event, CriticalSection* cs);
