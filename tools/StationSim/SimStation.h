// One simulated station: what it holds, the frames it sends and what it
// does with each reply of the service. Not thread-safe: the peer that owns
// it serialises every call.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "LiveValues.h"
#include "StationEncoders.h"
#include "StationState.h"

namespace stationsim {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRegistrationId = 0xF0F0FF;
constexpr unsigned kRingEntries = 51200;
constexpr unsigned kUnknownIndex = 0xFFFFFFFF;

// What a station puts on air of its own accord when it has nothing else to do.
enum class IdleFrame { WsAck, NextAction, None };

enum class FrameKind {
  WsAck,
  Config,
  CurrentData,
  History,
  NextActionRegister,
  NextActionConfig,
  NextActionTime,
  NextActionNone
};
const char* FrameKindName(FrameKind kind);

enum class ReplyKind { Ack, DeviceId, Config, Time, Unknown };
const char* ReplyKindName(ReplyKind kind);

using HistoryEntry = std::variant<CHistoryDataSet, AlarmEventSetup>;

struct StationSetup {
  std::uint32_t deviceId = 0x010101;  // unused while waiting for registration
  bool awaitRegistration = false;     // calls as 0xF0F0FF after the registration preamble
  unsigned linkQuality = 100;         // 0-127
  CCurrentData current;
  CDeviceConfig config;
  std::vector<HistoryEntry> history;  // oldest first
  unsigned historyFirstIndex = 0;     // ring index of history[0]

  // Pace. A station calls every callPeriod, or, with msPerIntervalSecond set,
  // after the interval the service last sent times that many milliseconds.
  // usPerIntervalSecond, when set, counts in microseconds instead: a test
  // can then make a station told 4095 call a hundred times in seconds.
  std::chrono::milliseconds callPeriod{50};
  unsigned msPerIntervalSecond = 0;
  unsigned usPerIntervalSecond = 0;
  std::chrono::milliseconds followUpDelay{0};      // answering an action
  std::chrono::milliseconds registrationDelay{0};  // after the preamble ended
  IdleFrame idleFrame = IdleFrame::WsAck;
  unsigned currentEveryCalls = 0;  // own calls: every Nth sends current data (0: never)
  bool sendHistory = true;         // own calls deliver outstanding history first
  // Values that follow the wall clock: current data carries them, the
  // backlog is added after `history` and a new record follows every step.
  std::optional<LiveSetup> live;
};

struct SentFrame {
  Clock::time_point at;
  FrameKind kind;
  Bytes bytes;
};

struct ReceivedReply {
  Clock::time_point at;
  ReplyKind kind;
  Bytes bytes;
  std::optional<FrameKind> answered;                 // the frame it answers
  std::optional<std::chrono::microseconds> latency;  // since that frame was queued
};

class CSimStation {
 public:
  explicit CSimStation(StationSetup stationSetup);
  // The station of this setup as it was when `state` was taken: the live
  // records it has recorded are made again and those of the time since
  // follow at the next call. Throws std::invalid_argument for a state that
  // does not fit the setup.
  CSimStation(StationSetup stationSetup, const StationState& state);

  // What a later run needs to go on from here.
  StationState State() const;

  // The frame due at `now`, if any; the caller queues it on air.
  std::optional<SentFrame> NextFrame(Clock::time_point now);
  // Builds a frame of the given kind now (tests may force one).
  SentFrame BuildFrame(FrameKind kind, Clock::time_point now);
  // Whether this station takes a reply with this id.
  bool Addressed(std::uint32_t replyId) const;
  // Handles a reply addressed to this station.
  void OnReply(const Bytes& reply, Clock::time_point now, const std::optional<SentFrame>& answered);
  // The answered frame got no reply in time.
  void OnNoReply(const SentFrame& frame, Clock::time_point now);
  // The registration preamble was heard / is over.
  void OnPreamble(Clock::time_point now);
  void OnPreambleEnd(Clock::time_point now);
  // Queue a frame to be sent at the next chance.
  void Force(FrameKind kind) { followUps_.push_back({Clock::time_point::min(), kind}); }
  // The USB button: the station forgets its registration and waits for the
  // registration preamble, keeping its memory. Only a station that registers
  // itself (awaitRegistration) has one; false for the others.
  bool PressButton();
  // The station's own calls deliver history only up to this many entries
  // (none: all), so that a test knows how far a download has come.
  void HoldHistoryAt(std::optional<std::size_t> entries) { historyHold_ = entries; }

