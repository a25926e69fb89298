#include <boost/interprocess/exceptions.hpp>

#include "DataStore.h"
#include "GlobalMutex.h"
#include "Tracer.h"

namespace {

constexpr auto kCurDatAnswerWait = std::chrono::milliseconds(500);
const char* const kCheckCurDatSignature = "enum CDataStore::EErrorType __thiscall CDataStore::CheckCurDat(bool &)";

}  // namespace

void CDataStore::ForntEndAlive(bool /*alive*/) {
  const SyncRecords sync = GetSyncRecords();
  CNamedScopedLock lock = Lock(sync, LOCK_ACTIVITY_DATA, __PRETTY_FUNCTION__);
  if (lock.owns() && sync.FrontendActivity != nullptr) sync.FrontendActivity->Counter = 0;
}

void CDataStore::AnswerCurDat(TCurLastCheck& check, bool writable) {
  check.Writable = writable;
  check.Pending = 0;
  check.Answered.NotifyAll();
}

CDataStore::EErrorType CDataStore::CheckCurDat(bool& writable) {
  if (!GlobalMutexExists(STORE_NAME_W)) return ERR_SERVICE_NOT_RUNNING;
  writable = false;
  try {
    const SyncRecords sync = GetSyncRecords();
    CNamedScopedLock lock = Lock(sync, LOCK_CUR_LAST_CHECK, kCheckCurDatSignature);
    if (!lock.owns() || sync.CurLastCheck == nullptr) throw boost::interprocess::lock_exception();
    TCurLastCheck& check = *sync.CurLastCheck;
    check.Pending = 1;
    check.Asked.NotifyAll();
    const timespec deadline = Platform::MonotonicDeadline(kCurDatAnswerWait);
    for (;;) {
      const auto result = check.Answered.WaitUntil(*lock.mutex(), deadline);
      if (result == Platform::SharedCondition::WaitResult::Failed) {
        // Not held again: nothing here may be touched (the error-checking
        // mutex refuses the guard's unlock).
        throw boost::interprocess::lock_exception();
      }
      // Replaced by a restarting service: this question is gone with it.
      if (!StillCurrent(sync)) return ERR_TIMEOUT;
      if (check.Pending == 0) {
        writable = check.Writable;
        return ERR_SUCCESS;
      }
      if (result == Platform::SharedCondition::WaitResult::TimedOut) {
        // An answer arriving later must not be taken for the next question's.
        check.Pending = 0;
        return ERR_TIMEOUT;
      }
    }
  } catch (const boost::interprocess::interprocess_exception& e) {
    Tracer::Instance().Log(1, "interprocess_exception %s in: %s", e.what(), kCheckCurDatSignature);
    throw;
  } catch (const std::exception& e) {
    Tracer::Instance().Log(1, "std::exception %s in: %s", e.what(), kCheckCurDatSignature);
    throw;
  } catch (...) {
    Tracer::Instance().Log(1, "unkown exception %s in: %s", "", kCheckCurDatSignature);
    throw;
  }
}
