/*
 * Plays one station's side of the exchange with the service. The caller polls NextFrame for the
 * frame due and hands each answer to OnReply, which queues follow-ups and moves registration on
 * through preamble, id, time, configuration and acknowledgement to normal calls. The history entry
 * the service last confirmed decides what a history frame carries next. Live records come from the
 * wall clock on the current recording interval. State and Restore carry a station into a later run
 * by keeping the times of its live records, which are then made again.
 */
#include "SimStation.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "Formatting.h"

namespace stationsim {

namespace {

// Address of ring entry 0; entries lie 32 apart, so the last one, 51199, is at 0x1FFFE0.
constexpr std::uint32_t kHistoryBase = 0x70000;

// The minutes of the recording interval codes, as the logger settings offer them.
constexpr unsigned kRecordingMinutes[] = {1, 5, 10, 15, 30, 60, 120, 180, 360};

namespace pt = boost::posix_time;

// The first time after `at` on the grid of that many minutes.
pt::ptime FirstOnGrid(const pt::ptime& at, unsigned minutes) {
  // Just the step is set here; the rest of the LiveSetup keeps its defaults.
  LiveSetup grid;
  grid.step = std::chrono::minutes(minutes);
  return LastStepTime(grid, at) + pt::minutes(minutes);
}
// Stands for "no entry" in an address field. It lies above the ring's last address, so IndexOf
// turns it into kUnknownIndex.
constexpr std::uint32_t kNoHistory = 0xFFFFFF;

// High byte first; the caller must have checked that three bytes are there.
std::uint32_t Read24(const std::uint8_t* p) { return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2]; }
void Put24(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 16));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
void Put16(Bytes& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

// Index 3 gives 0x70060. An index past the ring, kUnknownIndex included, gives kNoHistory.
std::uint32_t AddressOf(unsigned index) { return index < kRingEntries ? kHistoryBase + 32 * index : kNoHistory; }

// A station keeps the lowest and the highest value since its start, each
// with its time.
void FollowMinMax(CMinMax& minMax, float value, const COleDateTime& time) {
  // An invalid time marks a slot without a value yet, so the first value becomes both minimum and
  // maximum. An equal value later on leaves the earlier time in place.
  if (!minMax.MinTime().IsValid() || value < minMax.MinValue()) minMax.Min.Set(value, false, false, time);
  if (!minMax.MaxTime().IsValid() || value > minMax.MaxValue()) minMax.Max.Set(value, false, false, time);
}

// Inverse of AddressOf that also accepts addresses between entries: 0x70060 gives 97 / 32 = 3, and
// because of the one added, 0x7005F gives 96 / 32 = 3 as well. Addresses below the base or past
// the ring give kUnknownIndex.
unsigned IndexOf(std::uint32_t address) {
  if (address < kHistoryBase) return kUnknownIndex;
  const std::uint32_t index = (address - (kHistoryBase - 1)) / 32;
  return index < kRingEntries ? index : kUnknownIndex;
}

}  // namespace

const char* FrameKindName(FrameKind kind) {
  switch (kind) {
    case FrameKind::WsAck: return "ack";
    case FrameKind::Config: return "config";
    case FrameKind::CurrentData: return "current";
    case FrameKind::History: return "history";
    case FrameKind::NextActionRegister: return "next-register";
    case FrameKind::NextActionConfig: return "next-config";
    case FrameKind::NextActionTime: return "next-time";
    case FrameKind::NextActionNone: return "next-none";
  }
  return "?";
}

const char* ReplyKindName(ReplyKind kind) {
  switch (kind) {
    case ReplyKind::Ack: return "ack";
    case ReplyKind::DeviceId: return "device-id";
    case ReplyKind::Config: return "config";
    case ReplyKind::Time: return "time";
    case ReplyKind::Unknown: return "unknown";
  }
  return "?";
}

CSimStation::CSimStation(StationSetup stationSetup) : CSimStation(std::move(stationSetup), nullptr) {}

