/*
 * Wraps an eventfd as a signal: Set adds to the kernel's counter, a read takes it back to zero,
 * and the descriptor polls readable while the counter is above zero. Waits turn a time limit into
 * one fixed deadline, poll the descriptors, then let TryConsume claim the signal of the chosen
 * event. When another waiter has claimed it first, the wait goes on against the same deadline.
 */
#include "Event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "ExpressionCheck.h"
#include "StringUtils.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void ThrowSystemError(int error) {
  throw std::runtime_error(WideToUtf8(GetErrorMessage(static_cast<unsigned long>(error))));
}

// Polls the descriptors until one is readable or the deadline passes;
// returns the index of the lowest readable one or -1.
int PollLowest(const std::vector<int>& fds, std::optional<Clock::time_point> deadline) {
  std::vector<pollfd> pfds;
  for (int fd : fds) pfds.push_back(pollfd{fd, POLLIN, 0});
  for (;;) {
    // Worked out anew on each pass, so a poll broken off by EINTR does not extend the wait; -1
    // makes poll wait without limit.
    int timeout = -1;
    if (deadline) {
      // Rounds up: 0.4 ms left gives 1, not a 0 that would end the wait early. A deadline already
      // passed gives 0, which still looks at the descriptors once.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      timeout = left > 0 ? static_cast<int>(left) : 0;
    }
    int r = ::poll(pfds.data(), pfds.size(), timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      ThrowSystemError(errno);
    }
    for (size_t i = 0; i < pfds.size(); ++i) {
      if (pfds[i].revents & (POLLERR | POLLNVAL)) ThrowSystemError(EBADF);
      if (pfds[i].revents & POLLIN) return static_cast<int>(i);
    }
    if (r == 0) return -1;
  }
}

}  // namespace

int MakeEventDescriptor() {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return CHECKED(Handle, fd, "eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)").Value();
}

Event::Event(bool create, bool manualReset) : _manualReset(manualReset) {
  if (create) _handle = MakeEventDescriptor();
}

Event::Event(int handle, bool manualReset) : _handle(handle), _manualReset(manualReset) {
  CHECKED(Handle, handle, "handle").Value();
}

Event& Event::operator=(int handle) {
  CHECKED(Handle, handle, "handle").Value();
  if (_handle >= 0) ::close(_handle);
  _handle = handle;
  return *this;
}

Event::~Event() noexcept(false) {
  if (_handle < 0) return;
  int r = ::close(_handle);
  CHECKED(SysCall, r, "close(_handle)").Value();
}

void Event::Set() {
  const uint64_t one = 1;
  ssize_t r = ::write(_handle, &one, sizeof one);
  // EAGAIN only when the counter is at its maximum: still signalled.
  if (r < 0 && errno == EAGAIN) return;
  int result = r == sizeof one ? 0 : -1;
  CHECKED(SysCall, result, "SetEvent(_handle)").Value();
}

// Reading an eventfd returns its counter and zeroes it, so one read clears several Set calls.
// EAGAIN means the counter was already zero, which counts as success.
void Event::Reset() {
  uint64_t value = 0;
  ssize_t r = ::read(_handle, &value, sizeof value);
  int result = (r == sizeof value || (r < 0 && errno == EAGAIN)) ? 0 : -1;
  CHECKED(SysCall, result, "ResetEvent(_handle)").Value();
}

bool Event::TryConsume() {
  // A manual-reset event is not read here, so it stays signalled for other waiters until Reset.
  if (_manualReset) return true;
  uint64_t value = 0;
  ssize_t r = ::read(_handle, &value, sizeof value);
  if (r == sizeof value) return true;
  if (r < 0 && errno == EAGAIN) return false;
  ThrowSystemError(errno);
}

bool Event::Wait(unsigned long milliseconds) { return WaitForEvents({this}, milliseconds) == 0; }

bool Event::Wait() { return WaitForEvents({this}, std::nullopt) == 0; }

int WaitForEvents(std::initializer_list<Event*> events, std::optional<unsigned long> milliseconds) {
  std::optional<Clock::time_point> deadline;
  if (milliseconds) deadline = Clock::now() + std::chrono::milliseconds(*milliseconds);
  std::vector<int> fds;
  for (Event* e : events) fds.push_back(e->Handle());
  for (;;) {
    int i = PollLowest(fds, deadline);
    if (i < 0) return -1;
    // Another waiter may take an automatic-reset event between poll and read.
    if (events.begin()[i]->TryConsume()) return i;
  }
}
