#pragma once
// Child processes of a test: a guard that ends and reaps its child on every
// path out of the test (also when an assertion returns early), and the
// registry that does so for the tests' plain fork helpers.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Support/FutexWait.h"

namespace testsupport {

class ChildGuard {
 public:
  ChildGuard() = default;
  explicit ChildGuard(pid_t pid) : pid_(pid) {}
  ChildGuard(ChildGuard&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  ChildGuard& operator=(ChildGuard&& other) noexcept {
    if (this != &other) {
      Kill();
      pid_ = other.pid_;
      other.pid_ = -1;
    }
    return *this;
  }
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  ~ChildGuard() { Kill(); }

  pid_t Pid() const { return pid_; }
  bool Running() const { return pid_ > 0; }
  // The code under test reaped it: nothing is left to end.
  void Reaped() { pid_ = -1; }

  // The raw wait status once the child ended; nothing while it still runs
  // after `timeout` (it is left running, the guard still owns it).
  std::optional<int> Wait(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        return status;
      }
      if (done < 0 || std::chrono::steady_clock::now() >= end) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // SIGKILL and reap; the wait status, nothing when there was no child.
  std::optional<int> Kill() {
    if (pid_ <= 0) return std::nullopt;
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
};

// Children started by the plain fork helpers of the tests. Whatever is still
// registered when a test ends (an assertion returned before the test waited
// for it) is killed and reaped then.
class ChildRegistry : public ::testing::EmptyTestEventListener {
 public:
  static void Add(pid_t pid) {
    Install();
    std::lock_guard<std::mutex> lock(Mutex());
    Pids().push_back(pid);
  }
  static void Remove(pid_t pid) {
    std::lock_guard<std::mutex> lock(Mutex());
    std::erase(Pids(), pid);
  }
  static void KillAll() {
    std::vector<pid_t> left;
    {
      std::lock_guard<std::mutex> lock(Mutex());
      left.swap(Pids());
    }
    for (pid_t pid : left) ChildGuard(pid).Kill();
  }
  void OnTestEnd(const ::testing::TestInfo&) override { KillAll(); }

 private:
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<pid_t>& Pids() {
    static std::vector<pid_t> pids;
    return pids;
  }
  static void Install() {
    static const bool installed = [] {
      ::testing::UnitTest::GetInstance()->listeners().Append(new ChildRegistry);
      return true;
    }();
    (void)installed;
  }
};

}  // namespace testsupport
