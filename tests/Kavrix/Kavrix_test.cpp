/*
 * Checks the library's C interface against the simulated transceiver, mostly by comparing the
 * exact messages a call produces with hand-built reports. A test usually prepares the model, calls
 * FindAndForget to open the device and empty the transcript, runs the operations, and then looks
 * at the results, the transcript and the model's state. Bytes set to a marker such as 0xEE just
 * past the expected output show that a call wrote no further than it should. The later tests cover
 * timeouts, unplugging, lost connections and failed searches.
 */
#include <chrono>
#include <functional>
#include <numeric>

#include "KavrixFixture.h"

namespace {

using kavrixsim::Flash;

// Every operation but create/destroy, with harmless arguments.
std::vector<std::pair<const char*, std::function<bool(KavrixHandle)>>> AllOperations() {
  // Static, so that the captureless lambdas can use them and they outlive this function. 400 bytes
  // leave room for the longest output, the 303 bytes of GetReport.
  static uint8_t buffer[400];
  static unsigned length;
  static uint16_t word;
  return {
      {"Find", [](KavrixHandle h) { return Kavrix_Find(h, 0x6666, 0x5555, 1); }},
      {"SetRX", [](KavrixHandle h) { return Kavrix_SetRX(h); }},
      {"SetTX", [](KavrixHandle h) { return Kavrix_SetTX(h); }},
      {"SetFrame", [](KavrixHandle h) { return Kavrix_SetFrame(h, buffer, 10); }},
      {"GetFrame", [](KavrixHandle h) { return Kavrix_GetFrame(h, buffer, &length); }},
      {"SetState", [](KavrixHandle h) { return Kavrix_SetState(h, 0); }},
      {"GetState", [](KavrixHandle h) { return Kavrix_GetState(h, buffer); }},
      {"SetPreamblePattern", [](KavrixHandle h) { return Kavrix_SetPreamblePattern(h, 0xAA); }},
      {"Execute", [](KavrixHandle h) { return Kavrix_Execute(h, 5); }},
      {"WriteReg", [](KavrixHandle h) { return Kavrix_WriteReg(h, 1, 2); }},
      {"ReadReg", [](KavrixHandle h) { return Kavrix_ReadReg(h, 1, &word); }},
      {"ReadReg16", [](KavrixHandle h) { return Kavrix_ReadReg16(h, 1, &word); }},
      {"ReadConfigFlash", [](KavrixHandle h) { return Kavrix_ReadConfigFlash(h, 0, 4, buffer); }},
      {"WriteConfigFlash", [](KavrixHandle h) { return Kavrix_WriteConfigFlash(h, 0, 4, buffer); }},
      {"EraseConfigFlash", [](KavrixHandle h) { return Kavrix_EraseConfigFlash(h); }},
      {"ReadDataFlash", [](KavrixHandle h) { return Kavrix_ReadDataFlash(h, 0, 4, buffer); }},
      {"WriteDataFlash", [](KavrixHandle h) { return Kavrix_WriteDataFlash(h, 0, 4, buffer); }},
      {"EraseDataFlash", [](KavrixHandle h) { return Kavrix_EraseDataFlash(h); }},
      {"GetRevInfo", [](KavrixHandle h) { return Kavrix_GetRevInfo(h, buffer); }},
      {"GetReport", [](KavrixHandle h) { return Kavrix_GetReport(h, 1, buffer); }},
  };
}

TEST_F(SimulatedTransceiver, NullHandleFailsEverywhereAndDestroyIgnoresIt) {
  for (const auto& [name, call] : AllOperations()) EXPECT_FALSE(call(nullptr)) << name;
  Kavrix_destroy(nullptr);
  // The server is running, so an empty transcript shows that the calls were refused before
  // anything was sent.
  EXPECT_TRUE(Messages().empty());
}

TEST_F(SimulatedTransceiver, UnopenedHandleFailsWithoutSendingAnything) {
  for (const auto& [name, call] : AllOperations()) {
    // Find is what opens a device, so it is the one call that may work on a closed handle.
    if (std::string(name) == "Find") continue;
    EXPECT_FALSE(call(handle_)) << name;
  }
  EXPECT_TRUE(Messages().empty());
}

TEST_F(SimulatedTransceiver, FindWithUnknownVendorFailsAndLeavesTheObjectClosed) {
  EXPECT_FALSE(Kavrix_Find(handle_, 0x1234, 0x5555, 1));
  // Vendor and product travel high byte first, 0x1234 as 0x12 0x34. The last argument of Find is
  // not in the message.
  EXPECT_EQ(Messages(), (std::vector<std::pair<int, Bytes>>{{kavrixsim::kOpFind, {0x12, 0x34, 0x55, 0x55}}}));
  // The failed Find left its own message, which would spoil the check that nothing else is sent.
  model_.ClearTranscript();
  for (const auto& [name, call] : AllOperations()) {
    if (std::string(name) == "Find") continue;
    EXPECT_FALSE(call(handle_)) << name;
  }
  EXPECT_TRUE(Messages().empty());
}

TEST_F(SimulatedTransceiver, FindAfterAFailedFindOpensAgain) {
  ASSERT_TRUE(Kavrix_Find(handle_, 0x6666, 0x5555, 1));
  // The failed search also closes the device opened above, which is why SetRX fails next. A later
  // Find opens it again on the same handle.
  EXPECT_FALSE(Kavrix_Find(handle_, 0x6666, 0x5556, 1));
  EXPECT_FALSE(Kavrix_SetRX(handle_));
  EXPECT_TRUE(Kavrix_Find(handle_, 0x6666, 0x5555, 7));
  EXPECT_TRUE(Kavrix_SetRX(handle_));
}

TEST_F(SimulatedTransceiver, ShortReportsCarryTheirArgumentAndZeros) {
  FindAndForget();
  ASSERT_TRUE(Kavrix_SetRX(handle_));
  ASSERT_TRUE(Kavrix_SetTX(handle_));
  ASSERT_TRUE(Kavrix_SetState(handle_, 0x1E));
  ASSERT_TRUE(Kavrix_SetPreamblePattern(handle_, 0xAA));
  ASSERT_TRUE(Kavrix_Execute(handle_, 5));
  ASSERT_TRUE(Kavrix_EraseConfigFlash(handle_));
  ASSERT_TRUE(Kavrix_EraseDataFlash(handle_));
  // The register number loses its top bit on the way: 0xA3 & 0x7F = 0x23. The third byte of the
  // report is 1 for a write and 0 for a read.
  ASSERT_TRUE(Kavrix_WriteReg(handle_, 0xA3, 0x5C));
  // Apart from the 5-byte register report these are 21 bytes long. Both erases use 0xDA, and the
  // second byte picks the area: 0x0A for config, 0x0B for data.
  EXPECT_EQ(Messages(), (std::vector<std::pair<int, Bytes>>{
                            Set(Report(21, {0xD0})),
                            Set(Report(21, {0xD1})),
                            Set(Report(21, {0xD7, 0x1E})),
                            Set(Report(21, {0xD8, 0xAA})),
                            Set(Report(21, {0xD9, 0x05})),
                            Set(Report(21, {0xDA, 0x0A})),
                            Set(Report(21, {0xDA, 0x0B})),
                            Set({0xF0, 0x23, 0x01, 0x5C, 0x00}),
                        }));
  EXPECT_EQ(model_.Register(0x23), 0x5C);
  EXPECT_EQ(model_.ExecutedCommands(), Bytes{5});
  EXPECT_EQ(model_.PreamblePattern(), 0xAA);
}

TEST_F(SimulatedTransceiver, RegisterReadsTakeOneOrTwoReplyBytes) {
  model_.SetRegister(0x23, 0x1234);
  FindAndForget();
  // Starts with all bits set, so the one-byte read must clear the high byte as well as fill in the
  // low one.
  uint16_t value = 0xFFFF;
  ASSERT_TRUE(Kavrix_ReadReg(handle_, 0xA3, &value));
  EXPECT_EQ(value, 0x0034);
  ASSERT_TRUE(Kavrix_ReadReg16(handle_, 0xA3, &value));
  EXPECT_EQ(value, 0x1234);
  const Bytes request{0xF0, 0x23, 0, 0, 0};
  // Both reads exchange the same messages, a set naming the register and then a get. They differ
  // only in how much of the reply they keep.
  EXPECT_EQ(Messages(), (std::vector<std::pair<int, Bytes>>{Set(request), Get(request), Set(request), Get(request)}));
}

TEST_F(SimulatedTransceiver, ConfigFlashReadOfTheIdentityIsOneChunk) {
  model_.SetFlash(Flash::Config, 0x1F9, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
  FindAndForget();
  uint8_t out[8] = {0, 0, 0, 0, 0, 0, 0, 0xEE};
  ASSERT_TRUE(Kavrix_ReadConfigFlash(handle_, 0x1F9, 7, out));
  EXPECT_EQ(Bytes(out, out + 8), (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0xEE}));
  // Seven bytes fit in one chunk of 16: one set with the address, high byte first, and one get for
  // the data.
  EXPECT_EQ(Messages(),
            (std::vector<std::pair<int, Bytes>>{Set(Report(21, {0xDD, 0x0A, 0x01, 0xF9})), Get(Report(21, {0xDC}))}));
}

TEST_F(SimulatedTransceiver, FlashReadsRunInChunksOfSixteen) {
  for (auto [area, id] : {std::pair{Flash::Config, 0x0A}, std::pair{Flash::Data, 0x0B}}) {
    Bytes image(64);
    std::iota(image.begin(), image.end(), uint8_t{0x40});
    // Starting at 0x0230, 33 bytes take three chunks: 16 at 0x0230, 16 at 0x0240 and the last one
    // at 0x0250.
    model_.SetFlash(area, 0x0230, image);
    // Runs again for the second area, so its transcript does not start with the messages of the
    // first.
    FindAndForget();
    Bytes out(34, 0xEE);
    auto read = area == Flash::Config ? Kavrix_ReadConfigFlash : Kavrix_ReadDataFlash;
    ASSERT_TRUE(read(handle_, 0x0230, 33, out.data()));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 33), Bytes(image.begin(), image.begin() + 33));
    // The last chunk was asked for in the same way as a full one, but only its first byte may
    // reach the caller.
    EXPECT_EQ(out[33], 0xEE);
    const uint8_t kind = static_cast<uint8_t>(id);
    EXPECT_EQ(Messages(), (std::vector<std::pair<int, Bytes>>{
                              Set(Report(21, {0xDD, kind, 0x02, 0x30})),
                              Get(Report(21, {0xDC})),
                              Set(Report(21, {0xDD, kind, 0x02, 0x40})),
                              Get(Report(21, {0xDC})),
                              Set(Report(21, {0xDD, kind, 0x02, 0x50})),
                              Get(Report(21, {0xDC})),
                          }));
  }
}

