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
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "DataStore.h"
#include "Support/ChildProcess.h"
#include "Support/IsolatedEnvironment.h"
#include "Support/LogCapture.h"
#include "Support/TempFolder.h"
#include "Tracer.h"

// The machine-wide folder (dir_) holds the store and the log; the other
// folder variables point beside it. A test may call TearDown and SetUp
// again for a fresh folder.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.emplace("veldrane-store-test");
    env_.emplace(folder_->Path());
    dir_ = env_->Folder("VELDRANE_COMMON_APPDATA");
    logPath_ = dir_ / "test.log";
    log_.emplace(logPath_);
  }

  void TearDown() override {
    log_.reset();
    env_.reset();
    folder_.reset();
  }

  std::filesystem::path StoreFile() const { return dir_ / "VeldraneServiceDataStore"; }

  std::string Log() const { return log_->Text(); }
  bool LogHas(const std::string& text) const { return log_->Has(text); }
  std::size_t LogCount(const std::string& text) const { return log_->Count(text); }

  std::optional<testsupport::TempFolder> folder_;
  std::optional<testsupport::IsolatedEnvironment> env_;
  std::optional<testsupport::LogCapture> log_;
  std::filesystem::path dir_;
  std::filesystem::path logPath_;
};

// The same with a store opened in service mode.
class ServiceStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    store_ = std::make_unique<CDataStore>(true);
    ASSERT_NE(store_->GetSyncRecords().Guards, nullptr);
  }
  void TearDown() override {
    store_.reset();
    StoreTest::TearDown();
  }
  CDataStore& store() { return *store_; }
  std::unique_ptr<CDataStore> store_;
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

// Runs `body` in a child process, which exits with its result. A child the
// test did not wait for is ended when the test ends.
inline pid_t RunChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid > 0) testsupport::ChildRegistry::Add(pid);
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
      testsupport::ChildRegistry::Remove(pid);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  testsupport::ChildRegistry::Remove(pid);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -2;
}
