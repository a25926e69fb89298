// Two loggers in store slots 0 and 1, the real service program in console
// mode, the simulated transceiver and stations served by this process, and
// the desktop program's main frame in this process, driven through its
// controls: switching between the loggers keeps every record the service
// received, exactly once and in order, also when the files of the logger
// left cannot be written for a while, when another process holds a lock of
// the store around the switch and when the question about a running
// download is held open. The stations call as the service tells them (a
// short interval for the active one, 4095 for the other), a second of the
// interval being a few milliseconds here.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <filesystem>
#include <memory>
#include <optional>

#include "BackEndComu.h"
#include "Controls.h"
#include "Database.h"
#include "DeviceRepository.h"
#include "Dialog.h"
#include "FirstTimeConfigIds.h"
#include "MainFrm.h"
#include "MessageBox.h"
#include "MultiLangString.h"
#include "Options.h"
#include "Platform/Process.h"
#include "Platform/RobustMutex.h"
#include "ProgramEntry.h"
#include "ServiceEndToEnd/ServiceTestUtil.h"
#include "ServiceEndToEnd/SharedMachine.h"
#include "StoreTransfer.h"
#include "StringIds.h"
#include "StringUtils.h"
#include "Support/BacklogStation.h"
#include "Support/LogCapture.h"
#include "Support/ModalDialogs.h"
#include "Support/RecordFiles.h"
#include "Support/Registration.h"
#include "Support/StoreLockHolder.h"
#include "SwitchLoggerIds.h"

