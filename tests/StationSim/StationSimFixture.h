// A simulated transceiver with simulated stations on a private socket, the
// transceiver library pointed at it, and a minimal service loop that
// answers frames the way a test tells it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Kavrix.h"
#include "RadioFrames.h"
#include "SimServer.h"
#include "StationPeer.h"
#include "Support/ScopedEnv.h"
#include "Support/TempFolder.h"
#include "TransceiverModel.h"

using stationsim::Bytes;
using namespace std::chrono_literals;

// Answers one frame: the reply, or nothing.
using Responder = std::function<std::optional<Bytes>(const Bytes& frame)>;

// One pass at a time as the service's radio loop makes it, without a store.
class MiniService {
 public:
  // The handle is borrowed: the fixture creates and destroys it.
  explicit MiniService(KavrixHandle handle) : handle_(handle) {}

  bool Start() { return Kavrix_Find(handle_, 0x6666, 0x5555, 1) && Kavrix_SetRX(handle_); }

  // A failed assertion leaves only this function, so the calling test goes on to its next line.
  void Preamble(std::chrono::milliseconds duration) {
    ASSERT_TRUE(Kavrix_SetPreamblePattern(handle_, 0xAA));
    ASSERT_TRUE(Kavrix_SetState(handle_, 0x1E));
    std::this_thread::sleep_for(duration);
    ASSERT_TRUE(Kavrix_SetRX(handle_));
  }

  // False means that a library call failed. A frame without a reply is not a failure, and the
  // radio is then left as it is.
  bool Pass(const Responder& respond) {
    uint8_t state[2] = {};
    if (!Kavrix_GetState(handle_, state)) return false;
    // In state 0x16 a frame is waiting to be fetched.
    if (state[0] == 0x16) {
      uint8_t buffer[radio::FRAME_BUFFER_SIZE] = {};
      unsigned length = 0;
      if (!Kavrix_GetFrame(handle_, buffer, &length)) return false;
      Bytes frame(buffer, buffer + length);
      // Recorded before the responder is asked, so unanswered frames are in the list too.
      received.push_back(frame);
      if (auto reply = respond(frame)) {
        Kavrix_SetState(handle_, 0);
        if (!Kavrix_SetFrame(handle_, reply->data(), static_cast<int>(reply->size())) || !Kavrix_SetTX(handle_))
          return false;
        // Waits for the sending to end, which shows as state 0 or 0x15. The count keeps a stuck
        // radio from blocking the test.
        for (int i = 0; i < 1000; ++i) {
          if (!Kavrix_GetState(handle_, state)) return false;
          if (state[0] == 0 || state[0] == 0x15) break;
        }
        // At 0x15 the radio counts as receiving already. After state 0 it has to be switched back,
        // or the next frame would be missed.
        if (state[0] != 0x15 && !Kavrix_SetRX(handle_)) return false;
      }
    }
    std::this_thread::sleep_for(2ms);
    return true;
  }

  // The condition is tested first, so one that already holds returns true without a pass. A false
  // result stands for a timeout as well as for a failed pass.
  bool RunUntil(const std::function<bool()>& done, const Responder& respond,
                std::chrono::milliseconds timeout = 10000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (!Pass(respond)) return false;
    }
    return true;
  }

  std::vector<Bytes> received;

 private:
  KavrixHandle handle_;
};

// A reply built in a copy of the frame it answers, as the service does.
inline Bytes Reply(const Bytes& frame, const std::function<unsigned(unsigned char*)>& build) {
  radio::FrameBuffer buffer;
  std::copy(frame.begin(), frame.end(), buffer.bytes);
  // Bytes the builder does not write keep the value of the request. That is how an acknowledgement
  // gets its device id, which its builder is not given.
  const unsigned length = build(buffer.bytes);
  return Bytes(buffer.bytes, buffer.bytes + length);
}

class StationSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.emplace("stationsim-test");
    dir_ = folder_->Path();
    // The 300 ms are how long a frame waits for its reply before the air is free again.
    peer_ = std::make_shared<stationsim::CStationPeer>(300ms);
    model_.SetPeer(peer_);
    server_ = std::make_unique<kavrixsim::CSimServer>(model_, (dir_ / "t.sock").string());
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
    // Set once the server is running and before the handle is created, so the library finds the
    // socket whenever it looks.
    simulator_.emplace("KAVRIX_SIMULATOR", server_->SocketPath().c_str());
    handle_ = Kavrix_create();
    ASSERT_NE(handle_, nullptr);
    service_ = std::make_unique<MiniService>(handle_);
  }

  // Runs even when SetUp stopped halfway, hence the check of server_. The library's handle goes
  // before the server it talks to, and the folder with the socket goes last.
  void TearDown() override {
    Kavrix_destroy(handle_);
    if (server_) server_->Stop();
    model_.SetPeer(nullptr);
    simulator_.reset();
    folder_.reset();
  }

  std::optional<testsupport::TempFolder> folder_;
  std::optional<testsupport::ScopedEnv> simulator_;
  std::filesystem::path dir_;
  // Declared ahead of server_, which is made with it: members are destroyed in reverse order, so
  // the server goes first.
  kavrixsim::CTransceiverModel model_;
  std::shared_ptr<stationsim::CStationPeer> peer_;
  std::unique_ptr<kavrixsim::CSimServer> server_;
  KavrixHandle handle_ = nullptr;
  std::unique_ptr<MiniService> service_;
};
