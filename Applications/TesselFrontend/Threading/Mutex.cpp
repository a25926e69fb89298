/*
 * Implements the timed mutex, its scoped lock, and a wait that gives up a critical section
 * meanwhile.
 */
#include "Mutex.h"

#include <chrono>

#include "Event.h"

bool Mutex::aquire(unsigned long milliseconds) { return _mutex.try_lock_for(std::chrono::milliseconds(milliseconds)); }

void Mutex::release() { _mutex.unlock(); }

MutexLock::MutexLock(Mutex& mutex, bool take) : _mutex(&mutex) {
  if (take) {
    // Tries again after each 86,400,000 ms (24 hours), so the constructor returns only with the
    // mutex held.
    while (!_mutex->aquire(24UL * 3600 * 1000)) {
    }
  }
}

MutexLock::~MutexLock() {
  if (_mutex) _mutex->release();
}

Mutex* MutexLock::Detach() {
  Mutex* m = _mutex;
  _mutex = nullptr;
  return m;
}

void WaitWithCriticalSectionReleased(Event& event, CriticalSection* cs) {
  CriticalSectionUnlock unlock(cs);
  event.Wait();
}