CSimStation::CSimStation(StationSetup stationSetup, const StationState& state)
    : CSimStation(std::move(stationSetup), &state) {}

// The initialisers read setup_, so it has to stay declared before the other members. The id is cut
// to the 24 bits a frame carries, and the earliest possible nextCall_ makes a registered station's
// first call due at once.
CSimStation::CSimStation(StationSetup stationSetup, const StationState* state)
    : setup_(std::move(stationSetup)),
      id_(setup_.awaitRegistration ? kRegistrationId : setup_.deviceId & 0xFFFFFF),
      registered_(!setup_.awaitRegistration),
      phase_(setup_.awaitRegistration ? Phase::WaitPreamble : Phase::Normal),
      config_(setup_.config),
      nextCall_(Clock::time_point::min()) {
  // A station reports a sensor slot without a sensor by the raw code FFFF;
  // a slot left empty would reach the PC as the raw code 0000.
  if (setup_.live) {
    // With three channels the loop starts at slot 2, leaving slots 0 and 1 to sensors. Zero
    // channels start at slot 0 instead of wrapping below it.
    for (unsigned slot = setup_.live->channels > 0 ? setup_.live->channels - 1 : 0; slot < CDeviceConfig::NAME_COUNT;
         ++slot) {
      // A name or raw code given by the setup stays as it is.
      if (!config_.Name[slot].empty() || config_.RawName[slot]) continue;
      config_.Name[slot] = "FFFF";
      config_.RawName[slot] = true;
    }
  }
  int checksum = 0;
  configPayload_ = EncodeStationConfig(config_, &checksum);
  // The same swap is applied again to a copy when BuildFrame sends the configuration.
  SwapConfigGroups(configPayload_.data());  // kept in encoder order
  checksum_ = static_cast<unsigned>(checksum);
  config_.GetCheckSum();
  // encodedHistory_ runs parallel to setup_.history: the same position is the same entry in both,
  // and AppendLiveRecords keeps it so.
  for (const auto& entry : setup_.history) {
    if (const auto* record = std::get_if<CHistoryDataSet>(&entry))
      encodedHistory_.push_back(EncodeHistoryRecord(*record));
    else encodedHistory_.push_back(EncodeAlarmEvent(std::get<AlarmEventSetup>(entry)));
  }
  // Restoring comes after the encoding above because it compares payload sizes and adds live
  // records behind the setup's own history. It replaces the clock-based backlog below.
  if (state) {
    Restore(*state);
    return;
  }
  if (setup_.live) {
    // The backlog: its newest record is the one of the last step.
    const boost::posix_time::ptime newest = LastStepTime(*setup_.live, LocalNow());
    const boost::posix_time::time_duration step = boost::posix_time::minutes(setup_.live->step.count());
    // Three records on a 15-minute step with the newest at 10:00 start at 10:00 + 15 - 45 = 9:30,
    // giving 9:30, 9:45 and 10:00. A backlog of zero starts one step after the newest, so nothing
    // is added yet.
    firstLiveRecord_ = newest + step - step * static_cast<int>(setup_.live->backlog);
    nextLiveRecord_ = firstLiveRecord_;
    AppendLiveRecords(newest);
  }
}

