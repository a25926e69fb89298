#include <algorithm>
#include <type_traits>

#include "DataStore.h"
#include "RecordRun.h"
#include "Tracer.h"

namespace {

// How many of the active slot's records the buffer of the device being
// deactivated has no room for: the one measure of what a hand-over costs,
// for the hand-over itself and for the desktop's question before it.
std::size_t DroppedOnMoveBack(std::size_t active, std::size_t own, unsigned old) {
  const std::size_t capacity = CDataStore::BufferCapacity(old);
  const std::size_t room = own < capacity ? capacity - own : 0;
  return active > room ? active - room : 0;
}

// The active slot's records go back to the device being deactivated; when
// its buffer has no room for all, the oldest are dropped.
template <class Vector>
void MoveBack(Vector* buffers, unsigned old, const char* plural) {
  Vector& active = buffers[CDataStore::ACTIVE_SLOT];
  Vector& own = buffers[old];
  const std::size_t lost = DroppedOnMoveBack(active.size(), own.size(), old);
  if (lost > 0) {
    Tracer::Instance().Log(1, "deactivating device[%i] has %i stored %s; %i %s will be lost", static_cast<int>(old),
                           static_cast<int>(active.size()), plural, static_cast<int>(lost), plural);
  }
  Tracer::Instance().Log(5, "copying %i %s from acitve storeage to deactivated device %i storage starting at pos %i",
                         static_cast<int>(active.size() - lost), plural, static_cast<int>(old), static_cast<int>(lost));
  own.insert(own.end(), active.begin() + static_cast<std::ptrdiff_t>(lost), active.end());
  active.clear();
}

template <class Vector>
void MoveIn(Vector* buffers, unsigned index, const char* singular) {
  Vector& active = buffers[CDataStore::ACTIVE_SLOT];
  Vector& own = buffers[index];
  Tracer::Instance().Log(5, "copying %i %s from device %i storage to acitve storeage", static_cast<int>(own.size()),
                         singular, static_cast<int>(index));
  active.insert(active.end(), own.begin(), own.end());
  own.clear();
  // The active slot is empty here unless the file was left inconsistent;
  // even then it never grows beyond its capacity.
  if (active.size() > CDataStore::LARGE_BUFFER) {
    active.erase(active.begin(),
                 active.begin() + static_cast<std::ptrdiff_t>(active.size() - CDataStore::LARGE_BUFFER));
  }
}

// Removes the oldest records of a full buffer (ten, or as many as bring it
// back below its capacity) before one more is appended.
template <class Vector>
void MakeRoom(Vector& buffer, unsigned slot, const char* name) {
  const std::size_t capacity = CDataStore::BufferCapacity(slot);
  if (buffer.size() < capacity) return;
  const std::size_t remove = std::min(buffer.size(), buffer.size() - capacity + 10);
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(remove));
  Tracer::Instance().Log(1, "not enougth space in %s[%i], deleted last 10 elements", name, static_cast<int>(slot));
}

// With the active-device guard and both record locks held.
void HandOver(CDataStore& store, unsigned old, unsigned index) {
  auto* history = store.HistoryDataRecords();
  auto* alarms = store.AlarmEventRecords();
  unsigned* active = store.ActiveDeviceIndexRecord();
  if (history == nullptr || alarms == nullptr || active == nullptr) return;
  if (old < CDataStore::MAX_DEVICES) {
    MoveBack(alarms, old, "AlarmEvents");
    MoveBack(history, old, "HistoryData");
  }
  MoveIn(alarms, index, "AlarmEvent");
  MoveIn(history, index, "HistoryData");
  *active = index;
}

template <class Vector, class Record>
bool ReadSlot(Vector* buffers, unsigned slot, std::vector<Record>& out, unsigned index, bool clear,
              const char* format) {
  if (buffers == nullptr) return false;
  out.clear();
  Vector& buffer = buffers[slot];
  if (buffer.empty()) return true;
  Tracer::Instance().Log(6, format, static_cast<int>(buffer.size()), static_cast<int>(index));
  out.assign(buffer.begin(), buffer.end());
  if (clear) buffer.clear();
  return true;
}

