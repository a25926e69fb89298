/*
 * Gives locked access to the per-device and global records of CDataStore. A typical accessor
 * checks the device index, takes the named lock through WithLock, tests the record's pointer and
 * copies data in or out while the lock is held; slower work such as converting a configuration is
 * done after release. The get functions fall back to a default when nothing could be read, while
 * the read functions return nullopt, so that a caller can tell a failed read from a stored
 * default. Where two records must change together, CLockSet holds both locks, and its users have
 * to name them in the same order.
 */
#include <algorithm>

#include "DataStore.h"
#include "Tracer.h"

namespace {

// Indexed directly by ELock, so the entries must stand in the order of the enumerators. A new lock
// needs an entry here, in kServiceLockNames and in MutexOf; an entry left out at the end would be
// a null pointer, which LockName would hand on.
const char* const kLockNames[CDataStore::LOCK_COUNT] = {
    "Guards->ActiveDeviceIndex",
    "Request->Lock",
    "Guards->ActivityData",
    "CurLastCheck->Lock",
    "Guards->Settings",
    "Guards->AlarmEvent",
    "Guards->HistoryData",
    "Guards->Status",
    "Guards->DeviceConfig",
    "Guards->FrontEndConfig",
    "Guards->CurrentWeather",
    "Guards->LastSeen",
    "Guards->Flags",
};

// The same order as kLockNames, with the longer names that ServiceLock passes on. The mutexes
// behind both tables are the same.
const char* const kServiceLockNames[CDataStore::LOCK_COUNT] = {
    "DataStore->Guards->ActiveDeviceIndex",
    "DataStore->Request->Lock",
    "DataStore->Guards->ActivityData",
    "DataStore->CurLastCheck->Lock",
    "DataStore->Guards->Settings",
    "DataStore->Guards->AlarmEvent",
    "DataStore->Guards->HistoryData",
    "DataStore->Guards->Status",
    "DataStore->Guards->DeviceConfig",
    "DataStore->Guards->FrontEndConfig",
    "DataStore->Guards->CurrentWeather",
    "DataStore->Guards->LastSeen",
    "DataStore->Guards->Flags",
};

// The checksum of a default-constructed configuration, which the two checksum getters answer with
// when no stored record could be read.
unsigned DefaultCheckSum() {
  CDeviceConfig config;
  return static_cast<unsigned>(config.GetCheckSum());
}

// A configuration whose alarm limits do not fit their fields (a station can
// send markers there) goes out clamped. Said once when such a configuration
// is stored, not on each of the encodings every reply makes.
void WarnOutOfRange(const CDeviceConfig& config, const _SWeatherStationConfig& previous, const char* record,
                    unsigned index) {
  unsigned char now[CDeviceConfig::kPayloadSize];
  int clamped = 0;
  // Encode fills the payload and counts the limits it had to clamp; with a count of zero there is
  // nothing to warn about.
  config.Encode(now, &clamped);
  if (clamped == 0) return;
  unsigned char before[CDeviceConfig::kPayloadSize];
  previous.ToDeviceConfig().Encode(before);
  // Stays silent when the same configuration is stored again. The bytes alone would not show every
  // change, as two different limits beyond the range can clamp to the same value, so the checksum
  // has to match as well.
  if (previous.CheckSum == config.CheckSum && std::equal(now, now + sizeof now, before)) return;
  Tracer::Instance().Log(Tracer::LEVEL_WARNING,
                         "\"%s\" of device index %u holds %d alarm limits out of range; they are sent clamped", record,
                         index, clamped);
}

}  // namespace

// A value outside the enumeration gives an empty string, not a null pointer, so the result can be
// printed without a test.
const char* CDataStore::LockName(ELock lock) { return (lock >= 0 && lock < LOCK_COUNT) ? kLockNames[lock] : ""; }

const char* CDataStore::ServiceLockName(ELock lock) {
  return (lock >= 0 && lock < LOCK_COUNT) ? kServiceLockNames[lock] : "";
}

// True only when the store is open and each record tested here is present. The pointers are tested
// without taking a lock. The serial number, the output file name and the active device index are
// not part of the test, so a true result says nothing about them.
bool CDataStore::IsComplete() {
  if (!IsOpen()) return false;
  const SyncRecords sync = GetSyncRecords();
  return sync.Guards && historyData_ && alarmEvent_ && flags_ && settings_ && transceiverSettings_ && lastSeen_ &&
         currentWeather_ && deviceConfig_ && frontEndConfig_ && lastStat_ && sync.Request && sync.CurLastCheck &&
         sync.FrontendActivity;
}

