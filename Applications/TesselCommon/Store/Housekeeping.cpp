#include <atomic>

#include "DataStore.h"
#include "GlobalMutex.h"
#include "Tracer.h"

namespace {

constexpr auto kCurDatAnswerWait = std::chrono::milliseconds(500);
const char* const kCheckCurDatSignature = "enum CDataStore::EErrorType __thiscall CDataStore::CheckCurDat(bool &)";
// The check lock lost during a wait is told once until an answer comes.
std::atomic<bool> g_lockLostLogged{false};

}  // namespace

void CDataStore::ForntEndAlive(bool /*alive*/) {
  const SyncRecords sync = GetSyncRecords();
  CNamedScopedLock lock = Lock(sync, LOCK_ACTIVITY_DATA, __PRETTY_FUNCTION__);
  if (lock.owns() && sync.FrontendActivity != nullptr) sync.FrontendActivity->Counter = 0;
}

void CDataStore::AnswerCurDat(TCurLastCheck& check, std::optional<bool> writable) {
  check.Writable = writable.value_or(false);
  check.Unread = writable ? 0 : 1;
  check.Pending = 0;
  check.Answered.NotifyAll();
}

CDataStore::EErrorType CDataStore::CheckCurDat(bool& writable) {
  if (!GlobalMutexExists(STORE_NAME_W)) return ERR_SERVICE_NOT_RUNNING;
  writable = false;
  try {
    const SyncRecords sync = GetSyncRecords();
    // A lock not had is logged by the guard, once until it is had again.
    CNamedScopedLock lock = Lock(sync, LOCK_CUR_LAST_CHECK, kCheckCurDatSignature);
    if (!lock.owns() || sync.CurLastCheck == nullptr) return ERR_STORE_UNREAD;
    TCurLastCheck& check = *sync.CurLastCheck;
    check.Pending = 1;
    check.Asked.NotifyAll();
    const timespec deadline = Platform::MonotonicDeadline(kCurDatAnswerWait);
    for (;;) {
      const auto result = check.Answered.WaitUntil(*lock.mutex(), deadline);
      if (result == Platform::SharedCondition::WaitResult::Failed) {
        // Not held again: nothing here may be touched (the error-checking
        // mutex refuses the guard's unlock). The question stays pending for
        // the probe, which answers it; the next question waits for that.
        if (!g_lockLostLogged.exchange(true))
          Tracer::Instance().Log(1, "lock \"%s\" not had again after the wait for the answer in %s",
                                 LockName(LOCK_CUR_LAST_CHECK), kCheckCurDatSignature);
        return ERR_STORE_UNREAD;
      }
      // Replaced by a restarting service: this question is gone with it.
      if (!StillCurrent(sync)) return ERR_TIMEOUT;
      if (check.Pending == 0) {
        g_lockLostLogged = false;
        if (check.Unread != 0) return ERR_STORE_UNREAD;
        writable = check.Writable;
        return ERR_SUCCESS;
      }
      if (result == Platform::SharedCondition::WaitResult::TimedOut) {
        // An answer arriving later must not be taken for the next question's.
        check.Pending = 0;
        return ERR_TIMEOUT;
      }
    }
  } catch (const std::exception& e) {
    Tracer::Instance().Log(1, "std::exception %s in: %s", e.what(), kCheckCurDatSignature);
    throw;
  } catch (...) {
    Tracer::Instance().Log(1, "unkown exception %s in: %s", "", kCheckCurDatSignature);
    throw;
  }
}
