/*
 * Turns desktop calls that name a station by device id into data store calls that name it by slot.
 * Known or Slot looks the id up, Activating then decides whether the slot may become the store's
 * active device, and only after both does the store get the real call. HandedOverTo and
 * HandOverPending set the state Activating judges by, shared between threads under one mutex. The
 * Peek, Release and registry calls skip that gate. Reads return a StoreAnswer, so that a lock not
 * had stays apart from an empty or default value.
 */
#include "BackEndComu.h"

#include <algorithm>
#include <cstdio>

#include "GlobalMutex.h"
#include "KavrixHandle.h"
#include "NamedScopedLock.h"
#include "Tracer.h"

namespace {

// These texts serve only as labels in the log. They need not match the method that passes them:
// ReadCurrentWeather, for one, logs under kPollCurrentWeather.
const char* const kPollLastStatus =
    "void __thiscall CBackEndComu::PollLastStatus(struct CDataStore::TLastStat &,const unsigned int)";
const char* const kPollCurrentWeather =
    "void __thiscall CBackEndComu::PollCurrentWeather(class CCurrentData &,const unsigned int)";
const char* const kPollHistoryData =
    "void __thiscall CBackEndComu::PollHistoryData(class std::vector<class CHistoryDataSet,class "
    "std::allocator<class CHistoryDataSet> > &,const unsigned int)";
const char* const kPollAlarmEvents =
    "void __thiscall CBackEndComu::PollAlarmEvents(class std::vector<class CAlarmEvent,class std::allocator<class "
    "CAlarmEvent> > &,const unsigned int)";
const char* const kPollConfiguration =
    "void __thiscall CBackEndComu::PollConfiguration(class CDeviceConfig &,const unsigned int)";

}  // namespace

// The language builds a function-local static once, even when two threads make the first call
// together.
CBackEndComu& CBackEndComu::Instance() {
  static CBackEndComu instance;
  return instance;
}

CBackEndComu::CBackEndComu() : m_InvalidTime(COleDateTime::Invalid()), m_DataStore(false) {}

// True only when index holds a usable slot. An unread registry leaves index as it was, while an
// unknown id has already overwritten it with INVALID_DEVICE_ID, so callers must test the result
// before they use index.
bool CBackEndComu::Known(const unsigned device, unsigned& index, const char* signature) {
  const std::optional<unsigned> slot = m_DataStore.readDeviceIndex(device);
  // A registry that could not be read says nothing of the id: the missed
  // lock is logged by the store.
  if (!slot) return false;
  index = *slot;
  if (index != CDataStore::INVALID_DEVICE_ID) return true;
  Tracer::Instance().Log(1, "Invalid Id in %s: %08x", signature, device);
  std::string known = "Known devices: ";
  for (unsigned id : m_DataStore.getRegisteredDevices()) {
    // Eight hex digits, a space and the terminator take 10 of the 16 bytes.
    char text[16];
    std::snprintf(text, sizeof text, "%08x ", id);
    known += text;
  }
  Tracer::Instance().Log(5, "%s", known.c_str());
  return false;
}

// The lookup of Known without its logging, for callers that return an error code. The two failures
// stay apart: ERR_STORE_UNREAD says nothing about the id and may pass, ERR_DEVICE_NOT_SYNCHRONIZED
// means the registry was read and does not hold it.
CDataStore::EErrorType CBackEndComu::Slot(const unsigned device, unsigned& index) {
  const std::optional<unsigned> slot = m_DataStore.readDeviceIndex(device);
  if (!slot) return CDataStore::ERR_STORE_UNREAD;
  index = *slot;
  return index == CDataStore::INVALID_DEVICE_ID ? CDataStore::ERR_DEVICE_NOT_SYNCHRONIZED : CDataStore::ERR_SUCCESS;
}

