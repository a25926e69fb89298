#pragma once
#include <sys/types.h>
// The shared data store: a memory-mapped file in the machine-wide folder that
// the service and the desktop program both map. It holds named records (the
// registered stations, their configurations, current data, status, records
// not yet taken, settings, flags) and the locks that guard them.
#include <atomic>
#include <bitset>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/interprocess/allocators/allocator.hpp>
#include <boost/interprocess/containers/string.hpp>
#include <boost/interprocess/containers/vector.hpp>
#include <boost/interprocess/managed_external_buffer.hpp>
#include <boost/interprocess/managed_mapped_file.hpp>

#include "AlarmEvent.h"
#include "CurrentData.h"
#include "DeviceConfig.h"
#include "HistoryDataSet.h"
#include "NamedScopedLock.h"
#include "Platform/FileLock.h"
#include "Platform/OleDateTime.h"
#include "Platform/RobustMutex.h"
#include "Platform/SharedCondition.h"
#include "StoredBitset.h"

enum EDataStoreFlag {
  FLAG_TRANSCEIVER_PRESENT = 0,
  FLAG_SERVICE_RUNNING = 1,
  FLAG_TRANSCEIVER_SETTING_CHANGE = 2,
};

class CDataStore {
 public:
  static constexpr unsigned MAX_DEVICES = 256;
  static constexpr unsigned ACTIVE_SLOT = 256;  // slot of the active device's records
  static constexpr unsigned INVALID_DEVICE_ID = 0xFFFFFFFFu;
  static constexpr std::size_t STORE_SIZE = 0x2800000;
  static constexpr const char* STORE_NAME = "VeldraneServiceDataStore";
  static constexpr const wchar_t* STORE_NAME_W = L"VeldraneServiceDataStore";
  // Record buffer capacities (slot 0 and the active slot, every other slot).
  static constexpr std::size_t LARGE_BUFFER = 66000;
  static constexpr std::size_t SMALL_BUFFER = 600;

  // The store file is laid out as a managed mapped file, but this process
  // maps it itself from the descriptor it checked, never again by name.
  using Segment = boost::interprocess::basic_managed_external_buffer<
      char, boost::interprocess::managed_mapped_file::memory_algorithm, boost::interprocess::iset_index>;
  using SegmentManager = Segment::segment_manager;
  template <class T>
  using ShmAllocator = boost::interprocess::allocator<T, SegmentManager>;
  using HistoryVector = boost::interprocess::vector<CHistoryDataSet, ShmAllocator<CHistoryDataSet>>;
  using AlarmEventVector = boost::interprocess::vector<CAlarmEvent, ShmAllocator<CAlarmEvent>>;
  using ShmWString = boost::interprocess::basic_string<wchar_t, std::char_traits<wchar_t>, ShmAllocator<wchar_t>>;
  using TFlags = StoredBitset<3>;
  using TBatteryStatus = StoredBitset<9>;

  // ---- synchronisation records (re-created by the service at each start) ----
  struct TDataGuards {
    Platform::RobustMutex Flags;
    Platform::RobustMutex LastSeen;
    Platform::RobustMutex CurrentWeather;
    Platform::RobustMutex HistoryData;
    Platform::RobustMutex Settings;
    Platform::RobustMutex DeviceConfig;
    Platform::RobustMutex FrontEndConfig;
    Platform::RobustMutex Status;
    Platform::RobustMutex ActivityData;
    Platform::RobustMutex AlarmEvent;
    Platform::RobustMutex ActiveDeviceIndex;
  };

  struct TRequest {
    std::uint32_t Type = 5;   // ERequestType; 5 = none
    std::uint32_t State = 6;  // ERequestState
    Platform::RobustMutex Lock;
    Platform::SharedCondition Changed;
    std::uint32_t Ticks = 90000;
    std::uint32_t Index = 256;  // 256 = no device
  };

