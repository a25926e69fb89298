#pragma once
// Answers the frames the stations send: finds the station, stores what its
// frame carries, moves the request block on and builds the reply in the
// frame's own buffer. Runs on the radio thread; the marks of the time
// requests are shared with the engine's time checker under their own mutex.
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "DataStore.h"
#include "Platform/OleDateTime.h"
#include "RadioFrames.h"

class CCurrentDataWriter;

class CFrameDispatcher {
 public:
  using Frame = unsigned char[radio::FRAME_BUFFER_SIZE];
  // Local time as the station is to be told it.
  using LocalClock = std::function<COleDateTime()>;
  // The transceiver's id base (id bytes << 8), nothing when unreadable.
  using IdBaseSource = std::function<std::optional<unsigned>()>;

  // Marks of the set-time requests (see the time checker).
  struct TimeMarks {
    std::bitset<256> TimeSent;
    std::bitset<256> TimeSetPending;
    std::bitset<256> TimeSetDone{0x1FF};
  };

  // The writer may be null (no current-data files).
  CFrameDispatcher(std::shared_ptr<CDataStore> store, CCurrentDataWriter* writer, LocalClock clock = {});

  void SetIdBaseSource(IdBaseSource source);

  // length: the received length in, the reply's length out; true when a
  // reply is to be sent.
  bool GenerateResponse(Frame& frame, unsigned& length);

  void handleWsAck(Frame& frame, unsigned& length, unsigned index);
  void handleConfig(Frame& frame, unsigned& length, unsigned index);
  void handleCurrentData(Frame& frame, unsigned& length, unsigned index);
  void handleHistoryData(Frame& frame, unsigned& length, unsigned index);
  void handleNextAction(Frame& frame, unsigned& length, unsigned index);

  // interval 0xFFFFFFFF: the store's interval for the active device, 4095
  // for any other. The caller holds the active-device guard then.
  unsigned buildACKFrame(Frame& frame, unsigned char action, const unsigned& checksum, const unsigned& historyIndex,
                         unsigned index, unsigned interval);
  unsigned BuildSetDeviceIdFrame(Frame& frame, unsigned deviceId);
  unsigned BuildSendConfigFrame(Frame& frame, const CDeviceConfig& config, unsigned index);
  unsigned BuildSendTimeFrame(Frame& frame, unsigned index, bool minuteRule);

  // From the id source, else the transceiver id stored when the radio was
  // programmed; nothing when neither is known.
  std::optional<unsigned> ReadTransceiverIdBase();

  // The marks, under their mutex.
  template <class F>
  auto WithTimeMarks(F&& access) {
    std::lock_guard<std::mutex> lock(marksMutex_);
    return access(marks_);
  }

  CDataStore& Store() { return *store_; }

 private:
  static constexpr unsigned USE_STATION_INTERVAL = 0xFFFFFFFF;

  void Dispatch(Frame& frame, unsigned& length, unsigned index);
  void Registration(Frame& frame, unsigned& length, std::uint32_t deviceId, std::uint32_t lastRegistered);
  void RecordSeen(const Frame& frame, unsigned index, const COleDateTime& now);
  // The action the request table gives the request's station (moving the
  // request on), ACTION_NO for any other.
  unsigned char RequestAction(CDataStore::ERequestType type, bool requestStation, unsigned index);
  // A set-config request's first reply to its station starts its exchange.
  void StartSetConfigExchange(unsigned index);
  void SetConfigSent(unsigned index, bool sent);
  bool ConfigSent(unsigned index);
  // registration: called by the registration path, which alone may add the
  // station as a new device.
  void HandleConfig(Frame& frame, unsigned& length, unsigned index, bool registration);
  void SetTimeSent(unsigned index, bool sent);
  COleDateTime Now() const;

  std::shared_ptr<CDataStore> store_;
  CCurrentDataWriter* writer_;
  LocalClock clock_;
  std::mutex sourceMutex_;
  IdBaseSource idBaseSource_;
  std::mutex marksMutex_;
  TimeMarks marks_;
  // Stations that were sent the wanted configuration since their set-config
  // request was posted. Only such a station can have taken it: the checksum
  // leaves out the reset of the minimum and maximum values, so a station
  // that never received a reset already "matches".
  std::bitset<256> configSent_;
  // Stations whose full buffer was logged; cleared once a frame of theirs
  // is stored again. Radio thread only.
  std::bitset<256> fullLogged_;
};
