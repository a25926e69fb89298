/*
 * Answers one radio frame from a weather station by overwriting it in place with the reply.
 * GenerateResponse sorts frames by device id: a known station goes through Dispatch to the handler
 * of its frame type, an unknown one is heard only while a first-time configuration is requested.
 * The handlers put what arrived into the data store, move the posted request through its states
 * and mostly answer through buildACKFrame, whose action tells the station what to do next. Marks
 * per station, kept under marksMutex_, remember whether a time or a configuration was sent, so
 * that a later acknowledgement is credited to the right exchange.
 */
#include "FrameDispatcher.h"

#include <cmath>
#include <utility>

#include "CurrentDataWriter.h"
#include "Tracer.h"

using namespace radio;

namespace {

constexpr const char* kDispatchSignature =
    "bool __thiscall CCommunicationService::GenerateResponse(unsigned char (&)[300],unsigned int &)";
constexpr const char* kWsAckSignature =
    "void __thiscall CCommunicationService::handleWsAck(unsigned char (&)[300],unsigned int &,unsigned int)";

void Log(int level, const char* format, auto... args) { Tracer::Instance().Log(level, format, args...); }

}  // namespace

CFrameDispatcher::CFrameDispatcher(std::shared_ptr<CDataStore> store, CCurrentDataWriter* writer, LocalClock clock)
    : store_(std::move(store)), writer_(writer), clock_(std::move(clock)) {}

void CFrameDispatcher::SetIdBaseSource(IdBaseSource source) {
  std::lock_guard<std::mutex> lock(sourceMutex_);
  idBaseSource_ = std::move(source);
}

COleDateTime CFrameDispatcher::Now() const { return clock_ ? clock_() : COleDateTime::GetCurrentTime(); }

void CFrameDispatcher::SetTimeSent(unsigned index, bool sent) {
  if (index >= 256) return;
  std::lock_guard<std::mutex> lock(marksMutex_);
  marks_.TimeSent.set(index, sent);
}

// Asks the source first and falls back on the stored id. The source is copied under the lock and
// called after it is released, so a slow read does not hold up SetIdBaseSource.
std::optional<unsigned> CFrameDispatcher::ReadTransceiverIdBase() {
  IdBaseSource source;
  {
    std::lock_guard<std::mutex> lock(sourceMutex_);
    source = idBaseSource_;
  }
  if (source) {
    if (auto base = source()) return base;
  }
  // The same two bytes were stored when the radio was programmed.
  const unsigned id = store_->getTransceiverId();
  if (id == CDataStore::INVALID_DEVICE_ID) return std::nullopt;
  // The low 16 bits move up by one byte and leave the lowest byte free for the station's slot:
  // 0x1234 gives 0x123400.
  return (id & 0xFFFFu) << 8;
}

// On entry length is the size received, on return the size of the reply; 0 with false means that
// nothing is to be sent.
bool CFrameDispatcher::GenerateResponse(Frame& frame, unsigned& length) {
  if (length == 0) return false;
  // The transceiver cannot have handed over more; a larger length is garbage.
  if (length > MAX_RECEIVED_FRAME) {
    length = 0;
    return false;
  }
  const CDataStore::ERequestType type = store_->getRequestType();
  const unsigned lastRegistered = store_->getLastRegisteredDevice(false);
  const std::uint32_t deviceId = DeviceId(frame);

  unsigned index = 0;
  if (store_->convertDeviceId(deviceId, index)) {
    if (!IsAcceptedFrame(frame, length)) {
      length = 0;
    } else if (type != CDataStore::REQUEST_FIRST_TIME_CONFIG || store_->getRequestState() == CDataStore::STATE_DONE) {
      // The guard is held until the handler has returned, since buildACKFrame reads the
      // active-device record without taking a lock of its own.
      CNamedScopedLock guard =
          store_->ServiceLock(store_->GetSyncRecords(), CDataStore::LOCK_ACTIVE_DEVICE_INDEX, kDispatchSignature);
      if (guard.owns()) Dispatch(frame, length, index);
      else length = 0;  // the station calls again on its own
    } else {
      // A registration runs: calm the station down, store nothing.
      length = buildACKFrame(frame, ACTION_NO, store_->GetDeviceConfigCS(index), store_->getLastHistoryIndex(index),
                             index, INTERVAL_INACTIVE);
    }
  } else if (type == CDataStore::REQUEST_FIRST_TIME_CONFIG) {
    Registration(frame, length, deviceId, lastRegistered);
  } else {
    length = 0;
  }
  return length > 0;
}

