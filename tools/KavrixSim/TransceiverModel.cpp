/*
 * Answers each wire message under one mutex, then lets the radio peer react with the mutex
 * released. Handle passes the message to ReadInput or HandleLocked, records it in the transcript,
 * and makes the peer callbacks from what SetFeature left in its output parameters. Reading flash
 * or a register takes two messages: a set request notes what is wanted, and the matching get
 * request fetches it and clears the note. Received frames and input reports wait in queues, and a
 * condition variable wakes the input reader.
 */
#include "TransceiverModel.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>

namespace kavrixsim {

namespace {

// Both 273-byte reports are three header bytes plus a frame of this size, so the limit and the
// lengths below must change together.
constexpr size_t kMaxFrame = 270;
constexpr auto kInputWait = std::chrono::milliseconds(450);

// Report lengths the firmware accepts, by report id.
size_t SetLength(uint8_t id) {
  switch (id) {
    case 0xD0:
    case 0xD1:
    case 0xD7:
    case 0xD8:
    case 0xD9:
    case 0xDA:
    case 0xDD: return 21;
    case 0xD5: return 273;
    case 0xDB: return 25;
    case 0xF0: return 5;
    // Zero marks an unknown id. No report can match it, since HandleLocked refuses an empty
    // payload first.
    default: return 0;
  }
}

size_t GetLength(uint8_t id) {
  switch (id) {
    case 0xD6: return 273;
    case 0xDE: return 10;
    case 0xDF:
    case 0xDC: return 21;
    case 0xF0: return 5;
    default: return 0;
  }
}

}  // namespace

CTransceiverModel::CTransceiverModel() : configFlash_(kFlashSize, 0xFF), dataFlash_(kFlashSize, 0xFF) {
  // Eleven bytes fill 0x1F5 to 0x1FF; the serial begins after four zero bytes, at 0x1F9.
  const uint8_t identity[] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 0x01, 0x01};
  std::copy(std::begin(identity), std::end(identity), configFlash_.begin() + 0x1F5);
}

Reply CTransceiverModel::Handle(uint8_t op, const std::vector<uint8_t>& payload) {
  std::vector<std::vector<uint8_t>> sent;
  // -1 means no state was set; 0 can't serve, because it is a state itself.
  int stateSet = -1;
  bool receiveSet = false;
  bool polled = false;
  Reply reply;
  std::shared_ptr<IRadioPeer> peer;
  {
    std::unique_lock lock(mutex_);
    if (unplugged_) {
      reply.ok = false;
    } else if (op == kOpReadInput) {
      // The wait inside gives up the mutex, so other connections are answered meanwhile and their
      // transcript entries may come before this one.
      reply = ReadInput(lock);
    } else {
      reply = HandleLocked(op, payload, sent, stateSet, receiveSet);
      // Testing reply.ok first is what allows payload[0]: an empty payload has already been
      // refused.
      polled = reply.ok && op == kOpGetFeature && payload[0] == 0xDE;
    }
    transcript_.push_back({op, payload, reply.ok});
    if (transcriptLimit_ && transcript_.size() > transcriptLimit_) transcript_.pop_front();
    // The copied pointer keeps the peer alive through its callbacks even if SetPeer replaces it
    // meanwhile.
    peer = peer_;
  }
  // The peer runs unlocked so it can call back into the model.
  if (peer) {
    for (const auto& frame : sent) peer->OnTransmit(*this, frame);
    if (stateSet >= 0) peer->OnStateSet(*this, static_cast<uint8_t>(stateSet));
    if (receiveSet) peer->OnReceive(*this);
    // The reply is already built, so a frame the peer queues here shows in the next poll, not this
    // one.
    if (polled) peer->OnPoll(*this);
  }
  return reply;
}

Reply CTransceiverModel::HandleLocked(uint8_t op, const std::vector<uint8_t>& payload,
                                      std::vector<std::vector<uint8_t>>& sent, int& stateSet, bool& receiveSet) {
  switch (op) {
    case kOpFind: {
      if (payload.size() != 4) return {};
      const uint16_t vendor = static_cast<uint16_t>(payload[0] << 8 | payload[1]);
      const uint16_t product = static_cast<uint16_t>(payload[2] << 8 | payload[3]);
      return {vendor == vendorId_ && product == productId_, {}};
    }
    case kOpSetFeature:
      // The exact length check lets SetFeature index the report without bounds tests of its own.
      if (payload.empty() || payload.size() != SetLength(payload[0])) return {};
      return SetFeature(payload, sent, stateSet, receiveSet);
    case kOpGetFeature:
      if (payload.empty() || payload.size() != GetLength(payload[0])) return {};
      return GetFeature(payload);
    default: return {};
  }
}

// Any value but 0x0B gives the configuration flash, so SetFeature checks the area byte before
// calling.
std::vector<uint8_t>& CTransceiverModel::FlashOf(uint8_t area) { return area == 0x0B ? dataFlash_ : configFlash_; }

