#pragma once
// What the dialog tests share: a private machine (folders, options, the
// database, the program's templates), models loaded from logger files the
// test writes, the modal dialogs and message boxes answered from the event
// loop and screenshots.
#include <fcntl.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/make_shared.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AlarmEvent.h"
#include "BackgroundExports.h"
#include "Controls.h"
#include "DataStore.h"
#include "Database.h"
#include "DeviceRepository.h"
#include "Dialog.h"
#include "Export/ExportTestSupport.h"
#include "HWManager.h"
#include "HWRequest.h"
#include "HistoryDataSet.h"
#include "LookAndFeelClasses.h"
#include "MessageBox.h"
#include "Model.h"
#include "ModelInitializer.h"
#include "MultiLangString.h"
#include "Options.h"
#include "Platform/AtomicFile.h"
#include "ProgramTemplates.h"
#include "QtTranslations.h"
#include "RecordIo.h"
#include "RegisteredMessages.h"
#include "ServiceEndToEnd/SharedMachine.h"
#include "Support/IsolatedEnvironment.h"
#include "Support/ModalDialogs.h"
#include "Support/ScopedEnv.h"
#include "Support/TempFolder.h"
#include "Window.h"

namespace dlgtest {

namespace fs = std::filesystem;
using boost::posix_time::minutes;
using boost::posix_time::ptime;

inline const LANGID kLanguages[] = {1033, 1031, 1036, 2070};

using exporttest::At;
using exporttest::EventFields;
using exporttest::Logger;
using exporttest::MakeEvent;
using exporttest::Records;

// A private machine: folders, options, the database and the program's
// dialog templates. Only the store is the program's one (the service link
// maps it once per process), found with no station registered.
class Machine {
 public:
  explicit Machine(const char* name = "dialogs")
      : shared_(e2e::SharedMachine()),
        folder_(name),
        env_(folder_.Path()),
        common_("VELDRANE_COMMON_APPDATA", shared_.Common()) {
    e2e::ResetSharedMachine();
    Options::Load();
    Options::SetLangID(1033);
    Options::SetTemperatureFormat(0);
    Options::SetUseCommaAsDecimalSeparator(false);
    database_ = Database::Create();
    database_->OpenOrCreate(Options::GetDatabasePath(), DatabaseCreationScript());
    RegisterLookAndFeelWindowClasses();
    SetDialogTemplateSource(ProgramDialogTemplate);
  }
  ~Machine() {
    SetMessageBoxHook({});
    SetDialogTemplateSource(nullptr);
  }

  const fs::path& Dir() const { return folder_.Path(); }
  boost::shared_ptr<Database> Db() const { return database_; }

  // A logger's two files written and loaded into a new model, as the
  // switch-logger dialog loads them.
  boost::shared_ptr<Model> LoadModel(const std::vector<CHistoryDataSet>& records,
                                     const std::vector<CAlarmEvent>& events, Device device = Logger()) {
    WriteFiles(device, records, events);
    auto model = boost::make_shared<Model>(database_);
    ModelInitializer loader(model, device, L"");
    loader.Run();
    return model;
  }

  static void WriteFiles(const Device& device, const std::vector<CHistoryDataSet>& records,
                         const std::vector<CAlarmEvent>& events) {
    exporttest::WriteLoggerFiles(device, records, events);
  }

 private:
  e2e::TempMachine& shared_;
  testsupport::TempFolder folder_;
  testsupport::IsolatedEnvironment env_;
  testsupport::ScopedEnv common_;
  boost::shared_ptr<Database> database_;
};

// Registers stations in the shared store (made when missing) with their
// configurations; each id's low byte is its slot. The store object is gone
// again afterwards, so no service seems to run.
inline void RegisterStations(const std::vector<std::pair<unsigned, CDeviceConfig>>& stations,
                             const std::wstring& currentDataPath = L"") {
  CDataStore store(true);
  for (const auto& [id, config] : stations) {
    store.setLastRegisteredDevice(id);
    const unsigned slot = store.addNewDevice();
    store.getLastRegisteredDevice(true);
    store.setDeviceConfig(config, slot);
  }
  if (!currentDataPath.empty()) store.setCurrDatName(currentDataPath);
}

inline CDeviceConfig ConfigWithInterval(int code) {
  CDeviceConfig config;
  config.HistoryInterval() = code;
  config.GetCheckSum();
  return config;
}

// A window that takes back the requests that name it.
class TakingWindow : public CWindowImpl<QWidget> {
 public:
  explicit TakingWindow(CHWManager& manager) : manager_(manager) {}
  bool ProcessWindowMessage(HWND, UINT message, WPARAM, LPARAM, LRESULT&, DWORD) override {
    if (message != UWM_WORKFINISHED_MSG) return false;
    manager_.TakeFinishedRequest();
    ++taken;
    return true;
  }
  int taken = 0;