  // The write-probe block. Pending is raised by the question and cleared by
  // the answer: conditions wake spuriously, and a Writable left from an
  // earlier question must never be taken for this one's answer. Unread
  // answers that the service could not read the path to probe.
  struct TCurLastCheck {
    Platform::RobustMutex Lock;
    Platform::SharedCondition Answered;
    Platform::SharedCondition Asked;
    bool Writable = false;
    std::uint8_t Pending = 0;
    std::uint8_t Unread = 0;
    std::uint8_t Reserved = 0;
  };

  enum ERequestType {
    REQUEST_GET_CURRENT_WEATHER = 0,
    REQUEST_GET_CONFIG = 1,
    REQUEST_SET_CONFIG = 2,
    REQUEST_SET_TIME = 3,
    REQUEST_FIRST_TIME_CONFIG = 4,
    REQUEST_NONE = 5,
  };

  enum ERequestState {
    STATE_POSTED = 0,
    STATE_IN_PROGRESS = 1,
    STATE_DONE = 2,
    STATE_SENDING_PREAMBLE = 3,
    STATE_WAIT_REGISTRATION = 4,
    STATE_ID_SENT = 5,
    STATE_TIMEOUT = 6,
    STATE_FINISHED = 8,
  };

  enum EErrorType {
    ERR_SUCCESS = 0,
    ERR_TIMEOUT = 1,
    ERR_SERVICE_NOT_RUNNING = 2,
    ERR_DEVICE_NOT_SYNCHRONIZED = 3,
    ERR_NO_TRANSCEIVER = 4,
    ERR_MAX_DEVICES = 5,
    // Not one of the service's codes: the desktop's own answer when the
    // store could not be read, or a call was refused without asking the
    // service (a hand-over pending); kept away from 6, "unknown".
    ERR_STORE_UNREAD = 16,
  };

  // Budget of a posted request, in radio-loop ticks.
  static constexpr std::uint32_t REQUEST_TICKS = 90000;

  struct TFrontendActivity {
    std::uint32_t Counter = 0;
  };

  // Bumped by the service around its replacement of the synchronisation
  // records (odd while it replaces them), so that the desktop side never
  // keeps using records that are gone.
  struct TSyncGeneration {
    std::atomic<std::uint32_t> Value{0};
  };

  // ---- data records ----
#pragma pack(push, 4)
  struct TSettings {
    TSettings();
    std::uint32_t LastRegisteredDevice;
    std::uint32_t RegisteredDevices[MAX_DEVICES];
    std::uint32_t TransceiverId;
    std::uint32_t CommModeInterval;
    std::uint32_t PreambleDuration;
    std::uint32_t RegisterWaitTime;
    bool TransceiverIdChanged;
    bool DownloadHistory;
    bool UpdateDeviceTime;
    bool ReReadHistory[MAX_DEVICES];
    std::uint8_t Padding;
  };

  struct TTransceiverSettings {
    std::uint32_t VendorId = 0x6666;
    std::uint32_t ProductId = 0x5555;
    std::uint32_t VersionNo = 1;
    std::uint32_t Frequency = 905000000;
  };

  struct TLastStat {
    TLastStat();
    COleDateTime LastCurrentWeatherTime;
    COleDateTime LastHistoryDataTime;
    COleDateTime LastConfigTime;
    COleDateTime LastAlarmEventTime;
    std::uint32_t LastLinkQuality;
    TBatteryStatus LastBatteryStatus;
    std::uint32_t LastHistoryIndex;
    std::uint32_t OutstandingHistorySets;
  };
#pragma pack(pop)

  // The store's locks, in the order they nest (ActiveDeviceIndex first).
  enum ELock {
    LOCK_ACTIVE_DEVICE_INDEX,
    LOCK_REQUEST,
    LOCK_ACTIVITY_DATA,
    LOCK_CUR_LAST_CHECK,
    LOCK_SETTINGS,
    LOCK_ALARM_EVENT,
    LOCK_HISTORY_DATA,
    LOCK_STATUS,
    LOCK_DEVICE_CONFIG,
    LOCK_FRONTEND_CONFIG,
    LOCK_CURRENT_WEATHER,
    LOCK_LAST_SEEN,
    LOCK_FLAGS,
    LOCK_COUNT
  };
  // "Guards->Settings", "Request->Lock", ...
  static const char* LockName(ELock lock);
  // The same with the prefix the service's own code logs its locks with:
  // "DataStore->Request->Lock", ...
  static const char* ServiceLockName(ELock lock);