// Finds the mutex inside the given snapshot. Request and CurLastCheck carry their own mutex in
// their record; the others sit together in Guards. The result is null when the record that holds
// the mutex is absent or the value is no known lock.
Platform::RobustMutex* CDataStore::MutexOf(const SyncRecords& sync, ELock lock) {
  TDataGuards* g = sync.Guards;
  switch (lock) {
    case LOCK_ACTIVE_DEVICE_INDEX: return g ? &g->ActiveDeviceIndex : nullptr;
    case LOCK_REQUEST: return sync.Request ? &sync.Request->Lock : nullptr;
    case LOCK_ACTIVITY_DATA: return g ? &g->ActivityData : nullptr;
    case LOCK_CUR_LAST_CHECK: return sync.CurLastCheck ? &sync.CurLastCheck->Lock : nullptr;
    case LOCK_SETTINGS: return g ? &g->Settings : nullptr;
    case LOCK_ALARM_EVENT: return g ? &g->AlarmEvent : nullptr;
    case LOCK_HISTORY_DATA: return g ? &g->HistoryData : nullptr;
    case LOCK_STATUS: return g ? &g->Status : nullptr;
    case LOCK_DEVICE_CONFIG: return g ? &g->DeviceConfig : nullptr;
    case LOCK_FRONTEND_CONFIG: return g ? &g->FrontEndConfig : nullptr;
    case LOCK_CURRENT_WEATHER: return g ? &g->CurrentWeather : nullptr;
    case LOCK_LAST_SEEN: return g ? &g->LastSeen : nullptr;
    case LOCK_FLAGS: return g ? &g->Flags : nullptr;
    default: return nullptr;
  }
}

// Mutex, generation pointer and generation value come from one snapshot, so they belong together.
// Fetching them with separate GetSyncRecords calls could mix two states of the store.
CNamedScopedLock CDataStore::Lock(const SyncRecords& sync, ELock lock, const char* signature) {
  return CNamedScopedLock(MutexOf(sync, lock), LockName(lock), signature, sync.Generation, sync.GenerationValue);
}

// Differs from Lock only in the name given to the guard; it excludes the same holders, because
// MutexOf supplies the same mutex.
CNamedScopedLock CDataStore::ServiceLock(const SyncRecords& sync, ELock lock, const char* signature) {
  return CNamedScopedLock(MutexOf(sync, lock), ServiceLockName(lock), signature, sync.Generation, sync.GenerationValue);
}

// Takes a new snapshot for each call. Code that needs several locks from one snapshot uses
// CLockSet or passes its own SyncRecords.
CNamedScopedLock CDataStore::Lock(ELock lock, const char* signature) { return Lock(GetSyncRecords(), lock, signature); }

// Locks are taken in the order of the list. Users that share two or more locks must list them in
// the same order, or two threads could each wait for the lock the other holds; the users below
// name LOCK_SETTINGS before LOCK_FLAGS.
CDataStore::CLockSet::CLockSet(CDataStore& store, std::initializer_list<ELock> locks, const char* signature)
    : sync_(store.GetSyncRecords()) {
  for (ELock lock : locks) {
    // Each guard is a separate heap object, so the list can grow without moving a guard that
    // already holds its mutex.
    auto guard = std::make_unique<CNamedScopedLock>(MutexOf(sync_, lock), LockName(lock), signature, sync_.Generation,
                                                    sync_.GenerationValue);
    if (!guard->owns()) {
      // All or nothing: give back what we have, innermost first.
      while (!locks_.empty()) locks_.pop_back();
      // Leaves before owns_ is set, so callers must ask owns() before they touch the records.
      return;
    }
    locks_.push_back(std::move(guard));
  }
  // Reached only when every listed lock was obtained; an empty list gets here too.
  owns_ = true;
}

// Releases the guards in the reverse of the order they were taken. Doing it in the body also means
// that sync_, which the mutex pointers came from, is still alive while they are released.
CDataStore::CLockSet::~CLockSet() {
  while (!locks_.empty()) locks_.pop_back();
}

// Valid indexes run from 0 to MAX_DEVICES - 1. The index is unsigned, so a negative number
// converted by a caller arrives as a very large one and is refused as well. The signature puts the
// calling accessor in the log.
bool CDataStore::CheckIndex(unsigned index, const char* signature) {
  if (index < MAX_DEVICES) return true;
  Tracer::Instance().Log(1, "invalid device index %u refused in %s", index, signature);
  return false;
}

