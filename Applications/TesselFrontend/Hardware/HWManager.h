#pragma once
// The desktop program's one hardware worker: it executes at most one
// request at a time on its own thread and posts UWM_WORKFINISHED_MSG to the
// request's window, which then takes the request back with its results.
#include <boost/shared_ptr.hpp>
#include <deque>
#include <memory>
#include <thread>

#include "Event.h"
#include "HWRequest.h"
#include "Mutex.h"

class CHWManager {
 public:
  CHWManager();
  // Stops a worker that still runs (as Stop, without the log line).
  virtual ~CHWManager();
  CHWManager(const CHWManager&) = delete;
  CHWManager& operator=(const CHWManager&) = delete;

  // Window thread. True when the worker runs.
  bool Start();
  bool IsRunning() const;
  // Queues the request; false when a request is executing (after up to
  // 500 ms) or a finished one has not been taken yet.
  bool AddRequest(boost::shared_ptr<CHWRequest> request);
  // The request that has run; throws when it still runs or none is queued.
  boost::shared_ptr<CHWRequest> TakeFinishedRequest();
  // Stops the worker; while it waits, the window thread serves the messages
  // other threads send to its windows.
  void Stop();

 private:
  static unsigned ThreadProc(CHWManager* manager);
  void StopThread();
  void ExecuteQueuedRequest();
  Mutex& ThreadWorking() { return _threadWorking; }
  std::deque<boost::shared_ptr<CHWRequest>>& Requests() { return _requests; }

  std::unique_ptr<std::thread> _thread;
  std::thread::id _threadId;
  Event _stopEvent{true, true};
  Event _endedEvent{true, true};
  Event _workEvent{true, false};
  Event _threadExited{true, true};
  Mutex _threadWorking;
  std::deque<boost::shared_ptr<CHWRequest>> _requests;
  CriticalSection _startLock;
  CriticalSection _queueLock;
  Event _initializedEvent{true, false};
  bool _initializationFailed = false;
};
