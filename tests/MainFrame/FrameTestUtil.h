#pragma once
// The machine the main frame's tests run on: private folders, a simulated
// transceiver, the store with its synchronisation records made as the
// service makes them, and the service's marker held by this process (so the
// service "runs"). The frame has its real hardware worker and real requests;
// the service's side of the request block is played on the window thread.
// Per test: a fresh data folder, options at their defaults, a new database,
// no registered station, no current model.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../RequestBlock/FakeService.h"
#include "BackEndComu.h"
#include "DataStore.h"
#include "Database.h"
#include "Device.h"
#include "DeviceRepository.h"
#include "Dialog.h"
#include "FirstTimeConfigIds.h"
#include "GlobalMutex.h"
#include "MainFrm.h"
#include "MessageBox.h"
#include "Model.h"
#include "NamedScopedLock.h"
#include "Options.h"
#include "ProgramEntry.h"
#include "Shell.h"
#include "SimServer.h"
#include "Support/ModalDialogs.h"
#include "Support/RecordFiles.h"
#include "Support/ScopedEnv.h"
#include "Support/TempFolder.h"
#include "TransceiverModel.h"

namespace frametest {

// The transceiver of the store: station ids are 0x1234 followed by the slot.
constexpr unsigned kTransceiverId = 0x1234;
// The station in slot 0.
constexpr unsigned kFirstLogger = kTransceiverId << 8;

using testsupport::Click;
using testsupport::Enabled;
using testsupport::OnNextModal;
using testsupport::ProcessUntil;

class Machine {
 public:
  static Machine& Get() {
    static Machine machine;
    return machine;
  }

  // The service's marker: held while the service "runs".
  void SetServiceRunning(bool on) {
    if (on && !serviceMarker_) serviceMarker_ = std::make_unique<CGlobalMutex>(CDataStore::STORE_NAME_W);
    if (!on) serviceMarker_.reset();
  }
  CDataStore& ServiceStore() { return *serviceStore_; }
  const std::filesystem::path& Root() const { return root_.Path(); }

  // Registers the id in its slot (its low byte), as the service does.
  void Register(unsigned id) {
    serviceStore_->setLastRegisteredDevice(id);
    serviceStore_->addNewDevice();
    serviceStore_->getLastRegisteredDevice(true);
  }
  void UnregisterAll() {
    SetServiceRunning(true);
    const StoreAnswer<std::vector<unsigned>> registered = CBackEndComu::Instance().ReadRegisteredDevices();
    for (const unsigned id : registered.Value()) CBackEndComu::Instance().UnregisterWS(id);
  }
  void SeenNow(unsigned id) { SeenAt(id, COleDateTime::GetCurrentTime()); }
  void SeenAt(unsigned id, const COleDateTime& time) {
    unsigned index = 0;
    if (serviceStore_->convertDeviceId(id, index)) serviceStore_->setLastSeen(time, index);
  }
  // The configuration the service has read from the station.
  void SetConfig(unsigned id, const CDeviceConfig& config) {
    unsigned index = 0;
    if (serviceStore_->convertDeviceId(id, index)) serviceStore_->setDeviceConfig(config, index);
  }
  // The history records the station still has to send.
  void SetOutstanding(unsigned id, unsigned records) {
    unsigned index = 0;
    if (serviceStore_->convertDeviceId(id, index)) serviceStore_->setOutsatndingHistorySets(records, index);
  }

 private:
  Machine() : root_("mainframe-test") {
    for (const char* name :
         {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR", "VELDRANE_COMMON_APPDATA"}) {
      std::filesystem::create_directories(root_.Path() / name);
      ::setenv(name, (root_.Path() / name).c_str(), 1);
    }
    transceiver_.SetTranscriptLimit(100);
    sim_ = std::make_unique<kavrixsim::CSimServer>(transceiver_, (root_.Path() / "transceiver.sock").string());
    std::string error;
    if (!sim_->Start(&error)) throw std::runtime_error(error);
    ::setenv("KAVRIX_SIMULATOR", sim_->SocketPath().c_str(), 1);
    SetServiceRunning(true);
    serviceStore_ = std::make_unique<CDataStore>(true);
    serviceStore_->setFlag<FLAG_TRANSCEIVER_PRESENT>(true);
    serviceStore_->setTransceiverId(kTransceiverId);
    // What the program entry registers: window classes, templates, Qt's texts.
    RegisterLookAndFeel();
  }

  testsupport::TempFolder root_;
  kavrixsim::CTransceiverModel transceiver_;
  std::unique_ptr<kavrixsim::CSimServer> sim_;
  std::unique_ptr<CGlobalMutex> serviceMarker_;
  std::unique_ptr<CDataStore> serviceStore_;
};

// The service's side of the request block, played every 10 ms on the window
// thread while the worker thread waits in the request: registrations and
// the other requests are answered as `answer` says (Silent: not at all).
class ServicePlayer {
 public:
  ServicePlayer() {
    timer_.setInterval(10);
    // Played on the window thread: it meets a busy store once a round there,
    // as the window's own reads do.
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const StoreWaitRounds::Gate round;
      fake_service_detail::Answer(Machine::Get().ServiceStore(), answer, kTransceiverId);
    });
    timer_.start();
  }
  FakeAnswer answer = FakeAnswer::Complete;

 private:
  QTimer timer_;
};