// Ends every pending hand-over, not just that of the given slot, because the program has now
// settled on one station.
void CBackEndComu::HandedOverTo(unsigned slot) {
  const std::lock_guard<std::mutex> lock(m_HandOverMutex);
  // Clamps anything at or above MAX_DEVICES to kNoSlot, so that Activating can test for "none"
  // with a single comparison.
  m_HandedOverSlot = std::min(slot, kNoSlot);
  m_Pending.reset();
  // Each hand-over is a new cause: a fault met again after it is told again.
  m_Warned.reset();
}

void CBackEndComu::HandOverPending(unsigned slot) {
  const std::lock_guard<std::mutex> lock(m_HandOverMutex);
  // std::bitset::set throws for a position out of range, so such a slot is dropped here.
  if (slot >= CDataStore::MAX_DEVICES) return;
  m_Pending.set(slot);
  // One flag serves all slots: each new pending hand-over lets the next refusal be logged once
  // more, whichever pending slot it is for.
  m_RefusalLogged = false;
}

bool CBackEndComu::IsHandOverPending(unsigned slot) {
  const std::lock_guard<std::mutex> lock(m_HandOverMutex);
  // The range test must come first, since std::bitset::test throws for a position out of range.
  return slot < CDataStore::MAX_DEVICES && m_Pending.test(slot);
}

// The checks run in order of strength. A pending slot is refused even if it is also the one handed
// over; then the handed-over slot passes; then any other slot is refused if a hand-over exists,
// and passes with a warning if none does. With slot 2 handed over, a call for 2 passes, the first
// call for 5 is logged and refused, and later ones for 5 are refused silently. With no hand-over
// yet, the first call for 5 is logged and passes, and later ones pass silently.
bool CBackEndComu::Activating(unsigned slot, const char* signature) {
  // Neither bitset has a place for such a number, so the call goes through and the store's own
  // answer decides.
  if (slot >= CDataStore::MAX_DEVICES) return true;
  unsigned handedOver = kNoSlot;
  {
    // Held for the decision only. It is released before the caller goes on to the store, which may
    // wait long, so that other threads are not held up behind that wait.
    const std::lock_guard<std::mutex> lock(m_HandOverMutex);
    if (m_Pending.test(slot)) {
      if (!m_RefusalLogged)
        Tracer::Instance().Log(2,
                               "%s for device[%u] is refused until the service's data can be read: making it the "
                               "store's active device now could lose the records of the device active before",
                               signature, slot);
      m_RefusalLogged = true;
      return false;
    }
    handedOver = m_HandedOverSlot;
    if (slot == handedOver) return true;
    // Handed over to another station (a registration, say): the call is
    // refused, so that nothing takes the active device from it.
    const bool refused = handedOver != kNoSlot;
    // Already told since the last hand-over: the same verdict as the first time, without another
    // log line.
    if (m_Warned.test(slot)) return !refused;
    m_Warned.set(slot);
    if (refused) {
      Tracer::Instance().Log(2,
                             "%s for device[%u] is refused: the store is handed over to device[%u], and making "
                             "another device active could lose its records",
                             signature, slot, handedOver);
      return false;
    }
  }
  // Reached only by the first call for a slot while no hand-over has been made; the mutex is
  // already released here.
  Tracer::Instance().Log(1,
                         "%s makes device[%u] the store's active device before any hand-over: the records of the "
                         "device active before may be lost",
                         signature, slot);
  return true;
}

bool CBackEndComu::PollHistoryData(std::vector<CHistoryDataSet>& out, const unsigned device) {
  unsigned index = 0;
  // Known has to run first because it fills the index that Activating judges. On either failure
  // the store's records are not asked for and out stays untouched.
  if (!Known(device, index, kPollHistoryData) || !Activating(index, kPollHistoryData)) return false;
  // Read, not taken: the records leave the store through ReleaseHistoryData
  // once they are safely in the logger's files.
  return m_DataStore.getHistoryData(out, index, false);
}

