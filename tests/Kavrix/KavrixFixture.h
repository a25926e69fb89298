// A simulated transceiver on a private socket, and the library pointed at it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Kavrix.h"
#include "SimServer.h"
#include "TransceiverModel.h"

using Bytes = std::vector<uint8_t>;

inline std::filesystem::path MakeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kavrix-test.XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// A report as the library sends it: id, leading bytes, zeros up to length.
inline Bytes Report(size_t length, Bytes head, uint8_t fill = 0) {
  head.resize(length, fill);
  return head;
}

class SimulatedTransceiver : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir();
    server_ = std::make_unique<kavrixsim::CSimServer>(model_, (dir_ / "t.sock").string());
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
    ::setenv("KAVRIX_SIMULATOR", server_->SocketPath().c_str(), 1);
    handle_ = Kavrix_create();
    ASSERT_NE(handle_, nullptr);
  }

  void TearDown() override {
    Kavrix_destroy(handle_);
    if (server_) server_->Stop();
    ::unsetenv("KAVRIX_SIMULATOR");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  void FindAndForget() {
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

  std::filesystem::path dir_;
  kavrixsim::CTransceiverModel model_;
  std::unique_ptr<kavrixsim::CSimServer> server_;
  KavrixHandle handle_ = nullptr;
};
