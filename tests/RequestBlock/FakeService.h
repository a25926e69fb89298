#pragma once
// A stand-in for the communication service in a child process: it holds
// the service mutex, opens the store in service mode and plays the service
// side of the request block and the write probe the way its radio loop and
// probe thread do.
#include <atomic>
#include <chrono>
#include <thread>

#include "../Store/StoreTestUtil.h"
#include "DataStore.h"
#include "GlobalMutex.h"

enum class FakeAnswer {
  Complete,           // types 0-3: in progress, then done; configurations stored as written
  CompleteDifferent,  // set-config: done, but the station kept another configuration
  NoisyThenComplete,  // notifies a few times before the request is done
  Silent,             // never answers, only spends ticks
  RegisterOk,         // registration: preamble, listening, id, configuration, done
  RegisterTimeout,    // registration: the listening time passes
  RegisterUnknownId,  // registration: reports done with an id it never registered
  Probe,              // write probe answers "writable"
  ProbeNoisy,         // write probe wakes the asker without answering
  ProbeUnread,        // write probe answers that it could not read the path
};

struct FakeServiceOptions {
  FakeAnswer answer = FakeAnswer::Complete;
  bool transceiver = true;
  unsigned transceiverId = 0x12;
};

// Poll for a one-shot signal without waiting.
inline bool Raised(ProcessSignal& signal) { return signal.Wait(std::chrono::milliseconds(1)); }

inline CDeviceConfig StationConfig() {
  CDeviceConfig config;
  config.ClockMode = 1;
  config.TemperatureAlarm(2).SetHighAlarmOn(true);
  config.TemperatureAlarm(2).SetHighLimit(28.5f);
  config.Name[0] = "Cellar";
  return config;
}

namespace fake_service_detail {

inline void Answer(CDataStore& store, FakeAnswer answer, unsigned transceiverId) {
  using S = CDataStore;
  const auto type = store.getRequestType();
  if (type == S::REQUEST_NONE || store.getRequestState() != S::STATE_POSTED) return;
  const unsigned index = store.getRequestIndex();
  if (answer == FakeAnswer::Silent) return;
  const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); };
  if (type == S::REQUEST_FIRST_TIME_CONFIG) {
    store.setRequestState(S::STATE_SENDING_PREAMBLE);
    pause();
    store.setRequestState(S::STATE_WAIT_REGISTRATION);
    pause();
    if (answer == FakeAnswer::RegisterTimeout) {
      store.setRequestState(S::STATE_TIMEOUT);
      store.RequestNotify();
      return;
    }
    const unsigned base = transceiverId << 8;
    const unsigned id = index < S::MAX_DEVICES ? (base | index) : store.generateNewDeviceId(base);
    if (answer == FakeAnswer::RegisterUnknownId) {
      store.setLastRegisteredDevice(base | 0x77);
    } else {
      store.setLastRegisteredDevice(id);
      store.setRequestState(S::STATE_ID_SENT);
      pause();
      const unsigned slot = store.addNewDevice();
      if (slot < S::MAX_DEVICES) store.setDeviceConfig(StationConfig(), slot);
    }
    store.setRequestState(S::STATE_DONE);
    store.RequestNotify();
    return;
  }
  store.setRequestState(S::STATE_IN_PROGRESS);
  if (answer == FakeAnswer::NoisyThenComplete) {
    for (int i = 0; i < 5; ++i) {
      store.RequestNotify();
      pause();
    }
  }
  pause();
  if (type == S::REQUEST_SET_CONFIG) {
    // What the station confirms is stored with the reset bit cleared.
    CDeviceConfig written = store.getFrontEndConfig(index);
    written.ResetMinMaxFlags() = CDeviceConfig::ResetFlags();
    if (answer == FakeAnswer::CompleteDifferent) written.ClockMode = written.ClockMode ? 0 : 1;
    store.setDeviceConfig(written, index);
  }
  if (type == S::REQUEST_GET_CONFIG) store.setDeviceConfig(StationConfig(), index);
  store.setRequestState(S::STATE_DONE);
  store.RequestNotify();
}

inline void Probe(CDataStore& store, FakeAnswer answer) {
  const auto sync = store.GetSyncRecords();
  if (sync.CurLastCheck == nullptr) return;
  CNamedScopedLock lock(CDataStore::MutexOf(sync, CDataStore::LOCK_CUR_LAST_CHECK), "DataStore->CurLastCheck->Lock",
                        "fake probe", sync.Generation, sync.GenerationValue);
  if (!lock.owns()) return;
  auto& check = *sync.CurLastCheck;
  if (answer == FakeAnswer::ProbeNoisy) {
    check.Answered.NotifyAll();
    return;
  }
  if (!CDataStore::CurDatQuestionPending(check)) {
    check.Asked.WaitUntil(*lock.mutex(), Platform::MonotonicDeadline(std::chrono::milliseconds(5)));
  }
  if (CDataStore::CurDatQuestionPending(check))
    CDataStore::AnswerCurDat(check, answer == FakeAnswer::ProbeUnread ? std::nullopt : std::optional<bool>(true));
}

}  // namespace fake_service_detail

// Starts the fake service; `ready` is raised once it runs, `stop` ends it.
inline pid_t StartFakeService(const FakeServiceOptions& options, ProcessSignal& ready, ProcessSignal& stop) {
  return RunChild([&, options] {
    CGlobalMutex mutex(CDataStore::STORE_NAME_W);
    if (!mutex) return 10;
    CDataStore store(true);
    if (!store.IsOpen()) return 11;
    store.setFlag<FLAG_TRANSCEIVER_PRESENT>(options.transceiver);
    store.setTransceiverId(options.transceiverId);
    ready.Raise();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Raised(stop) && std::chrono::steady_clock::now() < end) {
      store.RequestTick();
      if (options.answer == FakeAnswer::Probe || options.answer == FakeAnswer::ProbeNoisy ||
          options.answer == FakeAnswer::ProbeUnread) {
        fake_service_detail::Probe(store, options.answer);
      } else {
        fake_service_detail::Answer(store, options.answer, options.transceiverId);
      }
    }
    return 0;
  });
}

// Runs a fake service for the lifetime of the object.
class FakeService {
 public:
  explicit FakeService(const FakeServiceOptions& options) {
    pid_ = StartFakeService(options, ready_, stop_);
    started_ = ready_.Wait(std::chrono::seconds(10));
  }
  ~FakeService() { Stop(); }
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;
  bool Started() const { return started_; }
  int Stop() {
    if (pid_ <= 0) return exit_;
    stop_.Raise();
    exit_ = WaitChild(pid_);
    pid_ = -1;
    return exit_;
  }

 private:
  ProcessSignal ready_, stop_;
  pid_t pid_ = -1;
  bool started_ = false;
  int exit_ = 0;
};
