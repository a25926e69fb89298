#pragma once
// The desktop program's options: kept in VeldranePro.xml in the user's data
// folder and read through static accessors on one process-wide instance.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/OleDateTime.h"
#include "Platform/SetAside.h"
#include "Settings.h"
#include "SettingsStorageTinyXml.h"

// The data folder cannot be used: its path, and why as a clause for a
// message (another user's link on the way, a folder on the way that another
// user could change, an entry of the user's own at a name of the program's
// that is no plain file, or the system's reason).
class DataFolderError : public std::filesystem::filesystem_error {
 public:
  DataFolderError(const std::filesystem::path& folder, std::string reason, int code, std::string ownSpecial = {});
  const std::string& Reason() const { return reason_; }
  // The user's own links, pipes or special files at names the program
  // opens, quoted and joined, when they are the reason; else empty.
  const std::string& OwnSpecialEntries() const { return ownSpecial_; }

 private:
  std::string reason_;
  std::string ownSpecial_;
};

class Options : public CSettings {
 public:
  // Every option at its default; nothing is read.
  Options();
  ~Options() override;
  Options(const Options&) = delete;
  Options& operator=(const Options&) = delete;

  static Options& Instance();

  // LoadSettings / SaveSettings on the instance.
  static bool Load();
  static bool Save();

  // Derives the paths, creates the data folder when missing (throws
  // DataFolderError when it cannot, when it is reached through another
  // user's link or a folder another user could change, when it cannot be
  // made the user's alone, or when a link, pipe or special file of the
  // user's own stands at one of the names below: nothing is written then),
  // reads the file and fills an empty export file with the documents
  // folder's VeldranePro.csv.
  bool LoadSettings();
  bool SaveSettings();
  // What the last load found wrong with the options file, as a line for the
  // log; empty when it was read or did not exist. An unreadable file is not
  // written in this run; a damaged one is kept under a dated name first. A
  // language the program does not have is replaced by the default.
  std::string LoadProblem() const;
  // LoadProblem of the instance.
  static std::string SettingsFileProblem();
  // What the last load found in the data folder that was another user's
  // and renamed unopened, and which of the user's files it replaced by
  // fresh copies (Platform::SetAsideOthersEntries): the folder is read and
  // written by name, and while it was open another user could have left a
  // link or an entry of their own there, or opened the user's files. The
  // user's own entries stay; a link, pipe or special file of theirs at a
  // name below refuses the folder (DataFolderError).
  static const Platform::SetAsideResult& DataFolderSetAside();

  bool Exchange(bool continueOnError, CSettingsStorage* storage, bool save, bool defaultsOnly) override;

  static int GetLogLevel();
  static void SetLogLevel(int level);
  static std::uint16_t GetLangID();
  static void SetLangID(std::uint16_t langId);
  static int GetTemperatureFormat();
  static void SetTemperatureFormat(int format);
  static int GetDateFormat();
  static void SetDateFormat(int format);
  static int GetTimeFormat();
  static void SetTimeFormat(int format);
  static int GetCurrentChannel();
  static void SetCurrentChannel(int channel);
  static bool GetWorkAsService();
  static void SetWorkAsService(bool on);
  static bool GetShowTooltipHelp();
  static void SetShowTooltipHelp(bool on);
  static int GetTransmissionFrequency();
  static void SetTransmissionFrequency(int frequency);
  static bool GetFilterHistoryDuplicates();
  static void SetFilterHistoryDuplicates(bool on);
  static bool GetUseCommaAsDecimalSeparator();
  static void SetUseCommaAsDecimalSeparator(bool on);
  static std::wstring GetExportFile();
  static void SetExportFile(const std::wstring& path);

  // The names the program opens or makes in the data folder.
  static constexpr const char* kLogFileName = "VeldranePro.log";
  static constexpr const char* kSettingsFileName = "VeldranePro.xml";
  static constexpr const char* kChartFileName = "VeldranePro.chart";
  static constexpr const char* kDatabaseFileName = "VeldranePro.db";
  // SQLite's files beside the database: its name followed by one of these.
  static constexpr const char* kDatabaseSideSuffixes[] = {"-journal", "-wal", "-shm"};
  // A logger's files: its channel in decimal followed by one of these.
  static constexpr const char* kHistoryFileSuffix = "_history.dat";
  static constexpr const char* kAlarmEventsFileSuffix = "_alarmevents.dat";
  // The history file's name followed by these: the file that replaces it
  // when records are deleted, and the backup kept meanwhile.
  static constexpr const char* kHistoryNewSuffix = ".new";
  static constexpr const char* kHistoryBackupSuffix = ".bak";
  // A logger's history or alarm file, of any channel.
  static bool IsLoggerFileName(std::string_view name);
  // Any name above: only a plain file of the user's own is opened there.
  static bool IsDataFolderFileName(std::string_view name);

  static std::filesystem::path GetDataFolder();
  static std::filesystem::path GetDatabasePath();
  static void SetDatabasePath(const std::filesystem::path& path);
  static std::filesystem::path GetSettingsFilePath();
  static std::filesystem::path GetLogFilePath();
  static std::filesystem::path GetApplicationPath();
  static void SetApplicationPath(const std::filesystem::path& path);

  static COleDateTime GetLastSeenThreshold();
  static void SetLastSeenThreshold(const COleDateTime& threshold);

  // strftime-style patterns and the texts shown for them; empty for a
  // format index outside the tables.
  static std::wstring GetDateFormatString();
  static std::wstring GetTimeFormatString();
  static std::wstring GetDateTimeFormatString();
  static std::wstring GetDateFormatDisplay();
  static std::wstring GetDateTimeFormatDisplay();

  // The user's locale (LC_ALL, LC_NUMERIC, LANG) has a decimal comma. The
  // process locale is neither read nor changed.
  static bool IsLocaleDecimalComma();

  // Through the service link (defined with it, in TesselBackEndComu):
  // the connection test of a logger as a CDataStore::EErrorType value
  // (0 seen within the last minute, 2 no service, 3 no logger selected,
  // 4 no transceiver, 5 not seen lately), tested in that order of causes:
  // the service before the transceiver it owns; nothing (nullopt) when the
  // service's store could not be read.
  static std::optional<int> CheckDeviceConnection(unsigned deviceId);

  // Members of this object, for code holding an instance of its own.
  const std::filesystem::path& DataFolder() const { return _dataFolder; }
  const std::filesystem::path& SettingsFilePath() const { return _settingsFilePath; }

 private:
  std::unique_ptr<CSettingsStorageTinyXml> _storage;
  std::filesystem::path _dataFolder;
  std::filesystem::path _databasePath;
  std::filesystem::path _settingsFilePath;
  std::filesystem::path _applicationPath;
  std::filesystem::path _logFilePath;
  // The language the last load found and replaced.
  std::optional<int> _rejectedLangID;
  Platform::SetAsideResult _setAside;

 public:
  // Option values, one per key of the file; callers use the static accessors.
  int _LogLevel = 0;
  int _LangID = 0;
  int _TemperatureFormat = 0;
  int _DateFormat = 0;
  int _TimeFormat = 0;
  int _CurrentChannel = 0;
  int _UseCommaAsDecimalSeparator = 0;
  int _WorkAsService = 0;
  int _ShowTooltipHelp = 0;
  int _TransmissionFrequency = 0;
  int _FilterHistoryDuplicates = 0;
  std::wstring _ExportFile;

 private:
  COleDateTime _lastSeenThreshold;
};
