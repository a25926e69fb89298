#include "Options.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "Platform/Folders.h"
#include "Platform/PathWalk.h"
#include "Platform/Process.h"
#include "Platform/TextConv.h"
#include "StringUtils.h"
#include "Tracer.h"

namespace {

struct IntOption {
  const wchar_t* key;
  int Options::*member;
};

// Exchange order of the file.
const IntOption kIntOptions[] = {
    {L"_LogLevel", &Options::_LogLevel},
    {L"_LangID", &Options::_LangID},
    {L"_TemperatureFormat", &Options::_TemperatureFormat},
    {L"_DateFormat", &Options::_DateFormat},
    {L"_TimeFormat", &Options::_TimeFormat},
    {L"_CurrentChannel", &Options::_CurrentChannel},
    {L"_WorkAsService", &Options::_WorkAsService},
    {L"_ShowTooltipHelp", &Options::_ShowTooltipHelp},
    {L"_TransmissionFrequency", &Options::_TransmissionFrequency},
    {L"_FilterHistoryDuplicates", &Options::_FilterHistoryDuplicates},
    {L"_UseCommaAsDecimalSeparator", &Options::_UseCommaAsDecimalSeparator},
};

int DefaultOf(int Options::*member) {
  if (member == &Options::_LangID) return 1033;
  if (member == &Options::_CurrentChannel) return -1;
  if (member == &Options::_ShowTooltipHelp) return 1;
  if (member == &Options::_TransmissionFrequency) return 1;
  if (member == &Options::_FilterHistoryDuplicates) return 1;
  if (member == &Options::_UseCommaAsDecimalSeparator) return Options::IsLocaleDecimalComma() ? 1 : 0;
  return 0;
}

struct FormatEntry {
  const wchar_t* pattern;
  const wchar_t* display;
};

const FormatEntry kDateFormats[] = {
    {L"%d.%m.%Y", L"dd.mm.yyyy"}, {L"%d.%m.%y", L"dd.mm.yy"},   {L"%m.%d.%y", L"mm.dd.yy"},
    {L"%m.%d.%Y", L"mm.dd.yyyy"}, {L"%Y-%m-%d", L"yyyy-mm-dd"},
};

const FormatEntry kTimeFormats[] = {
    {L"%H:%M", L" hh:mm"},
    {L"%I:%M %p", L" hh:mm AM/PM"},
};

// No name the program uses begins so.
constexpr const char* kSetAsidePrefix = "set-aside-";

// The languages the program has texts, menus and dialogs for.
constexpr int kLanguages[] = {1031, 1033, 1036, 2070};

bool IsProgramLanguage(std::uint16_t language) {
  for (const int known : kLanguages)
    if (known == language) return true;
  return false;
}

template <std::size_t N>
FormatEntry Lookup(const FormatEntry (&table)[N], int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= N) return {L"", L""};
  return table[index];
}

// The data folder: reached without another user's link and by a way no
// other user can change later, since the files in it are opened by name,
// and the user's own. Made for the user alone; one an earlier version left
// open to others is closed to them, through the descriptor the walk reached
// it by, and then made the user's in what it holds before anything there is
// opened: what others may have put in it is renamed out of the program's
// names, and the user's files others may have opened are replaced by fresh
// copies. A folder that cannot be closed, or whose entries cannot all be
// made the user's, is refused: others could go on reading or changing what
// the program keeps there.
Platform::SetAsideResult OpenDataFolder(const std::filesystem::path& folder) {
  Platform::PathWalkError error;
  const int fd = Platform::OpenFolderForUseByName(folder, 0700, error);
  if (fd < 0) throw DataFolderError(folder, error.Reason(&Platform::ErrnoText), error.code);
  struct stat st {};
  int closeError = ::fstat(fd, &st) == 0 ? 0 : errno;
  const bool wasOpen = closeError == 0 && (st.st_mode & 077) != 0;
  if (wasOpen) {
    // fchmod needs more than the walk's O_PATH descriptor.
    const int opened = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0 || ::fchmod(opened, 0700) != 0) closeError = errno;
    if (opened >= 0) ::close(opened);
  }
  if (closeError != 0) {
    ::close(fd);
    throw DataFolderError(folder, "it cannot be closed to other users: " + Platform::ErrnoText(closeError), closeError);
  }
  Platform::SetAsideResult setAside = Platform::SetAsideOthersEntries(fd, kSetAsidePrefix, wasOpen);
  ::close(fd);
  if (setAside.error != 0) {
    // What was renamed before stays so: said in the log the refusal ends in.
    for (const Platform::SetAsideEntry& entry : setAside.setAside)
      Tracer::Instance().Log(Tracer::LEVEL_WARNING, "\"%s\" (%s) in the data folder \"%s\" is renamed to \"%s\"",
                             Platform::ShownName(entry.name).c_str(), entry.what.c_str(), folder.c_str(),
                             Platform::ShownName(entry.keptAs).c_str());
    throw DataFolderError(folder, "it cannot be made yours alone: " + setAside.FailureText(), setAside.error);
  }
  return setAside;
}
}  // namespace