bool CBackEndComu::PollAlarmEvents(std::vector<CAlarmEvent>& out, const unsigned device) {
  unsigned index = 0;
  if (!Known(device, index, kPollAlarmEvents) || !Activating(index, kPollAlarmEvents)) return false;
  // The false has the same meaning as in PollHistoryData: the events stay in the store until
  // ReleaseAlarmEvents.
  return m_DataStore.getAlarmEventData(out, index, false);
}

// Goes past both Known and Activating, so an unknown id is not logged and the call works while the
// station's hand-over is pending, when PollHistoryData would be refused.
bool CBackEndComu::PeekHistoryData(std::vector<CHistoryDataSet>& out, const unsigned device) {
  // Has to be a named local: it lives until the return, so both the id lookup and the record read
  // happen within it.
  const StoreWaitRounds::Gate round;
  unsigned index = 0;
  return m_DataStore.convertDeviceId(device, index) && m_DataStore.peekHistoryData(out, index);
}

bool CBackEndComu::PeekAlarmEvents(std::vector<CAlarmEvent>& out, const unsigned device) {
  const StoreWaitRounds::Gate round;
  unsigned index = 0;
  return m_DataStore.convertDeviceId(device, index) && m_DataStore.peekAlarmEventData(out, index);
}

// Needs no permission from Activating, so records already saved can be released whether or not the
// store is handed over to their station.
bool CBackEndComu::ReleaseHistoryData(const std::vector<CHistoryDataSet>& saved, const unsigned device) {
  unsigned index = 0;
  return m_DataStore.convertDeviceId(device, index) && m_DataStore.releaseHistoryData(saved, index);
}

bool CBackEndComu::ReleaseAlarmEvents(const std::vector<CAlarmEvent>& saved, const unsigned device) {
  unsigned index = 0;
  return m_DataStore.convertDeviceId(device, index) && m_DataStore.releaseAlarmEventData(saved, index);
}

// An unknown id, a registry not read, a refused call and a record not read all come back as
// Unread. The caller can't tell them apart; only the log may.
StoreAnswer<CCurrentData> CBackEndComu::ReadCurrentWeather(const unsigned device) {
  const StoreWaitRounds::Gate round;
  unsigned index = 0;
  if (!Known(device, index, kPollCurrentWeather) || !Activating(index, kPollCurrentWeather))
    return StoreAnswer<CCurrentData>::Unread();
  // An empty optional from the store becomes Unread and a filled one becomes a readable answer, so
  // no default weather is made up on the way.
  return StoreAnswer<CCurrentData>::Of(m_DataStore.readCurrentWeather(index));
}

StoreAnswer<CDeviceConfig> CBackEndComu::ReadConfiguration(const unsigned device) {
  const StoreWaitRounds::Gate round;
  unsigned index = 0;
  if (!Known(device, index, kPollConfiguration) || !Activating(index, kPollConfiguration))
    return StoreAnswer<CDeviceConfig>::Unread();
  return StoreAnswer<CDeviceConfig>::Of(m_DataStore.readDeviceConfig(index));
}

// Looks the id up directly instead of through Known, because an unknown station is a proper answer
// here and not worth a log entry. Options::CheckDeviceConnection relies on this: it takes Unread
// as "can't say", but an invalid time as a station not seen lately.
StoreAnswer<COleDateTime> CBackEndComu::ReadLastSeen(const unsigned device) {
  const StoreWaitRounds::Gate round;
  using Answer = StoreAnswer<COleDateTime>;
  const std::optional<unsigned> index = m_DataStore.readDeviceIndex(device);
  if (!index) return Answer::Unread();
  if (*index == CDataStore::INVALID_DEVICE_ID) return Answer(m_InvalidTime);
  if (!Activating(*index, "CBackEndComu::GetLastSeen")) return Answer::Unread();
  return Answer::Of(m_DataStore.readLastSeen(*index));
}