TEST_F(SimulatedTransceiver, FlashCountLimitsAndEmptyTransfers) {
  FindAndForget();
  Bytes buffer(513, 0x5A);
  // 512 bytes is the limit of one transfer. 513 is refused before any message, and a count of 0
  // succeeds without one.
  EXPECT_FALSE(Kavrix_ReadConfigFlash(handle_, 0, 513, buffer.data()));
  EXPECT_FALSE(Kavrix_ReadDataFlash(handle_, 0, 513, buffer.data()));
  EXPECT_FALSE(Kavrix_WriteConfigFlash(handle_, 0, 513, buffer.data()));
  EXPECT_FALSE(Kavrix_WriteDataFlash(handle_, 0, 513, buffer.data()));
  EXPECT_TRUE(Kavrix_WriteConfigFlash(handle_, 0, 0, buffer.data()));
  EXPECT_TRUE(Kavrix_ReadDataFlash(handle_, 0, 0, buffer.data()));
  EXPECT_TRUE(Messages().empty());

  ASSERT_TRUE(Kavrix_ReadConfigFlash(handle_, 0, 512, buffer.data()));
  // 512 / 16 = 32 chunks with two messages each, a set and a get. The write below needs only the
  // set, so 32.
  EXPECT_EQ(Messages().size(), 64u);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 512), model_.GetFlash(Flash::Config, 0, 512));
  EXPECT_EQ(buffer[512], 0x5A);
  model_.ClearTranscript();
  ASSERT_TRUE(Kavrix_WriteDataFlash(handle_, 0, 512, buffer.data()));
  EXPECT_EQ(Messages().size(), 32u);
}

