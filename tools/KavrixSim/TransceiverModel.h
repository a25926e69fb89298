// The simulated transceiver: what the device holds and how it answers each
// message of the simulator wire protocol. Thread-safe; one model may serve
// several connections at once (like a device opened by two programs).
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kavrixsim {

// Wire protocol op codes.
enum Op : uint8_t { kOpFind = 1, kOpSetFeature = 2, kOpGetFeature = 3, kOpReadInput = 4 };

// Radio states as the service reads them with GetState.
constexpr uint8_t kStateIdle = 0x00;
constexpr uint8_t kStateReceiving = 0x15;
constexpr uint8_t kStateFrameWaiting = 0x16;
constexpr uint8_t kStatePreamble = 0x1E;

constexpr size_t kFlashSize = 0x10000;

class CTransceiverModel;

// Plays the radio side: stations that hear what the library sends and answer.
// Callbacks run on a connection's thread without the model's lock held, so
// they may call any model member (QueueReceivedFrame above all). Frames can
// also be queued from a thread of the peer's own at any time.
class IRadioPeer {
 public:
  virtual ~IRadioPeer() = default;
  // The library sent the loaded frame (SetTX).
  virtual void OnTransmit(CTransceiverModel& model, const std::vector<uint8_t>& frame) = 0;
  // The library set a radio state (SetState); 0x1E starts a registration preamble.
  virtual void OnStateSet(CTransceiverModel& /*model*/, uint8_t /*state*/) {}
  // The library switched to receiving (SetRX).
  virtual void OnReceive(CTransceiverModel& /*model*/) {}
  // Every GetState poll: lets a peer without a thread queue frames when due.
  virtual void OnPoll(CTransceiverModel& /*model*/) {}
};

// One message as the model received it, with the status it replied.
struct TranscriptEntry {
  uint8_t op = 0;
  std::vector<uint8_t> payload;
  bool ok = false;
};

struct Reply {
  bool ok = false;
  std::vector<uint8_t> payload;
};

enum class Flash { Config, Data };

class CTransceiverModel {
 public:
  // Ids 0x6666/0x5555; configuration flash erased (0xFF) but for a plausible
  // identity: correction 0 at 0x1F5, serial 01 02 03 04 05 and id 0x0101 at 0x1F9.
  CTransceiverModel();

  // Answers one message; READ_INPUT waits up to 450 ms for an input report.
  Reply Handle(uint8_t op, const std::vector<uint8_t>& payload);

  void SetIds(uint16_t vendorId, uint16_t productId);
  void SetRevInfo(const std::array<uint8_t, 20>& info);
  // Every message fails while set, FIND included: an unplugged transceiver.
  void SetUnplugged(bool unplugged);
  void SetPeer(std::shared_ptr<IRadioPeer> peer);

  void SetFlash(Flash area, uint16_t address, const std::vector<uint8_t>& bytes);
  std::vector<uint8_t> GetFlash(Flash area, uint16_t address, size_t count) const;
  // Loads an image from address 0 (at most 64 KiB); false with a message on failure.
  bool LoadFlashFile(Flash area, const std::string& path, std::string* error);

  uint16_t Register(uint8_t reg) const;
  void SetRegister(uint8_t reg, uint16_t value);

  // GetState's two bytes: byte 1 is 0x16 while receiving with a frame queued,
  // else the state last set (SetRX and SetTX leave 0x15); byte 2 as set here.
  uint8_t State() const;
  void SetState(uint8_t state, uint8_t second = 0);
  bool Receiving() const;
  uint8_t PreamblePattern() const;
  std::vector<uint8_t> ExecutedCommands() const;

  // The frame loaded with SetFrame, and every frame sent with SetTX.
  std::vector<uint8_t> LoadedFrame() const;
  std::vector<std::vector<uint8_t>> SentFrames() const;
  // Handed out by GetFrame in order. A frame over 270 bytes is cut in the
  // report but its length field says the full length (a faulty device).
  void QueueReceivedFrame(std::vector<uint8_t> frame);
  size_t PendingFrames() const;
  // Input reports for READ_INPUT (byte 0 = report id), any length.
  void QueueInputReport(std::vector<uint8_t> report);

  std::vector<TranscriptEntry> Transcript() const;
  void ClearTranscript();
  // Keeps only the latest entries (0: all), for long runs.
  void SetTranscriptLimit(size_t entries);

 private:
  Reply HandleLocked(uint8_t op, const std::vector<uint8_t>& payload, std::vector<std::vector<uint8_t>>& sent,
                     int& stateSet, bool& receiveSet);
  Reply SetFeature(const std::vector<uint8_t>& report, std::vector<std::vector<uint8_t>>& sent, int& stateSet,
                   bool& receiveSet);
  Reply GetFeature(const std::vector<uint8_t>& report);
  Reply ReadInput(std::unique_lock<std::mutex>& lock);
  std::vector<uint8_t>& FlashOf(uint8_t area);
  uint8_t ReportedState() const;

  mutable std::mutex mutex_;
  std::condition_variable inputArrived_;
  uint16_t vendorId_ = 0x6666;
  uint16_t productId_ = 0x5555;
  bool unplugged_ = false;
  std::shared_ptr<IRadioPeer> peer_;
  std::array<uint8_t, 20> revInfo_{};
  std::vector<uint8_t> configFlash_;
  std::vector<uint8_t> dataFlash_;
  std::array<uint16_t, 256> registers_{};
  uint8_t state_ = kStateIdle;
  uint8_t stateSecond_ = 0;
  bool receiving_ = false;
  uint8_t preamble_ = 0;
  std::vector<uint8_t> commands_;
  std::vector<uint8_t> loadedFrame_;
  std::vector<std::vector<uint8_t>> sentFrames_;
  std::deque<std::vector<uint8_t>> receivedFrames_;
  std::deque<std::vector<uint8_t>> inputReports_;
  int pendingRegister_ = -1;   // set by a register read request
  int pendingFlashArea_ = -1;  // set by a flash read request
  uint16_t pendingFlashAddress_ = 0;
  std::deque<TranscriptEntry> transcript_;
  size_t transcriptLimit_ = 0;
};

}  // namespace kavrixsim
