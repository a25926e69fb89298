#pragma once
// A thread whose work is three virtual steps run on the new thread:
// Initialize, Run (its result is the exit code) and Finalize.
#include <atomic>
#include <memory>
#include <thread>

#include "Event.h"
#include "Mutex.h"

class Thread {
 public:
  Thread();
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts the thread and returns once it runs; the result is its native handle.
  std::thread::native_handle_type Start();
  // Waits for the thread to end.
  void Join();
  unsigned long GetExitCode() const;
  // Scheduling priority of the started thread as a nice value; a priority
  // that needs privileges we lack is logged and ignored.
  void SetPriority(int priority);
  int GetPriority() const;
  // Sets the thread's own stop event.
  void RequestStop();

 protected:
  virtual void Initialize() {}
  virtual unsigned long Run() = 0;
  virtual void Finalize() {}
  // Signalled by RequestStop; valid on the thread once it runs.
  Event& StopEvent() { return *_shared->own; }

 private:
  struct Shared {
    CriticalSection cs;
    Event started{true, true};
    std::unique_ptr<Event> own;
    std::atomic<int> tid{0};
  };
  static void Body(Thread* self);

  std::unique_ptr<Shared> _shared;
  std::thread _thread;
  std::atomic<unsigned long> _exitCode{0};
  std::atomic<bool> _running{false};
};