  // The synchronisation records as this process may use them now; each null
  // while missing (or being replaced by the service).
  struct SyncRecords {
    TDataGuards* Guards = nullptr;
    TRequest* Request = nullptr;
    TCurLastCheck* CurLastCheck = nullptr;
    TFrontendActivity* FrontendActivity = nullptr;
    const std::atomic<std::uint32_t>* Generation = nullptr;  // desktop side only
    std::uint32_t GenerationValue = 0;
  };

  // Several store locks taken in order; owns() only when every one of them
  // was obtained (those obtained are released again at once otherwise).
  class CLockSet {
   public:
    CLockSet(CDataStore& store, std::initializer_list<ELock> locks, const char* signature);
    CLockSet(const CLockSet&) = delete;
    CLockSet& operator=(const CLockSet&) = delete;
    ~CLockSet();
    bool owns() const { return owns_; }
    const SyncRecords& records() const { return sync_; }

   private:
    SyncRecords sync_;
    std::vector<std::unique_ptr<CNamedScopedLock>> locks_;
    bool owns_ = false;
  };

  explicit CDataStore(bool service);
  ~CDataStore();
  CDataStore(const CDataStore&) = delete;
  CDataStore& operator=(const CDataStore&) = delete;

  // Creates the file with its data records from scratch. false when it exists
  // (and deleteExisting is false), when another process has it mapped, or on
  // any failure.
  static bool CreateDataStore(bool deleteExisting);
  // The store file's path; empty when the machine-wide folder is unknown.
  static std::filesystem::path StorePath();

  // ---- what a member of the store's group put at the store's name ----
  // What is at `path` when it cannot be the store, said as "a link", "a
  // pipe", "a folder", "a special file", "another user's file" or "a file
  // with other names" (root's); empty when nothing is there, a file of
  // `owner`'s own (Platform::NotOwnFile: whatever its link count, as a
  // backup made of hard links leaves it), or root's with one name or a
  // whole store.
  static std::string ForeignEntryAt(const std::filesystem::path& path, uid_t owner);
  // Puts a fresh store in place of whatever is at the store's name, by a
  // rename that a member cannot undo in the sticky folder (a folder there
  // changes places with the store and is removed, or left under the
  // temporary's name when it holds files: `fate` says which). Needs the
  // rights of the folder's owner or root; false, logged, on a failure.
  static bool ReplaceForeignEntry(std::string& fate);

  // true when the file open at fd is a completely built store of the right
  // size, as every opener checks before it maps one: reads its size and
  // first word only. `reason` tells what it is not.
  static bool IsStoreFile(int fd, std::string& reason);

  // ---- the check of a store file before the service opens it ----
  enum class EFileCheck { Sound, Damaged, Unreadable };
  // Runs on a private copy of the file everything the service does when it
  // opens the store, and checks the allocator, the name index and every
  // record buffer and text. Never changes the file, but a damaged one may
  // crash or hang the caller: run it in a process of its own. A missing
  // file is sound. `reason` tells what is wrong.
  static EFileCheck VerifyStoreFile(const std::filesystem::path& path, std::string& reason);
  enum class ESetAside { Moved, InUse, Failed };
  // Renames a refused store file to a dated name beside it ("...damaged"),
  // unless another process has it open (InUse). keptAs: the new name;
  // error: the errno of a failure.
  static ESetAside SetAsideStoreFile(const std::filesystem::path& path, std::filesystem::path& keptAs, int& error);