// Runs from the constructor alone, so a throw after some members are set leaves no half-restored
// station behind.
void CSimStation::Restore(const StationState& state) {
  if (state.configPayload.size() != configPayload_.size() || state.currentData.size() != CCurrentData::kFrameDataSize)
    throw std::invalid_argument("the kept configuration or current data has the wrong size");
  // The size check has to come first, as decoding reads from a bare pointer.
  const CDeviceConfig config = DecodeReceivedConfig(state.configPayload.data());
  if (!config.IsValid()) throw std::invalid_argument("the kept configuration is damaged");
  // An unregistered state keeps the id and phase the constructor chose, so a registration
  // interrupted halfway starts over with the preamble. A registered one brings its own id, which
  // must match if the scenario fixes one.
  if (state.registered) {
    if (!setup_.awaitRegistration && state.deviceId != id_)
      throw std::invalid_argument("the kept station has another id than the scenario's");
    id_ = state.deviceId & 0xFFFFFF;
    registered_ = true;
    phase_ = Phase::Normal;
  } else if (!setup_.awaitRegistration) {
    throw std::invalid_argument("the kept station is not registered, the scenario's is");
  }
  config_ = config;
  configPayload_ = state.configPayload;
  checksum_ = state.checksum;
  Bytes current = state.currentData;
  setup_.current = CCurrentData(current.data());
  serviceHistory_ = state.serviceHistory;
  lastInterval_ = state.lastInterval;
  // Both sides must agree before liveFirst is read below.
  if (setup_.live.has_value() != state.liveFirst.has_value())
    throw std::invalid_argument("the kept station's values follow the clock and the scenario's do not, or the reverse");
  if (!setup_.live && !state.recording.empty()) throw std::invalid_argument("recording changes without live records");
  if (setup_.live) {
    firstLiveRecord_ = *state.liveFirst;
    nextLiveRecord_ = firstLiveRecord_;
    recording_ = state.recording;
    // An interval given before the first record: that record already follows it.
    for (; recordingApplied_ < recording_.size() && recording_[recordingApplied_].at < firstLiveRecord_;
         ++recordingApplied_)
      setup_.live->step = std::chrono::minutes(recording_[recordingApplied_].minutes);
    // The record due at liveNext was not made yet, hence the exclusive end. FollowingRecord
    // applies the kept interval changes on the way, which gives the records their former times.
    AppendLiveRecords(*state.liveNext, false);
    // Told after its last record: the next one is on the new interval already.
    for (; recordingApplied_ < recording_.size(); ++recordingApplied_)
      setup_.live->step = std::chrono::minutes(recording_[recordingApplied_].minutes);
    // The replay can stop elsewhere, for instance at a full ring, so the kept time is put back.
    nextLiveRecord_ = *state.liveNext;
  }
}

// Phase, queued follow-ups and the scenario's own history are left out; Restore needs the same
// scenario to supply the history. Live records are represented by first time, next time and
// interval changes.
StationState CSimStation::State() const {
  StationState state;
  state.deviceId = id_;
  state.registered = registered_;
  state.serviceHistory = serviceHistory_;
  state.lastInterval = lastInterval_;
  state.configPayload = configPayload_;
  state.checksum = checksum_;
  state.currentData = EncodeCurrentData(setup_.current);
  if (setup_.live) {
    state.liveFirst = firstLiveRecord_;
    state.liveNext = nextLiveRecord_;
    state.recording = recording_;
  }
  return state;
}

unsigned CSimStation::NewestHistoryIndex() const {
  return encodedHistory_.empty() ? kUnknownIndex : RingIndex(encodedHistory_.size() - 1);
}

// Returns the history size once nothing is left to send, and 0 while the service has confirmed
// nothing.
std::size_t CSimStation::NextHistoryPosition() const {
  if (serviceHistory_ == kUnknownIndex) return 0;
  // Adding the ring size keeps the unsigned difference from wrapping below zero. With the first
  // entry at index 51198 and index 1 confirmed, the offset is 3 and position 4 is next.
  const std::size_t offset = (serviceHistory_ + kRingEntries - setup_.historyFirstIndex) % kRingEntries;
  // An index the station does not hold counts as caught up.
  return offset >= encodedHistory_.size() ? encodedHistory_.size() : offset + 1;
}

unsigned CSimStation::OutstandingHistory() const {
  return static_cast<unsigned>(encodedHistory_.size() - NextHistoryPosition());
}

std::chrono::microseconds CSimStation::IntervalSecond() const {
  // Microseconds win when both are set; with neither set the result is zero and the service's
  // interval does not pace the calls.
  if (setup_.usPerIntervalSecond) return std::chrono::microseconds(setup_.usPerIntervalSecond);
  return std::chrono::milliseconds(setup_.msPerIntervalSecond);
}