StoreAnswer<CDataStore::TLastStat> CBackEndComu::ReadLastStatus(const unsigned device) {
  const StoreWaitRounds::Gate round;
  unsigned index = 0;
  if (!Known(device, index, kPollLastStatus) || !Activating(index, kPollLastStatus))
    return StoreAnswer<CDataStore::TLastStat>::Unread();
  return StoreAnswer<CDataStore::TLastStat>::Of(m_DataStore.readLastStat(index, true));
}

// The pattern of the requests for a known station: find the slot, pass the gate, then ask the
// store. timeoutMs covers only that last step.
CDataStore::EErrorType CBackEndComu::SetConfig(const CDeviceConfig& config, const unsigned& timeoutMs,
                                               const unsigned device) {
  unsigned index = 0;
  if (const CDataStore::EErrorType e = Slot(device, index); e != CDataStore::ERR_SUCCESS) return e;
  // A refusal uses the same code as an unread registry, since in both cases the service was not
  // asked and the caller may try again later.
  if (!Activating(index, "CBackEndComu::SetConfig")) return CDataStore::ERR_STORE_UNREAD;
  return m_DataStore.setConfig(config, timeoutMs, index);
}

// On entry device is either a slot below MAX_DEVICES to register into or a larger number for no
// particular one. After success it is read as a full id with the slot in its low byte.
CDataStore::EErrorType CBackEndComu::FirstTimeConfig(unsigned& device, const unsigned& timeoutMs) {
  // A slot of its own is known before; any free one only afterwards.
  if (device < CDataStore::MAX_DEVICES && !Activating(device, "CBackEndComu::FirstTimeConfig"))
    return CDataStore::ERR_STORE_UNREAD;
  const CDataStore::EErrorType result = m_DataStore.FirstTimeConfig(device, timeoutMs);
  // The registration is already done, so the verdict can't stop it and is ignored; the call can
  // only add a log entry. An id of 0x1A03 gives slot 3.
  if (result == CDataStore::ERR_SUCCESS) Activating(device & 0xFFu, "CBackEndComu::FirstTimeConfig");
  return result;
}

// When either check fails, out is not touched.
CDataStore::EErrorType CBackEndComu::GetCurrentWeather(CCurrentData& out, const unsigned& timeoutMs,
                                                       const unsigned device) {
  unsigned index = 0;
  if (const CDataStore::EErrorType e = Slot(device, index); e != CDataStore::ERR_SUCCESS) return e;
  if (!Activating(index, "CBackEndComu::GetCurrentWeather")) return CDataStore::ERR_STORE_UNREAD;
  return m_DataStore.getCurrentWeather(out, timeoutMs, index);
}

CDataStore::EErrorType CBackEndComu::GetConfig(CDeviceConfig& out, const unsigned& timeoutMs, const unsigned device) {
  unsigned index = 0;
  if (const CDataStore::EErrorType e = Slot(device, index); e != CDataStore::ERR_SUCCESS) return e;
  if (!Activating(index, "CBackEndComu::GetConfig")) return CDataStore::ERR_STORE_UNREAD;
  return m_DataStore.getConfig(out, timeoutMs, index);
}

CDataStore::EErrorType CBackEndComu::SetTime(const unsigned& timeoutMs, const unsigned device) {
  unsigned index = 0;
  if (const CDataStore::EErrorType e = Slot(device, index); e != CDataStore::ERR_SUCCESS) return e;
  if (!Activating(index, "CBackEndComu::SetTime")) return CDataStore::ERR_STORE_UNREAD;
  return m_DataStore.setTime(timeoutMs, index);
}

CDataStore::EErrorType CBackEndComu::UnregisterWS(const unsigned& device) {
  // Tested before the lookup, so that having nothing to remove counts as success even when the
  // registry can't be read.
  if (device == CDataStore::INVALID_DEVICE_ID) return CDataStore::ERR_SUCCESS;
  unsigned index = 0;
  if (const CDataStore::EErrorType e = Slot(device, index); e != CDataStore::ERR_SUCCESS) return e;
  // Activating is not asked: a station can be removed whichever one the store is handed over to.
  return m_DataStore.unregisterWS(index);
}