  bool IsServiceMode() const { return service_; }
  bool IsOpen() const { return static_cast<bool>(file_); }
  // The service-mode store found or created every record the service
  // needs: the data records and "Guards", "Request" and "CurLastCheck".
  bool IsComplete();

  // ---- the lock helpers ----
  SyncRecords GetSyncRecords();
  // false once the service has begun to replace the records `sync` names;
  // a caller that waited on one of their conditions checks this before it
  // touches them again.
  static bool StillCurrent(const SyncRecords& sync) {
    return sync.Generation == nullptr || sync.Generation->load(std::memory_order_acquire) == sync.GenerationValue;
  }
  // The mutex of a lock, null while its record is missing.
  static Platform::RobustMutex* MutexOf(const SyncRecords& sync, ELock lock);
  // One lock, taken with the 250 ms deadline; not owned when its record is
  // missing or was replaced.
  CNamedScopedLock Lock(ELock lock, const char* signature);
  CNamedScopedLock Lock(const SyncRecords& sync, ELock lock, const char* signature);
  // As Lock, logged under ServiceLockName: for the service's own code.
  CNamedScopedLock ServiceLock(const SyncRecords& sync, ELock lock, const char* signature);

  // ---- guarded accessors (device indexes 0..255) ----
  // A getter whose lock was not had within its deadline leaves its record
  // unread and answers what a record never written holds: "none", "no",
  // empty. Where that must not pass for an answer (what a hand-over costs,
  // what the user is told), the read... getters beside them say "could not
  // be read" (nullopt) instead.
  COleDateTime getLastSeen(unsigned index);
  void setLastSeen(const COleDateTime& time, unsigned index);
  void pollCurrentWeather(CCurrentData& out, unsigned index);
  void setCurrentWeather(const CCurrentData& data, unsigned index);
  CDeviceConfig getDeviceConfig(unsigned index);
  void setDeviceConfig(const CDeviceConfig& config, unsigned index);
  CDeviceConfig getFrontEndConfig(unsigned index);
  void setFrontEndConfig(const CDeviceConfig& config, unsigned index);
  unsigned GetDeviceConfigCS(unsigned index);
  unsigned GetFrontEndConfigCS(unsigned index);
  // The same reads, nullopt when the station could not be made the active
  // device or the record's lock was not had: what the user is shown is
  // never a record left unread.
  std::optional<COleDateTime> readLastSeen(unsigned index);
  std::optional<CCurrentData> readCurrentWeather(unsigned index);
  std::optional<CDeviceConfig> readDeviceConfig(unsigned index);

  void getLastStat(TLastStat& out, unsigned index, bool activate);
  // The same, nullopt when the station could not be made the active device
  // (when asked) or the record's lock was not had.
  std::optional<TLastStat> readLastStat(unsigned index, bool activate);
  unsigned getLastHistoryIndex(unsigned index);
  void setLastHistoryIndex(unsigned value, unsigned index);
  void setOutsatndingHistorySets(unsigned value, unsigned index);
  void setLastCurrentWeatherTime(const COleDateTime& time, unsigned index);
  void setLastHistoryDataTime(const COleDateTime& time, unsigned index);
  void setLastConfigTime(const COleDateTime& time, unsigned index);
  void setLastAlarmEventTime(const COleDateTime& time, unsigned index);
  void setLastLinkQuality(const unsigned& quality, unsigned index);
  void setLastBatteryStatus(const std::bitset<9>& status, unsigned index);

