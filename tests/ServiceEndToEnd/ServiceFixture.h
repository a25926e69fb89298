#pragma once
// A test with the service program running in console mode against the
// simulated transceiver, and this process as the desktop side.
#include <gtest/gtest.h>

#include "BackEndComu.h"
#include "DataStore.h"
#include "ServiceTestUtil.h"

namespace e2e {

class ServiceRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(ServiceProgram().empty()) << "VELDRANE_TEST_BIN_DIR is not set";
    rig_ = std::make_unique<SimRig>(machine_.Dir() / "k.sock");
  }
  void TearDown() override {
    comu_.reset();
    desk_.reset();
    service_.reset();
    rig_.reset();
  }

  // Starts the service and waits until it has programmed the radio; the
  // desktop side's link is opened then.
  void StartService(std::chrono::milliseconds timeout = 20s) {
    service_ = std::make_unique<ServiceProcess>(
        ServiceProgram(), std::vector<std::string>{"NON_SERVICE", "LOGGING", "4"}, machine_.Dir() / "service.out");
    ASSERT_TRUE(WaitUntil([&] { return rig_->Receiving(); }, timeout)) << Log();
    desk_ = std::make_unique<CDataStore>(false);
    comu_ = std::make_unique<CBackEndComu>();
    ASSERT_TRUE(WaitUntil([&] { return TransceiverPresent(); })) << Log();
  }

  // Ends the service; its exit code.
  std::optional<int> StopService(bool bySignal, std::chrono::milliseconds timeout = 20s) {
    comu_.reset();
    desk_.reset();
    if (bySignal) {
      service_->Signal(SIGTERM);
    } else {
      service_->Type("q\n");
    }
    return service_->Wait(timeout);
  }

  bool TransceiverPresent() { return desk_->getFlag<FLAG_TRANSCEIVER_PRESENT>(); }
  std::string Log() const { return machine_.ServiceLogText(); }

  TempMachine machine_;
  std::unique_ptr<SimRig> rig_;
  std::unique_ptr<ServiceProcess> service_;
  std::unique_ptr<CDataStore> desk_;
  std::unique_ptr<CBackEndComu> comu_;
};

}  // namespace e2e
