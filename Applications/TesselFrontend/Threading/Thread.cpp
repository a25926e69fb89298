/*
 * Runs Initialize, Run and Finalize in order on a new std::thread and hands its state back to the
 * starter. Start holds the critical section while creating the thread, then gives it up during the
 * wait for started, which lets Body publish its stop event and thread id. Stopping is a request:
 * RequestStop sets that event, and Run has to watch it.
 */
#include "Thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <cerrno>
#include <stdexcept>

#include "ExpressionCheck.h"
#include "Platform/Process.h"
#include "Tracer.h"

Thread::Thread() : _shared(std::make_unique<Shared>()) {}

Thread::~Thread() {
  if (_thread.joinable()) {
    RequestStop();
    _thread.join();
  }
}

std::thread::native_handle_type Thread::Start() {
  CriticalSectionLock lock(&_shared->cs);
  _thread = std::thread(&Thread::Body, this);
  // started is manual-reset, so a signal set before the wait begins is not lost.
  WaitWithCriticalSectionReleased(_shared->started, &_shared->cs);
  return _thread.native_handle();
}

void Thread::Join() {
  if (_thread.joinable()) _thread.join();
}

void Thread::Body(Thread* self) {
  {
    auto own = std::make_unique<Event>(true, true);
    CriticalSectionLock lock(&self->_shared->cs);
    self->_shared->own = std::move(own);
    self->_shared->tid = Platform::CurrentThreadId();
    self->_running = true;
    self->_shared->started.Set();
  }
  self->Initialize();
  self->_exitCode = self->Run();
  self->Finalize();
  // Cleared last, since GetExitCode refuses to answer while _running is true.
  self->_running = false;
}

unsigned long Thread::GetExitCode() const {
  bool ended = !_running.load();
  (CHECKED(Condition, ended, "GetExitCodeThread(_Thread._handle, &exitCode)") << "thread still running").Value();
  return _exitCode;
}

void Thread::RequestStop() {
  CriticalSectionLock lock(&_shared->cs);
  if (_shared->own) _shared->own->Set();
}

void Thread::SetPriority(int priority) {
  // Linux threads take a nice value per thread (via their tid); raising it
  // needs privileges, which a desktop user does not have.
  int r = ::setpriority(PRIO_PROCESS, static_cast<id_t>(_shared->tid.load()), priority);
  if (r < 0 && (errno == EACCES || errno == EPERM)) {
    Tracer::Instance().Log(2, "thread priority %d not set: %s", priority, Platform::ErrnoText(errno).c_str());
    return;
  }
  CHECKED(SysCall, r, "SetThreadPriority(_Thread._handle, priority)").Value();
}

int Thread::GetPriority() const {
  // -1 is also a valid nice value, so only errno, cleared beforehand, tells it from a failure.
  errno = 0;
  int p = ::getpriority(PRIO_PROCESS, static_cast<id_t>(_shared->tid.load()));
  int failed = (p == -1 && errno != 0) ? -1 : 0;
  CHECKED(SysCall, failed, "GetThreadPriority(_Thread._handle)").Value();
  return p;
}
