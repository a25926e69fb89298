#include "CommunicationService.h"

#include <exception>
#include <utility>

#include "CurrentDataFile.h"
#include "NamedScopedLock.h"
#include "Platform/RobustMutex.h"
#include "ThreadStart.h"
#include "Tracer.h"

namespace {

constexpr const char* kTimeCheckerSignature = "void __thiscall CCommunicationService::TimeChecker(void)";
constexpr const char* kCurLastCheckerSignature = "void __thiscall CCommunicationService::CurLastChecker(void)";
constexpr const char* kShutdownSignature = "__thiscall CCommunicationService::~CCommunicationService(void)";

Tracer& Log() { return Tracer::Instance(); }

}  // namespace

CCommunicationService& CCommunicationService::Instance() {
  static CCommunicationService engine;
  return engine;
}

CCommunicationService::CCommunicationService(Timing timing, UtcClock clock)
    : timing_(timing), clock_(clock ? std::move(clock) : UtcClock([] { return std::chrono::system_clock::now(); })) {
  // An existing marker is logged by the mutex itself. A second engine must
  // not open the store in service mode: that replaces the lock records the
  // running service is using. It stays incomplete instead.
  serviceMutex_ = std::make_unique<CGlobalMutex>(CDataStore::STORE_NAME_W);
  if (!serviceMutex_->IsOwner()) {
    Log().Log(1, "another service holds the store; not opening it in %s",
              "__thiscall CCommunicationService::CCommunicationService(void)");
    return;
  }
  try {
    store_ = std::make_shared<CDataStore>(true);
  } catch (const std::exception& e) {
    Log().Log(1, "std::exception \"%s\" in %s", e.what(),
              "__thiscall CCommunicationService::CCommunicationService(void)");
    return;
  }
  if (!store_->IsComplete()) return;

  writer_ = std::make_unique<CCurrentDataWriter>();
  dispatcher_ = std::make_unique<CFrameDispatcher>(store_, writer_.get());
  // Every registered station is due for the time once the owner switches
  // the time updates on (see PostSetTime).
  dispatcher_->WithTimeMarks([](CFrameDispatcher::TimeMarks& marks) { marks.TimeSetDone.reset(); });
  radio_ = std::make_unique<CRadioLoop>(store_, *dispatcher_);
  // The synchronisation records were just made: no other process can have
  // held their locks for long yet.
  SetOwnInterval();
  reference_ = clock_();

  radioThread_ = std::make_shared<std::thread>();
  StartThread(*radioThread_, [this] { doRFCommunication(); });
  timeThread_ = std::make_shared<std::thread>();
  StartThread(*timeThread_, [this] { TimeChecker(); });
  probeThread_ = std::make_shared<std::thread>();
  StartThread(*probeThread_, [this] { CurLastChecker(); });
  radio_->SetEngineReady();
}

CCommunicationService::~CCommunicationService() { Shutdown(); }

bool CCommunicationService::HasStore() const { return store_ && store_->IsComplete(); }

bool CCommunicationService::IsComplete() const {
  return HasStore() && radioThread_ && timeThread_ && probeThread_ && radio_ && radio_->HasTransceiver();
}