// Activates index and reads the active slot without letting go of the
// active-device guard in between: another thread activating a device there
// would hand us that device's records.
template <class Record>
bool TakeRecords(CDataStore& store, std::vector<Record>& out, unsigned index, bool clear, const char* signature) {
  if (!CDataStore::CheckIndex(index, signature)) return false;
  const CDataStore::SyncRecords sync = store.GetSyncRecords();
  CNamedScopedLock activeLock = store.Lock(sync, CDataStore::LOCK_ACTIVE_DEVICE_INDEX, signature);
  unsigned* active = store.ActiveDeviceIndexRecord();
  if (!activeLock.owns() || active == nullptr) return false;
  const unsigned old = *active;
  if (old != index) {
    Tracer::Instance().Log(5, "switching from device[%i] to device[%i]", static_cast<int>(old),
                           static_cast<int>(index));
  }
  CNamedScopedLock alarmLock = store.Lock(sync, CDataStore::LOCK_ALARM_EVENT, signature);
  if (!alarmLock.owns()) return false;
  CNamedScopedLock historyLock = store.Lock(sync, CDataStore::LOCK_HISTORY_DATA, signature);
  if (!historyLock.owns()) return false;
  if (old != index) HandOver(store, old, index);
  if constexpr (std::is_same_v<Record, CHistoryDataSet>) {
    alarmLock.unlock();
    return ReadSlot(store.HistoryDataRecords(), CDataStore::ACTIVE_SLOT, out, index, clear,
                    "getting %i History sets for device %i");
  } else {
    historyLock.unlock();
    return ReadSlot(store.AlarmEventRecords(), CDataStore::ACTIVE_SLOT, out, index, clear,
                    "getting %i Alarm events for device %i");
  }
}

// The active-device guard keeps the records where they are while they are
// copied: no hand-over can move them meanwhile.
template <class Vector, class Record>
bool PeekRecords(CDataStore& store, Vector* buffers, std::vector<Record>& out, unsigned index, CDataStore::ELock lock,
                 const char* format, const char* signature) {
  if (!CDataStore::CheckIndex(index, signature)) return false;
  const CDataStore::SyncRecords sync = store.GetSyncRecords();
  CNamedScopedLock activeLock = store.Lock(sync, CDataStore::LOCK_ACTIVE_DEVICE_INDEX, signature);
  const unsigned* active = store.ActiveDeviceIndexRecord();
  if (!activeLock.owns() || active == nullptr) return false;
  CNamedScopedLock recordLock = store.Lock(sync, lock, signature);
  if (!recordLock.owns()) return false;
  return ReadSlot(buffers, *active == index ? CDataStore::ACTIVE_SLOT : index, out, index, false, format);
}

// Removes from the buffer that holds index's records now (the active slot,
// or its own after a hand-over) the leading records that continue `saved`.
// Only the service appends meanwhile, at the end, and a full buffer loses
// its front, so whatever is left of `saved` leads the buffer.
template <class Vector, class Record>
bool ReleaseRecords(CDataStore& store, Vector* buffers, const std::vector<Record>& saved, unsigned index,
                    CDataStore::ELock lock, const char* format, const char* signature) {
  if (!CDataStore::CheckIndex(index, signature)) return false;
  if (saved.empty()) return true;
  const CDataStore::SyncRecords sync = store.GetSyncRecords();
  CNamedScopedLock activeLock = store.Lock(sync, CDataStore::LOCK_ACTIVE_DEVICE_INDEX, signature);
  const unsigned* active = store.ActiveDeviceIndexRecord();
  if (!activeLock.owns() || active == nullptr || buffers == nullptr) return false;
  CNamedScopedLock recordLock = store.Lock(sync, lock, signature);
  if (!recordLock.owns()) return false;
  Vector& buffer = buffers[*active == index ? CDataStore::ACTIVE_SLOT : index];
  const std::size_t count = ContinuedRecords(saved, buffer);
  Tracer::Instance().Log(6, format, static_cast<int>(count), static_cast<int>(index));
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
  return true;
}

template <class Vector, class Record>
void AppendRecord(CDataStore& store, Vector* buffers, const Record& record, unsigned index, CDataStore::ELock lock,
                  const char* name, const char* signature) {
  if (!CDataStore::CheckIndex(index, signature)) return;
  const CDataStore::SyncRecords sync = store.GetSyncRecords();
  CNamedScopedLock recordLock = store.Lock(sync, lock, signature);
  if (!recordLock.owns() || buffers == nullptr) return;
  // The service's dispatch holds the active-device guard around this call,
  // so the index read here stays valid while the record is appended.
  const unsigned* activeRecord = store.ActiveDeviceIndexRecord();
  const unsigned active = activeRecord ? *activeRecord : CDataStore::INVALID_DEVICE_ID;
  if (lock == CDataStore::LOCK_HISTORY_DATA) {
    Tracer::Instance().Log(6, "recieved HistoryData for Device %i, active Dvice is %i", static_cast<int>(index),
                           static_cast<int>(active));
  } else {
    Tracer::Instance().Log(6, "recieved AlarmEvent for Device %i, active Dvice is %i", static_cast<int>(index),
                           static_cast<int>(active));
  }
  const unsigned slot = index == active ? CDataStore::ACTIVE_SLOT : index;
  MakeRoom(buffers[slot], slot, name);
  buffers[slot].push_back(record);

  const COleDateTime now = COleDateTime::GetCurrentTime();
  CNamedScopedLock statusLock = store.Lock(sync, CDataStore::LOCK_STATUS, signature);
  CDataStore::TLastStat* stat = store.LastStatRecords();
  if (!statusLock.owns() || stat == nullptr) return;
  if (lock == CDataStore::LOCK_HISTORY_DATA) {
    stat[index].LastHistoryDataTime = now;
  } else {
    stat[index].LastAlarmEventTime = now;
  }
}

}  // namespace

