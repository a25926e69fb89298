// A simulated transceiver on a private socket, and the library pointed at it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Kavrix.h"
#include "SimServer.h"
#include "Support/ScopedEnv.h"
#include "Support/TempFolder.h"
#include "TransceiverModel.h"

using Bytes = std::vector<uint8_t>;

// A report as the library sends it: id, leading bytes, zeros up to length.
inline Bytes Report(size_t length, Bytes head, uint8_t fill = 0) {
  // Cuts a head longer than length, so length must cover all the leading bytes.
  head.resize(length, fill);
  return head;
}

class SimulatedTransceiver : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.emplace("kavrix-test");
    dir_ = folder_->Path();
    server_ = std::make_unique<kavrixsim::CSimServer>(model_, (dir_ / "t.sock").string());
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
    // The variable is set once the server runs and before the handle is created, as the library
    // finds the simulator through it.
    simulator_.emplace("KAVRIX_SIMULATOR", server_->SocketPath().c_str());
    handle_ = Kavrix_create();
    ASSERT_NE(handle_, nullptr);
  }

  void TearDown() override {
    // Also runs when SetUp failed half-way: the handle may then be null, which destroy accepts,
    // and the server may be missing.
    Kavrix_destroy(handle_);
    if (server_) server_->Stop();
    simulator_.reset();
    folder_.reset();
  }

  void FindAndForget() {
    // Dropping the Find message lets a test compare the transcript with its own calls alone. A
    // failed assertion here leaves only this helper, not the calling test.
    ASSERT_TRUE(Kavrix_Find(handle_, 0x6666, 0x5555, 1));
    model_.ClearTranscript();
  }

  // Every message since the last clear, as (op, payload).
  std::vector<std::pair<int, Bytes>> Messages() const {
    std::vector<std::pair<int, Bytes>> messages;
    for (const auto& entry : model_.Transcript()) messages.emplace_back(entry.op, entry.payload);
    return messages;
  }

  static std::pair<int, Bytes> Set(Bytes report) { return {kavrixsim::kOpSetFeature, std::move(report)}; }
  static std::pair<int, Bytes> Get(Bytes report) { return {kavrixsim::kOpGetFeature, std::move(report)}; }

  std::optional<testsupport::TempFolder> folder_;
  std::optional<testsupport::ScopedEnv> simulator_;
  std::filesystem::path dir_;
  // Declared before server_, which is built on it, so that it is destroyed after the server.
  kavrixsim::CTransceiverModel model_;
  std::unique_ptr<kavrixsim::CSimServer> server_;
  KavrixHandle handle_ = nullptr;
};