 private:
  CHWManager& manager_;
};

// A request that keeps the worker busy until it is let go.
class BlockingRequest : public CHWRequest {
 public:
  BlockingRequest(HWND window, std::atomic<bool>& go) : CHWRequest(window), go_(go) {}
  void Execute() override {
    while (!go_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::wstring Name() const override { return L"BlockingRequest"; }

 private:
  std::atomic<bool>& go_;
};

// Holds an export on its thread when both files are written, just before
// the history file takes its name, until Release. Installed while it lives;
// an export whose dialog has gone is waited for at the end, one that still
// has its dialog must have ended before.
class HeldCommit final : public Platform::FileCalls {
 public:
  explicit HeldCommit(fs::path target) : target_(std::move(target)) { previous_ = Platform::SetFileCalls(this); }
  ~HeldCommit() {
    Release();
    BackgroundExports::WaitAll();
    Platform::SetFileCalls(previous_);
  }
  HeldCommit(const HeldCommit&) = delete;
  HeldCommit& operator=(const HeldCommit&) = delete;

  int Rename(int at, const char* from, const char* to, bool replace) override {
    // The export names its files relative to the folder it opened.
    std::error_code ec;
    const fs::path folder = at == AT_FDCWD ? fs::path() : fs::read_symlink("/proc/self/fd/" + std::to_string(at), ec);
    if (folder / to == target_) {
      std::unique_lock<std::mutex> lock(mutex_);
      reached_ = true;
      changed_.wait(lock, [this] { return released_; });
    }
    return FileCalls::Rename(at, from, to, replace);
  }
  bool Reached() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reached_;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  fs::path target_;
  Platform::FileCalls* previous_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool released_ = false;
};

// Serves the event loop until done holds; false after the deadline.
inline bool ProcessUntil(const std::function<bool()>& done, int deadlineMs = 120000) {
  return testsupport::ProcessUntil(done, deadlineMs);
}

// A message box the dialog showed.
struct ShownBox {
  std::wstring text;
  std::wstring caption;
  UINT type = 0;
};

// Records every message box and answers it.
class MessageBoxes {
 public:
  explicit MessageBoxes(int answer = IDOK) {
    SetMessageBoxHook([this, answer](QWidget*, const std::wstring& text, const std::wstring& caption, UINT type) {
      shown.push_back({text, caption, type});
      return answer;
    });
  }
  ~MessageBoxes() { SetMessageBoxHook({}); }
  std::vector<ShownBox> shown;
};

// Runs action on the next modal dialog that opens above `below` (polled
// from the event loop), once, while the returned watch lives.
class ModalWatch {
 public:
  explicit ModalWatch(QTimer* timer) : timer_(timer) {}
  ~ModalWatch() { delete timer_.data(); }
  ModalWatch(ModalWatch&&) = default;
  ModalWatch& operator=(ModalWatch&&) = default;

 private:
  QPointer<QTimer> timer_;
};

[[nodiscard]] inline ModalWatch OnNextModal(std::function<void(QWidget*)> action, QWidget* below = nullptr) {
  auto* timer = new QTimer;
  QPointer<QWidget> under(below);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, action, under] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal == under.data() || !modal->isVisible()) return;
    timer->stop();
    action(modal);
  });
  timer->start(10);
  return ModalWatch(timer);
}

// Clicks the control of the dialog (a CDialogBase) by id.
inline void Click(QWidget* dialog, int id) {
  auto* base = dynamic_cast<CDialogBase*>(dialog);
  if (!base) return;
  if (auto* button = base->Item<QAbstractButton>(id)) button->click();
}

inline QString ScreenshotFolder() {
  const char* folder = std::getenv("VELDRANE_SCREENSHOT_DIR");
  return folder ? QString::fromLocal8Bit(folder) : QString();
}

inline void Screenshot(QWidget* window, const QString& name) {
  const QString folder = ScreenshotFolder();
  if (folder.isEmpty()) return;
  QDir().mkpath(folder);
  QApplication::processEvents();
  window->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// The text of a control of the dialog.
inline std::wstring TextOf(CDialogBase& dialog, int id) { return GetWindowText(dialog.Item(id)); }

}  // namespace dlgtest
