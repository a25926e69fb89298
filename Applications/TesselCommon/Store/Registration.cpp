/*
 * Keeps the table of registered stations in the shared settings: finds the slot of an id, proposes
 * ids for free slots, enters and removes stations, and marks a history for rereading. An id to be
 * registered carries its slot in the low byte, and INVALID_DEVICE_ID in the table marks a free
 * slot. The methods that change several records take their locks as one set before the first
 * write, so a lock that is not obtained leaves all of them as they were.
 */
#include "DataStore.h"
#include "GlobalMutex.h"
#include "Tracer.h"

namespace {

// A slot back to "nothing known": no history position, no times, no
// buffered records, all-zero configurations. Link quality and battery
// status stay as they were. The caller holds the locks of these records.
void ResetSlot(CDataStore& store, unsigned slot) {
  if (CDataStore::TLastStat* stat = store.LastStatRecords()) {
    stat[slot].LastHistoryIndex = 0xFFFFFFFFu;
    stat[slot].OutstandingHistorySets = 0xFFFFFFFFu;
    stat[slot].LastCurrentWeatherTime = COleDateTime::Invalid();
    stat[slot].LastHistoryDataTime = COleDateTime::Invalid();
    stat[slot].LastConfigTime = COleDateTime::Invalid();
    stat[slot].LastAlarmEventTime = COleDateTime::Invalid();
  }
  // Each record is checked on its own, so one that is missing does not keep the others from being
  // reset.
  if (auto* history = store.HistoryDataRecords()) history[slot].clear();
  if (auto* alarms = store.AlarmEventRecords()) alarms[slot].clear();
  if (auto* config = store.FrontEndConfigRecords()) config[slot] = _SWeatherStationConfig();
  if (auto* config = store.DeviceConfigRecords()) config[slot] = _SWeatherStationConfig();
}

}  // namespace

// False for an id that is not registered and also for settings that could not be read;
// readDeviceIndex keeps the two apart, with nullopt for unread settings.
bool CDataStore::convertDeviceId(unsigned id, unsigned& index) {
  index = DeviceIndex(id, __PRETTY_FUNCTION__).value_or(INVALID_DEVICE_ID);
  return index != INVALID_DEVICE_ID;
}

std::optional<unsigned> CDataStore::readDeviceIndex(unsigned id) { return DeviceIndex(id, __PRETTY_FUNCTION__); }

std::optional<unsigned> CDataStore::DeviceIndex(unsigned id, const char* signature) {
  // This value marks free slots, so searching for it would report the first free slot as a
  // station.
  if (id == INVALID_DEVICE_ID) return INVALID_DEVICE_ID;
  CNamedScopedLock lock = Lock(LOCK_SETTINGS, signature);
  if (!lock.owns() || settings_ == nullptr) return std::nullopt;
  for (unsigned slot = 0; slot < MAX_DEVICES; ++slot)
    if (settings_->RegisteredDevices[slot] == id) return slot;
  return INVALID_DEVICE_ID;
}

unsigned CDataStore::generateNewDeviceId(unsigned base) {
  CNamedScopedLock lock = Lock(LOCK_SETTINGS, __PRETTY_FUNCTION__);
  if (!lock.owns() || settings_ == nullptr) return INVALID_DEVICE_ID;
  for (unsigned slot = 0; slot < MAX_DEVICES; ++slot) {
    // With base 0x1200 and slot 3 free the id is 0x1203, from which addNewDevice gets slot 3 back;
    // base must therefore have a zero low byte. Nothing is reserved here: until an id is
    // registered, the next call finds the same slot.
    if (settings_->RegisteredDevices[slot] == INVALID_DEVICE_ID) return base | slot;
  }
  return INVALID_DEVICE_ID;
}

// MAX_DEVICES means the table is full, nullopt that it could not be read.
std::optional<unsigned> CDataStore::readFirstFreeSlot() {
  CNamedScopedLock lock = Lock(LOCK_SETTINGS, __PRETTY_FUNCTION__);
  if (!lock.owns() || settings_ == nullptr) return std::nullopt;
  for (unsigned slot = 0; slot < MAX_DEVICES; ++slot)
    if (settings_->RegisteredDevices[slot] == INVALID_DEVICE_ID) return slot;
  return MAX_DEVICES;
}

