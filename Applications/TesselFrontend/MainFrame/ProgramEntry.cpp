#include "ProgramEntry.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "BackEndComu.h"
#include "BackgroundExports.h"
#include "ChartWidget.h"
#include "Database.h"
#include "DialogTemplate.h"
#include "GlobalMutex.h"
#include "LookAndFeelClasses.h"
#include "MainFrm.h"
#include "MessageBox.h"
#include "MultiLangString.h"
#include "Options.h"
#include "Platform/Process.h"
#include "Platform/TextConv.h"
#include "ProgramTemplates.h"
#include "QtTranslations.h"
#include "StringIds.h"
#include "StringUtils.h"
#include "Tracer.h"

namespace {

constexpr const wchar_t* kInstanceName = L"VeldranePro";
constexpr LANGID kDefaultLanguage = 1033;

Tracer& Log() { return Tracer::Instance(); }

sigset_t StopSignals() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  return stopSignals;
}

}  // namespace

namespace {

std::wstring DatabaseText(UINT id, const DatabaseOpening& opening, const std::filesystem::path& path) {
  CMultiLangString text;
  if (opening.result == DatabaseOpening::EResult::Replaced && opening.emptied)
    text.Format(GetUiLanguage(), id, path,
                std::wstring(CMultiLangString(GetUiLanguage(), StringIds::IDS_DATABASE_EMPTIED)), opening.keptAs);
  else if (opening.result == DatabaseOpening::EResult::Replaced)
    text.Format(GetUiLanguage(), id, path, opening.reason, opening.keptAs);
  else text.Format(GetUiLanguage(), id, path, opening.reason);
  return text;
}

// The database of the options' path, or the user told why there is none to
// work with (false).
bool OpenDatabaseOrSayWhy(StartupServices& services) {
  const std::filesystem::path path = Options::GetDatabasePath();
  const DatabaseOpening opening = services.OpenDatabase(path);
  const CMultiLangString caption(GetUiLanguage(), StringIds::IDS_DATABASE_CAPTION);
  switch (opening.result) {
    case DatabaseOpening::EResult::Opened: return true;
    case DatabaseOpening::EResult::Replaced:
      Log().Log(Tracer::LEVEL_ERROR,
                "Database \"%s\" cannot be used (%s); it is kept as \"%s\" and a new database is used: the loggers "
                "must be synchronized again",
                path.c_str(), opening.reason.c_str(), opening.keptAs.c_str());
      services.ShowWarning(DatabaseText(StringIds::IDS_DATABASE_REPLACED, opening, path), caption);
      return true;
    case DatabaseOpening::EResult::Refused: break;
  }
  // Nothing could be moved aside: whatever it holds stays for the user.
  Log().Log(Tracer::LEVEL_ERROR, "Database \"%s\" cannot be opened (%s): the program ends and leaves it as it is",
            path.c_str(), opening.reason.c_str());
  services.ShowError(DatabaseText(StringIds::IDS_DATABASE_REFUSED, opening, path), caption);
  return false;
}

// The options, or the user told why the data folder that holds them cannot
// be used (false); nothing is written there then. The options are not read:
// the texts of the default language.
bool LoadOptionsOrSayWhy(StartupServices& services) {
  try {
    services.LoadOptions();
    return true;
  } catch (const DataFolderError& e) {
    Log().Log(Tracer::LEVEL_ERROR,
              "The data folder \"%s\" cannot be used (%s): the program ends and writes nothing there",
              e.path1().c_str(), e.Reason().c_str());
    CMultiLangString text;
    if (!e.OwnSpecialEntries().empty())
      text.Format(kDefaultLanguage, StringIds::IDS_DATA_FOLDER_OWN_SPECIAL, e.path1(), e.OwnSpecialEntries());
    else text.Format(kDefaultLanguage, StringIds::IDS_DATA_FOLDER_REFUSED, e.path1(), e.Reason());
    services.ShowError(text, CMultiLangString(kDefaultLanguage, StringIds::IDS_ERROR_CAPTION));
    return false;
  }
}

// How many names of what was set aside a message shows.
constexpr std::size_t kSetAsideNamesShown = 10;

// What the start found in the data folder that was another user's and
// renamed, told once in the log and a box, and the user's files it replaced
// by fresh copies, told in the log.
void TellWhatWasSetAside(StartupServices& services) {
  const Platform::SetAsideResult& setAside = Options::DataFolderSetAside();
  const std::filesystem::path folder = Options::GetDataFolder();
  if (!setAside.renewed.empty()) {
    std::string names;
    for (const std::string& name : setAside.renewed)
      names.append(names.empty() ? "" : ", ").append(Platform::QuotedName(name));
    Log().Log(Tracer::LEVEL_WARNING,
              "%zu files of the data folder \"%s\" that other users may have opened (the folder or the files were "
              "open to them) are replaced by copies that only the user may open: %s",
              setAside.renewed.size(), folder.c_str(), names.c_str());
  }
  if (setAside.setAside.empty()) return;
  std::string shown;
  std::string logged;
  for (std::size_t i = 0; i < setAside.setAside.size(); ++i) {
    const Platform::SetAsideEntry& entry = setAside.setAside[i];
    const std::string name = Platform::QuotedName(entry.name);
    if (i < kSetAsideNamesShown) shown.append(i ? ", " : "").append(name);
    logged.append(i ? ", " : "").append(name).append(" (").append(entry.what).append(") as ");
    logged.append(Platform::QuotedName(entry.keptAs));
  }
  if (setAside.setAside.size() > kSetAsideNamesShown) shown += ", \xE2\x80\xA6";
  Log().Log(Tracer::LEVEL_WARNING,
            "%zu entries of the data folder \"%s\" belonged to other users and are renamed unopened: %s",
            setAside.setAside.size(), folder.c_str(), logged.c_str());
  CMultiLangString text;
  text.Format(GetUiLanguage(), StringIds::IDS_DATA_FOLDER_SET_ASIDE, setAside.setAside.size(), folder, shown,
              setAside.namesStart);
  services.ShowWarning(text, CMultiLangString(GetUiLanguage(), StringIds::IDS_DATA_FOLDER_SET_ASIDE_CAPTION));
}

// From the options read to the end of the main window; the exit code.
int RunWithOptions(StartupServices& services, int instance) {
  Options::SetApplicationPath(services.ProgramFile().parent_path());
  services.StartLog(Options::GetLogFilePath(), std::max(Options::GetLogLevel(), 3));
  Log().Log(3, "Starting Up");
  // Nothing installed the service yet; the service link says so in its place.
  if (instance == ENOENT)
    Log().Log(Tracer::LEVEL_WARNING,
              "The machine-wide folder \"%s\" is missing (the service is not installed): this run keeps no "
              "instance marker",
              GlobalMutexPath(kInstanceName).parent_path().c_str());
  // Read before the log had its file.
  if (const std::string problem = Options::SettingsFileProblem(); !problem.empty())
    Log().Log(Tracer::LEVEL_WARNING, "%s", problem.c_str());
  TellWhatWasSetAside(services);
  if (!OpenDatabaseOrSayWhy(services)) return 0;
  // The transmission frequency is the main frame's to write: it waits for a
  // store that cannot be written now.
  services.SetCommModeInterval(4);
  services.RegisterWindowClasses();
  const int exitCode = services.Run();
  services.SaveOptions();
  return exitCode;
}

}  // namespace

