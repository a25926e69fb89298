#include <boost/interprocess/exceptions.hpp>

#include "DataStore.h"
#include "GlobalMutex.h"
#include "Tracer.h"

namespace {

void ResetBlock(CDataStore::TRequest& request) {
  request.Type = CDataStore::REQUEST_NONE;
  request.State = CDataStore::STATE_FINISHED;
  request.Index = CDataStore::MAX_DEVICES;
}

// The checksum a station would report for config, apart from the min/max
// reset bit: the service stores the written configuration with that bit
// cleared, so a reset request must not be judged by it.
unsigned CheckSumWithoutReset(CDeviceConfig config) {
  config.ResetMinMaxFlags() = CDeviceConfig::ResetFlags();
  return static_cast<unsigned>(config.GetCheckSum());
}

}  // namespace

// Steps shared by the five posting operations once the preparation is done:
// fill the block, wait for its completion, reset it. Returns true when the
// service completed the request; `state` is the state it ended in.
bool CDataStore::PostAndWait(ERequestType type, unsigned index, const unsigned& timeoutMs, const CDeviceConfig* config,
                             std::uint32_t& state, const char* signature) {
  const SyncRecords sync = GetSyncRecords();
  CNamedScopedLock lock = Lock(sync, LOCK_REQUEST, signature);
  if (!lock.owns() || sync.Request == nullptr) throw boost::interprocess::lock_exception();
  TRequest& request = *sync.Request;

  if (type == REQUEST_SET_CONFIG && config != nullptr) setFrontEndConfig(*config, index);
  if (type == REQUEST_FIRST_TIME_CONFIG) setCommModeInterval(3);

  request.Type = type;
  request.State = STATE_POSTED;
  request.Ticks = REQUEST_TICKS;
  request.Index = index;

  // Conditions wake without a notification too: wait for the state that
  // ends the request, or for the block being taken from us (aborted by the
  // service's budget or by a removal of the station).
  const auto ended = [&] {
    return request.Type != static_cast<std::uint32_t>(type) || request.State == STATE_DONE ||
           (type == REQUEST_FIRST_TIME_CONFIG && request.State == STATE_TIMEOUT);
  };
  const timespec deadline = Platform::MonotonicDeadline(std::chrono::milliseconds(timeoutMs));
  while (!ended()) {
    const auto result = request.Changed.WaitUntil(*lock.mutex(), deadline);
    if (result == Platform::SharedCondition::WaitResult::Failed) throw boost::interprocess::lock_exception();
    // The service restarted and replaced the block: our request went with it.
    if (!StillCurrent(sync)) {
      state = STATE_FINISHED;
      return false;
    }
    if (result == Platform::SharedCondition::WaitResult::TimedOut) break;
  }
  const bool completed =
      request.Type == static_cast<std::uint32_t>(type) &&
      (request.State == STATE_DONE || (type == REQUEST_FIRST_TIME_CONFIG && request.State == STATE_TIMEOUT));
  state = request.State;
  ResetBlock(request);
  return completed;
}

CDataStore::EErrorType CDataStore::PrepareRequest(ERequestType type, unsigned index, const char* signature) {
  if (!GlobalMutexExists(STORE_NAME_W)) return ERR_SERVICE_NOT_RUNNING;
  if (!getFlag<FLAG_TRANSCEIVER_PRESENT>()) return ERR_NO_TRANSCEIVER;
  if (!CheckIndex(index, signature)) return ERR_DEVICE_NOT_SYNCHRONIZED;
  if (type != REQUEST_SET_TIME) setActiveDeviceIndex(index);
  return ERR_SUCCESS;
}

CDataStore::EErrorType CDataStore::getCurrentWeather(CCurrentData& out, const unsigned& timeoutMs, unsigned index) {
  if (const EErrorType e = PrepareRequest(REQUEST_GET_CURRENT_WEATHER, index, __PRETTY_FUNCTION__); e != ERR_SUCCESS)
    return e;
  std::uint32_t state = 0;
  if (!PostAndWait(REQUEST_GET_CURRENT_WEATHER, index, timeoutMs, nullptr, state, __PRETTY_FUNCTION__))
    return ERR_TIMEOUT;
  pollCurrentWeather(out, index);
  return ERR_SUCCESS;
}

CDataStore::EErrorType CDataStore::getConfig(CDeviceConfig& out, const unsigned& timeoutMs, unsigned index) {
  if (const EErrorType e = PrepareRequest(REQUEST_GET_CONFIG, index, __PRETTY_FUNCTION__); e != ERR_SUCCESS) return e;
  std::uint32_t state = 0;
  if (!PostAndWait(REQUEST_GET_CONFIG, index, timeoutMs, nullptr, state, __PRETTY_FUNCTION__)) return ERR_TIMEOUT;
  out = getDeviceConfig(index);
  return ERR_SUCCESS;
}

