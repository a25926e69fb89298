#pragma once
// Holds every StartThread of the scope between creating the new thread and
// placing it, until the new thread waits at its gate or, the fault, its body
// has already finished: the widest window a start can have, opened without
// luck. The test reports from its body (or the slots the body emits) with
// BodyStarted and BodyFinished. Needs TesselBase.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "ThreadStart.h"

namespace testsupport {

class HeldThreadStart {
 public:
  HeldThreadStart() {
    ThreadStart::SetHooks([this] { HoldPlacement(); },
                          [this] {
                            std::lock_guard<std::mutex> lock(mutex_);
                            atGate_ = true;
                            changed_.notify_all();
                          });
  }
  ~HeldThreadStart() { ThreadStart::SetHooks({}, {}); }
  HeldThreadStart(const HeldThreadStart&) = delete;
  HeldThreadStart& operator=(const HeldThreadStart&) = delete;

  void BodyStarted() {
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = true;
  }
  void BodyFinished() {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    changed_.notify_all();
  }
  // Waits (generously) until the body has finished.
  bool WaitFinished() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return finished_; });
  }

  int Placements() {
    std::lock_guard<std::mutex> lock(mutex_);
    return placements_;
  }
  // What the body had done when its thread object was placed.
  bool RanBeforePlacement() {
    std::lock_guard<std::mutex> lock(mutex_);
    return startedBeforePlacement_;
  }
  bool WaitedAtGate() {
    std::lock_guard<std::mutex> lock(mutex_);
    return gateBeforePlacement_;
  }

 private:
  void HoldPlacement() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++placements_;
    changed_.wait_for(lock, std::chrono::seconds(60), [this] { return atGate_ || finished_; });
    gateBeforePlacement_ = atGate_;
    startedBeforePlacement_ = started_ || finished_;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int placements_ = 0;
  bool atGate_ = false;
  bool started_ = false;
  bool finished_ = false;
  bool gateBeforePlacement_ = false;
  bool startedBeforePlacement_ = false;
};

}  // namespace testsupport