  void getTransceiverSettings(TTransceiverSettings& out);
  std::optional<TTransceiverSettings> readTransceiverSettings();
  void setTransceiverSettings(const TTransceiverSettings& settings);
  // Only the frequency of the transceiver settings, under their lock, and
  // the setting-change flag as setTransceiverSettings raises it: nothing
  // else of them is written back. False when the locks were not had.
  bool setTransceiverFrequency(unsigned hertz);
  unsigned getCommModeInterval();
  std::optional<unsigned> readCommModeInterval();
  void setCommModeInterval(const unsigned& interval);
  unsigned getPreambleDuration();
  std::optional<unsigned> readPreambleDuration();
  void setPreambleDuration(const unsigned& milliseconds);
  unsigned getRegisterWaitTime();
  std::optional<unsigned> readRegisterWaitTime();
  void setRegisterWaitTime(const unsigned& milliseconds);
  unsigned getLastRegisteredDevice(bool reset);
  void setLastRegisteredDevice(unsigned id);
  // Empty also when its lock was not had.
  std::vector<unsigned> getRegisteredDevices();
  // The same, but nullopt when its lock was not had.
  std::optional<std::vector<unsigned>> readRegisteredDevices();
  unsigned getTransceiverId();
  void setTransceiverId(unsigned id);
  bool getTransceiverIdChanged();
  void setTransceiverIdChanged(bool changed);
  bool getDownloadHistory();
  std::optional<bool> readDownloadHistory();
  void setDownloadHistory(bool download);
  bool getUpdateDeviceTime();
  void setUpdateDeviceTime(bool update);
  bool getReReadHistory(unsigned index);
  void setReReadHistory(unsigned index, bool reRead);
  std::wstring getTransceiverSerNo();
  std::optional<std::wstring> readTransceiverSerNo();
  void setTransceiverSerNo(const std::wstring& serialNumber);
  std::wstring getCurrDatPath();
  std::optional<std::wstring> readCurrDatPath();
  // False when its lock was not had: nothing written.
  bool setCurrDatName(const std::wstring& path);

  template <EDataStoreFlag F>
  bool getFlag() {
    return GetFlag(F, __PRETTY_FUNCTION__);
  }
  template <EDataStoreFlag F>
  void setFlag(bool value) {
    SetFlag(F, value, __PRETTY_FUNCTION__);
  }

  // 0xFFFFFFFF (none) also when its lock was not had.
  unsigned getActiveDeviceIndex();
  // The same, but nullopt when its lock was not had: "could not be read" is
  // never taken for "none".
  std::optional<unsigned> readActiveDeviceIndex();
  // Makes index the active device, handing its buffered records over to the
  // active slot (and the previous active device's back to its own).
  void setActiveDeviceIndex(const unsigned& index);