// Runs access while the lock is held and releases it on return, also when access throws. True
// means only that access ran: the callers' lambdas skip a null record without reporting it, which
// is why accessors that must know keep a flag or an optional of their own.
template <class F>
bool CDataStore::WithLock(ELock lock, const char* signature, F&& access) {
  CNamedScopedLock guard = Lock(lock, signature);
  if (!guard.owns()) return false;
  access();
  return true;
}

// Hands access a reference into the record itself, valid only during the call. With a refused
// index, a lock not obtained or no record, access does not run, so the caller's preset result
// stands and a setter changes nothing.
template <class F>
void CDataStore::WithLastStat(unsigned index, const char* signature, F&& access) {
  if (!CheckIndex(index, signature)) return;
  WithLock(LOCK_STATUS, signature, [&] {
    if (lastStat_) access(lastStat_[index]);
  });
}

// ---- LastSeen ----

COleDateTime CDataStore::getLastSeen(unsigned index) {
  COleDateTime result = COleDateTime::Invalid();
  if (!CheckIndex(index, __PRETTY_FUNCTION__)) return result;
  // Reading also makes this device the active one. That step is finished before the LastSeen lock
  // is requested, so the two are not one atomic operation.
  setActiveDeviceIndex(index);
  WithLock(LOCK_LAST_SEEN, __PRETTY_FUNCTION__, [&] {
    if (lastSeen_) result = lastSeen_[index];
  });
  return result;
}

std::optional<COleDateTime> CDataStore::readLastSeen(unsigned index) {
  // Unlike getLastSeen, gives up when the device could not be activated. An Invalid time returned
  // from here was really stored, whereas getLastSeen also returns it for a failed read.
  if (!ActivateDevice(index, __PRETTY_FUNCTION__)) return std::nullopt;
  std::optional<COleDateTime> result;
  WithLock(LOCK_LAST_SEEN, __PRETTY_FUNCTION__, [&] {
    if (lastSeen_) result = lastSeen_[index];
  });
  return result;
}

void CDataStore::setLastSeen(const COleDateTime& time, unsigned index) {
  // Writing does not change the active device; only the readers of this record do that.
  if (!CheckIndex(index, __PRETTY_FUNCTION__)) return;
  WithLock(LOCK_LAST_SEEN, __PRETTY_FUNCTION__, [&] {
    if (lastSeen_) lastSeen_[index] = time;
  });
}

// ---- CurrentWeather ----

void CDataStore::pollCurrentWeather(CCurrentData& out, unsigned index) {
  // On any failure out keeps what the caller had in it, so it needs a sensible value beforehand.
  // readCurrentWeather reports the failure instead.
  if (!CheckIndex(index, __PRETTY_FUNCTION__)) return;
  setActiveDeviceIndex(index);
  WithLock(LOCK_CURRENT_WEATHER, __PRETTY_FUNCTION__, [&] {
    if (currentWeather_) out = currentWeather_[index];
  });
}

std::optional<CCurrentData> CDataStore::readCurrentWeather(unsigned index) {
  // Activation comes first and its failure ends the read, so a value is returned only for a device
  // that was activated.
  if (!ActivateDevice(index, __PRETTY_FUNCTION__)) return std::nullopt;
  std::optional<CCurrentData> result;
  WithLock(LOCK_CURRENT_WEATHER, __PRETTY_FUNCTION__, [&] {
    if (currentWeather_) result = currentWeather_[index];
  });
  return result;
}

void CDataStore::setCurrentWeather(const CCurrentData& data, unsigned index) {
  if (!CheckIndex(index, __PRETTY_FUNCTION__)) return;
  WithLock(LOCK_CURRENT_WEATHER, __PRETTY_FUNCTION__, [&] {
    if (currentWeather_) currentWeather_[index] = data;
  });
}

// ---- DeviceConfig / FrontEndConfig ----

CDeviceConfig CDataStore::getDeviceConfig(unsigned index) {
  if (!CheckIndex(index, __PRETTY_FUNCTION__)) return CDeviceConfig();
  setActiveDeviceIndex(index);
  // Only the raw record is copied under the lock; the conversion to CDeviceConfig runs after
  // release, so other users of the lock do not wait for it.
  _SWeatherStationConfig stored;
  bool read = false;
  WithLock(LOCK_DEVICE_CONFIG, __PRETTY_FUNCTION__, [&] {
    if (deviceConfig_) {
      stored = deviceConfig_[index];
      read = true;
    }
  });
  return read ? stored.ToDeviceConfig() : CDeviceConfig();
}