struct ShownBox {
  std::wstring text;
  std::wstring caption;
  UINT type;
};

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Machine& machine = Machine::Get();
    dataHome_.emplace("XDG_DATA_HOME", data_.Path());
    Options::Instance().Exchange(true, nullptr, false, true);
    Options::Instance().LoadSettings();
    Options::SetApplicationPath(data_.Path() / "program");
    auto database = Database::Create();
    database->OpenOrCreate(Options::GetDatabasePath(), DatabaseCreationScript());
    machine.UnregisterAll();
    SetCurrentModel(boost::shared_ptr<Model>());
    SetMessageBoxHook([this](QWidget*, const std::wstring& text, const std::wstring& caption, UINT type) {
      boxes_.push_back({text, caption, type});
      return IDOK;
    });
    SetShellHook([this](const QUrl& url, bool) {
      urls_.push_back(url);
      return true;
    });
  }

  void TearDown() override {
    CloseFrame();
    SetCurrentModel(boost::shared_ptr<Model>());
    SetMessageBoxHook({});
    SetShellHook({});
    Machine::Get().SetServiceRunning(true);
    // Dialogs and pages deleted later must go before the next test.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // A logger in the database and, when registered, in the store.
  Device AddLogger(int channel, unsigned id, const std::wstring& name, bool registered = true) {
    Device logger;
    logger.SetChannel(channel);
    logger.SetProductionID(static_cast<int>(id));
    logger.SetName(name);
    DeviceRepository(Database::Connect(Options::GetDatabasePath())).Insert(logger);
    if (registered) Machine::Get().Register(id);
    return logger;
  }

  // A logger on channel 0 with history records (one a minute) that the
  // frame loads at its start.
  CMainFrame& StartWithLogger(unsigned records = 0) {
    const Device logger = AddLogger(0, kFirstLogger, L"LOGGER 1");
    std::vector<CHistoryDataSet> history;
    for (unsigned i = 0; i < records; ++i) history.push_back(testsupport::Record(static_cast<int>(i), 20.0f));
    if (records) testsupport::WriteHistoryFile(logger.HistoryFileName(), history);
    Options::SetCurrentChannel(0);
    CMainFrame& frame = StartFrame();
    EXPECT_TRUE(frame.GetModel());
    EXPECT_TRUE(frame.IsReadingTimerSet());
    return frame;
  }

  // Creates the frame as the program does, without running its loop.
  CMainFrame& OpenFrame() {
    frame_ = std::make_unique<CMainFrame>();
    EXPECT_TRUE(frame_->CreateWindowMessages());
    frame_->ShowFirstTime();
    return *frame_;
  }

  // The frame after its start timer has run and the logger it selected is
  // loaded (the switch-logger dialog loads it and ends by itself).
  CMainFrame& StartFrame() {
    OpenFrame();
    // The start step has run once it started the hardware worker; its timer
    // may come and go between two looks on a loaded machine.
    EXPECT_TRUE(ProcessUntil([this] {
      return frame_->HardwareManager().IsRunning() && !frame_->HasTimer(CMainFrame::START_TIMER) &&
             !QApplication::activeModalWidget();
    }));
    return *frame_;
  }

  // Closes the window as its close box does and destroys it; true when the
  // hardware worker had stopped by then.
  bool CloseFrame() {
    if (!frame_) return true;
    if (!frame_->IsClosing()) frame_->Dispatch(WM_CLOSE, 0, 0);
    frame_->DestroyWindow();
    const bool stopped = !frame_->HardwareManager().IsRunning();
    frame_.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return stopped;
  }

  // What the user does in the logger selector: choose the entry of channel.
  static void ChooseLogger(CMainFrame& frame, int channel) {
    QComboBox* selector = frame.LoggerSelector();
    const int entry = selector->findData(channel);
    ASSERT_GE(entry, 0);
    selector->setCurrentIndex(entry);
    emit selector->activated(entry);
  }

  // Answers the first-time configuration that shows next as its user does:
  // chooses the channel (item data of the channel list) and presses
  // Synchronize once the dialog offers it. before runs first, while the
  // dialog shows.
  static void SynchronizeOnNextDialog(int channel, std::function<void(CDialogBase&)> before = {}) {
    OnNextModal(
        [channel, before](CDialogBase& dialog) {
          if (before) before(dialog);
          auto* channels = dialog.Item<QComboBox>(FirstTimeConfigIds::IDC_CHANNELS);
          ASSERT_NE(channels, nullptr);
          channels->setCurrentIndex(channels->findData(channel));
          Click(dialog, FirstTimeConfigIds::IDC_SYNCHRONIZE);
        },
        [](CDialogBase& dialog) {
          return dialog.GetTemplateId() == FirstTimeConfigIds::IDD &&
                 Enabled(dialog, FirstTimeConfigIds::IDC_SYNCHRONIZE);
        });
  }

  // 0 when it could not be read.
  static unsigned Interval() {
    const StoreAnswer<unsigned> interval = CBackEndComu::Instance().ReadCommModeInterval();
    return interval.Read() ? interval.Value() : 0;
  }

  static void Screenshot(QWidget& window, const QString& name) {
    const char* folder = std::getenv("VELDRANE_SCREENSHOT_DIR");
    if (!folder) return;
    QDir().mkpath(QString::fromLocal8Bit(folder));
    QApplication::processEvents();
    window.grab().save(QStringLiteral("%1/%2.png").arg(QString::fromLocal8Bit(folder), name));
  }

  testsupport::TempFolder data_{"mainframe-data"};
  std::optional<testsupport::ScopedEnv> dataHome_;
  ServicePlayer service_;
  std::unique_ptr<CMainFrame> frame_;
  std::vector<ShownBox> boxes_;
  std::vector<QUrl> urls_;
};

}  // namespace frametest