void CDataStore::setActiveDeviceIndex(const unsigned& index) { ActivateDevice(index, __PRETTY_FUNCTION__); }

bool CDataStore::ActivateDevice(unsigned index, const char* signature) {
  if (!CheckIndex(index, signature)) return false;
  const SyncRecords sync = GetSyncRecords();
  CNamedScopedLock activeLock = Lock(sync, LOCK_ACTIVE_DEVICE_INDEX, signature);
  if (!activeLock.owns() || activeDeviceIndex_ == nullptr) return false;
  const unsigned old = *activeDeviceIndex_;
  if (old == index) return true;
  Tracer::Instance().Log(5, "switching from device[%i] to device[%i]", static_cast<int>(old), static_cast<int>(index));
  CNamedScopedLock alarmLock = Lock(sync, LOCK_ALARM_EVENT, signature);
  if (!alarmLock.owns()) return false;
  CNamedScopedLock historyLock = Lock(sync, LOCK_HISTORY_DATA, signature);
  // Without every lock nothing moves and the active device stays as it was.
  if (!historyLock.owns()) return false;
  HandOver(*this, old, index);
  return true;
}

bool CDataStore::getHistoryData(std::vector<CHistoryDataSet>& out, unsigned index, bool clear) {
  return TakeRecords(*this, out, index, clear, __PRETTY_FUNCTION__);
}

bool CDataStore::getAlarmEventData(std::vector<CAlarmEvent>& out, unsigned index, bool clear) {
  return TakeRecords(*this, out, index, clear, __PRETTY_FUNCTION__);
}

bool CDataStore::peekHistoryData(std::vector<CHistoryDataSet>& out, unsigned index) {
  return PeekRecords(*this, historyData_, out, index, LOCK_HISTORY_DATA, "holding %i History sets of device %i",
                     __PRETTY_FUNCTION__);
}

bool CDataStore::peekAlarmEventData(std::vector<CAlarmEvent>& out, unsigned index) {
  return PeekRecords(*this, alarmEvent_, out, index, LOCK_ALARM_EVENT, "holding %i Alarm events of device %i",
                     __PRETTY_FUNCTION__);
}

std::optional<CDataStore::THeldRecords> CDataStore::countHeldRecords(unsigned index) {
  if (!CheckIndex(index, __PRETTY_FUNCTION__)) return std::nullopt;
  // The active-device guard keeps the records where they are while counted.
  const SyncRecords sync = GetSyncRecords();
  CNamedScopedLock activeLock = Lock(sync, LOCK_ACTIVE_DEVICE_INDEX, __PRETTY_FUNCTION__);
  if (!activeLock.owns() || activeDeviceIndex_ == nullptr) return std::nullopt;
  CNamedScopedLock alarmLock = Lock(sync, LOCK_ALARM_EVENT, __PRETTY_FUNCTION__);
  if (!alarmLock.owns()) return std::nullopt;
  CNamedScopedLock historyLock = Lock(sync, LOCK_HISTORY_DATA, __PRETTY_FUNCTION__);
  if (!historyLock.owns() || historyData_ == nullptr || alarmEvent_ == nullptr) return std::nullopt;
  THeldRecords held;
  if (*activeDeviceIndex_ != index) {
    held.History = historyData_[index].size();
    held.AlarmEvents = alarmEvent_[index].size();
    return held;
  }
  held.History = historyData_[ACTIVE_SLOT].size();
  held.AlarmEvents = alarmEvent_[ACTIVE_SLOT].size();
  held.Lost = DroppedOnMoveBack(held.History, historyData_[index].size(), index) +
              DroppedOnMoveBack(held.AlarmEvents, alarmEvent_[index].size(), index);
  return held;
}

bool CDataStore::releaseHistoryData(const std::vector<CHistoryDataSet>& saved, unsigned index) {
  return ReleaseRecords(*this, historyData_, saved, index, LOCK_HISTORY_DATA, "released %i History sets of device %i",
                        __PRETTY_FUNCTION__);
}

bool CDataStore::releaseAlarmEventData(const std::vector<CAlarmEvent>& saved, unsigned index) {
  return ReleaseRecords(*this, alarmEvent_, saved, index, LOCK_ALARM_EVENT, "released %i Alarm events of device %i",
                        __PRETTY_FUNCTION__);
}

void CDataStore::addHistoryData(const CHistoryDataSet& record, unsigned index) {
  AppendRecord(*this, historyData_, record, index, LOCK_HISTORY_DATA, "HistoryData", __PRETTY_FUNCTION__);
}

void CDataStore::addAlarmEventData(const CAlarmEvent& record, unsigned index) {
  AppendRecord(*this, alarmEvent_, record, index, LOCK_ALARM_EVENT, "AlarmEvent", __PRETTY_FUNCTION__);
}