TEST_F(SimulatedTransceiver, FlashWritesFillTheChunkWithFF) {
  FindAndForget();
  Bytes data(20);
  std::iota(data.begin(), data.end(), uint8_t{1});
  ASSERT_TRUE(Kavrix_WriteDataFlash(handle_, 0x0100, 20, data.data()));
  Bytes first{0xDB, 0x0B, 0x01, 0x00};
  first.insert(first.end(), data.begin(), data.begin() + 16);
  // The report is 25 bytes: 4 of header, 16 of data and 5 of filler. The filler is 0xFF, not the
  // zeros used in other reports.
  first.resize(25, 0xFF);
  // The remaining 4 bytes go to 0x0100 + 16 = 0x0110, and the rest of that report is 0xFF too.
  Bytes second{0xDB, 0x0B, 0x01, 0x10};
  second.insert(second.end(), data.begin() + 16, data.end());
  EXPECT_EQ(Messages(), (std::vector<std::pair<int, Bytes>>{Set(first), Set(Report(25, second, 0xFF))}));
  EXPECT_EQ(model_.GetFlash(Flash::Data, 0x0100, 20), data);
}

TEST_F(SimulatedTransceiver, SetFrameSendsNineLengthBitsAndRefusesWhatCannotFit) {
  FindAndForget();
  // One byte more than the longest frame. The values wrap to 0 after 255.
  Bytes frame(271);
  std::iota(frame.begin(), frame.end(), uint8_t{0});
  ASSERT_TRUE(Kavrix_SetFrame(handle_, frame.data(), 261));
  // The length is split over two bytes: 261 = 0x105 gives 0x01 for the ninth bit and 0x05 for the
  // low eight.
  Bytes expected{0xD5, 0x01, 0x05};
  expected.insert(expected.end(), frame.begin(), frame.begin() + 261);
  ASSERT_TRUE(Kavrix_SetFrame(handle_, frame.data(), 0));
  ASSERT_TRUE(Kavrix_SetFrame(handle_, frame.data(), 270));
  // The 273-byte report has 3 leading bytes, which leaves 270 for the frame. 271 and -1 must fail
  // without a message, so three messages are expected below.
  EXPECT_FALSE(Kavrix_SetFrame(handle_, frame.data(), 271));
  EXPECT_FALSE(Kavrix_SetFrame(handle_, frame.data(), -1));
  const auto messages = Messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], Set(Report(273, expected)));
  // An empty frame is still sent, unlike an empty flash transfer.
  EXPECT_EQ(messages[1], Set(Report(273, {0xD5})));
  EXPECT_EQ(messages[2].second[1], 0x01);
  EXPECT_EQ(messages[2].second[2], 0x0E);
  // The refused calls left the 270-byte frame loaded.
  EXPECT_EQ(model_.LoadedFrame(), Bytes(frame.begin(), frame.begin() + 270));
}