DataFolderError::DataFolderError(const std::filesystem::path& folder, std::string reason, int code)
    : std::filesystem::filesystem_error("cannot use the data folder", folder,
                                        std::error_code(code, std::generic_category())),
      reason_(std::move(reason)) {}

Options::Options() : _storage(std::make_unique<CSettingsStorageTinyXml>()) { Exchange(true, nullptr, false, true); }

Options::~Options() = default;

Options& Options::Instance() {
  static Options instance;
  return instance;
}

bool Options::Load() { return Instance().LoadSettings(); }
bool Options::Save() { return Instance().SaveSettings(); }

bool Options::Exchange(bool continueOnError, CSettingsStorage* storage, bool save, bool defaultsOnly) {
  if (defaultsOnly) {
    for (const auto& option : kIntOptions) this->*option.member = DefaultOf(option.member);
    _ExportFile.clear();
    return true;
  }
  if (storage == nullptr) return false;

  bool result = true;
  for (const auto& option : kIntOptions) {
    if (storage->Exchange(option.key, this->*option.member, save)) continue;
    if (!continueOnError) return false;
    if (save) result = false;
    else this->*option.member = DefaultOf(option.member);
  }
  if (!storage->Exchange(L"_ExportFile", _ExportFile, save)) {
    if (!continueOnError) return false;
    if (save) result = false;
    else _ExportFile.clear();
  }
  return result;
}

bool Options::LoadSettings() {
  _dataFolder = Platform::UserDataFolder() / "VeldranePro";
  _logFilePath = _dataFolder / "VeldranePro.log";
  // The per-user data folder itself may not exist yet on a new account. It
  // holds the user's loggers and logs: for this user alone.
  _setAside = OpenDataFolder(_dataFolder);
  _databasePath = _dataFolder / "VeldranePro.db";
  _settingsFilePath = _dataFolder / "VeldranePro.xml";

  _storage->SetFile(PathToWide(_settingsFilePath).c_str(), L"Options");
  const bool result = CSettings::Load(*_storage);
  // A damaged file that still parses may name a language the program has
  // no menu for; the main window would come up without its menu, toolbar
  // and pages, so without the user's loggers.
  _rejectedLangID.reset();
  if (!IsProgramLanguage(static_cast<std::uint16_t>(_LangID))) {
    _rejectedLangID = _LangID;
    _LangID = DefaultOf(&Options::_LangID);
  }

  if (_ExportFile.empty()) _ExportFile = PathToWide(Platform::DocumentsFolder() / "VeldranePro.csv");
  return result;
}

bool Options::SaveSettings() { return CSettings::Save(*_storage); }

std::string Options::LoadProblem() const {
  const std::string path = _settingsFilePath.string();
  switch (_storage->FileState()) {
    case CSettingsStorageTinyXml::EFileState::Unreadable:
      return "Options file \"" + path + "\" cannot be read (" + _storage->FileProblem() +
             "): the defaults are used and the file is not written in this run";
    case CSettingsStorageTinyXml::EFileState::Damaged:
      return "Options file \"" + path + "\" is damaged (" + _storage->FileProblem() +
             "): the defaults are used; the file is kept under a dated name before the options are saved";
    default: break;
  }
  if (_rejectedLangID)
    return "Options file \"" + path + "\" names the language " + std::to_string(*_rejectedLangID) +
           ", which the program does not have: " + std::to_string(_LangID) + " is used";
  return std::string();
}

std::string Options::SettingsFileProblem() { return Instance().LoadProblem(); }

