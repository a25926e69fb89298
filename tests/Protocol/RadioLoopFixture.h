/*
 * Drives a CRadioLoop on a worker thread while the test thread watches its effects through the
 * store, the transceiver model and the simulated station peer. SetUp starts the simulator server
 * and publishes its socket path in KAVRIX_SIMULATOR before the loop is built, but no thread runs
 * until the test calls Start. Tests then poll with WaitUntil and read the traffic back as text
 * through ProgrammingSteps.
 */
#pragma once
// The radio loop on its own thread against the simulated transceiver,
// reached through the real transceiver library on a private socket.
#include <chrono>
#include <functional>
#include <thread>

#include "ProtocolTestUtil.h"
#include "RadioLoop.h"
#include "SimServer.h"
#include "StationPeer.h"
#include "TransceiverModel.h"

using namespace std::chrono_literals;

class RadioLoopFixture : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    peer_ = std::make_shared<stationsim::CStationPeer>(300ms);
    model_.SetPeer(peer_);
    server_ = std::make_unique<kavrixsim::CSimServer>(model_, (dir_ / "k.sock").string());
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
    ::setenv("KAVRIX_SIMULATOR", server_->SocketPath().c_str(), 1);
    store_->setFlag<FLAG_TRANSCEIVER_SETTING_CHANGE>(false);
    dispatcher_ = std::make_unique<CFrameDispatcher>(store_, nullptr);
    loop_ = std::make_unique<CRadioLoop>(store_, *dispatcher_);
  }

  // The thread is joined first because it runs inside loop_, and loop_ goes before dispatcher_,
  // which was passed to it by reference. server_ is still null when SetUp failed early.
  void TearDown() override {
    Stop();
    loop_.reset();
    dispatcher_.reset();
    if (server_) server_->Stop();
    model_.SetPeer(nullptr);
    ::unsetenv("KAVRIX_SIMULATOR");
    StoreFixture::TearDown();
  }

  void Start(bool ready = true) {
    thread_ = std::thread([this] { loop_->doRFCommunication(); });
    if (ready) loop_->SetEngineReady();
  }

  // Once joined the thread is no longer joinable, so a test may call Stop itself and TearDown's
  // call then does nothing. Without Interrupt before it, join would wait on a loop nobody told to
  // end.
  void Stop() {
    if (!thread_.joinable()) return;
    loop_->Interrupt();
    thread_.join();
  }

  // The condition is tested before the deadline, so it runs at least once, on the calling thread.
  static bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // Register writes, commands and states the library sent, in order, as
  // text: "W20=38", "X05", "PAA", "S00", "RX", "TX", "FRAME".
  std::vector<std::string> ProgrammingSteps() const {
    std::vector<std::string> steps;
    char text[16];
    for (const kavrixsim::TranscriptEntry& e : model_.Transcript()) {
      if (e.op != kavrixsim::kOpSetFeature || e.payload.empty()) continue;
      const std::vector<uint8_t>& r = e.payload;
      switch (r[0]) {
        case 0xF0:
          // A report F0 20 01 38 becomes "W20=38"; one whose third byte is not 1 adds no step.
          if (r.size() > 3 && r[2] == 1) {
            std::snprintf(text, sizeof text, "W%02X=%02X", r[1], r[3]);
            steps.push_back(text);
          }
          break;
        case 0xD9:
          std::snprintf(text, sizeof text, "X%02X", r[1]);
          steps.push_back(text);
          break;
        case 0xD8:
          std::snprintf(text, sizeof text, "P%02X", r[1]);
          steps.push_back(text);
          break;
        case 0xD7:
          std::snprintf(text, sizeof text, "S%02X", r[1]);
          steps.push_back(text);
          break;
        case 0xD0: steps.push_back("RX"); break;
        case 0xD1: steps.push_back("TX"); break;
        case 0xD5: steps.push_back("FRAME"); break;
        default: break;
      }
    }
    return steps;
  }

  kavrixsim::CTransceiverModel model_;
  std::shared_ptr<stationsim::CStationPeer> peer_;
  std::unique_ptr<kavrixsim::CSimServer> server_;
  std::unique_ptr<CFrameDispatcher> dispatcher_;
  std::unique_ptr<CRadioLoop> loop_;
  std::thread thread_;
};