void CCommunicationService::Shutdown() {
  std::lock_guard<std::mutex> once(shutdownMutex_);
  if (shutDown_) return;
  shutDown_ = true;

  try {
    if (radioThread_ && radioThread_->joinable()) {
      radio_->Interrupt();
      radioThread_->join();
    }
  } catch (...) {
  }
  try {
    if (timeThread_ && timeThread_->joinable()) {
      {
        std::lock_guard<std::mutex> lock(stopMutex_);
        timeStop_ = true;
      }
      stopWake_.notify_all();
      timeThread_->join();
    }
  } catch (...) {
  }
  try {
    if (probeThread_ && probeThread_->joinable()) {
      {
        // Under the mutex: a probe about to pause sees the flag or the wake-up.
        std::lock_guard<std::mutex> lock(stopMutex_);
        probeStop_ = true;
      }
      stopWake_.notify_all();
      const CDataStore::SyncRecords sync = store_->GetSyncRecords();
      if (sync.CurLastCheck) {
        // The probe holds the check lock from its look at the flag until it
        // waits: under the lock the wake-up cannot fall in between. Not had
        // in time, the probe is busy and sees the flag before it waits.
        CNamedScopedLock lock = store_->ServiceLock(sync, CDataStore::LOCK_CUR_LAST_CHECK, kShutdownSignature);
        sync.CurLastCheck->Asked.NotifyAll();
      }
      probeThread_->join();
    }
  } catch (...) {
  }
  try {
    // Whatever the radio thread queued last still reaches its file.
    if (writer_) writer_->Stop();
  } catch (...) {
  }

  serviceMutex_.reset();
  radio_.reset();  // closes the transceiver
  dispatcher_.reset();
  writer_.reset();
  store_.reset();
}

void CCommunicationService::doRFCommunication() { radio_->doRFCommunication(); }

bool CCommunicationService::SleepTick() {
  std::unique_lock<std::mutex> lock(stopMutex_);
  return !stopWake_.wait_for(lock, timing_.Tick, [this] { return timeStop_; });
}

void CCommunicationService::TimeChecker() {
  try {
    while (SleepTick()) TimeCheckTick(clock_());
  } catch (const std::exception& e) {
    Log().Log(1, "std::exception \"%s\" in %s", e.what(), kTimeCheckerSignature);
  } catch (...) {
    Log().Log(1, "unkown exception in %s", kTimeCheckerSignature);
  }
  Log().Log(4, "terminating TimeChecker thread.");
}

void CCommunicationService::TimeCheckTick(std::chrono::system_clock::time_point now) {
  {
    const CDataStore::SyncRecords sync = store_->GetSyncRecords();
    CNamedScopedLock lock = store_->ServiceLock(sync, CDataStore::LOCK_ACTIVITY_DATA, kTimeCheckerSignature);
    if (lock.owns() && sync.FrontendActivity) {
      // The desktop program resets the counter every second while it runs.
      // Settings not had leave the count above the limit: the next tick
      // tries again.
      if (++sync.FrontendActivity->Counter > HEARTBEAT_LIMIT && SetOwnInterval()) sync.FrontendActivity->Counter = 0;
    }
  }
  if (!store_->getUpdateDeviceTime()) return;

  std::lock_guard<std::mutex> reference(referenceMutex_);
  const auto step = now - reference_;
  if (step > CLOCK_STEP || step < -CLOCK_STEP) {
    dispatcher_->WithTimeMarks([](CFrameDispatcher::TimeMarks& marks) { marks.TimeSetDone.reset(); });
  }
  PostSetTime();
  reference_ = now;
}

void CCommunicationService::PostSetTime() {
  // Only registered stations are asked: a request to an empty slot would
  // hold the request block until its ticks ran out.
  std::bitset<256> registered;
  for (const unsigned id : store_->getRegisteredDevices()) registered.set(id & 0xFF);
  const bool due = dispatcher_->WithTimeMarks(
      [&](CFrameDispatcher::TimeMarks& marks) { return (registered & ~marks.TimeSetDone).any(); });
  if (!due) return;

  const CDataStore::SyncRecords sync = store_->GetSyncRecords();
  CNamedScopedLock lock = store_->ServiceLock(sync, CDataStore::LOCK_REQUEST, kTimeCheckerSignature);
  if (!lock.owns() || !sync.Request || sync.Request->Type != CDataStore::REQUEST_NONE) return;
  dispatcher_->WithTimeMarks([&](CFrameDispatcher::TimeMarks& marks) {
    // The radio thread may have marked the last due station while this
    // thread waited for the block.
    const std::bitset<256> pending = registered & ~marks.TimeSetDone;
    if (pending.none()) return;
    marks.TimeSetPending = pending;
    unsigned index = 255;
    while (!marks.TimeSetPending.test(index)) --index;
    sync.Request->Type = CDataStore::REQUEST_SET_TIME;
    sync.Request->State = CDataStore::STATE_POSTED;
    sync.Request->Ticks = CDataStore::REQUEST_TICKS;
    sync.Request->Index = index;
  });
}