Clock::time_point CSimStation::NextCall(Clock::time_point now, unsigned interval) const {
  // An interval of 240 at 10 ms per second means 2.4 s. An interval of 0 falls back to callPeriod,
  // so the station does not call on every poll.
  if (IntervalSecond().count() && interval) return now + interval * IntervalSecond();
  return now + setup_.callPeriod;
}

void CSimStation::AppendDueRecords() {
  // Without grow the history stays at what the constructor made.
  if (!setup_.live || !setup_.live->grow) return;
  AppendLiveRecords(LocalNow());
}

void CSimStation::AppendLiveRecords(const boost::posix_time::ptime& last, bool inclusive) {
  // The memory is a ring: a station running for months stops growing it.
  while ((inclusive ? nextLiveRecord_ <= last : nextLiveRecord_ < last) && encodedHistory_.size() < kRingEntries) {
    const CHistoryDataSet record = LiveRecord(*setup_.live, nextLiveRecord_);
    setup_.history.emplace_back(record);
    encodedHistory_.push_back(EncodeHistoryRecord(record));
    // An alarm takes a ring entry of its own right after its record, so entries can outnumber
    // records.
    if (const auto alarm = LiveAlarm(*setup_.live, nextLiveRecord_)) {
      setup_.history.emplace_back(*alarm);
      encodedHistory_.push_back(EncodeAlarmEvent(*alarm));
    }
    // Comes last in the round, since it may change the step in setup_.live that the calls above
    // were given.
    nextLiveRecord_ = FollowingRecord(nextLiveRecord_);
  }
}

// Call it once per record: it uses up entries of recording_, which must be in time order. After a
// 10:00 record on 15 minutes, a change to 30 minutes at 10:05 drops 10:15 for the first time after
// 10:05 on the 30-minute grid. A change at exactly the next record's time leaves that record where
// it is.
pt::ptime CSimStation::FollowingRecord(const pt::ptime& at) {
  pt::ptime next = at + pt::minutes(setup_.live->step.count());
  // Given after this record and before the next one on the old interval.
  while (recordingApplied_ < recording_.size() && next > recording_[recordingApplied_].at) {
    const RecordingChange& change = recording_[recordingApplied_++];
    setup_.live->step = std::chrono::minutes(change.minutes);
    next = FirstOnGrid(change.at, change.minutes);
  }
  return next;
}

// The code is an index into kRecordingMinutes: 3 means 15 minutes. Codes outside the table are
// ignored.
void CSimStation::ApplyRecordingInterval(int code) {
  if (!setup_.live || code < 0 || code >= static_cast<int>(std::size(kRecordingMinutes))) return;
  const unsigned minutes = kRecordingMinutes[code];
  // A configuration that repeats the interval must not move the next record or add a change to the
  // state.
  if (std::chrono::minutes(minutes) == setup_.live->step) return;
  // What is due on the old interval is recorded first.
  AppendDueRecords();
  const pt::ptime now = LocalNow();
  // Whole seconds, as the state keeps it.
  const pt::ptime at(now.date(), pt::seconds(now.time_of_day().total_seconds()));
  // If no live record exists yet, the first one moves along with the next, so that Restore starts
  // its replay at a time that was really used.
  const bool recordedNone = nextLiveRecord_ == firstLiveRecord_;
  recording_.push_back({at, minutes});
  // The new step takes effect right here, so FollowingRecord must not apply this change a second
  // time.
  recordingApplied_ = recording_.size();
  setup_.live->step = std::chrono::minutes(minutes);
  nextLiveRecord_ = FirstOnGrid(at, minutes);
  if (recordedNone) firstLiveRecord_ = nextLiveRecord_;
}

