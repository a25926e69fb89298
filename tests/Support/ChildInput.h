#pragma once
// Writing to a child's standard input. A child that already ended (it could
// not start, say) must show as a failed test, not end the test program with
// SIGPIPE: the signal is blocked for the writing thread and a pending one
// taken away again.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace testsupport {

// write(2) to a pipe; -1 with errno EPIPE when nobody reads it any more.
inline ssize_t WriteToChild(int fd, const void* data, std::size_t size) {
  sigset_t brokenPipe, old;
  sigemptyset(&brokenPipe);
  sigaddset(&brokenPipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &brokenPipe, &old);
  const ssize_t written = ::write(fd, data, size);
  const int error = errno;
  if (written < 0 && error == EPIPE) {
    const timespec none{};
    while (sigtimedwait(&brokenPipe, nullptr, &none) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = error;
  return written;
}

}  // namespace testsupport