// Each handler sets length to its reply or to 0; a frame type without a handler gets no reply.
void CFrameDispatcher::Dispatch(Frame& frame, unsigned& length, unsigned index) {
  switch (FrameType(frame)) {
    case FRAME_WS_ACK: handleWsAck(frame, length, index); break;
    case FRAME_CONFIG: handleConfig(frame, length, index); break;
    case FRAME_CURRENT_DATA: handleCurrentData(frame, length, index); break;
    case FRAME_HISTORY:
    case FRAME_HISTORY_C0: handleHistoryData(frame, length, index); break;
    case FRAME_NEXT_ACTION: handleNextAction(frame, length, index); break;
    default: length = 0; break;
  }
}

// Three frames make a registration: the station asks for an id and gets one, asks for the time
// under that id, and sends its configuration, upon which HandleConfig adds it to the store. A
// frame that fits none of these steps gets no reply.
void CFrameDispatcher::Registration(Frame& frame, unsigned& length, std::uint32_t deviceId,
                                    std::uint32_t lastRegistered) {
  // The id base is read from the transceiver's flash for every frame of the
  // registration, not kept from an earlier one.
  const std::optional<unsigned> base = ReadTransceiverIdBase();
  // The received size is kept because length is cleared at once, which makes each early return
  // below mean no reply.
  const unsigned received = length;
  length = 0;
  const bool idRequest = received == NEXT_ACTION_SIZE && deviceId == REGISTRATION_DEVICE_ID && frame[3] == 0x51;
  const bool timeRequest = received == NEXT_ACTION_SIZE && deviceId == lastRegistered && frame[3] == 0x53;
  const bool configFrame = received == CONFIG_SIZE && deviceId == lastRegistered && FrameType(frame) == FRAME_CONFIG;
  if (!idRequest && !timeRequest && !configFrame) return;

  if (idRequest) {
    if (!base) return;  // no id can be made without the transceiver's id
    // A requested slot below MAX_DEVICES becomes the low byte of the id: slot 5 with the base
    // 0x123400 gives 0x123405. Any other value lets the store pick a new id.
    const unsigned slot = store_->getRequestIndex();
    const unsigned newId =
        slot >= CDataStore::MAX_DEVICES ? store_->generateNewDeviceId(*base) : ((slot & 0xFF) | *base);
    if (newId == CDataStore::INVALID_DEVICE_ID) return;  // no free slot
    length = BuildSetDeviceIdFrame(frame, newId);
    // The new id has to be recorded, because the time request and the configuration frame are
    // recognised by comparing their device id with it.
    store_->setLastRegisteredDevice(newId);
    store_->setRequestState(CDataStore::STATE_ID_SENT);
  } else if (timeRequest) {
    // The station has no slot yet, so MAX_DEVICES stands in for its index; the time goes out at
    // once, without the minute rule.
    length = BuildSendTimeFrame(frame, CDataStore::MAX_DEVICES, false);
  } else if (store_->getRequestState() == CDataStore::STATE_ID_SENT) {
    length = received;
    HandleConfig(frame, length, CDataStore::MAX_DEVICES, true);
  }
}

void CFrameDispatcher::RecordSeen(const Frame& frame, unsigned index, const COleDateTime& now) {
  store_->setLastSeen(now, index);
  store_->setLastLinkQuality(LinkQuality(frame), index);
}

// A request still in the posted state is new, so a mark left from an earlier exchange is dropped;
// otherwise that mark could finish the new request before its configuration was sent.
void CFrameDispatcher::StartSetConfigExchange(unsigned index) {
  if (store_->getRequestState() == CDataStore::STATE_POSTED) SetConfigSent(index, false);
}