const Platform::SetAsideResult& Options::DataFolderSetAside() { return Instance()._setAside; }

int Options::GetLogLevel() { return Instance()._LogLevel; }
void Options::SetLogLevel(int level) { Instance()._LogLevel = level; }
std::uint16_t Options::GetLangID() { return static_cast<std::uint16_t>(Instance()._LangID); }
void Options::SetLangID(std::uint16_t langId) { Instance()._LangID = langId; }
int Options::GetTemperatureFormat() { return Instance()._TemperatureFormat; }
void Options::SetTemperatureFormat(int format) { Instance()._TemperatureFormat = format; }
int Options::GetDateFormat() { return Instance()._DateFormat; }
void Options::SetDateFormat(int format) { Instance()._DateFormat = format; }
int Options::GetTimeFormat() { return Instance()._TimeFormat; }
void Options::SetTimeFormat(int format) { Instance()._TimeFormat = format; }
int Options::GetCurrentChannel() { return Instance()._CurrentChannel; }
void Options::SetCurrentChannel(int channel) { Instance()._CurrentChannel = channel; }
bool Options::GetWorkAsService() { return Instance()._WorkAsService > 0; }
void Options::SetWorkAsService(bool on) { Instance()._WorkAsService = on ? 1 : 0; }
bool Options::GetShowTooltipHelp() { return Instance()._ShowTooltipHelp > 0; }
void Options::SetShowTooltipHelp(bool on) { Instance()._ShowTooltipHelp = on ? 1 : 0; }
int Options::GetTransmissionFrequency() { return Instance()._TransmissionFrequency; }
void Options::SetTransmissionFrequency(int frequency) { Instance()._TransmissionFrequency = frequency; }
bool Options::GetFilterHistoryDuplicates() { return Instance()._FilterHistoryDuplicates > 0; }
void Options::SetFilterHistoryDuplicates(bool on) { Instance()._FilterHistoryDuplicates = on ? 1 : 0; }
bool Options::GetUseCommaAsDecimalSeparator() { return Instance()._UseCommaAsDecimalSeparator > 0; }
void Options::SetUseCommaAsDecimalSeparator(bool on) { Instance()._UseCommaAsDecimalSeparator = on ? 1 : 0; }
std::wstring Options::GetExportFile() { return Instance()._ExportFile; }
void Options::SetExportFile(const std::wstring& path) { Instance()._ExportFile = path; }

std::filesystem::path Options::GetDataFolder() { return Instance()._dataFolder; }
std::filesystem::path Options::GetDatabasePath() { return Instance()._databasePath; }
void Options::SetDatabasePath(const std::filesystem::path& path) { Instance()._databasePath = path; }
std::filesystem::path Options::GetSettingsFilePath() { return Instance()._settingsFilePath; }
std::filesystem::path Options::GetLogFilePath() { return Instance()._logFilePath; }
std::filesystem::path Options::GetApplicationPath() { return Instance()._applicationPath; }
void Options::SetApplicationPath(const std::filesystem::path& path) { Instance()._applicationPath = path; }

COleDateTime Options::GetLastSeenThreshold() { return Instance()._lastSeenThreshold; }
void Options::SetLastSeenThreshold(const COleDateTime& threshold) { Instance()._lastSeenThreshold = threshold; }

std::wstring Options::GetDateFormatString() { return Lookup(kDateFormats, GetDateFormat()).pattern; }
std::wstring Options::GetTimeFormatString() { return Lookup(kTimeFormats, GetTimeFormat()).pattern; }
std::wstring Options::GetDateTimeFormatString() { return GetDateFormatString() + L" " + GetTimeFormatString(); }
std::wstring Options::GetDateFormatDisplay() { return Lookup(kDateFormats, GetDateFormat()).display; }
std::wstring Options::GetDateTimeFormatDisplay() {
  return GetDateFormatDisplay() + Lookup(kTimeFormats, GetTimeFormat()).display;
}

bool Options::IsLocaleDecimalComma() {
  // newlocale reads the environment as setlocale(LC_NUMERIC, "") would,
  // without touching the process locale.
  locale_t user = ::newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
  if (user == static_cast<locale_t>(0)) return false;
  const char* decimal = ::nl_langinfo_l(RADIXCHAR, user);
  const bool comma = decimal != nullptr && decimal[0] == ',';
  ::freelocale(user);
  return comma;
}