  // ---- records of the stations (hand-over buffers and registry) ----
  // Both activate index and, still holding "Guards->ActiveDeviceIndex",
  // give out the active slot's records in their order (out is emptied
  // first); clear then removes them from the store. False, with out left as
  // it was, when a lock was not had.
  bool getHistoryData(std::vector<CHistoryDataSet>& out, unsigned index, bool clear);
  bool getAlarmEventData(std::vector<CAlarmEvent>& out, unsigned index, bool clear);
  // The station's records wherever they are kept now (the active slot or its
  // own buffer), in their order, without making it the active device. False,
  // with out left as it was, when a lock was not had.
  bool peekHistoryData(std::vector<CHistoryDataSet>& out, unsigned index);
  bool peekAlarmEventData(std::vector<CAlarmEvent>& out, unsigned index);
  // What the station's buffers hold now, wherever they are kept, and how
  // many of those records the hand-over that deactivates it would drop.
  struct THeldRecords {
    std::size_t History = 0;
    std::size_t AlarmEvents = 0;
    // 0 while the station is not the active device: its records stay put.
    std::size_t Lost = 0;
    std::size_t Total() const { return History + AlarmEvents; }
  };
  // nullopt when a lock was not had.
  std::optional<THeldRecords> countHeldRecords(unsigned index);
  // Desktop, once records read without clearing are safely in its files:
  // removes them from wherever the station's records are kept now; records
  // that arrived since stay. False when the locks were not had.
  bool releaseHistoryData(const std::vector<CHistoryDataSet>& saved, unsigned index);
  bool releaseAlarmEventData(const std::vector<CAlarmEvent>& saved, unsigned index);
  // Service, holding "Guards->ActiveDeviceIndex" (the frame dispatch does):
  // appends to the active slot when index is active, else to the station's
  // own buffer; a full buffer loses its ten oldest records first.
  void addHistoryData(const CHistoryDataSet& record, unsigned index);
  void addAlarmEventData(const CAlarmEvent& record, unsigned index);
  // One history frame of a station: its records in the order they are
  // appended, and the station's history position once they are stored.
  struct THistoryFrame {
    std::vector<CHistoryDataSet> History;
    std::vector<CAlarmEvent> AlarmEvents;
    unsigned LastHistoryIndex = INVALID_DEVICE_ID;
    unsigned OutstandingHistorySets = INVALID_DEVICE_ID;
  };
  enum EFrameStored { FRAME_STORED, FRAME_NO_ROOM, FRAME_NOT_LOCKED };
  struct TFrameStored {
    EFrameStored Result = FRAME_NOT_LOCKED;
    unsigned Slot = ACTIVE_SLOT;       // the buffers the frame was for
    const char* FullBuffer = nullptr;  // FRAME_NO_ROOM: "HistoryData" or "AlarmEvent"
    std::size_t Room = 0;              // its free places
    std::size_t Needed = 0;            // the frame's records of its kind
    // The station's stored position afterwards; missing when "Guards->Status"
    // was not had.
    std::optional<unsigned> LastHistoryIndex;
  };
  // Service, holding "Guards->ActiveDeviceIndex": stores the whole frame or
  // nothing. Nothing is dropped to make room; a frame that does not fit
  // stays with the station, which sends it again while the position it is
  // told has not moved. Stored, the position and the outstanding count
  // become the frame's, under the same locks.
  TFrameStored addHistoryFrame(const THistoryFrame& frame, unsigned index);
  // The slot of a registered id; false (index 0xFFFFFFFF) when none, also
  // when its lock was not had.
  bool convertDeviceId(unsigned id, unsigned& index);
  // The same, but nullopt when its lock was not had: the slot, or
  // 0xFFFFFFFF for an id that is not registered.
  std::optional<unsigned> readDeviceIndex(unsigned id);
  // base | the first free slot; 0xFFFFFFFF when every slot is taken.
  unsigned generateNewDeviceId(unsigned base);
  // The first free slot, MAX_DEVICES when every slot is taken; nullopt when
  // its lock was not had.
  std::optional<unsigned> readFirstFreeSlot();
  // Service: registers LastRegisteredDevice in its slot and resets the
  // slot's records; returns the slot (0xFFFFFFFF when the locks were not had
  // or no id is pending).
  unsigned addNewDevice();
  // Desktop: frees the slot and everything stored for it; ends a request
  // pending for it. ERR_TIMEOUT when its locks were not had.
  EErrorType unregisterWS(const unsigned& index);
  // Desktop: drops the station's buffered records and makes the service
  // fetch its whole history again.
  void resetHistoryMarker(unsigned index);
  // Desktop heartbeat, every second while the service runs.
  void ForntEndAlive(bool alive);
  // Desktop: asks the service whether it can write the current-data file
  // (500 ms for the answer). ERR_STORE_UNREAD, with writable false, when the
  // check lock was not had (or not had again after the wait), or the service
  // could not read the path: that is no answer, least of all "not writable".
  EErrorType CheckCurDat(bool& writable);
  // Service side of the write probe, for a caller holding the block's lock:
  // a question waits while Pending is set; AnswerCurDat stores the answer
  // (none: the path could not be read), clears Pending and wakes the asker.
  static bool CurDatQuestionPending(const TCurLastCheck& check) { return check.Pending != 0; }
  static void AnswerCurDat(TCurLastCheck& check, std::optional<bool> writable);