void CFrameDispatcher::SetConfigSent(unsigned index, bool sent) {
  if (index >= 256) return;
  std::lock_guard<std::mutex> lock(marksMutex_);
  configSent_.set(index, sent);
}

bool CFrameDispatcher::ConfigSent(unsigned index) {
  if (index >= 256) return false;
  std::lock_guard<std::mutex> lock(marksMutex_);
  return configSent_.test(index);
}

// Turns the posted request into the action for the station it is meant for and marks it in
// progress. Other stations and other request types get ACTION_NO, and the request state stays as
// it is.
unsigned char CFrameDispatcher::RequestAction(CDataStore::ERequestType type, bool requestStation, unsigned index) {
  if (!requestStation) return ACTION_NO;
  // This must come before the state changes to in progress, as it looks for the posted state.
  if (type == CDataStore::REQUEST_SET_CONFIG) StartSetConfigExchange(index);
  unsigned char action = ACTION_NO;
  switch (type) {
    case CDataStore::REQUEST_GET_CURRENT_WEATHER: action = ACTION_SEND_CURRENT; break;
    case CDataStore::REQUEST_GET_CONFIG: action = ACTION_SEND_CONFIG; break;
    case CDataStore::REQUEST_SET_CONFIG: action = ACTION_FETCH_CONFIG; break;
    case CDataStore::REQUEST_SET_TIME: action = ACTION_FETCH_TIME; break;
    default: return ACTION_NO;
  }
  store_->setRequestState(CDataStore::STATE_IN_PROGRESS);
  return action;
}

// Takes the station's acknowledgement and sends no reply, so length stays 0. It can finish a
// set-config or a set-time request.
void CFrameDispatcher::handleWsAck(Frame& frame, unsigned& length, unsigned index) {
  length = 0;
  const COleDateTime now = Now();
  RecordSeen(frame, index, now);
  const unsigned checksum = WsAckChecksum(frame);
  const CDataStore::ERequestType type = store_->getRequestType();
  const bool requestStation = store_->getRequestIndex() == index;

  // A matching checksum alone is not enough: the station may have held equal settings before, so
  // the mark that the configuration was really sent is needed too.
  if (type == CDataStore::REQUEST_SET_CONFIG && requestStation && store_->GetFrontEndConfigCS(index) == checksum &&
      ConfigSent(index)) {
    SetConfigSent(index, false);
    CDeviceConfig config = store_->getFrontEndConfig(index);
    // The reset flags are cleared in the copy that is stored as the device's configuration, so
    // they do not stay set there after the exchange.
    config.ResetMinMaxFlags().reset();
    store_->setDeviceConfig(config, index);
    store_->setLastConfigTime(now, index);
    store_->setRequestState(CDataStore::STATE_DONE);
    store_->RequestNotify();
  }

  if (type == CDataStore::REQUEST_SET_TIME) {
    bool timeSent = false;
    {
      std::lock_guard<std::mutex> lock(marksMutex_);
      timeSent = marks_.TimeSent.test(index);
    }
    // Without the mark, this acknowledgement answers something other than a time frame;
    // buildACKFrame and BuildSendConfigFrame clear the mark for that reason.
    if (!timeSent) return;
    if (requestStation) {
      store_->setRequestState(CDataStore::STATE_DONE);
      store_->RequestNotify();
    }
    bool pending = false;
    {
      std::lock_guard<std::mutex> lock(marksMutex_);
      // Pending turns into done under one hold of the mutex, so no other thread sees the station
      // in both states or in neither. The mutex is released before the store's request lock is
      // taken.
      pending = marks_.TimeSetPending.test(index);
      if (pending) {
        marks_.TimeSetDone.set(index);
        marks_.TimeSetPending.reset(index);
      }
    }
    if (pending) {
      // No desktop program waits for the service's own set-time requests.
      // Only that request is ended: one the desktop posted meanwhile stays.
      CDataStore::SyncRecords sync = store_->GetSyncRecords();
      CNamedScopedLock lock = store_->ServiceLock(sync, CDataStore::LOCK_REQUEST, kWsAckSignature);
      // The type is tested again under the lock, because the one read at the start may have been
      // replaced since.
      if (lock.owns() && sync.Request && sync.Request->Type == CDataStore::REQUEST_SET_TIME) {
        sync.Request->Type = CDataStore::REQUEST_NONE;
        sync.Request->State = CDataStore::STATE_FINISHED;
        sync.Request->Index = CDataStore::MAX_DEVICES;
      }
    }
  }
}