std::optional<CDeviceConfig> CDataStore::readDeviceConfig(unsigned index) {
  if (!ActivateDevice(index, __PRETTY_FUNCTION__)) return std::nullopt;
  std::optional<_SWeatherStationConfig> stored;
  WithLock(LOCK_DEVICE_CONFIG, __PRETTY_FUNCTION__, [&] {
    if (deviceConfig_) stored = deviceConfig_[index];
  });
  // No record could be read, so there is nothing to convert; getDeviceConfig would return a
  // default configuration here.
  if (!stored) return std::nullopt;
  return stored->ToDeviceConfig();
}

void CDataStore::setDeviceConfig(const CDeviceConfig& config, unsigned index) {
  if (!CheckIndex(index, __PRETTY_FUNCTION__)) return;
  // Converted before the lock is taken, which leaves two plain record copies for the time it is
  // held.
  const _SWeatherStationConfig stored(config);
  _SWeatherStationConfig previous;
  bool written = false;
  WithLock(LOCK_DEVICE_CONFIG, __PRETTY_FUNCTION__, [&] {
    if (deviceConfig_) {
      // The old record is saved in the same locked step that replaces it, so the warning compares
      // against exactly what was overwritten, even when two writers meet.
      previous = deviceConfig_[index];
      deviceConfig_[index] = stored;
      written = true;
    }
  });
  // Encoding and logging happen after the lock is released, and only when the record was really
  // replaced.
  if (written) WarnOutOfRange(config, previous, "DeviceConfig", index);
}

CDeviceConfig CDataStore::getFrontEndConfig(unsigned index) {
  // Does not make the device active, in contrast to getDeviceConfig.
  if (!CheckIndex(index, __PRETTY_FUNCTION__)) return CDeviceConfig();
  _SWeatherStationConfig stored;
  bool read = false;
  WithLock(LOCK_FRONTEND_CONFIG, __PRETTY_FUNCTION__, [&] {
    if (frontEndConfig_) {
      stored = frontEndConfig_[index];
      read = true;
    }
  });
  return read ? stored.ToDeviceConfig() : CDeviceConfig();
}

void CDataStore::setFrontEndConfig(const CDeviceConfig& config, unsigned index) {
  if (!CheckIndex(index, __PRETTY_FUNCTION__)) return;
  // Follows the steps of setDeviceConfig, but under its own lock and on its own record, so the two
  // configurations of one device can differ until a caller copies one over the other.
  const _SWeatherStationConfig stored(config);
  _SWeatherStationConfig previous;
  bool written = false;
  WithLock(LOCK_FRONTEND_CONFIG, __PRETTY_FUNCTION__, [&] {
    if (frontEndConfig_) {
      previous = frontEndConfig_[index];
      frontEndConfig_[index] = stored;
      written = true;
    }
  });
  if (written) WarnOutOfRange(config, previous, "FrontEndConfig", index);
}

unsigned CDataStore::GetDeviceConfigCS(unsigned index) {
  // Tests the index itself instead of using CheckIndex, and so logs with level 5 rather than 1.
  // The cast prints an index of 0xFFFFFFFF as -1.
  if (index >= MAX_DEVICES) {
    Tracer::Instance().Log(5, "GetDeviceConfigCS called with Index %i", static_cast<int>(index));
    return DefaultCheckSum();
  }
  _SWeatherStationConfig stored;
  bool read = false;
  WithLock(LOCK_DEVICE_CONFIG, __PRETTY_FUNCTION__, [&] {
    if (deviceConfig_) {
      stored = deviceConfig_[index];
      read = true;
    }
  });
  if (!read) return DefaultCheckSum();
  unsigned char payload[CDeviceConfig::kPayloadSize];
  int clamped = 0;
  // Encoding serves two purposes: it yields the checksum of the bytes that would be sent and tells
  // whether any limit was clamped. With two limits clamped and a stored checksum of 500 the answer
  // is 500; with nothing clamped, or a negative stored checksum, it is the recomputed one.
  const int recomputed = stored.ToDeviceConfig().Encode(payload, &clamped);
  // Limits that do not fit their fields re-encode to another checksum than
  // the one the station sent: it is told its own, or both sides would take
  // the other's configuration for changed, frame after frame.
  if (clamped > 0 && stored.CheckSum >= 0) return static_cast<unsigned>(stored.CheckSum);
  return static_cast<unsigned>(recomputed);
}

