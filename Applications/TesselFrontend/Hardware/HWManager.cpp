/*
 * Runs hardware requests one at a time on a worker thread. AddRequest queues a request and sets
 * _workEvent; the worker executes it while holding the ThreadWorking() mutex and posts
 * UWM_WORKFINISHED_MSG to the request's window. The request stays queued until TakeFinishedRequest
 * removes it, so the queue holds at most one entry and a finished request still blocks the next.
 * Code that needs both locks takes ThreadWorking() before _queueLock; keep that order to avoid a
 * deadlock.
 */
#include "HWManager.h"

#include <exception>
#include <system_error>

#include "ExpressionCheck.h"
#include "RegisteredMessages.h"
#include "ThreadStart.h"
#include "Tracer.h"
#include "WindowHandles.h"

namespace {

constexpr unsigned long kWorkingWaitMs = 500;

void LogPassError(const char* what) {
  if (what) Tracer::Instance().Log(1, "CHWManager::ThreadProc Error: %s", what);
  else Tracer::Instance().Log(1, "CHWManager::ThreadProc Unknown Error");
}

}  // namespace

CHWManager::CHWManager() = default;

CHWManager::~CHWManager() {
  try {
    StopThread();
  } catch (const std::exception& e) {
    Tracer::Instance().Log(1, "CHWManager::~CHWManager Error: %s", e.what());
  }
}

bool CHWManager::Start() {
  CriticalSectionLock lock(&_startLock);
  // A second worker would leave the first one running unseen.
  if (_thread) return true;
  // Must come before the thread is created: a later reset could wipe out the signal of a worker
  // that ends at once.
  _threadExited.Reset();
  try {
    _thread = std::make_unique<std::thread>();
    StartThread(*_thread, [this] {
      ThreadProc(this);
      // Set however ThreadProc returns, even after a failed wait, which leaves _endedEvent unset;
      // StopThread accepts either event and so does not hang.
      _threadExited.Set();
    });
  } catch (const std::system_error&) {
    // The pointer was filled before the launch, so without this IsRunning and the next Start would
    // take the failed thread for a running one.
    _thread.reset();
    Tracer::Instance().Log(1, "Hardware manager could not be started, thread creation failed");
    return false;
  }
  _threadId = _thread->get_id();
  WaitWithCriticalSectionReleased(_initializedEvent, &_startLock);
  // The worker writes this flag before it signals _initializedEvent, so it is settled here.
  if (_initializationFailed) {
    Tracer::Instance().Log(1, "Hardware manager could not be started, thread initialization failed");
    StopThread();
    return false;
  }
  Tracer::Instance().Log(4, "Hardware manager started");
  return true;
}

bool CHWManager::IsRunning() const { return _thread != nullptr; }

bool CHWManager::AddRequest(boost::shared_ptr<CHWRequest> request) {
  if (!ThreadWorking().aquire(kWorkingWaitMs)) return false;
  // False because aquire has already taken the mutex; this object only releases it on every
  // return.
  MutexLock working(ThreadWorking(), false);
  CriticalSectionLock queue(&_queueLock);
  if (!Requests().empty()) {
    // A request whose window is gone is never taken back; keeping it would
    // refuse every later request.
    if (WindowLayer::IsWindow(Requests().front()->NotifyWindow())) return false;
    Requests().clear();
  }
  Requests().push_back(std::move(request));
  _workEvent.Set();
  return true;
}

boost::shared_ptr<CHWRequest> CHWManager::TakeFinishedRequest() {
  // The worker posts its message while still holding the mutex, so a window that reacts at once
  // may have to wait here briefly.
  bool working = ThreadWorking().aquire(kWorkingWaitMs);
  (CHECKED(Condition, working, "ThreadWorking().aquire(500)") << "Request is still running!").Value();
  MutexLock workingLock(ThreadWorking(), false);
  CriticalSectionLock queue(&_queueLock);
  bool one = Requests().size() == 1;
  (CHECKED(Condition, one, "Requests().size() == 1") << "No request available in list").Value();
  boost::shared_ptr<CHWRequest> request = Requests().front();
  Requests().pop_front();
  return request;
}

void CHWManager::Stop() {
  StopThread();
  Tracer::Instance().Log(4, "Hardware manager stopped");
}

void CHWManager::StopThread() {
  if (!_thread) return;
  _stopEvent.Set();
  // The worker may be inside a message sent to a window of this thread; it
  // ends its request only once that message is served.
  if (WindowLayer::IsWindowThread()) {
    Event& sent = WindowLayer::SentMessageSignal();
    while (WaitForEvents({&_endedEvent, &_threadExited, &sent}, std::nullopt) == 2) WindowLayer::ServeSentMessages();
  } else {
    WaitForEvents({&_endedEvent, &_threadExited}, std::nullopt);
  }
  _thread->join();
  _thread.reset();
  _threadId = std::thread::id();
  // Reset only after the join, when the worker can set nothing more; a leftover stop signal would
  // end the next worker.
  _stopEvent.Reset();
  _endedEvent.Reset();
  _threadExited.Reset();
}

unsigned CHWManager::ThreadProc(CHWManager* manager) {
  Event* handles[2] = {nullptr, nullptr};
  try {
    handles[0] = &manager->_stopEvent;
    handles[1] = &manager->_workEvent;
    manager->_initializationFailed = false;
    manager->_initializedEvent.Set();
  } catch (const std::exception& e) {
    LogPassError(e.what());
    manager->_endedEvent.Set();
    manager->_initializationFailed = true;
    manager->_initializedEvent.Set();
    return static_cast<unsigned>(-1);
  }

  for (;;) {
    int signalled = -1;
    try {
      signalled = WaitForEvents({handles[0], handles[1]}, std::nullopt);
    } catch (const std::exception&) {
      signalled = -1;
    }
    if (signalled != 0 && signalled != 1) {
      Tracer::Instance().Log(1, "CHWManager::ThreadProc Unknown Error");
      return static_cast<unsigned>(-1);
    }
    try {
      if (signalled == 0) {
        // Lets an AddRequest or TakeFinishedRequest that holds the mutex finish before the end is
        // signalled.
        MutexLock working(manager->ThreadWorking(), true);
        manager->_endedEvent.Set();
        break;
      }
      MutexLock working(manager->ThreadWorking(), true);
      manager->ExecuteQueuedRequest();
    } catch (const std::exception& e) {
      // The loop goes on, so a failed pass, such as one that finds the queue empty, does not end
      // the worker.
      LogPassError(e.what());
    } catch (...) {
      LogPassError(nullptr);
    }
  }
  return 0;
}

void CHWManager::ExecuteQueuedRequest() {
  boost::shared_ptr<CHWRequest> request;
  {
    CriticalSectionLock queue(&_queueLock);
    bool one = Requests().size() == 1;
    (CHECKED(Condition, one, "Requests().size() == 1") << "No request available in list").Value();
    // Copied, not popped: TakeFinishedRequest needs the entry later, and _queueLock is released
    // before the possibly long Execute.
    request = Requests().front();
  }
  // Whatever escapes the request, its window must still hear that it ended,
  // or the request stays queued and every later one is refused.
  try {
    request->Execute();
  } catch (const std::exception& e) {
    LogPassError(e.what());
  } catch (...) {
    LogPassError(nullptr);
  }
  if (!PostMessage(request->NotifyWindow(), UWM_WORKFINISHED_MSG, 0, 0)) {
    // Nobody will take it back: free it here.
    CriticalSectionLock queue(&_queueLock);
    if (!Requests().empty() && Requests().front() == request) Requests().pop_front();
  }
}