namespace {

using namespace e2e;
namespace pt = boost::posix_time;

constexpr int kBacklog = 2000;
const testsupport::Backlog kGardenBacklog{
    pt::ptime(boost::gregorian::date(2026, 1, 5), pt::hours(6)), kBacklog, {100, 101, 1500}};
const std::size_t kEvents = kGardenBacklog.eventsAt.size();

// A station waiting to be registered that honours the interval it is told.
stationsim::StationSetup Station(int backlog) {
  testsupport::Backlog records = kGardenBacklog;
  records.records = backlog;
  if (backlog < kBacklog) records.eventsAt.clear();
  stationsim::StationSetup station = records.Station();
  station.msPerIntervalSecond = 5;
  station.currentEveryCalls = 10;
  return station;
}

using testsupport::Click;
using testsupport::OnNextModal;

bool ProcessUntil(const std::function<bool()>& done) { return testsupport::ProcessUntil(done, 300000); }

class LoggerSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(ServiceProgram().empty()) << "VELDRANE_TEST_BIN_DIR is not set";
    ResetSharedMachine();
    log_.emplace(machine_.Dir() / "desktop.log", Tracer::LEVEL_INFO);
    rig_ = std::make_unique<SimRig>(machine_.Dir() / "k.sock");
    Options::Instance().Exchange(true, nullptr, false, true);
    Options::Instance().LoadSettings();
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(Options::GetDataFolder(), ignored))
      if (entry.path().filename() != "VeldranePro.log") fs::remove_all(entry.path(), ignored);
    Database::Create()->OpenOrCreate(Options::GetDatabasePath(), DatabaseCreationScript());
    RegisterLookAndFeel();
    SetMessageBoxHook([this](QWidget*, const std::wstring& text, const std::wstring&, UINT type) {
      if ((type & 0xF) != MB_YESNO) return IDOK;
      questions_.push_back(text);
      return answer_;
    });

    service_ = std::make_unique<ServiceProcess>(
        ServiceProgram(), std::vector<std::string>{"NON_SERVICE", "LOGGING", "4"}, machine_.Dir() / "service.out");
    ASSERT_TRUE(WaitUntil([&] { return rig_->Receiving(); }, 120s)) << ServiceLog();
    CDataStore desk(false);
    ASSERT_TRUE(WaitUntil([&] { return desk.getFlag<FLAG_TRANSCEIVER_PRESENT>(); }, 120s)) << ServiceLog();
    Link().SetPreambleDuration(300);
    Link().SetRegisterWaitTime(20000);
  }

  void TearDown() override {
    if (frame_) {
      if (!frame_->IsClosing()) frame_->Dispatch(WM_CLOSE, 0, 0);
      frame_->DestroyWindow();
      frame_.reset();
    }
    SetCurrentModel(boost::shared_ptr<Model>());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SetMessageBoxHook({});
    if (service_) {
      service_->Type("q\n");
      EXPECT_TRUE(service_->Wait(60s).has_value());
      service_.reset();
    }
    rig_.reset();
    log_.reset();
  }

  static CBackEndComu& Link() { return CBackEndComu::Instance(); }
  std::string ServiceLog() const { return machine_.ServiceLogText(); }

  // Registers the station into the next free slot and keeps it as a logger
  // of the program on the slot's channel.
  unsigned Register(const stationsim::StationSetup& station, const std::wstring& name) {
    rig_->Peer().AddStation(station);
    // Into the slot the program would offer, handed over first as the
    // program does.
    StoreAnswer<unsigned> free = Link().ReadNextFreeDeviceIndex();
    // The service may hold the registry for a moment.
    for (int attempt = 0; attempt < 240 && !free.Read(); ++attempt) free = Link().ReadNextFreeDeviceIndex();
    unsigned device = free.Value();
    Link().HandedOverTo(device);
    EXPECT_EQ(testsupport::RegisterStation(Link(), device, 60000), CDataStore::ERR_SUCCESS) << ServiceLog();
    Device logger;
    logger.SetChannel(static_cast<int>(device & 0xFF));
    logger.SetProductionID(static_cast<int>(device));
    logger.SetName(name);
    DeviceRepository(Database::Connect(Options::GetDatabasePath())).Insert(logger);
    return device;
  }

  // The frame as the program starts it, showing the logger of channel.
  CMainFrame& StartFrame(int channel) {
    Options::SetCurrentChannel(channel);
    frame_ = std::make_unique<CMainFrame>();
    EXPECT_TRUE(frame_->CreateWindowMessages());
    frame_->ShowFirstTime();
    // The start step has run once it started the hardware worker; its timer
    // may come and go between two looks on a loaded machine.
    EXPECT_TRUE(ProcessUntil([this] {
      return frame_->HardwareManager().IsRunning() && !frame_->HasTimer(CMainFrame::START_TIMER) &&
             !QApplication::activeModalWidget();
    }));
    Link().SetCommModeInterval(4);
    return *frame_;
  }

  // What the user does in the logger selector: choose the entry of channel,
  // and answer Yes when asked whether to break off a download. With
  // Until::Settled, returns once the switch no longer waits to count its cost:
  // a store busy for a moment (the service's own write on a loaded machine)
  // makes it wait a reading tick.
  enum class Until { Chosen, Settled };
  static void ChooseLogger(CMainFrame& frame, int channel, Until until = Until::Chosen) {
    QComboBox* selector = frame.LoggerSelector();
    const int entry = selector->findData(channel);
    ASSERT_GE(entry, 0);
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [] {
      auto* dialog = dynamic_cast<CDialogBase*>(QApplication::activeModalWidget());
      if (!dialog || dialog->GetTemplateId() != SwitchLoggerIds::IDD) return;
      QWidget* yes = dialog->Item(SwitchLoggerIds::IDC_YES);
      if (yes && yes->isVisible() && yes->isEnabled()) Click(*dialog, SwitchLoggerIds::IDC_YES);
    });
    answer.start();
    selector->setCurrentIndex(entry);
    emit selector->activated(entry);
    if (until == Until::Settled) {
      ASSERT_TRUE(ProcessUntil([&] { return !frame.WaitingChange().Counting(); }));
    }
  }

  static int Shown(CMainFrame& frame) { return frame.GetModel() ? frame.GetModel()->CurrentDevice().Channel() : -1; }

  static std::optional<std::size_t> Held(unsigned device) {
    const StoreAnswer<CDataStore::THeldRecords> held = Link().CountHeldRecords(device);
    return held.Read() ? std::optional<std::size_t>(held.Value().Total()) : std::nullopt;
  }
  static std::optional<unsigned> Active() {
    const StoreAnswer<std::optional<unsigned>> active = Link().GetActiveDevice();
    return active.Read() ? active.Value() : std::nullopt;
  }
  static fs::path HistoryOf(unsigned device) {
    return Options::GetDataFolder() / (std::to_string(device & 0xFF) + "_history.dat");
  }
  static fs::path EventsOf(unsigned device) {
    return Options::GetDataFolder() / (std::to_string(device & 0xFF) + "_alarmevents.dat");
  }
  static std::size_t InFile(unsigned device) {
    std::error_code ec;
    const std::uintmax_t bytes = fs::file_size(HistoryOf(device), ec);
    // No file (or a folder in its place) holds none.
    return ec ? 0 : static_cast<std::size_t>(bytes / CHistoryDataSet::kFileRecordSize);
  }

  // Keeps the frame reading until the backlog is in the logger's files and
  // the store lets go of every record.
  void ReadUntilEverythingIsSaved(unsigned device) {
    ASSERT_TRUE(ProcessUntil([&] {
      return InFile(device) >= kBacklog && Held(device) == 0 && rig_->Peer().Station(1).OutstandingHistory() == 0;
    })) << InFile(device)
        << " records in the file, " << Held(device).value_or(0) << " in the store\n"
        << log_->Text();
  }

  // Every record of the backlog in the logger's files once, in order, and
  // nothing lost on the way: no hand-over had to drop records, the service
  // dropped none.
  void ExpectEverythingKept(unsigned device) {
    ReadUntilEverythingIsSaved(device);
    kGardenBacklog.ExpectOnceInOrder(HistoryOf(device), EventsOf(device));
    EXPECT_FALSE(log_->Has("will be lost"));
    for (const std::string& line : log_->Lines()) {
      EXPECT_EQ(line.find("before any hand-over"), std::string::npos) << line;
      EXPECT_EQ(line.find("is refused: the store is handed over to"), std::string::npos) << line;
    }
    EXPECT_EQ(ServiceLog().find("deleted last 10 elements"), std::string::npos);
  }

  // HOUSE on channel 0 and GARDEN on channel 1, whose history file cannot
  // be written (a folder at its name), shown while its whole backlog
  // reaches the store.
  struct TwoLoggers {
    unsigned house = 0;
    unsigned garden = 0;
  };
  void StartOnGardenItsFileUnwritable(TwoLoggers& loggers) {
    loggers.house = Register(Station(5), L"HOUSE");
    loggers.garden = Register(Station(kBacklog), L"GARDEN");
    ASSERT_EQ(loggers.house & 0xFF, 0u);
    ASSERT_EQ(loggers.garden & 0xFF, 1u);
    fs::create_directories(HistoryOf(loggers.garden));
    ASSERT_EQ(Shown(StartFrame(1)), 1);
    ASSERT_TRUE(ProcessUntil([&] { return Held(loggers.garden) == kBacklog + kEvents; }))
        << Held(loggers.garden).value_or(0) << " records in the store\n"
        << ServiceLog();
  }

  // GARDEN's file fixed: the switch to HOUSE goes through without a
  // question, and back on GARDEN every record is in its file once.
  void FixTheFileAndSwitchThereAndBack(CMainFrame& frame, const TwoLoggers& loggers) {
    fs::remove(HistoryOf(loggers.garden));
    const std::size_t asked = questions_.size();
    ChooseLogger(frame, 0, Until::Settled);
    ASSERT_EQ(Shown(frame), 0);
    EXPECT_EQ(questions_.size(), asked);
    EXPECT_EQ(Active(), loggers.house);
    EXPECT_EQ(InFile(loggers.garden), static_cast<std::size_t>(kBacklog));
    ChooseLogger(frame, 1, Until::Settled);
    ASSERT_EQ(Shown(frame), 1);
    ExpectEverythingKept(loggers.garden);
  }

  TempMachine& machine_ = SharedMachine();
  std::optional<testsupport::LogCapture> log_;
  std::unique_ptr<SimRig> rig_;
  std::unique_ptr<ServiceProcess> service_;
  std::unique_ptr<CMainFrame> frame_;
  std::vector<std::wstring> questions_;
  int answer_ = IDNO;
};