int ProgramMain(StartupServices& services) {
  int exitCode = 0;
  // One atomic step decides: no test first and create later.
  const int instance = services.AcquireInstanceMutex();
  // The options are not read yet: the texts of the default language.
  if (instance == EAGAIN) {
    services.ShowError(CMultiLangString(kDefaultLanguage, StringIds::IDS_ALREADY_RUNNING),
                       CMultiLangString(kDefaultLanguage, StringIds::IDS_ALREADY_RUNNING_CAPTION));
  } else if (instance != 0 && instance != ENOENT) {
    const std::filesystem::path lock = GlobalMutexPath(kInstanceName);
    const std::string reason = Platform::ErrnoText(instance);
    Log().Log(Tracer::LEVEL_ERROR, "The instance marker \"%s\" cannot be made (%s): the program ends", lock.c_str(),
              reason.c_str());
    CMultiLangString text;
    text.Format(kDefaultLanguage, StringIds::IDS_INSTANCE_LOCK_FAILED, lock, reason);
    services.ShowError(text, CMultiLangString(kDefaultLanguage, StringIds::IDS_ERROR_CAPTION));
  } else {
    try {
      services.Wait(2000);
      if (LoadOptionsOrSayWhy(services)) exitCode = RunWithOptions(services, instance);
    } catch (const std::exception& e) {
      Log().Log(1, "Unhandled Exception: %s", e.what());
      exitCode = 0;
    } catch (...) {
      Log().Log(1, "Unhandled non-standard exception during startup");
      exitCode = 0;
    }
    // An export whose dialog was closed while it ran writes its files to the end.
    if (BackgroundExports::Pending() > 0) Log().Log(3, "Waiting for an export to finish");
    BackgroundExports::WaitAll();
    services.CloseDatabase();
  }
  Log().Log(3, "Exiting");
  services.ReleaseInstanceMutex();
  return exitCode;
}

ProgramServices::ProgramServices() = default;
ProgramServices::~ProgramServices() = default;

