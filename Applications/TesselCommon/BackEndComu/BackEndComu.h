#pragma once
// The desktop program's link to the communication service: owns the
// desktop side of the data store, speaks in device ids where the store
// speaks in slots, and tests whether the service runs and whether a
// transceiver is plugged in.
#include <bitset>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DataStore.h"
#include "Platform/OleDateTime.h"
#include "StoreAnswer.h"

class CBackEndComu {
 public:
  // The process's link, built on first use.
  static CBackEndComu& Instance();

  // A link with its own desktop-mode store (Instance() for the program).
  CBackEndComu();
  CBackEndComu(const CBackEndComu&) = delete;
  CBackEndComu& operator=(const CBackEndComu&) = delete;

  // ---- Calls that make the station the store's active device ----
  // ReadLastStatus, ReadCurrentWeather, PollHistoryData, PollAlarmEvents,
  // ReadConfiguration, ReadLastSeen, and the requests SetConfig,
  // FirstTimeConfig, GetCurrentWeather, GetConfig and SetTime. Activating
  // a station hands the store's large buffer of the previous active one
  // back into that one's own small buffer, where what does not fit is
  // lost. So they are made only for the station the program has handed the
  // store over to (StoreHandOver saves first, then HandedOverTo); a call
  // for any other is refused as a missed lock leaves it (before the first
  // hand-over: made, and logged as a fault), and logged once per station
  // until the next hand-over. Every other call leaves the active device as
  // it is.
  //
  // The hand-over went to the station in this slot (none: MAX_DEVICES).
  void HandedOverTo(unsigned slot);
  // The program goes on to the station in this slot, but could not read
  // the store to save what making it active would cost: until the next
  // HandedOverTo, every call above for it that begins after this returns,
  // on any thread, is refused as a missed lock leaves it (out as it was,
  // reads false or unread, requests ERR_STORE_UNREAD),
  // and the log says so once. A call already past its check goes on: the
  // check is not held across the store's calls, which may wait for a busy
  // store's deadlines or for the service. So the caller makes the hand-over
  // pending before anything can ask for the station. The hand-over stays
  // where it was.
  void HandOverPending(unsigned slot);
  bool IsHandOverPending(unsigned slot);

  // Reads of a station's records. An unknown id is logged together with
  // the known ones.
  // Every record the store holds for the station, oldest first; they stay
  // there until released. False, with out as it was, for an unknown id or
  // when the store's locks were not had.
  bool PollHistoryData(std::vector<CHistoryDataSet>& out, const unsigned device);
  bool PollAlarmEvents(std::vector<CAlarmEvent>& out, const unsigned device);
  // The same without activating: the station's records wherever the store
  // keeps them now.
  bool PeekHistoryData(std::vector<CHistoryDataSet>& out, const unsigned device);
  bool PeekAlarmEvents(std::vector<CAlarmEvent>& out, const unsigned device);
  // Removes polled records from the store once they are safely kept
  // elsewhere; records that arrived after the poll stay. False for an
  // unknown id or when the store's locks were not had.
  bool ReleaseHistoryData(const std::vector<CHistoryDataSet>& saved, const unsigned device);
  bool ReleaseAlarmEvents(const std::vector<CAlarmEvent>& saved, const unsigned device);
  // ---- What the store holds, one read each ----
  // A lock not had, a registry not read or a refused call (hand-over
  // pending) answer "could not be read" (StoreAnswer), never what a record
  // never written holds: no caller can take one for the other. An unknown
  // id is logged as by the Poll ones and is unread too; ReadLastSeen gives
  // the invalid time for it. Each of them, and every other read that
  // answers a StoreAnswer, is a store call of a round
  // (StoreWaitRounds::Gate): on the window thread a busy store is met once
  // a reading tick.
  StoreAnswer<CCurrentData> ReadCurrentWeather(const unsigned device);
  StoreAnswer<CDeviceConfig> ReadConfiguration(const unsigned device);
  StoreAnswer<COleDateTime> ReadLastSeen(const unsigned device);
  StoreAnswer<CDataStore::TLastStat> ReadLastStatus(const unsigned device);