// The shown logger's history file cannot be written while its whole backlog
// reaches the store. Switching to the other logger, and synchronising a third
// station, ask what would be lost; staying (the default) keeps everything.
// With the file fixed the switch goes through, and back on the logger every
// record is in its file once.
TEST_F(LoggerSwitchTest, SwitchingWhileTheFilesCannotBeWrittenKeepsEveryRecord) {
  TwoLoggers loggers;
  ASSERT_NO_FATAL_FAILURE(StartOnGardenItsFileUnwritable(loggers));
  CMainFrame& frame = *frame_;
  const unsigned garden = loggers.garden;
  const std::size_t everything = kBacklog + kEvents;

  ChooseLogger(frame, 0, Until::Settled);
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_NE(questions_[0].find(L"2003 records of GARDEN could not be saved (file " + HistoryOf(garden).wstring() +
                               L": Is a directory)"),
            std::wstring::npos)
      << WideToUtf8(questions_[0]);
  EXPECT_NE(questions_[0].find(L"1400 of them will be lost"), std::wstring::npos);
  EXPECT_EQ(Shown(frame), 1);
  EXPECT_EQ(frame.SelectedChannel(), 1);

  // A third station to synchronise: the same question, and staying leaves
  // the dialog waiting, nothing registered.
  rig_->Peer().AddStation(Station(0));
  OnNextModal(
      [&](CDialogBase& dialog) {
        auto* channels = dialog.Item<QComboBox>(FirstTimeConfigIds::IDC_CHANNELS);
        channels->setCurrentIndex(channels->findData(2));
        Click(dialog, FirstTimeConfigIds::IDC_SYNCHRONIZE);
        OnNextModal([](CDialogBase& waiting) { Click(waiting, FirstTimeConfigIds::IDC_CANCEL); },
                    [&dialog](CDialogBase& waiting) { return &waiting == &dialog; });
      },
      [](CDialogBase& dialog) {
        return dialog.GetTemplateId() == FirstTimeConfigIds::IDD &&
               dialog.Item(FirstTimeConfigIds::IDC_SYNCHRONIZE)->isEnabled();
      });
  frame.SendMessage(WM_COMMAND, MAKEWPARAM(CMainFrame::ID_SYNCHRONIZE, 0));
  ASSERT_EQ(questions_.size(), 2u);
  EXPECT_EQ(Link().ReadRegisteredDevices().Value().size(), 2u);
  EXPECT_EQ(Held(garden), everything);
  EXPECT_EQ(Active(), garden);

  FixTheFileAndSwitchThereAndBack(frame, loggers);
}

