#pragma once
// Temporary machine-wide folder, log capture and child processes for the
// store tests.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Tracer.h"

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/veldrane-store-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("VELDRANE_COMMON_APPDATA", dir_.c_str(), 1);
    setenv("HOME", dir_.c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    logPath_ = dir_ / "test.log";
    Tracer::Instance().SetLevel(6);
    Tracer::Instance().SetFile(logPath_);
  }

  void TearDown() override {
    Tracer::Instance().SetFile(std::filesystem::path());
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::filesystem::path StoreFile() const { return dir_ / "VeldraneServiceDataStore"; }

  std::string Log() const {
    std::ifstream in(logPath_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }

  std::size_t LogCount(const std::string& text) const {
    const std::string log = Log();
    std::size_t n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  std::filesystem::path dir_;
  std::filesystem::path logPath_;
};

// A one-shot signal between two processes.
class ProcessSignal {
 public:
  ProcessSignal() {
    if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~ProcessSignal() {
    if (fds_[0] >= 0) close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
  }
  void Raise() {
    const char c = 1;
    [[maybe_unused]] ssize_t n = write(fds_[1], &c, 1);
  }
  // true when raised within the timeout.
  bool Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    const int flags = fcntl(fds_[0], F_GETFL);
    fcntl(fds_[0], F_SETFL, flags | O_NONBLOCK);
    char c = 0;
    while (std::chrono::steady_clock::now() < end) {
      if (read(fds_[0], &c, 1) == 1) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

 private:
  int fds_[2];
};

// Runs `body` in a child process, which exits with its result.
inline pid_t RunChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    int rc = 99;
    try {
      rc = body();
    } catch (...) {
      rc = 98;
    }
    _exit(rc);
  }
  return pid;
}

// The child's exit code; -1 when it had to be killed after the timeout,
// -2 when a signal ended it.
inline int WaitChild(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (std::chrono::steady_clock::now() >= end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -2;
}
