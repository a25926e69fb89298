#pragma once
// The desktop program's way up and down: one instance per machine, the
// options, the log, the database, the service link, the main window's
// message loop and the order of shutdown. The steps that reach outside the
// process are the virtual operations of StartupServices, so that the order
// can be recorded.
#include <filesystem>
#include <optional>
#include <string>

#include <boost/shared_ptr.hpp>

#include "DataStore.h"
#include "GlobalMutex.h"
#include "StartupDatabase.h"

class Database;

class StartupServices {
 public:
  virtual ~StartupServices() = default;

  // Takes the instance marker "VeldranePro" in one atomic step: 0 when this
  // process holds it now, EAGAIN when another process does, else the errno
  // that kept it from being made (ENOENT: the machine-wide folder is missing).
  virtual int AcquireInstanceMutex() = 0;
  virtual void ReleaseInstanceMutex() = 0;
  // Message boxes without owner.
  virtual void ShowError(const std::wstring& text, const std::wstring& caption) = 0;
  virtual void ShowWarning(const std::wstring& text, const std::wstring& caption) = 0;
  virtual void Wait(unsigned milliseconds) = 0;
  virtual void LoadOptions() = 0;
  // The full path of the program file.
  virtual std::filesystem::path ProgramFile() = 0;
  virtual void StartLog(const std::filesystem::path& file, int level) = 0;
  // Opens (creating the tables of a new file, setting a damaged file aside
  // first) and keeps the database until CloseDatabase; Refused when there
  // is none to keep (see OpenStartupDatabase).
  virtual DatabaseOpening OpenDatabase(const std::filesystem::path& path) = 0;
  virtual void CloseDatabase() = 0;
  virtual void SetCommModeInterval(unsigned interval) = 0;
  // The window classes, templates and translations the dialogs need.
  virtual void RegisterWindowClasses() = 0;
  // The main window until its loop ends; the loop's exit code.
  virtual int Run() = 0;
  virtual void SaveOptions() = 0;
};

// The program from the instance check to "Exiting"; returns the exit code.
// A second instance shows strings 53 and 52 of language 1033 and ends with 0
// without touching the options, the database or the store. A missing
// machine-wide folder (no service installed) is no other instance: the
// program runs without the marker. A marker that cannot be made for another
// reason is reported with that reason (string 89) and the program ends alike. A
// data folder that cannot be used (Options::LoadSettings) is reported with
// its path and why (string 92 of language 1033) and the program ends with 0
// without writing into it or touching the store. A damaged
// database is reported (string 76) and replaced; one that cannot be used is
// reported (string 77) and the program ends with 0 before the store, the
// window and the saving of the options.
int ProgramMain(StartupServices& services);

// The real steps.
class ProgramServices : public StartupServices {
 public:
  ProgramServices();
  ~ProgramServices() override;

  int AcquireInstanceMutex() override;
  void ReleaseInstanceMutex() override;
  void ShowError(const std::wstring& text, const std::wstring& caption) override;
  void ShowWarning(const std::wstring& text, const std::wstring& caption) override;
  void Wait(unsigned milliseconds) override;
  void LoadOptions() override;
  std::filesystem::path ProgramFile() override;
  void StartLog(const std::filesystem::path& file, int level) override;
  DatabaseOpening OpenDatabase(const std::filesystem::path& path) override;
  void CloseDatabase() override;
  void SetCommModeInterval(unsigned interval) override;
  void RegisterWindowClasses() override;
  int Run() override;
  void SaveOptions() override;

 private:
  std::optional<CGlobalMutex> mutex_;
  boost::shared_ptr<Database> database_;
};

// Registers what the dialogs of the look and feel need.
void RegisterLookAndFeel();

// The main frame's life: created, shown, its message loop, closed and
// destroyed. 0 when the window could not be created.
int RunMainWindow();

// SIGINT and SIGTERM close the program in order instead of killing it.
// BlockStopSignals must run before any thread starts; the watch needs the
// application object.
void BlockStopSignals();
void WatchStopSignals();

// With VELDRANE_MESSAGEBOX_LOG set, message boxes are not shown: each is
// appended to that file ("caption<TAB>text<TAB>type") and answered with its
// default button. For the tests of whole processes: only in builds with
// VELDRANE_TEST_HOOKS; elsewhere it does nothing.
void InstallUnattendedMessageBoxes();