void CFrameDispatcher::handleConfig(Frame& frame, unsigned& length, unsigned index) {
  HandleConfig(frame, length, index, false);
}

// Decodes and stores a station's configuration, then answers by the current request. With
// registration set, the index passed in is replaced by the slot that addNewDevice returns.
void CFrameDispatcher::HandleConfig(Frame& frame, unsigned& length, unsigned index, bool registration) {
  length = 0;
  CDeviceConfig config;
  // A configuration that cannot be decoded or is not valid changes nothing and gets no reply;
  // during a registration no device is added for it either.
  if (!config.Decode(frame + CONFIG_PAYLOAD_OFFSET) || !config.IsValid()) return;

  CDataStore::ERequestType type = store_->getRequestType();
  const unsigned requestIndex = store_->getRequestIndex();
  Log(4, "handleConfig index=%u requestType=%u requestIndex=%u", index, static_cast<unsigned>(type), requestIndex);

  if (registration) {
    index = store_->addNewDevice();
    if (index >= CDataStore::MAX_DEVICES) return;
    Log(4, "handleConfig assigned new device index=%u for first-time config", index);
  } else {
    if (index >= CDataStore::MAX_DEVICES) return;
    // A finished registration block must not add the station again.
    if (type == CDataStore::REQUEST_FIRST_TIME_CONFIG) type = CDataStore::REQUEST_NONE;
  }

  const COleDateTime now = Now();
  RecordSeen(frame, index, now);
  const unsigned historyIndex = store_->getLastHistoryIndex(index);
  const unsigned cs = static_cast<unsigned>(config.CheckSum);
  const bool requestStation = requestIndex == index;
  // The branches below call this except where the station is about to fetch a new configuration:
  // what it sent is then out of date and is not stored.
  auto store = [&] {
    store_->setLastConfigTime(now, index);
    store_->setDeviceConfig(config, index);
  };

  if (registration) {
    store();
    length = buildACKFrame(frame, ACTION_NO, cs, historyIndex, index, INTERVAL_REGISTRATION);
    Log(4, "handleConfig finished first-time config for index=%u", index);
    // The device is stored before the request is marked done and the notification goes out, so
    // whoever is notified finds the new configuration.
    store_->setRequestState(CDataStore::STATE_DONE);
    store_->RequestNotify();
    return;
  }

  switch (type) {
    case CDataStore::REQUEST_GET_CURRENT_WEATHER:
      store();
      if (requestStation) {
        Log(4, "handleConfig requesting current data for index=%u", index);
        length = buildACKFrame(frame, ACTION_SEND_CURRENT, cs, historyIndex, index, USE_STATION_INTERVAL);
        store_->setRequestState(CDataStore::STATE_IN_PROGRESS);
      } else {
        length = buildACKFrame(frame, ACTION_NO, cs, historyIndex, index, USE_STATION_INTERVAL);
      }
      break;
    case CDataStore::REQUEST_GET_CONFIG:
      store();
      // The frame just received is itself the answer to the request, so the station is asked for
      // nothing more.
      length = buildACKFrame(frame, ACTION_NO, cs, historyIndex, index, USE_STATION_INTERVAL);
      if (requestStation) {
        Log(4, "handleConfig finishing GetConfig for index=%u", index);
        store_->setRequestState(CDataStore::STATE_DONE);
        store_->RequestNotify();
      }
      break;
    case CDataStore::REQUEST_SET_CONFIG:
      if (requestStation) {
        CDeviceConfig wanted = store_->getFrontEndConfig(index);
        // Called before ConfigSent is tested, so that a newly posted request is not finished by an
        // old mark.
        StartSetConfigExchange(index);
        // The request is done when the station reports the wanted settings after they were sent to
        // it. Until then each configuration frame is answered with the order to fetch them, even
        // if the checksums already agree.
        if (wanted.GetCheckSum() == config.CheckSum && ConfigSent(index)) {
          SetConfigSent(index, false);
          length = buildACKFrame(frame, ACTION_NO, store_->GetFrontEndConfigCS(index), historyIndex, index,
                                 USE_STATION_INTERVAL);
          store();
          store_->setRequestState(CDataStore::STATE_DONE);
          store_->RequestNotify();
        } else {
          length = buildACKFrame(frame, ACTION_FETCH_CONFIG, cs, historyIndex, index, USE_STATION_INTERVAL);
          store_->setRequestState(CDataStore::STATE_IN_PROGRESS);
        }
      } else {
        store();
        length = buildACKFrame(frame, ACTION_NO, cs, historyIndex, index, USE_STATION_INTERVAL);
      }
      break;
    case CDataStore::REQUEST_SET_TIME:
      store();
      if (requestStation) {
        length = buildACKFrame(frame, ACTION_FETCH_TIME, cs, historyIndex, index, USE_STATION_INTERVAL);
        store_->setRequestState(CDataStore::STATE_IN_PROGRESS);
      } else {
        length = buildACKFrame(frame, ACTION_NO, cs, historyIndex, index, USE_STATION_INTERVAL);
      }
      break;
    default:
      store();
      length = buildACKFrame(frame, ACTION_NO, cs, historyIndex, index, USE_STATION_INTERVAL);
      break;
  }
}