unsigned CDataStore::GetFrontEndConfigCS(unsigned index) {
  if (!CheckIndex(index, __PRETTY_FUNCTION__)) return DefaultCheckSum();
  _SWeatherStationConfig stored;
  bool read = false;
  WithLock(LOCK_FRONTEND_CONFIG, __PRETTY_FUNCTION__, [&] {
    if (frontEndConfig_) {
      stored = frontEndConfig_[index];
      read = true;
    }
  });
  if (!read) return DefaultCheckSum();
  CDeviceConfig config = stored.ToDeviceConfig();
  // Takes the checksum from the converted configuration and has no special case for clamped
  // limits, unlike GetDeviceConfigCS.
  return static_cast<unsigned>(config.GetCheckSum());
}

// ---- LastStat ----

void CDataStore::getLastStat(TLastStat& out, unsigned index, bool activate) {
  // WithLastStat checks the index again, but the test is needed here so that a bad index never
  // reaches setActiveDeviceIndex. On failure out is left unchanged.
  if (!CheckIndex(index, __PRETTY_FUNCTION__)) return;
  if (activate) setActiveDeviceIndex(index);
  WithLastStat(index, __PRETTY_FUNCTION__, [&](TLastStat& stat) { out = stat; });
}

std::optional<CDataStore::TLastStat> CDataStore::readLastStat(unsigned index, bool activate) {
  // Exactly one of the two checks runs: activation when it is asked for, otherwise the plain index
  // test, which leaves the active device alone.
  if (activate ? !ActivateDevice(index, __PRETTY_FUNCTION__) : !CheckIndex(index, __PRETTY_FUNCTION__))
    return std::nullopt;
  std::optional<TLastStat> result;
  WithLastStat(index, __PRETTY_FUNCTION__, [&](TLastStat& stat) { result = stat; });
  return result;
}

unsigned CDataStore::getLastHistoryIndex(unsigned index) {
  // 0xFFFFFFFF stands for a failed read. The same number could also be stored in the field, so a
  // caller cannot tell the two apart.
  unsigned result = 0xFFFFFFFFu;
  WithLastStat(index, __PRETTY_FUNCTION__, [&](TLastStat& stat) { result = stat.LastHistoryIndex; });
  return result;
}

void CDataStore::setLastHistoryIndex(unsigned value, unsigned index) {
  // This setter and those after it each change one field under the status lock and report no
  // failure. Several calls in a row are separate steps, and a reader may see the record between
  // them.
  WithLastStat(index, __PRETTY_FUNCTION__, [&](TLastStat& stat) { stat.LastHistoryIndex = value; });
}

void CDataStore::setOutsatndingHistorySets(unsigned value, unsigned index) {
  WithLastStat(index, __PRETTY_FUNCTION__, [&](TLastStat& stat) { stat.OutstandingHistorySets = value; });
}

void CDataStore::setLastCurrentWeatherTime(const COleDateTime& time, unsigned index) {
  WithLastStat(index, __PRETTY_FUNCTION__, [&](TLastStat& stat) { stat.LastCurrentWeatherTime = time; });
}

void CDataStore::setLastHistoryDataTime(const COleDateTime& time, unsigned index) {
  WithLastStat(index, __PRETTY_FUNCTION__, [&](TLastStat& stat) { stat.LastHistoryDataTime = time; });
}

void CDataStore::setLastConfigTime(const COleDateTime& time, unsigned index) {
  WithLastStat(index, __PRETTY_FUNCTION__, [&](TLastStat& stat) { stat.LastConfigTime = time; });
}

void CDataStore::setLastAlarmEventTime(const COleDateTime& time, unsigned index) {
  WithLastStat(index, __PRETTY_FUNCTION__, [&](TLastStat& stat) { stat.LastAlarmEventTime = time; });
}

void CDataStore::setLastLinkQuality(const unsigned& quality, unsigned index) {
  WithLastStat(index, __PRETTY_FUNCTION__, [&](TLastStat& stat) { stat.LastLinkQuality = quality; });
}

void CDataStore::setLastBatteryStatus(const std::bitset<9>& status, unsigned index) {
  WithLastStat(index, __PRETTY_FUNCTION__, [&](TLastStat& stat) { stat.LastBatteryStatus = TBatteryStatus(status); });
}