TEST_F(SimulatedTransceiver, GetFrameTakesNineLengthBitsAndRefusesOverlongFrames) {
  Bytes frame(300);
  std::iota(frame.begin(), frame.end(), uint8_t{7});
  // The queue holds two frames that fit and two that exceed the 270 bytes a report can carry; they
  // are read in this order.
  model_.QueueReceivedFrame(Bytes(frame.begin(), frame.begin() + 261));
  model_.QueueReceivedFrame(Bytes(frame.begin(), frame.begin() + 270));
  model_.QueueReceivedFrame(Bytes(frame.begin(), frame.begin() + 271));
  model_.QueueReceivedFrame(frame);
  FindAndForget();
  Bytes out(300, 0xEE);
  unsigned length = 0;
  ASSERT_TRUE(Kavrix_GetFrame(handle_, out.data(), &length));
  EXPECT_EQ(length, 261u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 261), Bytes(frame.begin(), frame.begin() + 261));
  EXPECT_EQ(out[261], 0xEE);
  ASSERT_TRUE(Kavrix_GetFrame(handle_, out.data(), &length));
  EXPECT_EQ(length, 270u);
  // Fresh markers in the buffer and in length show that a refused frame changes neither of them.
  std::fill(out.begin(), out.end(), 0xEE);
  length = 99;
  EXPECT_FALSE(Kavrix_GetFrame(handle_, out.data(), &length));
  EXPECT_FALSE(Kavrix_GetFrame(handle_, out.data(), &length));
  EXPECT_EQ(length, 99u);
  EXPECT_EQ(out, Bytes(300, 0xEE));
  EXPECT_EQ(Messages().front(), Get(Report(273, {0xD6})));
}

