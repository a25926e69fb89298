/*
 * Tests the simulator rather than the library: how the transceiver model moves between states, how
 * a radio peer answers, and how the standalone program starts and stops. The fixture tests share
 * the model with an in-process server, so they can queue frames and reports directly while the
 * library talks to it over the socket. The last test spawns kavrix-sim instead and reaches it only
 * through the socket and its command line.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include "KavrixFixture.h"
#include "Support/ChildProcess.h"

extern char** environ;

namespace {

// A station that answers every frame it hears with the frame reversed.
class EchoStation : public kavrixsim::IRadioPeer {
 public:
  void OnTransmit(kavrixsim::CTransceiverModel& model, const std::vector<uint8_t>& frame) override {
    // The answer is queued while the transmission is still being handled, so a frame is already
    // waiting when the sender next asks for the state.
    model.QueueReceivedFrame(Bytes(frame.rbegin(), frame.rend()));
  }
  void OnStateSet(kavrixsim::CTransceiverModel&, uint8_t state) override { states.push_back(state); }
  std::vector<uint8_t> states;
};

TEST_F(SimulatedTransceiver, RadioPeerHearsSentFramesAndAnswers) {
  auto station = std::make_shared<EchoStation>();
  model_.SetPeer(station);
  FindAndForget();
  const Bytes frame{1, 2, 3, 4};
  uint8_t state[2];
  ASSERT_TRUE(Kavrix_SetState(handle_, 0));
  ASSERT_TRUE(Kavrix_GetState(handle_, state));
  EXPECT_EQ(state[0], kavrixsim::kStateIdle);
  ASSERT_TRUE(Kavrix_SetFrame(handle_, frame.data(), 4));
  ASSERT_TRUE(Kavrix_SetTX(handle_));
  ASSERT_TRUE(Kavrix_GetState(handle_, state));
  // No SetRX was needed: after sending, the model receives by itself and the station's answer is
  // there.
  EXPECT_EQ(state[0], kavrixsim::kStateFrameWaiting);
  uint8_t out[270];
  unsigned length = 0;
  ASSERT_TRUE(Kavrix_GetFrame(handle_, out, &length));
  EXPECT_EQ(Bytes(out, out + length), (Bytes{4, 3, 2, 1}));
  ASSERT_TRUE(Kavrix_GetState(handle_, state));
  EXPECT_EQ(state[0], kavrixsim::kStateReceiving);
  EXPECT_EQ(model_.SentFrames(), std::vector<Bytes>{frame});
  // Only the explicit SetState reached the peer; the changes caused by SetTX and by taking the
  // frame did not.
  EXPECT_EQ(station->states, Bytes{0});
}

TEST_F(SimulatedTransceiver, QueuedFramesWaitUntilTheRadioReceives) {
  FindAndForget();
  // Queued before the radio receives, so the preamble state must hide the frame until SetRX.
  model_.QueueReceivedFrame({9});
  uint8_t state[2];
  ASSERT_TRUE(Kavrix_SetState(handle_, kavrixsim::kStatePreamble));
  ASSERT_TRUE(Kavrix_GetState(handle_, state));
  EXPECT_EQ(state[0], kavrixsim::kStatePreamble);
  ASSERT_TRUE(Kavrix_SetRX(handle_));
  ASSERT_TRUE(Kavrix_GetState(handle_, state));
  EXPECT_EQ(state[0], kavrixsim::kStateFrameWaiting);
}

TEST_F(SimulatedTransceiver, InputReportArrivingDuringTheWaitIsDelivered) {
  FindAndForget();
  std::thread late([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    model_.QueueInputReport({0x02, 0xAB});
  });
  uint8_t out[303] = {};
  // Must not be an ASSERT: returning before the join would destroy a joinable thread and end the
  // whole test program.
  EXPECT_TRUE(Kavrix_GetReport(handle_, 0x02, out));
  late.join();
  EXPECT_EQ(out[0], 0xAB);
}

// The kavrix-sim program itself: ids and a flash image from its command line.
TEST(KavrixSimProgram, ServesTheConfiguredTransceiverAndStopsOnSigterm) {
  const char* binDir = std::getenv("VELDRANE_TEST_BIN_DIR");
  ASSERT_NE(binDir, nullptr);
  const testsupport::TempFolder folder("kavrix-test");
  const auto dir = folder.Path();
  const std::string socket = (dir / "sim.sock").string();
  const std::string flash = (dir / "config.bin").string();
  // 0xFF everywhere except the last two bytes, 0x1FE and 0x1FF, which are read back below.
  Bytes image(0x200, 0xFF);
  image[0x1FE] = 0x12;
  image[0x1FF] = 0x34;
  std::ofstream(flash, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());

  const std::string program = std::string(binDir) + "/kavrix-sim";
  std::vector<std::string> args{program, socket, "--vendor", "0x1111", "--product", "0x2222", "--config-flash", flash};
  // Holds pointers into the strings of args, so args must stay unchanged until the spawn. The list
  // has to end in a null pointer.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  // Ended and reaped on every way out of this test.
  testsupport::ChildGuard child(pid);

  // The socket is there before the program listens on it: try until it answers.
  ::setenv("KAVRIX_SIMULATOR", socket.c_str(), 1);
  KavrixHandle handle = Kavrix_create();
  // Fails whether or not the program listens yet, because it serves other ids than these.
  EXPECT_FALSE(Kavrix_Find(handle, 0x6666, 0x5555, 1));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool found = false;
  while (!(found = Kavrix_Find(handle, 0x1111, 0x2222, 1)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The assertion below leaves the test at once, so the handle is released first.
  if (!found) Kavrix_destroy(handle);
  ASSERT_TRUE(found);
  uint8_t id[2] = {};
  EXPECT_TRUE(Kavrix_ReadConfigFlash(handle, 0x1FE, 2, id));
  EXPECT_EQ(id[0], 0x12);
  EXPECT_EQ(id[1], 0x34);
  Kavrix_destroy(handle);
  ::unsetenv("KAVRIX_SIMULATOR");

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  const std::optional<int> status = child.Wait(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value()) << "kavrix-sim did not stop";
  // A normal exit with code 0 shows that the program handled SIGTERM itself instead of being
  // killed by it.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_FALSE(std::filesystem::exists(socket));
}

}  // namespace