// ---- Settings ----

void CDataStore::getTransceiverSettings(TTransceiverSettings& out) {
  // Leaves out unchanged when the lock or the record is not available; readTransceiverSettings
  // returns nullopt then.
  WithLock(LOCK_SETTINGS, __PRETTY_FUNCTION__, [&] {
    if (transceiverSettings_) out = *transceiverSettings_;
  });
}

std::optional<CDataStore::TTransceiverSettings> CDataStore::readTransceiverSettings() {
  std::optional<TTransceiverSettings> result;
  WithLock(LOCK_SETTINGS, __PRETTY_FUNCTION__, [&] {
    if (transceiverSettings_) result = *transceiverSettings_;
  });
  return result;
}

void CDataStore::setTransceiverSettings(const TTransceiverSettings& settings) {
  // Settings and the flag change together or not at all.
  CLockSet locks(*this, {LOCK_SETTINGS, LOCK_FLAGS}, __PRETTY_FUNCTION__);
  // Both pointers are tested before the first write; a test between the writes could leave new
  // settings without their flag.
  if (!locks.owns() || !transceiverSettings_ || !flags_) return;
  *transceiverSettings_ = settings;
  flags_->set(FLAG_TRANSCEIVER_SETTING_CHANGE, true);
}

bool CDataStore::setTransceiverFrequency(unsigned hertz) {
  CLockSet locks(*this, {LOCK_SETTINGS, LOCK_FLAGS}, __PRETTY_FUNCTION__);
  // Changes the frequency in place, so the other transceiver settings survive. A caller that read,
  // edited and wrote back the whole structure could overwrite a change made in between.
  if (!locks.owns() || !transceiverSettings_ || !flags_) return false;
  transceiverSettings_->Frequency = hertz;
  // Set even when the new frequency equals the old one, as no comparison is made.
  flags_->set(FLAG_TRANSCEIVER_SETTING_CHANGE, true);
  return true;
}

// The type of the result follows the fallback, which is why the unsigned values are written as 3u
// and so on. The expression is evaluated only under the lock and with settings_ present. Being a
// macro, it lets __PRETTY_FUNCTION__ name the accessor that uses it, which a helper function would
// not.
#define VELDRANE_SETTINGS_GET(expr, fallback)        \
  auto result = fallback;                            \
  WithLock(LOCK_SETTINGS, __PRETTY_FUNCTION__, [&] { \
    if (settings_) result = (expr);                  \
  });                                                \
  return result

// The argument may hold several statements separated by semicolons, and they all run under one
// lock. A comma outside parentheses would split it into two macro arguments and fail to compile.
#define VELDRANE_SETTINGS_SET(statement)             \
  WithLock(LOCK_SETTINGS, __PRETTY_FUNCTION__, [&] { \
    if (settings_) {                                 \
      statement;                                     \
    }                                                \
  })

// The same read, nullopt when the lock was not had.
#define VELDRANE_SETTINGS_READ(type, expr)           \
  std::optional<type> result;                        \
  WithLock(LOCK_SETTINGS, __PRETTY_FUNCTION__, [&] { \
    if (settings_) result = (expr);                  \
  });                                                \
  return result

// Returns 3 when the settings could not be read; readCommModeInterval returns nullopt in that
// case.
unsigned CDataStore::getCommModeInterval() { VELDRANE_SETTINGS_GET(settings_->CommModeInterval, 3u); }
std::optional<unsigned> CDataStore::readCommModeInterval() {
  VELDRANE_SETTINGS_READ(unsigned, settings_->CommModeInterval);
}
void CDataStore::setCommModeInterval(const unsigned& interval) {
  VELDRANE_SETTINGS_SET(settings_->CommModeInterval = interval);
}
// The fallback of 10000 is in milliseconds, the unit the setter's parameter names.
unsigned CDataStore::getPreambleDuration() { VELDRANE_SETTINGS_GET(settings_->PreambleDuration, 10000u); }
std::optional<unsigned> CDataStore::readPreambleDuration() {
  VELDRANE_SETTINGS_READ(unsigned, settings_->PreambleDuration);
}
void CDataStore::setPreambleDuration(const unsigned& milliseconds) {
  VELDRANE_SETTINGS_SET(settings_->PreambleDuration = milliseconds);
}
// Falls back to 15000 milliseconds when the settings could not be read.
unsigned CDataStore::getRegisterWaitTime() { VELDRANE_SETTINGS_GET(settings_->RegisterWaitTime, 15000u); }
std::optional<unsigned> CDataStore::readRegisterWaitTime() {
  VELDRANE_SETTINGS_READ(unsigned, settings_->RegisterWaitTime);
}
void CDataStore::setRegisterWaitTime(const unsigned& milliseconds) {
  VELDRANE_SETTINGS_SET(settings_->RegisterWaitTime = milliseconds);
}