Reply CTransceiverModel::SetFeature(const std::vector<uint8_t>& r, std::vector<std::vector<uint8_t>>& sent,
                                    int& stateSet, bool& receiveSet) {
  switch (r[0]) {
    case 0xD0:
      receiving_ = true;
      state_ = kStateReceiving;
      receiveSet = true;
      break;
    case 0xD1:
      // The loaded frame stays, so a repeated 0xD1 sends it again. The model then receives as
      // after 0xD0, but the peer is told of the transmission only.
      sentFrames_.push_back(loadedFrame_);
      sent.push_back(loadedFrame_);
      receiving_ = true;
      state_ = kStateReceiving;
      break;
    case 0xD5: {
      // Nine bits of length: 0x01 0x0E is 270 and accepted, 0x01 0x0F is 271 and refused with the
      // earlier frame kept.
      const size_t length = ((r[1] & 1u) << 8) | r[2];
      if (length > kMaxFrame) return {};
      loadedFrame_.assign(r.begin() + 3, r.begin() + 3 + static_cast<std::ptrdiff_t>(length));
      break;
    }
    case 0xD7:
      // With receiving_ cleared, ReportedState returns this state even while frames are queued;
      // they stay there for 0xD6.
      state_ = r[1];
      receiving_ = false;
      stateSet = r[1];
      break;
    case 0xD8: preamble_ = r[1]; break;
    case 0xD9: commands_.push_back(r[1]); break;
    case 0xDA:
      if (r[1] != 0x0A && r[1] != 0x0B) return {};
      std::fill(FlashOf(r[1]).begin(), FlashOf(r[1]).end(), 0xFF);
      break;
    case 0xDB: {
      if (r[1] != 0x0A && r[1] != 0x0B) return {};
      auto& flash = FlashOf(r[1]);
      // A block that runs past the end wraps: from 0xFFF8 the last eight bytes land at 0x0000 to
      // 0x0007.
      const size_t address = size_t{r[2]} << 8 | r[3];
      // 0xFF leaves a cell as it is, which is what makes the filler harmless.
      for (size_t i = 0; i < 16; ++i)
        if (r[4 + i] != 0xFF) flash[(address + i) % kFlashSize] = r[4 + i];
      break;
    }
    case 0xDD:
      if (r[1] != 0x0A && r[1] != 0x0B) return {};
      // Only notes the place; the contents are read when 0xDC comes, so writes in between show.
      pendingFlashArea_ = r[1];
      pendingFlashAddress_ = static_cast<uint16_t>(r[2] << 8 | r[3]);
      break;
    case 0xF0:
      // A 1 in r[2] writes, and the single value byte clears the register's upper half. Other
      // values ask for a read, which the next 0xF0 get request answers.
      if (r[2] == 1) {
        registers_[r[1]] = r[3];
      } else {
        pendingRegister_ = r[1];
      }
      break;
    default: return {};
  }
  return {true, {}};
}

Reply CTransceiverModel::GetFeature(const std::vector<uint8_t>& request) {
  std::vector<uint8_t> r(request.size(), 0);
  r[0] = request[0];
  switch (request[0]) {
    case 0xD6: {
      // An empty queue still succeeds, with length 0 and a zero frame.
      if (!receivedFrames_.empty()) {
        const std::vector<uint8_t> frame = std::move(receivedFrames_.front());
        receivedFrames_.pop_front();
        // Taken before the frame is cut: 300 bytes report 0x01 0x2C but only 270 are copied.
        const size_t length = frame.size() & 0x1FF;
        r[1] = static_cast<uint8_t>(length >> 8);
        r[2] = static_cast<uint8_t>(length);
        std::copy_n(frame.begin(), std::min(frame.size(), kMaxFrame), r.begin() + 3);
      }
      break;
    }
    case 0xDE:
      r[1] = ReportedState();
      r[2] = stateSecond_;
      break;
    case 0xDF: std::copy(revInfo_.begin(), revInfo_.end(), r.begin() + 1); break;
    case 0xDC: {
      // Fails unless a 0xDD came first; each request serves one read.
      if (pendingFlashArea_ < 0) return {};
      const auto& flash = FlashOf(static_cast<uint8_t>(pendingFlashArea_));
      r[1] = static_cast<uint8_t>(pendingFlashArea_);
      r[2] = static_cast<uint8_t>(pendingFlashAddress_ >> 8);
      r[3] = static_cast<uint8_t>(pendingFlashAddress_);
      for (size_t i = 0; i < 16; ++i) r[4 + i] = flash[(pendingFlashAddress_ + i) % kFlashSize];
      pendingFlashArea_ = -1;
      break;
    }
    case 0xF0: {
      if (pendingRegister_ < 0) return {};
      const uint16_t value = registers_[static_cast<size_t>(pendingRegister_)];
      r[1] = static_cast<uint8_t>(pendingRegister_);
      // Low byte first, unlike the flash address: 0x1234 goes out as 0x34, 0x12.
      r[3] = static_cast<uint8_t>(value);
      r[4] = static_cast<uint8_t>(value >> 8);
      pendingRegister_ = -1;
      break;
    }
    default: return {};
  }
  return {true, std::move(r)};
}