TEST_F(SimulatedTransceiver, StateAndRevisionInfo) {
  std::array<uint8_t, 20> info{};
  std::iota(info.begin(), info.end(), uint8_t{0xA0});
  model_.SetRevInfo(info);
  FindAndForget();
  uint8_t state[2] = {};
  ASSERT_TRUE(Kavrix_SetState(handle_, 0x1E));
  ASSERT_TRUE(Kavrix_GetState(handle_, state));
  EXPECT_EQ(state[0], 0x1E);
  // Set straight in the model, because the library's SetState passes only the first of the two
  // state bytes.
  model_.SetState(0x15, 0x42);
  ASSERT_TRUE(Kavrix_GetState(handle_, state));
  EXPECT_EQ(state[1], 0x42);
  uint8_t out[21];
  out[20] = 0xEE;
  ASSERT_TRUE(Kavrix_GetRevInfo(handle_, out));
  EXPECT_TRUE(std::equal(info.begin(), info.end(), out));
  // The 21-byte report is the id and 20 bytes of information. The id is not handed to the caller,
  // so index 20 stays untouched.
  EXPECT_EQ(out[20], 0xEE);
  const auto messages = Messages();
  EXPECT_EQ(messages[1], Get(Report(10, {0xDE})));
  EXPECT_EQ(messages.back(), Get(Report(21, {0xDF})));
}

TEST_F(SimulatedTransceiver, InputReportsFitTheBufferOrFail) {
  FindAndForget();
  Bytes report(64);
  // Counts up from 1, so the first byte doubles as the report id 0x01.
  std::iota(report.begin(), report.end(), uint8_t{1});
  model_.QueueInputReport(report);
  Bytes out(400, 0xEE);
  ASSERT_TRUE(Kavrix_GetReport(handle_, 0x01, out.data()));
  // The id is dropped: a 64-byte report gives 63 bytes of output.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 63), Bytes(report.begin() + 1, report.end()));
  EXPECT_EQ(out[63], 0xEE);
  // The request ends in 0x01 0x30, which is 304, the longest report accepted including its id.
  EXPECT_EQ(Messages().front(), (std::pair<int, Bytes>{kavrixsim::kOpReadInput, {0x01, 0x01, 0x30}}));

  model_.QueueInputReport(Bytes(304, 0x33));
  ASSERT_TRUE(Kavrix_GetReport(handle_, 0x01, out.data()));
  EXPECT_EQ(out[302], 0x33);
  EXPECT_EQ(out[303], 0xEE);

  std::fill(out.begin(), out.end(), 0xEE);
  // One byte over the limit: the call fails and copies nothing, not even the part that would fit.
  model_.QueueInputReport(Bytes(305, 0x44));
  EXPECT_FALSE(Kavrix_GetReport(handle_, 0x01, out.data()));
  EXPECT_EQ(out, Bytes(400, 0xEE));
}