unsigned CDataStore::addNewDevice() {
  CLockSet locks(
      *this,
      {LOCK_SETTINGS, LOCK_ALARM_EVENT, LOCK_HISTORY_DATA, LOCK_STATUS, LOCK_DEVICE_CONFIG, LOCK_FRONTEND_CONFIG},
      __PRETTY_FUNCTION__);
  if (!locks.owns() || settings_ == nullptr) return INVALID_DEVICE_ID;
  const unsigned id = settings_->LastRegisteredDevice;
  // No id given out: registering it would free slot 255 and wipe its station.
  if (id == INVALID_DEVICE_ID) {
    Tracer::Instance().Log(1, "no device id to register in %s", __PRETTY_FUNCTION__);
    return INVALID_DEVICE_ID;
  }
  const unsigned slot = id & 0xFFu;
  settings_->RegisteredDevices[slot] = id;
  ResetSlot(*this, slot);
  return slot;
}

CDataStore::EErrorType CDataStore::unregisterWS(const unsigned& index) {
  if (!CheckIndex(index, __PRETTY_FUNCTION__)) return ERR_DEVICE_NOT_SYNCHRONIZED;
  if (!GlobalMutexExists(STORE_NAME_W)) return ERR_SERVICE_NOT_RUNNING;
  CLockSet locks(*this,
                 {LOCK_ACTIVE_DEVICE_INDEX, LOCK_REQUEST, LOCK_SETTINGS, LOCK_ALARM_EVENT, LOCK_HISTORY_DATA,
                  LOCK_STATUS, LOCK_DEVICE_CONFIG, LOCK_FRONTEND_CONFIG},
                 __PRETTY_FUNCTION__);
  // Nothing was changed: the station is still registered.
  if (!locks.owns() || settings_ == nullptr || activeDeviceIndex_ == nullptr) return ERR_TIMEOUT;
  settings_->RegisteredDevices[index] = INVALID_DEVICE_ID;
  // The active station also has buffers in ACTIVE_SLOT, which ResetSlot does not reach when given
  // the station's own index.
  if (*activeDeviceIndex_ == index) {
    *activeDeviceIndex_ = INVALID_DEVICE_ID;
    if (historyData_) historyData_[ACTIVE_SLOT].clear();
    if (alarmEvent_) alarmEvent_[ACTIVE_SLOT].clear();
  }
  ResetSlot(*this, index);
  // A request for the removed station is withdrawn. PostAndWait finds a different Type when it
  // next wakes and reports the request as not completed.
  if (TRequest* request = locks.records().Request; request != nullptr && request->Index == index) {
    request->Type = REQUEST_NONE;
    request->State = STATE_FINISHED;
    request->Index = MAX_DEVICES;
  }
  return ERR_SUCCESS;
}

void CDataStore::resetHistoryMarker(unsigned index) {
  if (!CheckIndex(index, __PRETTY_FUNCTION__)) return;
  CLockSet locks(*this, {LOCK_ACTIVE_DEVICE_INDEX, LOCK_SETTINGS, LOCK_ALARM_EVENT, LOCK_HISTORY_DATA, LOCK_STATUS},
                 __PRETTY_FUNCTION__);
  if (!locks.owns() || settings_ == nullptr || activeDeviceIndex_ == nullptr) return;
  if (*activeDeviceIndex_ == index) {
    if (historyData_) historyData_[ACTIVE_SLOT].clear();
    if (alarmEvent_) alarmEvent_[ACTIVE_SLOT].clear();
  }
  if (historyData_) historyData_[index].clear();
  if (alarmEvent_) alarmEvent_[index].clear();
  // Only the history position is forgotten; unlike ResetSlot, this keeps the times and the
  // configurations of a station that stays registered.
  if (lastStat_) {
    lastStat_[index].LastHistoryIndex = 0xFFFFFFFFu;
    lastStat_[index].OutstandingHistorySets = 0xFFFFFFFFu;
  }
  settings_->ReReadHistory[index] = true;
}
