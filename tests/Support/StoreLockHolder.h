#pragma once
// Another process that holds one of the store's locks, as a busy service
// does, until the test lets it go: tools/StoreLockHolder, ended and reaped
// on every path out of the test.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "DataStore.h"
#include "Support/ProgramProcess.h"

namespace testsupport {

class StoreLockHolder {
 public:
  // Starts the holder of the lock (as the log names it); output: a file of
  // the test's for what the holder says.
  StoreLockHolder(CDataStore::ELock lock, const std::filesystem::path& output) : output_(output) {
    const char* bin = std::getenv("VELDRANE_TEST_BIN_DIR");
    const std::filesystem::path program = std::filesystem::path(bin ? bin : "") / "store-lock-holder";
    std::filesystem::remove(output_);
    ChildOptions options;
    options.output = output_;
    options.inputPipe = true;
    process_.emplace(program, std::vector<std::string>{CDataStore::LockName(lock)}, options);
  }
  StoreLockHolder(const StoreLockHolder&) = delete;
  StoreLockHolder& operator=(const StoreLockHolder&) = delete;

  // Waits until the holder has the lock; false when it ended first or the
  // deadline (a failure stop) passed.
  bool Holds(std::chrono::seconds deadline = std::chrono::seconds(120)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      if (Said().find("held") != std::string::npos) return true;
      if (process_->Wait(std::chrono::milliseconds(0))) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Lets the lock go and waits for the holder's end; its exit code.
  std::optional<int> Release() {
    process_->Type("\n");
    return process_->Wait(std::chrono::seconds(120));
  }
  std::string Said() const {
    std::ifstream in(output_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::filesystem::path output_;
  std::optional<ChildProcess> process_;
};

}  // namespace testsupport