TEST_F(SimulatedTransceiver, InputReportWaitEndsInFailure) {
  FindAndForget();
  uint8_t out[303];
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Kavrix_GetReport(handle_, 0x01, out));
  // Nothing was queued, so the read has to give up by itself, and within three seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_TRUE(Kavrix_SetRX(handle_));  // a timed-out read leaves the device usable
}

TEST_F(SimulatedTransceiver, UnpluggedTransceiverFailsEveryReportButStaysOpen) {
  FindAndForget();
  model_.SetUnplugged(true);
  EXPECT_FALSE(Kavrix_SetRX(handle_));
  uint8_t state[2];
  EXPECT_FALSE(Kavrix_GetState(handle_, state));
  model_.SetUnplugged(false);
  // Works without another Find, as unplugging fails the reports but does not close the handle. A
  // Find made while unplugged does fail.
  EXPECT_TRUE(Kavrix_GetState(handle_, state));
  model_.SetUnplugged(true);
  EXPECT_FALSE(Kavrix_Find(handle_, 0x6666, 0x5555, 1));
}

TEST_F(SimulatedTransceiver, DroppedConnectionFailsUntilTheNextFind) {
  FindAndForget();
  server_->DropConnections();
  EXPECT_FALSE(Kavrix_SetRX(handle_));
  // A second call fails as well: the library does not reconnect by itself, and only the Find below
  // does.
  EXPECT_FALSE(Kavrix_SetTX(handle_));
  EXPECT_TRUE(Messages().empty());
  ASSERT_TRUE(Kavrix_Find(handle_, 0x6666, 0x5555, 1));
  EXPECT_TRUE(Kavrix_SetRX(handle_));
}

TEST_F(SimulatedTransceiver, StoppedSimulatorIsNoDevice) {
  FindAndForget();
  // TearDown stops the server once more, so Stop has to accept being called twice.
  server_->Stop();
  EXPECT_FALSE(Kavrix_SetRX(handle_));
  EXPECT_FALSE(Kavrix_Find(handle_, 0x6666, 0x5555, 1));
}

TEST_F(SimulatedTransceiver, TwoHandlesShareOneDevice) {
  FindAndForget();
  KavrixHandle other = Kavrix_create();
  EXPECT_TRUE(Kavrix_Find(other, 0x6666, 0x5555, 1));
  // Destroying the second handle must not close the device for the first one.
  Kavrix_destroy(other);
  EXPECT_TRUE(Kavrix_SetRX(handle_));
}

// A Find that matches no device leaves the handle without one: the device an
// earlier Find opened is not used any more.
TEST_F(SimulatedTransceiver, FailedFindLeavesNoDeviceOpen) {
  FindAndForget();
  EXPECT_FALSE(Kavrix_Find(handle_, 0x6667, 0x5555, 1));
  // Removes the message of the failed Find, so the empty transcript below speaks only for SetRX
  // and GetReport.
  model_.ClearTranscript();
  EXPECT_FALSE(Kavrix_SetRX(handle_));
  uint8_t out[303];
  EXPECT_FALSE(Kavrix_GetReport(handle_, 1, out));
  EXPECT_TRUE(Messages().empty());
}

}  // namespace
