#pragma once
// The desktop program's link to the communication service: owns the
// desktop side of the data store, speaks in device ids where the store
// speaks in slots, and tests whether the service runs and whether a
// transceiver is plugged in.
#include <string>
#include <vector>

#include "DataStore.h"
#include "Platform/OleDateTime.h"

class CBackEndComu {
 public:
  // The process's link, built on first use.
  static CBackEndComu& Instance();

  // A link with its own desktop-mode store (Instance() for the program).
  CBackEndComu();
  CBackEndComu(const CBackEndComu&) = delete;
  CBackEndComu& operator=(const CBackEndComu&) = delete;

  // Reads of a station's data; each activates the station. An unknown id
  // is logged together with the known ones, and out stays as it was.
  void PollLastStatus(CDataStore::TLastStat& out, const unsigned device);
  void PollCurrentWeather(CCurrentData& out, const unsigned device);
  // Every record the store holds for the station, oldest first; they stay
  // there until released. False, with out as it was, for an unknown id or
  // when the store's locks were not had.
  bool PollHistoryData(std::vector<CHistoryDataSet>& out, const unsigned device);
  bool PollAlarmEvents(std::vector<CAlarmEvent>& out, const unsigned device);
  // The same without making the station the active device: its records
  // wherever the store keeps them now.
  bool PeekHistoryData(std::vector<CHistoryDataSet>& out, const unsigned device);
  bool PeekAlarmEvents(std::vector<CAlarmEvent>& out, const unsigned device);
  // Removes polled records from the store once they are safely kept
  // elsewhere; records that arrived after the poll stay. False for an
  // unknown id or when the store's locks were not had.
  bool ReleaseHistoryData(const std::vector<CHistoryDataSet>& saved, const unsigned device);
  bool ReleaseAlarmEvents(const std::vector<CAlarmEvent>& saved, const unsigned device);
  void PollConfiguration(CDeviceConfig& out, const unsigned device);
  // Invalid for an unknown id.
  COleDateTime GetLastSeen(const unsigned device);

  // Requests through the service; ERR_DEVICE_NOT_SYNCHRONIZED for an
  // unknown id.
  CDataStore::EErrorType SetConfig(const CDeviceConfig& config, const unsigned& timeoutMs, const unsigned device);
  CDataStore::EErrorType FirstTimeConfig(unsigned& device, const unsigned& timeoutMs);
  CDataStore::EErrorType GetCurrentWeather(CCurrentData& out, const unsigned& timeoutMs, const unsigned device);
  CDataStore::EErrorType GetConfig(CDeviceConfig& out, const unsigned& timeoutMs, const unsigned device);
  CDataStore::EErrorType SetTime(const unsigned& timeoutMs, const unsigned device);
  // ERR_SUCCESS for 0xFFFFFFFF (nothing to remove).
  CDataStore::EErrorType UnregisterWS(const unsigned& device);

  bool IsDeviceRegistered(const unsigned device);
  // The id of the station whose records collect in the store's large active
  // buffer; 0xFFFFFFFF for none.
  unsigned GetActiveDevice();
  // How many records the station's own buffer takes when it stops being the
  // active device.
  static std::size_t OwnBufferCapacity(const unsigned device);
  std::vector<unsigned> GetRegisteredDevices();
  // The slot the next registration will take.
  unsigned GetNextFreeDeviceIndex();
  void ResetHistoryMarker(const unsigned device);

  // The interval as the user counts it: the store keeps one less.
  void SetCommModeInterval(const unsigned& interval);
  void GetCommModeInterval(unsigned& interval);
  void SetDownloadHistory(bool download);
  bool GetDownloadHistory();
  void SetUpdateDeviceTime(bool update);
  bool GetUpdateDeviceTime();
  void SetTransceiverSettings(const CDataStore::TTransceiverSettings& settings);
  void GetTransceiverSettings(CDataStore::TTransceiverSettings& settings);
  void SetPreambleDuration(const unsigned& milliseconds);
  unsigned GetPreambleDuration();
  void SetRegisterWaitTime(const unsigned& milliseconds);
  unsigned GetRegisterWaitTime();
  bool GetTransceiverIdChanged();
  void ResetTransceiverIdChanged();
  void ForntEndAlive(bool alive);
  CDataStore::EErrorType CheckCurDat(bool& writable);
  std::wstring GetCurrDatPath();
  void SetCurrDatName(const std::wstring& path);
  std::wstring GetTransceiverSerNo();

  static bool IsServiceRunning();
  // Opens and closes a transceiver handle of its own each time.
  static bool IsTransceiverPresent();
  static std::wstring GetErrorText(unsigned code);

 private:
  // The slot of a known id; logs an unknown one under `signature`.
  bool Known(const unsigned device, unsigned& index, const char* signature);

  COleDateTime m_InvalidTime;
  CDataStore m_DataStore;
};