  static bool ExpectsReply(FrameKind kind) { return kind != FrameKind::WsAck; }

  // What a test looks at.
  std::uint32_t DeviceId() const { return id_; }
  bool Registered() const { return registered_; }
  bool WaitingForRegistration() const { return phase_ != Phase::Normal; }
  const StationSetup& Setup() const { return setup_; }
  const CDeviceConfig& Config() const { return config_; }
  unsigned ConfigChecksum() const { return checksum_; }
  // Every configuration the service sent, as decoded.
  const std::vector<CDeviceConfig>& ReceivedConfigs() const { return receivedConfigs_; }
  const std::vector<COleDateTime>& ReceivedTimes() const { return receivedTimes_; }
  const std::vector<int>& ReceivedDaysOfWeek() const { return receivedDays_; }
  unsigned ServiceHistoryIndex() const { return serviceHistory_; }
  unsigned LastInterval() const { return lastInterval_; }
  int LastAction() const { return lastAction_; }
  const std::vector<SentFrame>& Sent() const { return sent_; }
  const std::vector<ReceivedReply>& Replies() const { return replies_; }
  unsigned Unanswered() const { return unanswered_; }
  // Ring index of the newest history entry, or kUnknownIndex when empty.
  unsigned NewestHistoryIndex() const;
  // Entries the service has not confirmed yet.
  unsigned OutstandingHistory() const;

 private:
  enum class Phase { Normal, WaitPreamble, Preamble, WantId, WantTime, WantConfigAck };
  CSimStation(StationSetup stationSetup, const StationState* state);
  struct FollowUp {
    Clock::time_point due;
    FrameKind kind;
  };

  void Schedule(FrameKind kind, Clock::time_point due) { followUps_.push_back({due, kind}); }
  Clock::time_point NextCall(Clock::time_point now, unsigned interval) const;
  // One second of the service's interval, zero when the station ignores it.
  std::chrono::microseconds IntervalSecond() const;
  Bytes Header(std::uint8_t typeAndCode) const;
  Bytes HistoryFrame();
  // Live values: the records whose time has come.
  void AppendDueRecords();
  // The live records from nextLiveRecord_ up to `last` (before it when not
  // `inclusive`), as far as the ring holds them.
  void AppendLiveRecords(const boost::posix_time::ptime& last, bool inclusive = true);
  // The time of the live record after the one at `at`: on the recording
  // interval of that record, or, once an interval given since applies, on
  // the new one.
  boost::posix_time::ptime FollowingRecord(const boost::posix_time::ptime& at);
  // A configuration's recording interval code: the live records follow it
  // from the next one on.
  void ApplyRecordingInterval(int code);
  void Restore(const StationState& state);
  // Position in history of the next entry to send.
  std::size_t NextHistoryPosition() const;
  unsigned RingIndex(std::size_t position) const {
    return static_cast<unsigned>((setup_.historyFirstIndex + position) % kRingEntries);
  }

  StationSetup setup_;
  std::uint32_t id_;
  bool registered_;
  Phase phase_;
  CDeviceConfig config_;
  Bytes configPayload_;  // encoder order, as a configuration reply carries it
  unsigned checksum_ = 0;
  std::vector<Bytes> encodedHistory_;
  boost::posix_time::ptime firstLiveRecord_, nextLiveRecord_;
  // The recording intervals given since the scenario's, and how many of
  // them the next live record already follows.
  std::vector<RecordingChange> recording_;
  std::size_t recordingApplied_ = 0;
  unsigned serviceHistory_ = kUnknownIndex;
  std::optional<std::size_t> historyHold_;
  unsigned lastInterval_ = 0;
  int lastAction_ = -1;
  unsigned calls_ = 0;
  unsigned unanswered_ = 0;
  Clock::time_point nextCall_;
  std::deque<FollowUp> followUps_;
  std::vector<SentFrame> sent_;
  std::vector<ReceivedReply> replies_;
  std::vector<CDeviceConfig> receivedConfigs_;
  std::vector<COleDateTime> receivedTimes_;
  std::vector<int> receivedDays_;
};

}  // namespace stationsim