Reply CTransceiverModel::ReadInput(std::unique_lock<std::mutex>& lock) {
  // The wait also succeeds when the model is unplugged, hence the second test; past it the queue
  // is sure to hold a report.
  if (!inputArrived_.wait_for(lock, kInputWait, [&] { return !inputReports_.empty() || unplugged_; }) || unplugged_)
    return {};
  Reply reply{true, std::move(inputReports_.front())};
  inputReports_.pop_front();
  return reply;
}

uint8_t CTransceiverModel::ReportedState() const {
  return receiving_ && !receivedFrames_.empty() ? kStateFrameWaiting : state_;
}

void CTransceiverModel::SetIds(uint16_t vendorId, uint16_t productId) {
  std::lock_guard lock(mutex_);
  vendorId_ = vendorId;
  productId_ = productId;
}

void CTransceiverModel::SetRevInfo(const std::array<uint8_t, 20>& info) {
  std::lock_guard lock(mutex_);
  revInfo_ = info;
}

void CTransceiverModel::SetUnplugged(bool unplugged) {
  {
    std::lock_guard lock(mutex_);
    unplugged_ = unplugged;
  }
  // Wakes a waiting reader, so unplugging fails its message without the rest of the 450 ms.
  inputArrived_.notify_all();
}

void CTransceiverModel::SetPeer(std::shared_ptr<IRadioPeer> peer) {
  std::lock_guard lock(mutex_);
  peer_ = std::move(peer);
}

void CTransceiverModel::SetFlash(Flash area, uint16_t address, const std::vector<uint8_t>& bytes) {
  std::lock_guard lock(mutex_);
  auto& flash = area == Flash::Data ? dataFlash_ : configFlash_;
  for (size_t i = 0; i < bytes.size(); ++i) flash[(address + i) % kFlashSize] = bytes[i];
}

std::vector<uint8_t> CTransceiverModel::GetFlash(Flash area, uint16_t address, size_t count) const {
  std::lock_guard lock(mutex_);
  const auto& flash = area == Flash::Data ? dataFlash_ : configFlash_;
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = flash[(address + i) % kFlashSize];
  return bytes;
}

bool CTransceiverModel::LoadFlashFile(Flash area, const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (image.size() > kFlashSize) {
    if (error) *error = path + " is larger than the flash";
    return false;
  }
  // The size check keeps the image from wrapping onto its own start. A shorter image leaves the
  // cells after it as they were.
  SetFlash(area, 0, image);
  return true;
}

uint16_t CTransceiverModel::Register(uint8_t reg) const {
  std::lock_guard lock(mutex_);
  return registers_[reg];
}

void CTransceiverModel::SetRegister(uint8_t reg, uint16_t value) {
  std::lock_guard lock(mutex_);
  registers_[reg] = value;
}

uint8_t CTransceiverModel::State() const {
  std::lock_guard lock(mutex_);
  return ReportedState();
}

void CTransceiverModel::SetState(uint8_t state, uint8_t second) {
  std::lock_guard lock(mutex_);
  // Unlike 0xD7 this leaves receiving_ alone and tells no peer, so a queued frame can still show
  // as 0x16.
  state_ = state;
  stateSecond_ = second;
}

bool CTransceiverModel::Receiving() const {
  std::lock_guard lock(mutex_);
  return receiving_;
}

uint8_t CTransceiverModel::PreamblePattern() const {
  std::lock_guard lock(mutex_);
  return preamble_;
}

std::vector<uint8_t> CTransceiverModel::ExecutedCommands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

std::vector<uint8_t> CTransceiverModel::LoadedFrame() const {
  std::lock_guard lock(mutex_);
  return loadedFrame_;
}

std::vector<std::vector<uint8_t>> CTransceiverModel::SentFrames() const {
  std::lock_guard lock(mutex_);
  return sentFrames_;
}

void CTransceiverModel::QueueReceivedFrame(std::vector<uint8_t> frame) {
  std::lock_guard lock(mutex_);
  // Accepted in any state. Unless receiving_ is set the reported state doesn't change, though 0xD6
  // hands the frame out all the same.
  receivedFrames_.push_back(std::move(frame));
}

size_t CTransceiverModel::PendingFrames() const {
  std::lock_guard lock(mutex_);
  return receivedFrames_.size();
}

void CTransceiverModel::QueueInputReport(std::vector<uint8_t> report) {
  {
    std::lock_guard lock(mutex_);
    inputReports_.push_back(std::move(report));
  }
  inputArrived_.notify_all();
}

std::vector<TranscriptEntry> CTransceiverModel::Transcript() const {
  std::lock_guard lock(mutex_);
  return {transcript_.begin(), transcript_.end()};
}

void CTransceiverModel::SetTranscriptLimit(size_t entries) {
  std::lock_guard lock(mutex_);
  // Trimming here is why Handle need drop only one entry per message.
  transcriptLimit_ = entries;
  while (transcriptLimit_ && transcript_.size() > transcriptLimit_) transcript_.pop_front();
}

void CTransceiverModel::ClearTranscript() {
  std::lock_guard lock(mutex_);
  transcript_.clear();
}

}  // namespace kavrixsim