void CFrameDispatcher::handleCurrentData(Frame& frame, unsigned& length, unsigned index) {
  length = 0;
  CCurrentData data(frame + CURRENT_DATA_OFFSET);
  const COleDateTime now = Now();
  store_->setLastSeen(now, index);
  // This time has to be stored before the reply is built: buildACKFrame compares it with the clock
  // and would otherwise ask again for the data that just came.
  store_->setLastCurrentWeatherTime(now, index);
  store_->setLastLinkQuality(LinkQuality(frame), index);
  store_->setCurrentWeather(data, index);

  const CDataStore::ERequestType type = store_->getRequestType();
  const unsigned cs = store_->GetDeviceConfigCS(index);
  const unsigned historyIndex = store_->getLastHistoryIndex(index);
  const unsigned requestIndex = store_->getRequestIndex();
  Log(4, "handleCurrentData index=%u requestType=%u requestIndex=%u historyIndex=%u", index,
      static_cast<unsigned>(type), requestIndex, historyIndex);

  store_->setLastBatteryStatus(data.BatteryLowFlags().to_bitset(), index);
  // The file number is the station's id byte + 1; the writer adds the 1.
  // A path that could not be read is no path: this frame's file is left
  // out (the missed lock is logged), the station's next frame writes it.
  if (writer_) {
    if (const std::optional<std::wstring> path = store_->readCurrDatPath()) writer_->Post(frame[2], *path, data);
  }

  const bool requestStation = requestIndex == index;
  unsigned char action = ACTION_NO;
  // The data the request wanted is now stored, so the request ends here; in the other cases
  // RequestAction may start the next one.
  if (requestStation && type == CDataStore::REQUEST_GET_CURRENT_WEATHER) {
    Log(4, "handleCurrentData finishing GetCurrent for index=%u", index);
    store_->setRequestState(CDataStore::STATE_DONE);
    store_->RequestNotify();
  } else {
    if (requestStation && type == CDataStore::REQUEST_GET_CONFIG)
      Log(4, "handleCurrentData requesting config for index=%u", index);
    action = RequestAction(type, requestStation, index);
  }
  length = buildACKFrame(frame, action, cs, historyIndex, index, USE_STATION_INTERVAL);
}