  // ---- the request block ----
  // Desktop side. Each posts one request and waits up to timeoutMs for the
  // service to complete it. ERR_SERVICE_NOT_RUNNING / ERR_NO_TRANSCEIVER
  // (and ERR_MAX_DEVICES) are decided before the block is touched; a request
  // lock not had throws boost::interprocess::lock_exception.
  EErrorType getCurrentWeather(CCurrentData& out, const unsigned& timeoutMs, unsigned index);
  EErrorType getConfig(CDeviceConfig& out, const unsigned& timeoutMs, unsigned index);
  EErrorType setConfig(const CDeviceConfig& config, const unsigned& timeoutMs, unsigned index);
  EErrorType setTime(const unsigned& timeoutMs, unsigned index);
  // device: the slot to register into (below 256; its station is removed
  // first) or 256 and more for any free slot. On success the new device id.
  EErrorType FirstTimeConfig(unsigned& device, const unsigned& timeoutMs);

  // Service side, each under "Request->Lock" (a field read whose lock was
  // not had gives REQUEST_NONE / STATE_FINISHED / 256).
  ERequestType getRequestType();
  ERequestState getRequestState();
  unsigned getRequestIndex();
  void setRequestState(ERequestState state);
  void RequestNotify();
  // Spends one tick of a pending request; at 0 the request is aborted.
  void RequestTick();

  // ---- direct record access for the operations built on the store ----
  // Each is null while the record is missing. The caller holds the lock
  // that guards the record.
  HistoryVector* HistoryDataRecords() const { return historyData_; }
  AlarmEventVector* AlarmEventRecords() const { return alarmEvent_; }
  TFlags* FlagsRecord() const { return flags_; }
  TSettings* SettingsRecord() const { return settings_; }
  TTransceiverSettings* TransceiverSettingsRecord() const { return transceiverSettings_; }
  COleDateTime* LastSeenRecords() const { return lastSeen_; }
  CCurrentData* CurrentWeatherRecords() const { return currentWeather_; }
  _SWeatherStationConfig* DeviceConfigRecords() const { return deviceConfig_; }
  _SWeatherStationConfig* FrontEndConfigRecords() const { return frontEndConfig_; }
  TLastStat* LastStatRecords() const { return lastStat_; }
  ShmWString* TransceiverSerNoRecord() const { return transceiverSerNo_; }
  ShmWString* OutFilePathRecord() const { return outFilePath_; }
  ShmWString* OutFileNameRecord() const { return outFileName_; }
  unsigned* ActiveDeviceIndexRecord() const { return activeDeviceIndex_; }
  Segment* GetSegment() const { return file_.get(); }

  // Buffer capacity of a slot of "HistoryData" / "AlarmEvent".
  static std::size_t BufferCapacity(unsigned slot) {
    return (slot == 0 || slot == ACTIVE_SLOT) ? LARGE_BUFFER : SMALL_BUFFER;
  }
  // Logs and refuses a device index of 256 or more.
  static bool CheckIndex(unsigned index, const char* signature);

 private:
  void Open(const std::filesystem::path& path);
  void ReplaceSyncRecords();
  void AttachSyncRecords();
  EErrorType PrepareRequest(ERequestType type, unsigned index, const char* signature);
  bool PostAndWait(ERequestType type, unsigned index, const unsigned& timeoutMs, const CDeviceConfig* config,
                   std::uint32_t& state, const char* signature);
  // setActiveDeviceIndex: false when the station is not the active device
  // afterwards (a lock not had).
  bool ActivateDevice(unsigned index, const char* signature);
  std::optional<std::vector<unsigned>> RegisteredDevices(const char* signature);
  std::optional<unsigned> DeviceIndex(unsigned id, const char* signature);
  std::optional<unsigned> ActiveDeviceIndex(const char* signature);
  bool GetFlag(EDataStoreFlag flag, const char* signature);
  void SetFlag(EDataStoreFlag flag, bool value, const char* signature);
  template <class F>
  bool WithLock(ELock lock, const char* signature, F&& access);
  template <class F>
  void WithLastStat(unsigned index, const char* signature, F&& access);

  bool service_;
  std::shared_ptr<Segment> file_;
  std::shared_ptr<ShmAllocator<void>> allocator_;
  Platform::FileLock openerLock_;  // shared lock: keeps the file from being re-created under us