CDataStore::EErrorType CDataStore::setConfig(const CDeviceConfig& config, const unsigned& timeoutMs, unsigned index) {
  if (const EErrorType e = PrepareRequest(REQUEST_SET_CONFIG, index, __PRETTY_FUNCTION__); e != ERR_SUCCESS) return e;
  std::uint32_t state = 0;
  if (!PostAndWait(REQUEST_SET_CONFIG, index, timeoutMs, &config, state, __PRETTY_FUNCTION__)) return ERR_TIMEOUT;
  // A configuration that cannot be read back says nothing of the station.
  const std::optional<CDeviceConfig> taken = readDeviceConfig(index);
  if (!taken) return ERR_STORE_UNREAD;
  return CheckSumWithoutReset(config) == CheckSumWithoutReset(*taken) ? ERR_SUCCESS : ERR_TIMEOUT;
}

CDataStore::EErrorType CDataStore::setTime(const unsigned& timeoutMs, unsigned index) {
  if (const EErrorType e = PrepareRequest(REQUEST_SET_TIME, index, __PRETTY_FUNCTION__); e != ERR_SUCCESS) return e;
  std::uint32_t state = 0;
  return PostAndWait(REQUEST_SET_TIME, index, timeoutMs, nullptr, state, __PRETTY_FUNCTION__) ? ERR_SUCCESS
                                                                                              : ERR_TIMEOUT;
}

CDataStore::EErrorType CDataStore::FirstTimeConfig(unsigned& device, const unsigned& timeoutMs) {
  if (!GlobalMutexExists(STORE_NAME_W)) return ERR_SERVICE_NOT_RUNNING;
  if (!getFlag<FLAG_TRANSCEIVER_PRESENT>()) return ERR_NO_TRANSCEIVER;
  if (getRegisteredDevices().size() >= MAX_DEVICES) return ERR_MAX_DEVICES;
  getLastRegisteredDevice(true);
  if (device < MAX_DEVICES) {
    // A slot whose station could not be removed is not registered into.
    if (const EErrorType e = unregisterWS(device); e != ERR_SUCCESS) return e;
  }
  const unsigned slot = device < MAX_DEVICES ? device : MAX_DEVICES;
  std::uint32_t state = 0;
  const bool completed = PostAndWait(REQUEST_FIRST_TIME_CONFIG, slot, timeoutMs, nullptr, state, __PRETTY_FUNCTION__);
  if (completed && state == STATE_DONE) {
    const unsigned id = getLastRegisteredDevice(true);
    device = id;
    unsigned index = INVALID_DEVICE_ID;
    // Success only for an id that really is registered now.
    if (id != INVALID_DEVICE_ID && convertDeviceId(id, index)) {
      setActiveDeviceIndex(index);
      return ERR_SUCCESS;
    }
    return ERR_TIMEOUT;
  }
  getLastRegisteredDevice(true);
  return ERR_TIMEOUT;
}

// ---- service side ----

CDataStore::ERequestType CDataStore::getRequestType() {
  const SyncRecords sync = GetSyncRecords();
  CNamedScopedLock lock = Lock(sync, LOCK_REQUEST, __PRETTY_FUNCTION__);
  if (!lock.owns() || sync.Request == nullptr) return REQUEST_NONE;
  return static_cast<ERequestType>(sync.Request->Type);
}

CDataStore::ERequestState CDataStore::getRequestState() {
  const SyncRecords sync = GetSyncRecords();
  CNamedScopedLock lock = Lock(sync, LOCK_REQUEST, __PRETTY_FUNCTION__);
  if (!lock.owns() || sync.Request == nullptr) return STATE_FINISHED;
  return static_cast<ERequestState>(sync.Request->State);
}

unsigned CDataStore::getRequestIndex() {
  const SyncRecords sync = GetSyncRecords();
  CNamedScopedLock lock = Lock(sync, LOCK_REQUEST, __PRETTY_FUNCTION__);
  if (!lock.owns() || sync.Request == nullptr) return MAX_DEVICES;
  return sync.Request->Index;
}

void CDataStore::setRequestState(ERequestState state) {
  const SyncRecords sync = GetSyncRecords();
  CNamedScopedLock lock = Lock(sync, LOCK_REQUEST, __PRETTY_FUNCTION__);
  if (lock.owns() && sync.Request != nullptr) sync.Request->State = state;
}

void CDataStore::RequestNotify() {
  const SyncRecords sync = GetSyncRecords();
  CNamedScopedLock lock = Lock(sync, LOCK_REQUEST, __PRETTY_FUNCTION__);
  if (lock.owns() && sync.Request != nullptr) sync.Request->Changed.NotifyAll();
}

void CDataStore::RequestTick() {
  const SyncRecords sync = GetSyncRecords();
  CNamedScopedLock lock = Lock(sync, LOCK_REQUEST, __PRETTY_FUNCTION__);
  if (!lock.owns() || sync.Request == nullptr) return;
  TRequest& request = *sync.Request;
  if (request.Type == REQUEST_NONE) return;
  // A budget already at 0 counts as spent, never as 2^32 - 1 more ticks.
  if (request.Ticks > 0) --request.Ticks;
  if (request.Ticks > 0) return;
  getLastRegisteredDevice(true);
  ResetBlock(request);
  Tracer::Instance().Log(1, "internal timeout, request aborted");
}