void CFrameDispatcher::handleHistoryData(Frame& frame, unsigned& length, unsigned index) {
  const unsigned received = length;
  length = 0;
  RecordSeen(frame, index, Now());
  const unsigned latest = HistoryLatestIndex(frame);
  unsigned current = HistoryThisIndex(frame);
  const CDataStore::ERequestType type = store_->getRequestType();
  const unsigned requestIndex = store_->getRequestIndex();
  Log(4, "handleHistoryData index=%u thisHistoryIndex=%u latestHistoryIndex=%u requestType=%u requestIndex=%u", index,
      current, latest, static_cast<unsigned>(type), requestIndex);

  // The records of this frame are left out, as the station is to send them again from the start.
  // buildACKFrame clears the flag once a reply carries an index outside the ring.
  if (store_->getReReadHistory(index)) {
    // The reply's 0xFFFFFF makes the station start from its first record.
    current = UNKNOWN_HISTORY_INDEX;
  } else {
    const unsigned count = HistoryRecordCount(received);
    CDataStore::THistoryFrame records;
    // Runs from the last record down to the first: with a count of 3 it visits 2, 1 and 0, with a
    // count of 0 none.
    for (unsigned r = count; r-- > 0;) {
      unsigned char* record = HistoryRecord(frame, r);
      // The bytes are reversed in place first, since both the alarm test and the record classes
      // read the reversed form.
      ReverseHistoryRecord(record);
      if (IsAlarmEventRecord(record)) records.AlarmEvents.emplace_back(record);
      else records.History.emplace_back(record);
    }
    records.LastHistoryIndex = current;
    records.OutstandingHistorySets = OutstandingHistorySets(latest, current);
    const CDataStore::TFrameStored stored = store_->addHistoryFrame(records, index);
    if (stored.Result == CDataStore::FRAME_STORED) {
      // Once a frame fits again, the next shortage for this station is logged anew.
      fullLogged_.reset(index);
      Log(4, "handleHistoryData stored %u entries for index=%u", count, index);
    } else {
      // The station keeps what it sent as long as its position stays put.
      // Without the position it gets no reply: an unknown one would make it
      // send its whole memory again.
      if (!stored.LastHistoryIndex) return;
      current = *stored.LastHistoryIndex;
      // The shortage is logged once per station, not for each frame the station repeats while the
      // buffer is full.
      if (stored.Result == CDataStore::FRAME_NO_ROOM && !fullLogged_.test(index)) {
        fullLogged_.set(index);
        Log(2,
            "not enough space in %s[%u] for %u records (%u free); device %u keeps its records until the buffered "
            "ones are taken",
            stored.FullBuffer, stored.Slot, static_cast<unsigned>(stored.Needed), static_cast<unsigned>(stored.Room),
            index);
      }
    }
  }

  const bool requestStation = requestIndex == index;
  if (requestStation && type == CDataStore::REQUEST_GET_CURRENT_WEATHER)
    Log(4, "handleHistoryData requesting current data for index=%u", index);
  const unsigned char action = RequestAction(type, requestStation, index);
  length = buildACKFrame(frame, action, store_->GetDeviceConfigCS(index), current, index, USE_STATION_INTERVAL);
}

// The station asks for its configuration, for the time or just for what to do next. The first two
// are answered whatever request is posted; the last goes through RequestAction.
void CFrameDispatcher::handleNextAction(Frame& frame, unsigned& length, unsigned index) {
  length = 0;
  const CDataStore::ERequestType type = store_->getRequestType();
  const unsigned historyIndex = store_->getLastHistoryIndex(index);
  const unsigned cs = store_->GetDeviceConfigCS(index);
  const unsigned requestIndex = store_->getRequestIndex();
  const unsigned code = RequestCode(frame);
  Log(4, "handleNextAction index=%u requestType=%u requestIndex=%u historyIndex=%u request=%u", index,
      static_cast<unsigned>(type), requestIndex, historyIndex, code);
  // The link quality comes from the received frame, so this has to run before a reply is built
  // over it.
  RecordSeen(frame, index, Now());

  if (code == NEXT_ACTION_CONFIG) {
    length = BuildSendConfigFrame(frame, store_->getFrontEndConfig(index), index);
  } else if (code == NEXT_ACTION_TIME) {
    length = BuildSendTimeFrame(frame, index, true);
  } else {
    const unsigned char action = RequestAction(type, requestIndex == index, index);
    length = buildACKFrame(frame, action, cs, historyIndex, index, USE_STATION_INTERVAL);
  }
}