std::optional<SentFrame> CSimStation::NextFrame(Clock::time_point now) {
  AppendDueRecords();
  if (phase_ == Phase::WaitPreamble || phase_ == Phase::Preamble) return std::nullopt;
  // The queue is kept in order of arrival, not of due time: a front entry that is not due yet also
  // holds back those behind it.
  if (!followUps_.empty()) {
    // Follow-ups go out in order, before any call of the station's own.
    if (followUps_.front().due > now) return std::nullopt;
    const FrameKind kind = followUps_.front().kind;
    followUps_.pop_front();
    return BuildFrame(kind, now);
  }
  if (now < nextCall_) return std::nullopt;
  // While registering, the request of the current phase is repeated at each call until a reply
  // moves the phase on. These calls do not count in calls_.
  switch (phase_) {
    case Phase::WantId: return BuildFrame(FrameKind::NextActionRegister, now);
    case Phase::WantTime: return BuildFrame(FrameKind::NextActionTime, now);
    case Phase::WantConfigAck: return BuildFrame(FrameKind::Config, now);
    default: break;
  }
  ++calls_;
  // With 3 set, calls 3, 6, 9 send current data, ahead of any history. The first test also avoids
  // a remainder by zero.
  if (setup_.currentEveryCalls && calls_ % setup_.currentEveryCalls == 0)
    return BuildFrame(FrameKind::CurrentData, now);
  // The hold is checked before a frame, not within it: held at 4 with ten entries unsent, the
  // first frame still carries six.
  const bool held = historyHold_ && NextHistoryPosition() >= *historyHold_;
  if (setup_.sendHistory && OutstandingHistory() > 0 && !held) return BuildFrame(FrameKind::History, now);
  switch (setup_.idleFrame) {
    case IdleFrame::WsAck: return BuildFrame(FrameKind::WsAck, now);
    case IdleFrame::NextAction: return BuildFrame(FrameKind::NextActionNone, now);
    case IdleFrame::None: break;
  }
  // No frame is built here, so the next call has to be set by hand; otherwise each poll would
  // count as a call.
  nextCall_ = NextCall(now, lastInterval_);
  return std::nullopt;
}

// Common start of the frames: 24-bit id, then type in the high and code in the low half of one
// byte, then seven bits of link quality.
Bytes CSimStation::Header(std::uint8_t typeAndCode) const {
  Bytes b;
  b.reserve(229);
  Put24(b, id_);
  b.push_back(typeAndCode);
  b.push_back(static_cast<std::uint8_t>(setup_.linkQuality & 0x7F));
  return b;
}

SentFrame CSimStation::BuildFrame(FrameKind kind, Clock::time_point now) {
  Bytes b;
  switch (kind) {
    case FrameKind::WsAck:
      b = Header(0x10);
      Put16(b, checksum_);
      break;
    case FrameKind::NextActionRegister:
    case FrameKind::NextActionConfig:
    case FrameKind::NextActionTime:
    case FrameKind::NextActionNone: {
      const std::uint8_t code = kind == FrameKind::NextActionRegister ? 1
                                : kind == FrameKind::NextActionConfig ? 2
                                : kind == FrameKind::NextActionTime   ? 3
                                                                      : 0;
      b = Header(static_cast<std::uint8_t>(0x50 | code));
      Put16(b, checksum_);
      break;
    }
    case FrameKind::Config: {
      b = Header(0x20);
      // Swapped in a copy, because configPayload_ must keep its order for State and for the next
      // sending.
      Bytes payload = configPayload_;
      SwapConfigGroups(payload.data());
      b.insert(b.end(), payload.begin(), payload.end());
      break;
    }
    case FrameKind::CurrentData: {
      // Written into setup_.current, so State keeps the values too. Minimum and maximum follow
      // just the moments a current data frame is built; a peak between two frames leaves no trace.
      if (setup_.live) {
        const boost::posix_time::ptime at = LocalNow();
        const COleDateTime time = ToOleDateTime(at);
        for (unsigned c = 0; c < setup_.live->channels && c < 9; ++c) {
          setup_.current.Temperature[c] = LiveTemperature(c, at);
          setup_.current.Humidity[c] = LiveHumidity(c, at);
          FollowMinMax(setup_.current.TemperatureMinMax(c), setup_.current.Temperature[c], time);
          FollowMinMax(setup_.current.HumidityMinMax(c), setup_.current.Humidity[c], time);
        }
      }
      b = Header(0x30);
      b.push_back(0);
      b.push_back(0);
      const Bytes data = EncodeCurrentData(setup_.current);
      b.insert(b.end(), data.begin(), data.end());
      break;
    }
    case FrameKind::History: b = HistoryFrame(); break;
  }
  // Follow-ups and forced frames pass through here as well, so each of them puts off the station's
  // own next call.
  nextCall_ = NextCall(now, lastInterval_);
  // The time stored here is the one OnReply measures latency from.
  sent_.push_back({now, kind, b});
  return sent_.back();
}

