/*
 * Shares one simulated radio channel among several stations and routes the service's transmissions
 * back to them. Polls and receive calls end in Pump, which drops an expired wait and queues at
 * most one due frame. If that frame expects a reply, inFlight_ blocks further frames until
 * OnTransmit matches a reply, the deadline passes or a button press cancels the wait. One mutex
 * guards all the changing state, and the private helpers expect it to be held already.
 */
#include "StationPeer.h"

#include <cstdio>
#include <sstream>
#include <thread>

namespace stationsim {

namespace {

constexpr std::uint8_t kPreambleState = 0x1E;

// The buffer holds a space, two digits and the terminating null; the first byte goes without the
// space.
std::string Hex(const Bytes& bytes) {
  std::string text;
  char buf[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
    text += buf;
  }
  return text;
}

}  // namespace

CStationPeer::CStationPeer(std::chrono::milliseconds replyTimeout) : replyTimeout_(replyTimeout) {}

std::size_t CStationPeer::AddStation(StationSetup stationSetup) {
  std::lock_guard lock(mutex_);
  stations_.emplace_back(std::move(stationSetup));
  return stations_.size() - 1;
}

std::size_t CStationPeer::AddStation(StationSetup stationSetup, const StationState& state) {
  // Built before the lock is taken, so the radio callbacks don't wait for it, and an exception
  // here leaves the list unchanged.
  CSimStation station(std::move(stationSetup), state);
  std::lock_guard lock(mutex_);
  stations_.push_back(std::move(station));
  return stations_.size() - 1;
}

std::vector<StationState> CStationPeer::States() const {
  std::lock_guard lock(mutex_);
  std::vector<StationState> states;
  for (const CSimStation& station : stations_) states.push_back(station.State());
  return states;
}

std::size_t CStationPeer::StationCount() const {
  std::lock_guard lock(mutex_);
  return stations_.size();
}

CSimStation CStationPeer::Station(std::size_t index) const {
  std::lock_guard lock(mutex_);
  // at() throws std::out_of_range for an index that was never handed out; Force and HoldHistoryAt
  // do the same.
  return stations_.at(index);
}

void CStationPeer::Force(std::size_t index, FrameKind kind) {
  std::lock_guard lock(mutex_);
  stations_.at(index).Force(kind);
}

void CStationPeer::HoldHistoryAt(std::size_t index, std::optional<std::size_t> entries) {
  std::lock_guard lock(mutex_);
  stations_.at(index).HoldHistoryAt(entries);
}

void CStationPeer::SetSilent(bool silent) {
  std::lock_guard lock(mutex_);
  // Only Pump looks at this flag. A frame already waiting can still expire, and transmissions are
  // still routed.
  silent_ = silent;
}

std::size_t CStationPeer::PressButtons() {
  std::lock_guard lock(mutex_);
  std::size_t pressed = 0;
  for (std::size_t s = 0; s < stations_.size(); ++s) {
    if (!stations_[s].PressButton()) continue;
    ++pressed;
    // A reply on its way now goes to an id the station no longer has.
    if (inFlight_ && inFlight_->station == s) inFlight_.reset();
  }
  return pressed;
}

std::vector<RadioEvent> CStationPeer::RadioLog() const {
  std::lock_guard lock(mutex_);
  return radioLog_;
}

void CStationPeer::ClearRadioLog() {
  std::lock_guard lock(mutex_);
  radioLog_.clear();
}

std::vector<Bytes> CStationPeer::UnroutedReplies() const {
  std::lock_guard lock(mutex_);
  return unrouted_;
}

// The mutex is not held while done runs, because the accessors it calls lock it themselves and it
// is not recursive. The condition is tested before the deadline, so even a zero timeout checks it
// once. Nothing here pumps, so traffic has to be driven from another thread.
bool CStationPeer::WaitFor(const std::function<bool(const CStationPeer&)>& done,
                           std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (done(*this)) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void CStationPeer::Log(RadioEvent event) {
  // Drops the oldest tenth in one go, so at the limit the front of the vector is erased once per
  // 10,000 events rather than for each one.
  if (radioLog_.size() >= kRadioLogLimit) radioLog_.erase(radioLog_.begin(), radioLog_.begin() + kRadioLogLimit / 10);
  radioLog_.push_back(std::move(event));
}

void CStationPeer::ExpireLocked(Clock::time_point now) {
  if (inFlight_ && now >= inFlight_->deadline) {
    // The station must be told before the reset, since the frame passed to it lives inside
    // inFlight_. The stored index stays valid because stations are only ever appended.
    stations_[inFlight_->station].OnNoReply(inFlight_->frame, now);
    inFlight_.reset();
  }
}

void CStationPeer::Pump(kavrixsim::CTransceiverModel& model) {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  // Expiring first lets the freed air be used in this same call, and lets a wait end even while
  // the peer is silent.
  ExpireLocked(now);
  // The model never calls back while it holds its own lock, so asking it here is safe.
  if (inFlight_ || preamble_ || silent_ || stations_.empty() || model.PendingFrames() > 0) return;
  // With three stations and nextStation_ at 1, the order asked is 1, 2, 0. If station 2 sends, the
  // next search starts at 0, so a busy station can't starve the others.
  for (std::size_t i = 0; i < stations_.size(); ++i) {
    const std::size_t s = (nextStation_ + i) % stations_.size();
    auto frame = stations_[s].NextFrame(now);
    if (!frame) continue;
    nextStation_ = (s + 1) % stations_.size();
    // Recorded before the frame is queued, so the wait exists by the time the service can answer.
    if (CSimStation::ExpectsReply(frame->kind)) inFlight_ = InFlight{s, *frame, now + replyTimeout_};
    model.QueueReceivedFrame(frame->bytes);
    return;
  }
}

void CStationPeer::OnTransmit(kavrixsim::CTransceiverModel&, const std::vector<uint8_t>& frame) {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  Log({now, RadioEvent::Transmit, 0, frame});
  if (frame.size() < 3) {
    unrouted_.push_back(frame);
    return;
  }
  // The first three bytes are the device id, highest byte first: 12 34 56 in hex gives 0x123456.
  const std::uint32_t id = std::uint32_t{frame[0]} << 16 | std::uint32_t{frame[1]} << 8 | frame[2];
  // The waiting station is tried first so that it gets its reply together with the frame it
  // answers. The deadline isn't checked here, so a late reply still counts if no Pump has expired
  // the wait yet.
  if (inFlight_ && stations_[inFlight_->station].Addressed(id)) {
    // Copied out, because the reset destroys the frame that OnReply still needs.
    const InFlight answered = *inFlight_;
    inFlight_.reset();
    stations_[answered.station].OnReply(frame, now, answered.frame);
    return;
  }
  // A transmission for another station, or one after the wait has ended, is delivered without a
  // matching frame and leaves any current wait in place.
  for (auto& station : stations_) {
    if (station.Addressed(id)) {
      station.OnReply(frame, now, std::nullopt);
      return;
    }
  }
  unrouted_.push_back(frame);
}

void CStationPeer::OnStateSet(kavrixsim::CTransceiverModel&, uint8_t state) {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  Log({now, RadioEvent::StateSet, state, {}});
  if (state == kPreambleState) {
    preamble_ = true;
    for (auto& station : stations_) station.OnPreamble(now);
  } else if (preamble_) {
    // The flag makes stations hear the end of a preamble once, whichever of a state change or a
    // receive call comes first.
    preamble_ = false;
    for (auto& station : stations_) station.OnPreambleEnd(now);
  }
}

void CStationPeer::OnReceive(kavrixsim::CTransceiverModel& model) {
  {
    // This scope must close before Pump is called, because Pump locks the same mutex and would
    // otherwise deadlock.
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    Log({now, RadioEvent::Receive, 0, {}});
    if (preamble_) {
      preamble_ = false;
      for (auto& station : stations_) station.OnPreambleEnd(now);
    }
  }
  Pump(model);
}

void CStationPeer::OnPoll(kavrixsim::CTransceiverModel& model) { Pump(model); }

std::string CStationPeer::Report() const {
  std::lock_guard lock(mutex_);
  std::ostringstream out;
  for (std::size_t s = 0; s < stations_.size(); ++s) {
    const CSimStation& st = stations_[s];
    char head[160];
    std::snprintf(head, sizeof head,
                  "station %zu id=0x%06X registered=%d checksum=0x%04X sent=%zu replies=%zu unanswered=%u\n", s,
                  static_cast<unsigned>(st.DeviceId()), st.Registered() ? 1 : 0, st.ConfigChecksum(), st.Sent().size(),
                  st.Replies().size(), st.Unanswered());
    out << head;
    // One line per reply, prefixed with the station's index, so the lines of several stations can
    // be told apart.
    for (const auto& reply : st.Replies())
      out << "reply " << s << ' ' << ReplyKindName(reply.kind) << ' ' << Hex(reply.bytes) << '\n';
  }
  for (const auto& frame : unrouted_) out << "unrouted " << Hex(frame) << '\n';
  return out.str();
}

}  // namespace stationsim