unsigned CDataStore::getLastRegisteredDevice(bool reset) {
  unsigned result = INVALID_DEVICE_ID;
  // Reading and clearing form one locked step. With two separate locks, an id registered in
  // between would be wiped without having been returned, and two callers could both receive the
  // same id.
  VELDRANE_SETTINGS_SET(result = settings_->LastRegisteredDevice;
                        if (reset) settings_->LastRegisteredDevice = INVALID_DEVICE_ID);
  return result;
}

void CDataStore::setLastRegisteredDevice(unsigned id) { VELDRANE_SETTINGS_SET(settings_->LastRegisteredDevice = id); }

std::vector<unsigned> CDataStore::getRegisteredDevices() {
  // An empty list can mean that no device is registered or that the read failed;
  // readRegisteredDevices keeps the two apart.
  return RegisteredDevices(__PRETTY_FUNCTION__).value_or(std::vector<unsigned>());
}

std::optional<std::vector<unsigned>> CDataStore::readRegisteredDevices() {
  return RegisteredDevices(__PRETTY_FUNCTION__);
}

// Shared by both public readers, which pass their own signature so that the lock is recorded under
// the caller's name.
std::optional<std::vector<unsigned>> CDataStore::RegisteredDevices(const char* signature) {
  std::optional<std::vector<unsigned>> ids;
  WithLock(LOCK_SETTINGS, signature, [&] {
    if (!settings_) return;
    // Creates the list before the loop, so settings without any device give an empty list and not
    // nullopt. Unused slots are left out: slots holding INVALID, 7, INVALID give a list with just
    // 7.
    ids.emplace();
    for (const unsigned id : settings_->RegisteredDevices)
      if (id != INVALID_DEVICE_ID) ids->push_back(id);
  });
  return ids;
}

unsigned CDataStore::getTransceiverId() { VELDRANE_SETTINGS_GET(settings_->TransceiverId, INVALID_DEVICE_ID); }

void CDataStore::setTransceiverId(unsigned id) {
  // An invalid id is ignored, so a known id cannot be erased through this function.
  if (id == INVALID_DEVICE_ID) return;
  // The comparison must come before the assignment. Going from INVALID to 5 or from 5 to 5 leaves
  // the changed mark alone, while 5 to 9 sets it. The mark is not lowered here; it stays until
  // setTransceiverIdChanged(false).
  VELDRANE_SETTINGS_SET(if (settings_->TransceiverId != INVALID_DEVICE_ID && settings_->TransceiverId != id)
                            settings_->TransceiverIdChanged = true;
                        settings_->TransceiverId = id);
}

bool CDataStore::getTransceiverIdChanged() { VELDRANE_SETTINGS_GET(settings_->TransceiverIdChanged, false); }
void CDataStore::setTransceiverIdChanged(bool changed) {
  VELDRANE_SETTINGS_SET(settings_->TransceiverIdChanged = changed);
}
bool CDataStore::getDownloadHistory() { VELDRANE_SETTINGS_GET(settings_->DownloadHistory, false); }
std::optional<bool> CDataStore::readDownloadHistory() { VELDRANE_SETTINGS_READ(bool, settings_->DownloadHistory); }
void CDataStore::setDownloadHistory(bool download) { VELDRANE_SETTINGS_SET(settings_->DownloadHistory = download); }
bool CDataStore::getUpdateDeviceTime() { VELDRANE_SETTINGS_GET(settings_->UpdateDeviceTime, false); }
void CDataStore::setUpdateDeviceTime(bool update) { VELDRANE_SETTINGS_SET(settings_->UpdateDeviceTime = update); }

bool CDataStore::getReReadHistory(unsigned index) {
  // The index must be checked before the macro, which uses it as an array subscript.
  if (!CheckIndex(index, __PRETTY_FUNCTION__)) return false;
  VELDRANE_SETTINGS_GET(settings_->ReReadHistory[index], false);
}

