#include "DataStore.h"
#include "Tracer.h"

namespace {

// The active slot's records go back to the device being deactivated; when
// its buffer has no room for all, the oldest are dropped.
template <class Vector>
void MoveBack(Vector* buffers, unsigned old, const char* plural) {
  Vector& active = buffers[CDataStore::ACTIVE_SLOT];
  Vector& own = buffers[old];
  const std::size_t capacity = CDataStore::BufferCapacity(old);
  const std::size_t room = own.size() < capacity ? capacity - own.size() : 0;
  const std::size_t lost = active.size() > room ? active.size() - room : 0;
  if (lost > 0) {
    Tracer::Instance().Log(1, "deactivating device[%i] has %i stored %s; %i %s will be lost", static_cast<int>(old),
                           static_cast<int>(active.size()), plural, static_cast<int>(lost), plural);
  }
  Tracer::Instance().Log(5, "copying %i %s from acitve storeage to deactivated device %i storage starting at pos %i",
                         static_cast<int>(active.size() - lost), plural, static_cast<int>(old),
                         static_cast<int>(lost));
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
}

}  // namespace

void CDataStore::setActiveDeviceIndex(const unsigned& index) {
  if (!CheckIndex(index, __PRETTY_FUNCTION__)) return;
  const SyncRecords sync = GetSyncRecords();
  CNamedScopedLock activeLock = Lock(sync, LOCK_ACTIVE_DEVICE_INDEX, __PRETTY_FUNCTION__);
  if (!activeLock.owns() || activeDeviceIndex_ == nullptr) return;
  const unsigned old = *activeDeviceIndex_;
  if (old == index) return;
  Tracer::Instance().Log(5, "switching from device[%i] to device[%i]", static_cast<int>(old),
                         static_cast<int>(index));
  CNamedScopedLock alarmLock = Lock(sync, LOCK_ALARM_EVENT, __PRETTY_FUNCTION__);
  if (!alarmLock.owns()) return;
  CNamedScopedLock historyLock = Lock(sync, LOCK_HISTORY_DATA, __PRETTY_FUNCTION__);
  // Without every lock nothing moves and the active device stays as it was.
  if (!historyLock.owns() || historyData_ == nullptr || alarmEvent_ == nullptr) return;

  if (old < MAX_DEVICES) {
    MoveBack(alarmEvent_, old, "AlarmEvents");
    MoveBack(historyData_, old, "HistoryData");
  }
  MoveIn(alarmEvent_, index, "AlarmEvent");
  MoveIn(historyData_, index, "HistoryData");
  *activeDeviceIndex_ = index;
}