StoreAnswer<bool> CBackEndComu::ReadDeviceRegistered(const unsigned device) {
  const StoreWaitRounds::Gate round;
  const std::optional<unsigned> index = m_DataStore.readDeviceIndex(device);
  if (!index) return StoreAnswer<bool>::Unread();
  // Here an unknown id is a real answer, false; only a registry that could not be read is Unread.
  return StoreAnswer<bool>(*index != CDataStore::INVALID_DEVICE_ID);
}

StoreAnswer<std::vector<unsigned>> CBackEndComu::ReadRegisteredDevices() {
  const StoreWaitRounds::Gate round;
  return StoreAnswer<std::vector<unsigned>>::Of(m_DataStore.readRegisteredDevices());
}

// The answer has two layers: Unread when a store read failed, a readable nullopt when no station
// is active, and otherwise the id.
StoreAnswer<std::optional<unsigned>> CBackEndComu::GetActiveDevice() {
  const StoreWaitRounds::Gate round;
  using Answer = StoreAnswer<std::optional<unsigned>>;
  const std::optional<unsigned> index = m_DataStore.readActiveDeviceIndex();
  if (!index) return Answer::Unread();
  if (*index >= CDataStore::MAX_DEVICES) return Answer(std::nullopt);
  // A second, separate read: the store gives the active station as a slot, and the id has to be
  // found among the registered ones.
  const std::optional<std::vector<unsigned>> ids = m_DataStore.readRegisteredDevices();
  if (!ids) return Answer::Unread();
  // A registered id carries its slot in its low byte.
  for (const unsigned id : *ids)
    if ((id & 0xFFu) == *index) return Answer(id);
  // Both reads succeeded but no id has that slot, so the answer is "none" and not Unread.
  return Answer(std::nullopt);
}

StoreAnswer<CDataStore::THeldRecords> CBackEndComu::CountHeldRecords(const unsigned device) {
  const StoreWaitRounds::Gate round;
  using Answer = StoreAnswer<CDataStore::THeldRecords>;
  const std::optional<std::vector<unsigned>> ids = m_DataStore.readRegisteredDevices();
  if (!ids) return Answer::Unread();
  // Membership has to be checked on the whole id before the mask below. If 0x0203 is registered
  // and 0x0503 is not, both would mask to slot 3 and the unknown id would be given the other
  // station's count.
  if (std::find(ids->begin(), ids->end(), device) == ids->end()) return Answer(CDataStore::THeldRecords());
  return Answer::Of(m_DataStore.countHeldRecords(device & 0xFFu));
}

StoreAnswer<unsigned> CBackEndComu::ReadNextFreeDeviceIndex() {
  const StoreWaitRounds::Gate round;
  return StoreAnswer<unsigned>::Of(m_DataStore.readFirstFreeSlot());
}

// Does nothing, and reports nothing, when the id can't be converted to a slot.
void CBackEndComu::ResetHistoryMarker(const unsigned device) {
  unsigned index = 0;
  if (m_DataStore.convertDeviceId(device, index)) m_DataStore.resetHistoryMarker(index);
}

// Intervals count from 1: a 1 is stored as 0 and a 3 as 2. ReadCommModeInterval adds the one back,
// so the two must change together.
void CBackEndComu::SetCommModeInterval(const unsigned& interval) { m_DataStore.setCommModeInterval(interval - 1); }
StoreAnswer<unsigned> CBackEndComu::ReadCommModeInterval() {
  const StoreWaitRounds::Gate round;
  const std::optional<unsigned> stored = m_DataStore.readCommModeInterval();
  // The one is added only to a value really read; an unread one stays Unread instead of turning
  // into a number.
  return stored ? StoreAnswer<unsigned>(*stored + 1) : StoreAnswer<unsigned>::Unread();
}
void CBackEndComu::SetDownloadHistory(bool download) { m_DataStore.setDownloadHistory(download); }
StoreAnswer<bool> CBackEndComu::ReadDownloadHistory() {
  const StoreWaitRounds::Gate round;
  return StoreAnswer<bool>::Of(m_DataStore.readDownloadHistory());
}
void CBackEndComu::SetUpdateDeviceTime(bool update) { m_DataStore.setUpdateDeviceTime(update); }