void CDataStore::setReReadHistory(unsigned index, bool reRead) {
  if (!CheckIndex(index, __PRETTY_FUNCTION__)) return;
  VELDRANE_SETTINGS_SET(settings_->ReReadHistory[index] = reRead);
}

std::wstring CDataStore::getTransceiverSerNo() {
  std::wstring result;
  WithLock(LOCK_SETTINGS, __PRETTY_FUNCTION__, [&] {
    // Copies through iterators, so the stored string need not be of type std::wstring. An empty
    // result can mean a failed read or an empty serial number.
    if (transceiverSerNo_) result.assign(transceiverSerNo_->begin(), transceiverSerNo_->end());
  });
  return result;
}

std::optional<std::wstring> CDataStore::readTransceiverSerNo() {
  std::optional<std::wstring> result;
  WithLock(LOCK_SETTINGS, __PRETTY_FUNCTION__, [&] {
    // Sets the optional even when the stored text is empty, so nullopt is left to mean that
    // nothing could be read.
    if (transceiverSerNo_) result.emplace(transceiverSerNo_->begin(), transceiverSerNo_->end());
  });
  return result;
}

void CDataStore::setTransceiverSerNo(const std::wstring& serialNumber) {
  WithLock(LOCK_SETTINGS, __PRETTY_FUNCTION__, [&] {
    if (transceiverSerNo_) transceiverSerNo_->assign(serialNumber.begin(), serialNumber.end());
  });
}

std::wstring CDataStore::getCurrDatPath() {
  std::wstring result;
  WithLock(LOCK_SETTINGS, __PRETTY_FUNCTION__, [&] {
    // The output file name has no lock of its own: it is guarded by the settings lock, like the
    // serial number, and its readers and writer must all use that one.
    if (outFileName_) result.assign(outFileName_->begin(), outFileName_->end());
  });
  return result;
}

std::optional<std::wstring> CDataStore::readCurrDatPath() {
  std::optional<std::wstring> result;
  WithLock(LOCK_SETTINGS, __PRETTY_FUNCTION__, [&] {
    if (outFileName_) result.emplace(outFileName_->begin(), outFileName_->end());
  });
  return result;
}

// Writes the text that getCurrDatPath and readCurrDatPath return. False means the old path is
// still in place, because the lock or the string was not available.
bool CDataStore::setCurrDatName(const std::wstring& path) {
  bool written = false;
  WithLock(LOCK_SETTINGS, __PRETTY_FUNCTION__, [&] {
    if (!outFileName_) return;
    outFileName_->assign(path.begin(), path.end());
    written = true;
  });
  return written;
}

#undef VELDRANE_SETTINGS_GET
#undef VELDRANE_SETTINGS_READ
#undef VELDRANE_SETTINGS_SET

// ---- Flags ----

bool CDataStore::GetFlag(EDataStoreFlag flag, const char* signature) {
  // A failed read looks the same as a cleared flag.
  bool result = false;
  WithLock(LOCK_FLAGS, signature, [&] {
    if (flags_) result = (*flags_)[flag];
  });
  return result;
}

void CDataStore::SetFlag(EDataStoreFlag flag, bool value, const char* signature) {
  // Changes one flag as a step of its own. The transceiver setters do not go through here: they
  // already hold LOCK_FLAGS in their lock set and set the flag directly, so that it changes
  // together with the settings.
  WithLock(LOCK_FLAGS, signature, [&] {
    if (flags_) flags_->set(flag, value);
  });
}

// ---- ActiveDeviceIndex ----

unsigned CDataStore::getActiveDeviceIndex() {
  // INVALID_DEVICE_ID is returned for a failed read, so the result needs a check before it is used
  // as a device index.
  return ActiveDeviceIndex(__PRETTY_FUNCTION__).value_or(INVALID_DEVICE_ID);
}

std::optional<unsigned> CDataStore::readActiveDeviceIndex() { return ActiveDeviceIndex(__PRETTY_FUNCTION__); }

// Keeps a failed read as nullopt and lets the two public functions decide how to report it. The
// value is a copy, and another thread may activate a different device as soon as the lock is
// released.
std::optional<unsigned> CDataStore::ActiveDeviceIndex(const char* signature) {
  std::optional<unsigned> result;
  WithLock(LOCK_ACTIVE_DEVICE_INDEX, signature, [&] {
    if (activeDeviceIndex_) result = *activeDeviceIndex_;
  });
  return result;
}