Bytes CSimStation::HistoryFrame() {
  const std::size_t n = encodedHistory_.size();
  if (n == 0) {
    // Nothing kept: one empty record and no addresses.
    Bytes b = Header(0xC0);
    b.insert(b.end(), {0, 0});
    Put24(b, kNoHistory);
    Put24(b, kNoHistory);
    b.insert(b.end(), 28, 0xFF);
    return b;
  }
  std::size_t next = std::min(NextHistoryPosition(), n - 1);  // caught up: the newest again
  // A frame holds six entries or one. With ten entries and position 2 next, it carries 7 down to
  // 2; with five left, they go out one per frame, oldest first.
  const bool six = n - next >= 6;
  const std::size_t count = six ? 6 : 1;
  const std::size_t first = next + count - 1;  // record 0 is the newest of the frame
  Bytes b = Header(six ? 0x40 : 0xC0);
  b.insert(b.end(), {0, 0});
  // Two addresses: the newest entry held, then the newest one in this frame, which tell the
  // service how much is still to come.
  Put24(b, AddressOf(RingIndex(n - 1)));
  Put24(b, AddressOf(RingIndex(first)));
  for (std::size_t r = 0; r < count; ++r) {
    const Bytes& record = encodedHistory_[first - r];
    b.insert(b.end(), record.begin(), record.end());
  }
  return b;
}

// A station still waiting for its id answers to kRegistrationId.
bool CSimStation::Addressed(std::uint32_t replyId) const { return replyId == id_; }

