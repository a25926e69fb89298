#pragma once
// Waits for a process to sleep inside a futex wait, which is where a process
// that waits on the store's conditions sits.
#include <sys/syscall.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace testsupport {

// The number of the system call a thread of `pid` sleeps in (the first
// field of /proc/PID/task/TID/syscall); -1 when it runs or is gone.
inline long SleepingSyscall(pid_t pid, pid_t tid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/syscall");
  std::string first;
  if (!(in >> first)) return -1;
  try {
    return std::stol(first);
  } catch (...) {
    return -1;
  }
}

// Waits until the main thread of `pid` sleeps in futex() and `ready` holds.
inline bool WaitUntilInFutexWait(pid_t pid, const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (SleepingSyscall(pid, pid) == SYS_futex && (!ready || ready())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

}  // namespace testsupport