  // Requests through the service; ERR_DEVICE_NOT_SYNCHRONIZED for an
  // unknown id, ERR_STORE_UNREAD when the registry could not be read or the
  // call was refused: the service was not asked.
  CDataStore::EErrorType SetConfig(const CDeviceConfig& config, const unsigned& timeoutMs, const unsigned device);
  CDataStore::EErrorType FirstTimeConfig(unsigned& device, const unsigned& timeoutMs);
  CDataStore::EErrorType GetCurrentWeather(CCurrentData& out, const unsigned& timeoutMs, const unsigned device);
  CDataStore::EErrorType GetConfig(CDeviceConfig& out, const unsigned& timeoutMs, const unsigned device);
  CDataStore::EErrorType SetTime(const unsigned& timeoutMs, const unsigned device);
  // ERR_SUCCESS for 0xFFFFFFFF (nothing to remove); ERR_STORE_UNREAD when
  // the registry could not be read, ERR_TIMEOUT when the station's records
  // could not be had.
  CDataStore::EErrorType UnregisterWS(const unsigned& device);

  // ---- The registry and the records held ----
  StoreAnswer<bool> ReadDeviceRegistered(const unsigned device);
  StoreAnswer<std::vector<unsigned>> ReadRegisteredDevices();
  // The id of the station whose records collect in the store's large active
  // buffer; none when no station is active.
  StoreAnswer<std::optional<unsigned>> GetActiveDevice();
  // The station's records in the store and what the hand-over that
  // deactivates it would drop of them; nothing for an unknown id.
  StoreAnswer<CDataStore::THeldRecords> CountHeldRecords(const unsigned device);
  // The slot the next registration will take; CDataStore::MAX_DEVICES when
  // every slot is taken.
  StoreAnswer<unsigned> ReadNextFreeDeviceIndex();
  void ResetHistoryMarker(const unsigned device);

  // The interval as the user counts it: the store keeps one less.
  void SetCommModeInterval(const unsigned& interval);
  StoreAnswer<unsigned> ReadCommModeInterval();
  void SetDownloadHistory(bool download);
  StoreAnswer<bool> ReadDownloadHistory();
  void SetUpdateDeviceTime(bool update);
  void SetTransceiverSettings(const CDataStore::TTransceiverSettings& settings);
  // The radio frequency the program asks for: written into the transceiver
  // settings under their lock, the rest of them as the store holds them;
  // false, with nothing written, when the lock was not had.
  bool SetTransceiverFrequency(unsigned hertz);
  void SetPreambleDuration(const unsigned& milliseconds);
  StoreAnswer<unsigned> ReadPreambleDuration();
  void SetRegisterWaitTime(const unsigned& milliseconds);
  StoreAnswer<unsigned> ReadRegisterWaitTime();
  void ResetTransceiverIdChanged();
  void ForntEndAlive(bool alive);
  // ERR_STORE_UNREAD: the store or the service could not read the answer.
  CDataStore::EErrorType CheckCurDat(bool& writable);
  StoreAnswer<std::wstring> ReadCurrDatPath();
  // False when the store's lock was not had: nothing written.
  bool SetCurrDatName(const std::wstring& path);
  StoreAnswer<std::wstring> ReadTransceiverSerNo();

  static bool IsServiceRunning();
  // Opens and closes a transceiver handle of its own each time.
  static bool IsTransceiverPresent();
  static std::wstring GetErrorText(unsigned code);

 private:
  // The slot of a known id; logs an unknown one under `signature`.
  bool Known(const unsigned device, unsigned& index, const char* signature);
  // The slot of an id for a request: ERR_DEVICE_NOT_SYNCHRONIZED for an
  // unknown one, ERR_STORE_UNREAD when the registry could not be read.
  CDataStore::EErrorType Slot(const unsigned device, unsigned& index);
  // Before an activating call for the slot; false when it is refused.
  bool Activating(unsigned slot, const char* signature);

  COleDateTime m_InvalidTime;
  CDataStore m_DataStore;
  static constexpr unsigned kNoSlot = CDataStore::MAX_DEVICES;
  std::mutex m_HandOverMutex;
  unsigned m_HandedOverSlot = kNoSlot;
  std::bitset<CDataStore::MAX_DEVICES> m_Pending;
  bool m_RefusalLogged = false;
  std::bitset<CDataStore::MAX_DEVICES> m_Warned;
};
