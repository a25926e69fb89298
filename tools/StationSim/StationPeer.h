// Plays one or more stations on the simulated transceiver's radio side.
// Frames go on air one at a time: a frame that expects a reply holds the
// air until the reply comes or the reply timeout passes. Driven by the
// transceiver's callbacks (every GetState poll), so it needs no thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "SimStation.h"
#include "TransceiverModel.h"

namespace stationsim {

// What the service did to the radio, as the stations see it.
struct RadioEvent {
  enum Kind { StateSet, Receive, Transmit };
  Clock::time_point at;
  Kind kind;
  std::uint8_t state = 0;  // StateSet
  Bytes frame;             // Transmit
};

class CStationPeer : public kavrixsim::IRadioPeer {
 public:
  explicit CStationPeer(std::chrono::milliseconds replyTimeout = std::chrono::milliseconds(500));

  std::size_t AddStation(StationSetup stationSetup);
  // The station as it was when the state was taken (see CSimStation).
  std::size_t AddStation(StationSetup stationSetup, const StationState& state);
  // Every station's state, in the order they were added.
  std::vector<StationState> States() const;
  std::size_t StationCount() const;
  // A copy of the station as it is now.
  CSimStation Station(std::size_t index) const;
  // Sends a frame of this kind at the station's next chance.
  void Force(std::size_t index, FrameKind kind);
  // See CSimStation::HoldHistoryAt.
  void HoldHistoryAt(std::size_t index, std::optional<std::size_t> entries);
  // Stops or resumes all traffic (stations out of range).
  void SetSilent(bool silent);
  // Presses the USB button of every station that has one; how many have.
  std::size_t PressButtons();

  std::vector<RadioEvent> RadioLog() const;
  void ClearRadioLog();
  // Replies whose device id no station had.
  std::vector<Bytes> UnroutedReplies() const;

  // Polls `done` (which may call this object's accessors) until it holds
  // or the timeout passes.
  bool WaitFor(const std::function<bool(const CStationPeer&)>& done, std::chrono::milliseconds timeout) const;

  // Puts the next due frame on air when the air is free.
  void Pump(kavrixsim::CTransceiverModel& model);

  void OnTransmit(kavrixsim::CTransceiverModel& model, const std::vector<uint8_t>& frame) override;
  void OnStateSet(kavrixsim::CTransceiverModel& model, uint8_t state) override;
  void OnReceive(kavrixsim::CTransceiverModel& model) override;
  void OnPoll(kavrixsim::CTransceiverModel& model) override;

  // A text account of every station and what it got, for logs and files.
  std::string Report() const;

 private:
  struct InFlight {
    std::size_t station;
    SentFrame frame;
    Clock::time_point deadline;
  };
  void Log(RadioEvent event);
  void ExpireLocked(Clock::time_point now);

  static constexpr std::size_t kRadioLogLimit = 100000;

  std::chrono::milliseconds replyTimeout_;
  mutable std::mutex mutex_;
  std::vector<CSimStation> stations_;
  std::optional<InFlight> inFlight_;
  std::size_t nextStation_ = 0;  // round robin
  bool preamble_ = false;
  bool silent_ = false;
  std::vector<RadioEvent> radioLog_;
  std::vector<Bytes> unrouted_;
};

}  // namespace stationsim