int ProgramServices::AcquireInstanceMutex() {
  mutex_.emplace(kInstanceName);
  return mutex_->Error();
}

void ProgramServices::ReleaseInstanceMutex() { mutex_.reset(); }

void ProgramServices::ShowError(const std::wstring& text, const std::wstring& caption) {
  MessageBox(static_cast<QWidget*>(nullptr), text, caption, MB_ICONERROR);
}

void ProgramServices::ShowWarning(const std::wstring& text, const std::wstring& caption) {
  MessageBox(static_cast<QWidget*>(nullptr), text, caption, MB_ICONWARNING);
}

void ProgramServices::Wait(unsigned milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void ProgramServices::LoadOptions() { Options::Load(); }

std::filesystem::path ProgramServices::ProgramFile() { return Platform::ProgramPath(); }

void ProgramServices::StartLog(const std::filesystem::path& file, int level) {
  Log().SetFile(file);
  Log().SetLevel(level);
}

DatabaseOpening ProgramServices::OpenDatabase(const std::filesystem::path& path) {
  database_ = Database::Create();
  const DatabaseOpening opening = OpenStartupDatabase(*database_, path, DatabaseCreationScript());
  if (opening.result == DatabaseOpening::EResult::Refused) database_.reset();
  return opening;
}

void ProgramServices::CloseDatabase() { database_.reset(); }

void ProgramServices::SetCommModeInterval(unsigned interval) { CBackEndComu::Instance().SetCommModeInterval(interval); }

void ProgramServices::RegisterWindowClasses() { RegisterLookAndFeel(); }

int ProgramServices::Run() { return RunMainWindow(); }

void ProgramServices::SaveOptions() { Options::Save(); }

void RegisterLookAndFeel() {
  // The window classes the templates name (the image static before the
  // range slider), the chart control, the templates themselves, and Qt's own
  // texts in the configured language.
  RegisterLookAndFeelWindowClasses();
  RegisterChartWindowClass();
  SetDialogTemplateSource(&ProgramDialogTemplate);
  LoadQtTranslations(Options::GetLangID());
}

namespace {

CMainFrame* g_frame = nullptr;

// Test equipment: VELDRANE_TEST_COMMAND names a menu command (its id) that
// the frame runs once it shows, as a click in its menu would.
void PostTestCommand([[maybe_unused]] CMainFrame& frame) {
#ifdef VELDRANE_TEST_HOOKS
  const char* command = std::getenv("VELDRANE_TEST_COMMAND");
  if (command && *command) frame.PostMessage(WM_COMMAND, std::strtoul(command, nullptr, 10), 0);
#endif
}

}  // namespace

int RunMainWindow() {
  auto frame = std::make_unique<CMainFrame>();
  if (!frame->CreateWindowMessages()) {
    Log().Log(1, "Main window creation failed, GetLastError=0x%08x", 0u);
    return 0;
  }
  g_frame = frame.get();
  frame->ShowWindow();
  PostTestCommand(*frame);
  const int result = QApplication::exec();
  // Ended by a signal rather than the close box: close as the box does.
  if (!frame->IsClosing()) frame->Dispatch(WM_CLOSE, 0, 0);
  frame->DestroyWindow();
  g_frame = nullptr;
  frame.reset();
  return result;
}

void BlockStopSignals() {
  const sigset_t stopSignals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
}

void WatchStopSignals() {
  const sigset_t stopSignals = StopSignals();
  const int fd = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd < 0) {
    Log().Log(1, "Stop signals are not watched: signalfd failed (%d)", errno);
    return;
  }
  auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, qApp, [fd] {
    signalfd_siginfo info;
    while (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
    Log().Log(3, "Stop signal received");
    // The frame closes as from its close box, then every running message
    // loop (a modal dialog's too) ends.
    if (g_frame && !g_frame->IsClosing()) g_frame->Dispatch(WM_CLOSE, 0, 0);
    QCoreApplication::exit(0);
  });
}

void InstallUnattendedMessageBoxes() {
#ifdef VELDRANE_TEST_HOOKS
  const char* file = std::getenv("VELDRANE_MESSAGEBOX_LOG");
  if (!file || !*file) return;
  const std::string path = file;
  SetMessageBoxHook([path](QWidget*, const std::wstring& text, const std::wstring& caption, UINT type) {
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << WideToUtf8(caption) << '\t' << WideToUtf8(text) << '\t' << type << '\n';
    out.flush();
    // The default button, as Enter would.
    switch (type & 0xF) {
      case MB_YESNO:
      case MB_YESNOCANCEL: return (type & MB_DEFBUTTON2) ? IDNO : IDYES;
      default: return IDOK;
    }
  });
#endif
}