void CBackEndComu::SetTransceiverSettings(const CDataStore::TTransceiverSettings& settings) {
  m_DataStore.setTransceiverSettings(settings);
}

bool CBackEndComu::SetTransceiverFrequency(unsigned hertz) { return m_DataStore.setTransceiverFrequency(hertz); }

void CBackEndComu::SetPreambleDuration(const unsigned& milliseconds) { m_DataStore.setPreambleDuration(milliseconds); }
StoreAnswer<unsigned> CBackEndComu::ReadPreambleDuration() {
  const StoreWaitRounds::Gate round;
  return StoreAnswer<unsigned>::Of(m_DataStore.readPreambleDuration());
}
void CBackEndComu::SetRegisterWaitTime(const unsigned& milliseconds) { m_DataStore.setRegisterWaitTime(milliseconds); }
StoreAnswer<unsigned> CBackEndComu::ReadRegisterWaitTime() {
  const StoreWaitRounds::Gate round;
  return StoreAnswer<unsigned>::Of(m_DataStore.readRegisterWaitTime());
}
void CBackEndComu::ResetTransceiverIdChanged() { m_DataStore.setTransceiverIdChanged(false); }
void CBackEndComu::ForntEndAlive(bool alive) { m_DataStore.ForntEndAlive(alive); }
CDataStore::EErrorType CBackEndComu::CheckCurDat(bool& writable) { return m_DataStore.CheckCurDat(writable); }
StoreAnswer<std::wstring> CBackEndComu::ReadCurrDatPath() {
  const StoreWaitRounds::Gate round;
  return StoreAnswer<std::wstring>::Of(m_DataStore.readCurrDatPath());
}
bool CBackEndComu::SetCurrDatName(const std::wstring& path) { return m_DataStore.setCurrDatName(path); }
StoreAnswer<std::wstring> CBackEndComu::ReadTransceiverSerNo() {
  const StoreWaitRounds::Gate round;
  return StoreAnswer<std::wstring>::Of(m_DataStore.readTransceiverSerNo());
}

// Looks only for the named mutex, so it needs neither the store's locks nor an instance of this
// class, and can be asked before either exists.
bool CBackEndComu::IsServiceRunning() { return GlobalMutexExists(CDataStore::STORE_NAME_W); }

bool CBackEndComu::IsTransceiverPresent() {
  Kavrix transceiver;
  return transceiver.Find(0x6666, 0x5555, 1);
}

// Takes a plain number, so a code outside the list is allowed and ends in the default text. A new
// EErrorType value needs its own case here or it will read as unknown.
std::wstring CBackEndComu::GetErrorText(unsigned code) {
  switch (code) {
    case CDataStore::ERR_SUCCESS: return L"Success";
    case CDataStore::ERR_TIMEOUT: return L"Timeout";
    case CDataStore::ERR_SERVICE_NOT_RUNNING: return L"The communication service is not running";
    case CDataStore::ERR_DEVICE_NOT_SYNCHRONIZED: return L"Device is not synchronized";
    case CDataStore::ERR_NO_TRANSCEIVER: return L"No transceiver found";
    case CDataStore::ERR_MAX_DEVICES: return L"Maximun number of devices synchronized";
    case CDataStore::ERR_STORE_UNREAD: return L"The communication service's data could not be read";
    default: return L"Unknown error";
  }
}