  // Synchronisation records. The service keeps what it built; the desktop
  // side looks them up again whenever the generation moved.
  std::mutex syncMutex_;
  TSyncGeneration* generation_ = nullptr;
  // While no service has run, the named look-up is repeated at most this
  // often: every look-up takes the library's own lock of the file.
  std::chrono::steady_clock::time_point nextGenerationLookup_{};
  bool syncCached_ = false;
  std::uint32_t cachedGeneration_ = 0;
  TDataGuards* guards_ = nullptr;
  TRequest* request_ = nullptr;
  TCurLastCheck* curLastCheck_ = nullptr;
  TFrontendActivity* frontendActivity_ = nullptr;

  HistoryVector* historyData_ = nullptr;
  AlarmEventVector* alarmEvent_ = nullptr;
  TFlags* flags_ = nullptr;
  TSettings* settings_ = nullptr;
  TTransceiverSettings* transceiverSettings_ = nullptr;
  COleDateTime* lastSeen_ = nullptr;
  CCurrentData* currentWeather_ = nullptr;
  _SWeatherStationConfig* deviceConfig_ = nullptr;
  _SWeatherStationConfig* frontEndConfig_ = nullptr;
  TLastStat* lastStat_ = nullptr;
  ShmWString* transceiverSerNo_ = nullptr;
  ShmWString* outFilePath_ = nullptr;
  ShmWString* outFileName_ = nullptr;
  unsigned* activeDeviceIndex_ = nullptr;
};

// Gives a store or lock file the shared access (mode 0660, the shared group
// where it exists); failures are logged as "Error in %s, LastError = ...".
bool SetDataStoreFileSecurity(const std::filesystem::path& path);

static_assert(sizeof(CDataStore::TSettings) == 1304);
static_assert(offsetof(CDataStore::TSettings, RegisteredDevices) == 4);
static_assert(offsetof(CDataStore::TSettings, TransceiverId) == 1028);
static_assert(offsetof(CDataStore::TSettings, CommModeInterval) == 1032);
static_assert(offsetof(CDataStore::TSettings, PreambleDuration) == 1036);
static_assert(offsetof(CDataStore::TSettings, RegisterWaitTime) == 1040);
static_assert(offsetof(CDataStore::TSettings, TransceiverIdChanged) == 1044);
static_assert(offsetof(CDataStore::TSettings, DownloadHistory) == 1045);
static_assert(offsetof(CDataStore::TSettings, UpdateDeviceTime) == 1046);
static_assert(offsetof(CDataStore::TSettings, ReReadHistory) == 1047);
static_assert(sizeof(CDataStore::TTransceiverSettings) == 16);
static_assert(sizeof(CDataStore::TLastStat) == 64);
static_assert(offsetof(CDataStore::TLastStat, LastHistoryDataTime) == 12);
static_assert(offsetof(CDataStore::TLastStat, LastConfigTime) == 24);
static_assert(offsetof(CDataStore::TLastStat, LastAlarmEventTime) == 36);
static_assert(offsetof(CDataStore::TLastStat, LastLinkQuality) == 48);
static_assert(offsetof(CDataStore::TLastStat, LastBatteryStatus) == 52);
static_assert(offsetof(CDataStore::TLastStat, LastHistoryIndex) == 56);
static_assert(offsetof(CDataStore::TLastStat, OutstandingHistorySets) == 60);
static_assert(sizeof(CDataStore::TFrontendActivity) == 4);
static_assert(sizeof(CDataStore::TFlags) == 4);
static_assert(sizeof(COleDateTime) == 12);
static_assert(sizeof(CCurrentData) == 948);
static_assert(sizeof(CHistoryDataSet) == 88);
static_assert(sizeof(CAlarmEvent) == 48);
static_assert(sizeof(_SWeatherStationConfig) == 412);
static_assert(std::is_trivially_copyable_v<CDataStore::TSettings>);
static_assert(std::is_trivially_copyable_v<CDataStore::TLastStat>);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