// Builds the acknowledgement that most handlers send. A reply without an action, at the station's
// usual interval, is turned into a request for current data when the last data is 8 seconds old or
// more; the state of the posted request is not touched by this.
unsigned CFrameDispatcher::buildACKFrame(Frame& frame, unsigned char action, const unsigned& checksum,
                                         const unsigned& historyIndex, unsigned index, unsigned interval) {
  if (action == ACTION_NO && interval == USE_STATION_INTERVAL) {
    CDataStore::TLastStat stat;
    store_->getLastStat(stat, index, false);
    if (!stat.LastCurrentWeatherTime.IsValid()) {
      Log(4, "buildACKFrame leaving ACTION_NO for index=%u because LastCurrentWeatherTime is invalid", index);
    } else {
      // Day fractions carry rounding noise: whole seconds must compare as such.
      const double age = std::round((Now() - stat.LastCurrentWeatherTime).GetTotalSeconds() * 1000.0) / 1000.0;
      if (age >= 8.0) {
        action = ACTION_SEND_CURRENT;
        Log(4, "buildACKFrame auto-requesting current data for index=%u after %.0f seconds", index, age);
      } else {
        Log(6, "buildACKFrame leaving ACTION_NO for index=%u because current data is %.0f seconds old", index, age);
      }
    }
  }
  Log(6, "buildACKFrame action=%u historyIndex=%u index=%u comInt=%u", static_cast<unsigned>(action), historyIndex,
      index, interval);
  if (historyIndex >= HISTORY_RING_ENTRIES) store_->setReReadHistory(index, false);
  if (interval == USE_STATION_INTERVAL) {
    // Read under the active-device guard the dispatcher holds.
    const unsigned* active = store_->ActiveDeviceIndexRecord();
    // Only the active station gets the communication interval from the store; the others, and all
    // when there is no active record, get the inactive one.
    interval = (active && *active == index) ? store_->getCommModeInterval() : INTERVAL_INACTIVE;
  }
  const unsigned length = BuildAckFrame(frame, action, checksum, historyIndex, interval);
  // The reply carried no time, so the station's next acknowledgement must not finish a set-time
  // request.
  SetTimeSent(index, false);
  return length;
}

unsigned CFrameDispatcher::BuildSetDeviceIdFrame(Frame& frame, unsigned deviceId) {
  return BuildDeviceIdFrame(frame, store_->getCommModeInterval(), deviceId);
}

unsigned CFrameDispatcher::BuildSendConfigFrame(Frame& frame, const CDeviceConfig& config, unsigned index) {
  const unsigned length = BuildConfigFrame(frame, config);
  SetTimeSent(index, false);
  // The mark lets handleWsAck or HandleConfig finish the set-config request later; it is not set
  // when no frame was built.
  if (length > 0) SetConfigSent(index, true);
  return length;
}

// Sends the time, or with the minute rule an acknowledgement whose interval is the wait that
// MinuteRuleInterval returns for the current second. That detour leaves TimeSent cleared, so the
// set-time request stays open until a time frame goes out.
unsigned CFrameDispatcher::BuildSendTimeFrame(Frame& frame, unsigned index, bool minuteRule) {
  const unsigned cs = store_->GetDeviceConfigCS(index);
  // Read once, so that the second checked by the rule belongs to the time that is sent.
  const COleDateTime now = Now();
  if (minuteRule) {
    if (const std::optional<unsigned> wait = MinuteRuleInterval(now.GetSecond()))
      return buildACKFrame(frame, ACTION_NO, cs, store_->getLastHistoryIndex(index), index, *wait);
  }
  const unsigned length = BuildTimeFrame(frame, cs, now);
  SetTimeSent(index, true);
  return length;
}