// The shown logger's files cannot be written while its whole backlog
// reaches the store, and another process holds one of the store's locks
// (the active-device guard, then the history records') around a switch to
// the other logger: what the switch would cost cannot be counted. The switch
// waits a tick or two, still showing the logger, and asks when the store
// stays unread; staying keeps the logger shown, the store's active device
// and every record. With the lock let go and the file fixed the switch goes
// through, and back on the logger every record is in its file once.
TEST_F(LoggerSwitchTest, ASwitchWhileAnotherProcessHoldsAStoreLockKeepsEveryRecord) {
  TwoLoggers loggers;
  ASSERT_NO_FATAL_FAILURE(StartOnGardenItsFileUnwritable(loggers));
  CMainFrame& frame = *frame_;
  const unsigned garden = loggers.garden;
  const std::size_t everything = kBacklog + kEvents;

  for (const CDataStore::ELock lock : {CDataStore::LOCK_ACTIVE_DEVICE_INDEX, CDataStore::LOCK_HISTORY_DATA}) {
    SCOPED_TRACE(CDataStore::LockName(lock));
    const std::size_t asked = questions_.size();
    testsupport::StoreLockHolder holder(lock, machine_.Dir() / "lock-holder.out");
    ASSERT_TRUE(holder.Holds()) << holder.Said();
    ChooseLogger(frame, 0);
    EXPECT_EQ(questions_.size(), asked) << "the switch waits first";
    EXPECT_EQ(Shown(frame), 1);
    ASSERT_TRUE(ProcessUntil([&] { return questions_.size() == asked + 1; }));
    EXPECT_NE(questions_.back().find(L"could not be counted (the service's data could not be read)"),
              std::wstring::npos)
        << WideToUtf8(questions_.back());
    EXPECT_EQ(Shown(frame), 1);
    EXPECT_EQ(frame.SelectedChannel(), 1);
    EXPECT_EQ(holder.Release(), 0);
    EXPECT_EQ(Active(), garden);
    EXPECT_EQ(Held(garden), everything);
  }

  FixTheFileAndSwitchThereAndBack(frame, loggers);
}