void CSimStation::OnReply(const Bytes& reply, Clock::time_point now, const std::optional<SentFrame>& answered) {
  ReplyKind kind = ReplyKind::Unknown;
  // Tested before Ack, which has the same length and would match this type byte too; the id would
  // then be read as an order to send the configuration. The exact lengths also cover the fixed
  // offsets read further down.
  if (reply.size() == 11 && Read24(reply.data()) == kRegistrationId && reply[3] == 0x03 && phase_ == Phase::WantId)
    kind = ReplyKind::DeviceId;
  else if (reply.size() == 11 && (reply[3] & 0xF0) == 0) kind = ReplyKind::Ack;
  else if (reply.size() == 13 && reply[3] == 0x60) kind = ReplyKind::Time;
  else if (reply.size() == 125 && reply[3] == 0x20) kind = ReplyKind::Config;

  ReceivedReply record{now, kind, reply, std::nullopt, std::nullopt};
  if (answered) {
    record.answered = answered->kind;
    record.latency = std::chrono::duration_cast<std::chrono::microseconds>(now - answered->at);
  }
  replies_.push_back(std::move(record));
  const auto followUp = now + setup_.followUpDelay;

  switch (kind) {
    case ReplyKind::DeviceId:
      id_ = Read24(reply.data() + 8);
      // Twelve bits: the low half of byte 6 above byte 7, so at most 4095.
      lastInterval_ = (reply[6] & 0x0Fu) << 8 | reply[7];
      phase_ = Phase::WantTime;
      Schedule(FrameKind::NextActionTime, followUp);
      break;
    case ReplyKind::Time: {
      int day = 0;
      receivedTimes_.push_back(DecodeTimeReply(reply.data(), &day));
      receivedDays_.push_back(day);
      // During registration a time reply leads on to sending the configuration; at other times it
      // is just acknowledged.
      if (phase_ == Phase::WantTime) {
        phase_ = Phase::WantConfigAck;
        Schedule(FrameKind::Config, followUp);
      } else {
        Schedule(FrameKind::WsAck, followUp);
      }
      break;
    }
    case ReplyKind::Config: {
      CDeviceConfig received = DecodeReceivedConfig(reply.data() + 5);
      // Recorded before the check, so damaged configurations show up in ReceivedConfigs as well.
      receivedConfigs_.push_back(received);
      // A configuration with a wrong checksum is not taken.
      if (received.IsValid()) {
        configPayload_.assign(reply.begin() + 5, reply.end());
        config_ = received;
        checksum_ = static_cast<unsigned>(reply[123] << 8 | reply[124]);
        ApplyRecordingInterval(received.HistoryInterval());
      }
      // Sent for a refused configuration too; the frame then carries the checksum of the one still
      // held.
      Schedule(FrameKind::WsAck, followUp);
      break;
    }
    case ReplyKind::Ack: {
      lastAction_ = reply[3] & 0x0F;
      lastInterval_ = (reply[6] & 0x0Fu) << 8 | reply[7];
      // An address outside the ring sets kUnknownIndex, which makes the whole history outstanding
      // again.
      serviceHistory_ = IndexOf(Read24(reply.data() + 8));
      // The first acknowledgement after the configuration completes the registration.
      if (phase_ == Phase::WantConfigAck) {
        phase_ = Phase::Normal;
        registered_ = true;
      }
      // When the service's interval sets the pace, it counts from this reply and not from the
      // frame it answers.
      if (IntervalSecond().count()) nextCall_ = NextCall(now, lastInterval_);
      switch (lastAction_) {
        case 1: Schedule(FrameKind::NextActionTime, followUp); break;
        case 2: Schedule(FrameKind::NextActionConfig, followUp); break;
        case 3: Schedule(FrameKind::Config, followUp); break;
        case 4: Schedule(FrameKind::CurrentData, followUp); break;
        default:
          // No time yet (the minute rule): ask again once the short wait is over.
          if (answered && answered->kind == FrameKind::NextActionTime && phase_ == Phase::Normal) {
            // The wait is counted in real seconds if the station ignores the interval: 5 means 5
            // s, but 50 ms at 10 ms per second.
            const std::chrono::microseconds second =
                IntervalSecond().count() ? IntervalSecond() : std::chrono::microseconds(std::chrono::seconds(1));
            Schedule(FrameKind::NextActionTime, now + lastInterval_ * second);
          }
          break;
      }
      break;
    }
    case ReplyKind::Unknown: break;
  }
}

bool CSimStation::PressButton() {
  if (!setup_.awaitRegistration) return false;
  id_ = kRegistrationId;
  registered_ = false;
  phase_ = Phase::WaitPreamble;
  // Follow-ups left from before would otherwise go out ahead of the request for an id, under the
  // registration id.
  followUps_.clear();
  return true;
}

// Phase and pace stay as they are; the next regular call serves as the retry.
void CSimStation::OnNoReply(const SentFrame&, Clock::time_point) { ++unanswered_; }

void CSimStation::OnPreamble(Clock::time_point) {
  if (phase_ == Phase::WaitPreamble) phase_ = Phase::Preamble;
}

void CSimStation::OnPreambleEnd(Clock::time_point now) {
  // An end without a preamble heard while waiting is ignored, so a registered station is not
  // disturbed.
  if (phase_ != Phase::Preamble) return;
  phase_ = Phase::WantId;
  nextCall_ = now + setup_.registrationDelay;
}

}  // namespace stationsim
