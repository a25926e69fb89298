#pragma once
// The service's engine: holds the service mutex, opens the store in service
// mode and runs the radio loop, the time checker (desktop heartbeat and the
// stations' clocks) and the write probe of the current-data folder.
#include <atomic>
#include <bitset>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "CurrentDataWriter.h"
#include "DataStore.h"
#include "Engine.h"
#include "FrameDispatcher.h"
#include "GlobalMutex.h"
#include "RadioLoop.h"

struct CommunicationTiming {
  // The time checker's tick.
  std::chrono::milliseconds Tick{1000};
  // The write probe waits for a question in slices of this length. A stop
  // wakes it under the check lock, so it never depends on the slice; the
  // slice is only a safety net and long, so that an idle service sleeps.
  std::chrono::milliseconds ProbeSlice{10000};
  // The write probe's pause before it tries its lock again, when another
  // process held it: a busy lock ends no thread, however long it is held.
  std::chrono::milliseconds ProbeRetry{1000};
};

class CCommunicationService final : public IServiceEngine {
 public:
  using UtcClock = std::function<std::chrono::system_clock::time_point()>;

  using Timing = CommunicationTiming;

  // Seconds without a desktop heartbeat before the engine falls back to its
  // own communication interval.
  static constexpr unsigned HEARTBEAT_LIMIT = 300;
  // A clock step larger than this (either way) makes every station due for
  // the time again.
  static constexpr std::chrono::seconds CLOCK_STEP{30};
  // The engine's own intervals (raw, as the store keeps them).
  static constexpr unsigned INTERVAL_HISTORY = 60;
  static constexpr unsigned INTERVAL_IDLE = 4095;

  // The process's engine, built on the first call; shut down by Shutdown()
  // or, at the latest, at exit.
  static CCommunicationService& Instance();

  // An empty clock is the system clock.
  explicit CCommunicationService(Timing timing = Timing{}, UtcClock clock = {});
  ~CCommunicationService() override;
  CCommunicationService(const CCommunicationService&) = delete;
  CCommunicationService& operator=(const CCommunicationService&) = delete;

  // The store is complete, the three threads run and the transceiver
  // object exists.
  bool IsComplete() const override;
  // The store is complete.
  bool HasStore() const;

  // Interrupts and joins the radio thread, the time checker and the write
  // probe in that order, then releases the service mutex, the transceiver
  // and the store. Runs once; later calls return at once.
  void Shutdown();

  // Thread bodies.
  void doRFCommunication();
  void TimeChecker();
  void CurLastChecker();

  // One tick of the time checker after its sleep.
  void TimeCheckTick(std::chrono::system_clock::time_point now);
  // The engine's own interval by the history download; false when the
  // settings could not be read or written (nothing changed).
  bool SetOwnInterval();

  // Null when the engine did not come up (or after Shutdown).
  std::shared_ptr<CDataStore> Store() const { return store_; }
  CFrameDispatcher* Dispatcher() const { return dispatcher_.get(); }

 private:
  // Sleeps one tick; false once the time checker is to stop.
  bool SleepTick();
  void PostSetTime();
  // Answers the desktop program's questions while the probe holds the
  // check lock; returns when it is to stop (true) or did not have the lock
  // or lost it (false).
  bool ServeProbeQuestions();
  // Waits before the probe's next round; false once it is to stop.
  bool PauseProbe();

  Timing timing_;
  UtcClock clock_;

  std::unique_ptr<CGlobalMutex> serviceMutex_;
  std::shared_ptr<CDataStore> store_;
  std::unique_ptr<CCurrentDataWriter> writer_;
  // Holds the time-request marks (TimeSent, TimeSetPending, TimeSetDone).
  std::unique_ptr<CFrameDispatcher> dispatcher_;
  // Holds the register table and the transceiver object.
  std::unique_ptr<CRadioLoop> radio_;

  std::shared_ptr<std::thread> radioThread_;
  std::shared_ptr<std::thread> timeThread_;
  std::shared_ptr<std::thread> probeThread_;

  std::mutex stopMutex_;
  std::condition_variable stopWake_;
  bool timeStop_ = false;
  std::atomic<bool> probeStop_{false};
  // The probe's lock lost in a wait is logged once until it is had again.
  bool probeLossLogged_ = false;

  std::mutex referenceMutex_;
  std::chrono::system_clock::time_point reference_;

  std::mutex shutdownMutex_;
  bool shutDown_ = false;
};