// As above, but the user goes on anyway while the lock is still held: the other
// logger is shown, but the store is not handed over to it. Nothing makes it
// the store's active device meanwhile, and the window thread misses no
// lock deadline but those of its one hand-over attempt per reading tick.
// When the lock is let go, the next reading saves first and asks with the
// real count; staying shows the logger before again with every record. With
// the file fixed the switch goes through, and back on the logger every
// record is in its file once.
TEST_F(LoggerSwitchTest, GoingOnWhileAStoreLockIsHeldAsksTheRealCountOnceItIsLetGo) {
  TwoLoggers loggers;
  ASSERT_NO_FATAL_FAILURE(StartOnGardenItsFileUnwritable(loggers));
  CMainFrame& frame = *frame_;
  const unsigned house = loggers.house;
  const unsigned garden = loggers.garden;
  const std::size_t everything = kBacklog + kEvents;
  const std::wstring unread = L"could not be counted (the service's data could not be read)";
  SetMessageBoxHook([&](QWidget*, const std::wstring& text, const std::wstring&, UINT type) {
    if ((type & 0xF) != MB_YESNO) return IDOK;
    questions_.push_back(text);
    return text.find(unread) != std::wstring::npos ? IDYES : IDNO;
  });
  const std::string refusal = "is refused until the service's data can be read";
  const std::size_t refusals = log_->Count(refusal);
  const auto attempts = [] { return Platform::CountedForTest(StoreHandOver::kAttemptPoint); };
  const auto missed = [] { return Platform::CountedForTest(Platform::RobustMutex::kDeadlineMissed); };

  for (const CDataStore::ELock lock : {CDataStore::LOCK_ACTIVE_DEVICE_INDEX, CDataStore::LOCK_HISTORY_DATA}) {
    SCOPED_TRACE(CDataStore::LockName(lock));
    const std::size_t asked = questions_.size();
    std::optional<testsupport::StoreLockHolder> holder;
    holder.emplace(lock, machine_.Dir() / "lock-holder.out");
    ASSERT_TRUE(holder->Holds()) << holder->Said();
    ChooseLogger(frame, 0);
    ASSERT_TRUE(ProcessUntil([&] { return questions_.size() == asked + 1; }));
    EXPECT_NE(questions_.back().find(unread), std::wstring::npos) << WideToUtf8(questions_.back());
    EXPECT_EQ(Shown(frame), 0);
    EXPECT_TRUE(Link().IsHandOverPending(house & 0xFF));
    const unsigned attemptsBefore = attempts();
    const unsigned missedBefore = missed();
    ASSERT_TRUE(ProcessUntil([&] { return attempts() >= attemptsBefore + 2; }));
    EXPECT_TRUE(ProcessUntil([&] {
      return frame.PaneText(CMainFrame::PANE_DEFAULT) ==
             std::wstring(CMultiLangString(StringIds::IDS_STORE_NOT_READ_YET));
    }));
    EXPECT_EQ(missed() - missedBefore, attempts() - attemptsBefore) << "one missed deadline an attempt, none else";
    EXPECT_EQ(questions_.size(), asked + 1);
    EXPECT_EQ(holder->Release(), 0);
    holder.reset();
    EXPECT_EQ(Active(), garden);

    ASSERT_TRUE(ProcessUntil([&] { return questions_.size() == asked + 2; })) << log_->Text();
    EXPECT_NE(questions_.back().find(L"2003 records of GARDEN could not be saved"), std::wstring::npos)
        << WideToUtf8(questions_.back());
    EXPECT_NE(questions_.back().find(L"1400 of them will be lost"), std::wstring::npos);
    EXPECT_EQ(Shown(frame), 1);
    EXPECT_EQ(frame.SelectedChannel(), 1);
    EXPECT_FALSE(Link().IsHandOverPending(house & 0xFF));
    EXPECT_EQ(Active(), garden);
    EXPECT_EQ(Held(garden), everything);
  }
  EXPECT_EQ(log_->Count(refusal), refusals + 2) << "once a hand-over";

  FixTheFileAndSwitchThereAndBack(frame, loggers);
}