bool CCommunicationService::SetOwnInterval() {
  const std::optional<bool> download = store_->readDownloadHistory();
  if (!download) return false;
  const unsigned interval = *download ? INTERVAL_HISTORY : INTERVAL_IDLE;
  store_->setCommModeInterval(interval);
  // A write that missed its lock is told by its guard; read back, the
  // interval says whether it is set.
  return store_->readCommModeInterval() == interval;
}

void CCommunicationService::CurLastChecker() {
  try {
    // Another process holding the check lock, however long, only delays
    // the next round.
    while (!ServeProbeQuestions() && PauseProbe()) {
    }
  } catch (const std::exception& e) {
    Log().Log(1, "std::exception \"%s\" in %s", e.what(), kCurLastCheckerSignature);
  } catch (...) {
    Log().Log(1, "unkown exception in %s", kCurLastCheckerSignature);
  }
  Log().Log(4, "terminating CurLastChecker thread.");
}

bool CCommunicationService::ServeProbeQuestions() {
  const CDataStore::SyncRecords sync = store_->GetSyncRecords();
  // A miss is logged by the guard, once until the lock is had again.
  CNamedScopedLock lock = store_->ServiceLock(sync, CDataStore::LOCK_CUR_LAST_CHECK, kCurLastCheckerSignature);
  if (probeStop_) return true;
  if (!lock.owns() || !sync.CurLastCheck) return false;
  probeLossLogged_ = false;
  CDataStore::TCurLastCheck& check = *sync.CurLastCheck;
  for (;;) {
    while (!probeStop_ && !CDataStore::CurDatQuestionPending(check)) {
      const auto result = check.Asked.WaitUntil(*lock.mutex(), Platform::MonotonicDeadline(timing_.ProbeSlice));
      if (result == Platform::SharedCondition::WaitResult::Failed) {
        // Another process took the lock while the probe waited and kept it.
        if (!probeLossLogged_)
          Log().Log(2, "lock \"%s\" not had again after a wait in %s; the probe tries again",
                    CDataStore::ServiceLockName(CDataStore::LOCK_CUR_LAST_CHECK), kCurLastCheckerSignature);
        probeLossLogged_ = true;
        return false;
      }
    }
    if (probeStop_) return true;
    // The path is read under "Guards->Settings", inside the check lock; one
    // not read is answered as such, never probed as an empty path.
    const std::optional<std::wstring> path = store_->readCurrDatPath();
    CDataStore::AnswerCurDat(check, path ? std::optional<bool>(ProbeCurrentDataFolder(*path)) : std::nullopt);
  }
}

bool CCommunicationService::PauseProbe() {
  std::unique_lock<std::mutex> lock(stopMutex_);
  return !stopWake_.wait_for(lock, timing_.ProbeRetry, [this] { return probeStop_.load(); });
}

namespace {

// The host's view of the process's engine: dropping it shuts the engine
// down (the static object would do so at exit otherwise).
class CEngineHandle final : public IServiceEngine {
 public:
  CEngineHandle() : engine_(CCommunicationService::Instance()) {}
  ~CEngineHandle() override { engine_.Shutdown(); }
  bool IsComplete() const override { return engine_.IsComplete(); }
  bool HasStore() const override { return engine_.HasStore(); }

 private:
  CCommunicationService& engine_;
};

}  // namespace

std::unique_ptr<IServiceEngine> CreateServiceEngine() { return std::make_unique<CEngineHandle>(); }
