/*
 * Stores one received frame of history and alarm records as a unit. Locks are taken in the order
 * alarm, history, status, which the debug order check demands. Both buffers are then tested for
 * room before either is changed, and the device's position moves on last. The result carries the
 * outcome and, where it could be read, the position.
 */
#include <optional>

#include "DataStore.h"
#include "Tracer.h"

namespace {

template <class Vector>
std::size_t Room(const Vector& buffer, unsigned slot) {
  // An overfull buffer gives 0; the unsigned subtraction would otherwise wrap to a huge room.
  const std::size_t capacity = CDataStore::BufferCapacity(slot);
  return buffer.size() < capacity ? capacity - buffer.size() : 0;
}

}  // namespace

CDataStore::TFrameStored CDataStore::addHistoryFrame(const THistoryFrame& frame, unsigned index) {
  TFrameStored result;
  if (!CheckIndex(index, __PRETTY_FUNCTION__)) return result;
  const SyncRecords sync = GetSyncRecords();
  std::optional<CNamedScopedLock> alarmLock, historyLock;
  alarmLock.emplace(MutexOf(sync, LOCK_ALARM_EVENT), LockName(LOCK_ALARM_EVENT), __PRETTY_FUNCTION__, sync.Generation,
                    sync.GenerationValue);
  if (alarmLock->owns()) {
    historyLock.emplace(MutexOf(sync, LOCK_HISTORY_DATA), LockName(LOCK_HISTORY_DATA), __PRETTY_FUNCTION__,
                        sync.Generation, sync.GenerationValue);
  }
  // Taken also when a record lock was not had: the caller then still learns
  // the position to tell the station.
  CNamedScopedLock statusLock = Lock(sync, LOCK_STATUS, __PRETTY_FUNCTION__);
  if (statusLock.owns() && lastStat_ != nullptr) result.LastHistoryIndex = lastStat_[index].LastHistoryIndex;
  // historyLock stays empty when the alarm lock was missed. LastHistoryIndex is filled only under
  // the status lock with lastStat_ present, so testing it covers both.
  if (!alarmLock->owns() || !historyLock || !historyLock->owns() || !result.LastHistoryIndex ||
      historyData_ == nullptr || alarmEvent_ == nullptr) {
    return result;
  }

  // The dispatch holds the active-device guard, so the slot stays right
  // until the records are in.
  const unsigned active = activeDeviceIndex_ ? *activeDeviceIndex_ : INVALID_DEVICE_ID;
  // Only the record buffers use this slot; lastStat_ is still addressed by index. With device 2
  // active, its records go to ACTIVE_SLOT, those of device 5 to slot 5.
  result.Slot = index == active ? ACTIVE_SLOT : index;
  HistoryVector& history = historyData_[result.Slot];
  AlarmEventVector& alarms = alarmEvent_[result.Slot];
  Tracer::Instance().Log(6, "received %u HistoryData and %u AlarmEvents for device %i, active device is %i",
                         static_cast<unsigned>(frame.History.size()), static_cast<unsigned>(frame.AlarmEvents.size()),
                         static_cast<int>(index), static_cast<int>(active));
  const auto refused = [&result](const char* buffer, std::size_t room, std::size_t needed) {
    result.Result = FRAME_NO_ROOM;
    result.FullBuffer = buffer;
    result.Room = room;
    result.Needed = needed;
    return result;
  };
  // With 3 alarms for a room of 10 and 40 history records for a room of 25, the second test
  // refuses with Room 25 and Needed 40, and the alarms aren't stored either.
  if (const std::size_t room = Room(alarms, result.Slot); room < frame.AlarmEvents.size())
    return refused("AlarmEvent", room, frame.AlarmEvents.size());
  if (const std::size_t room = Room(history, result.Slot); room < frame.History.size())
    return refused("HistoryData", room, frame.History.size());

  alarms.insert(alarms.end(), frame.AlarmEvents.begin(), frame.AlarmEvents.end());
  history.insert(history.end(), frame.History.begin(), frame.History.end());
  TLastStat& stat = lastStat_[index];
  const COleDateTime now = COleDateTime::GetCurrentTime();
  if (!frame.History.empty()) stat.LastHistoryDataTime = now;
  if (!frame.AlarmEvents.empty()) stat.LastAlarmEventTime = now;
  // Set after both inserts, so a refused frame leaves the old position in the store and in the
  // result.
  stat.LastHistoryIndex = frame.LastHistoryIndex;
  stat.OutstandingHistorySets = frame.OutstandingHistorySets;
  result.LastHistoryIndex = frame.LastHistoryIndex;
  result.Result = FRAME_STORED;
  return result;
}