// The shown logger downloads its backlog; the switch to the other logger asks
// whether to break off the download, and the question stays open while more
// records pile up in the store than the logger's own buffer takes. Yes, a
// while on the other logger, back: every record once, in order.
TEST_F(LoggerSwitchTest, SwitchingDuringADownloadWithTheQuestionHeldOpenKeepsEveryRecord) {
  const unsigned house = Register(Station(5), L"HOUSE");
  const unsigned garden = Register(Station(kBacklog), L"GARDEN");
  CMainFrame& frame = StartFrame(1);
  ASSERT_TRUE(ProcessUntil([&] { return InFile(garden) >= 100; })) << log_->Text();

  std::wstring asked;
  std::size_t piledUp = 0;
  OnNextModal(
      [&](CDialogBase& dialog) {
        asked = GetWindowText(dialog.Item(SwitchLoggerIds::IDC_TEXT));
        piledUp = Held(garden).value_or(0);
        Click(dialog, SwitchLoggerIds::IDC_YES);
      },
      [&](CDialogBase& dialog) { return dialog.GetTemplateId() == SwitchLoggerIds::IDD && Held(garden) > 700; });
  QComboBox* selector = frame.LoggerSelector();
  selector->setCurrentIndex(selector->findData(0));
  emit selector->activated(selector->currentIndex());
  EXPECT_EQ(asked, std::wstring(CMultiLangString(1033, SwitchLoggerIds::IDS_STILL_TRANSFERRING)));
  EXPECT_GT(piledUp, 700u);
  ASSERT_EQ(Shown(frame), 0);
  EXPECT_TRUE(questions_.empty());
  EXPECT_EQ(Active(), house);
  EXPECT_GE(InFile(garden), piledUp - kEvents) << "what piled up is in the file";

  // Two readings of the other logger, then back.
  const std::size_t readings = log_->Count("Read device data poll status");
  ASSERT_TRUE(ProcessUntil([&] { return log_->Count("Read device data poll status") >= readings + 2; }));
  ChooseLogger(frame, 1, Until::Settled);
  ASSERT_EQ(Shown(frame), 1);
  ExpectEverythingKept(garden);
}

}  // namespace
