// The dialogs that talk to the logger against the real service program in
// console mode and the simulated transceiver and station served by this
// process: synchronising a station, writing a configuration and the logger
// settings, with the success, time-out and busy texts they show, and the
// options dialog asking the service about the current-data path.
// The service link is one per process: every test works on the program's
// one machine. The service is ended and reaped by its guard.
#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QTest>
#include <atomic>

#include "BackEndComu.h"
#include "ConfirmIds.h"
#include "DevicePropertiesDlg.h"
#include "DialogsTestSupport.h"
#include "FirstTimeConfigDlg.h"
#include "FirstTimeConfigIds.h"
#include "HWManager.h"
#include "HWRequest.h"
#include "OptionsDlg.h"
#include "OptionsIds.h"
#include "QtTranslations.h"
#include "RegisteredMessages.h"
#include "SensorPropertiesDlg.h"
#include "SensorSettingsIds.h"
#include "ServiceEndToEnd/ServiceTestUtil.h"
#include "ServiceEndToEnd/SharedMachine.h"
#include "StringIds.h"
#include "StringUtils.h"
#include "Support/LogCapture.h"
#include "Support/StoreLockHolder.h"
#include "Support/TempFolder.h"
#include "WriteConfigDlg.h"
#include "WriteConfigIds.h"

namespace {

using namespace e2e;
using dlgtest::BlockingRequest;
using dlgtest::Click;
using dlgtest::ProcessUntil;
using dlgtest::TakingWindow;
using dlgtest::TextOf;

// The low byte of a device id is its slot and the rest is the transceiver's base, so 0x010100 is
// slot 0 and 0x010101 would be slot 1. Each test that synchronises a station starts from an empty
// store and so expects this id.
constexpr unsigned kStationId = 0x010100;  // the simulated transceiver's id base, slot 0

// Puts one text into the placeholder of another, as the dialogs do with an error and its reason.
// The language is fixed to 1033, so the result only matches a dialog shown while that language is
// set.
std::wstring Formatted(UINT id, const std::wstring& argument) {
  CMultiLangString text;
  text.Format(1033, id, argument);
  return text;
}

// Fixture for one desktop side and one service side. The machine behind it is shared by the whole
// process and only reset between tests, while the rig, service, database and request manager are
// new for each test. SetUp does not start the service: a test adds its stations to the rig first
// and then calls StartService.
class DialogsEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failure here skips the test body but TearDown still runs. That works because manager_ is
    // made by its member initializer and the other members are empty pointers that can be reset.
    ASSERT_FALSE(ServiceProgram().empty()) << "VELDRANE_TEST_BIN_DIR is not set";
    ResetSharedMachine();
    // Capturing begins before the manager is started, so that what its requests log can be found
    // with Has and Count. The tests look for exact log texts, which therefore act as part of the
    // expectations.
    log_.emplace(logFolder_.Path() / "desktop.log", Tracer::LEVEL_DETAIL);
    rig_ = std::make_unique<SimRig>(machine_.Dir() / "k.sock");
    Options::Load();
    // The expected texts in most tests are built with 1033, so the language has to be set before a
    // dialog is created.
    Options::SetLangID(1033);
    Options::SetCurrentChannel(0);
    db_ = Database::Create();
    db_->OpenOrCreate(Options::GetDatabasePath(), DatabaseCreationScript());
    RegisterLookAndFeelWindowClasses();
    SetDialogTemplateSource(ProgramDialogTemplate);
    ASSERT_TRUE(manager_->Start());
  }
  // Takes things down against the flow of the data: first the worker that runs requests, then the
  // service that would answer them, then the rig the service talks to. The log goes last, so that
  // it still takes what the earlier steps write.
  void TearDown() override {
    manager_->Stop();
    SetDialogTemplateSource(nullptr);
    service_.reset();
    rig_.reset();
    db_.reset();
    log_.reset();
  }

  // Starts the service and returns when a dialog can use it. The waits go from the outside in: the
  // service listens on the simulated transceiver, then the store shows the transceiver as present,
  // then the desktop side sees a running service.
  void StartService() {
    service_ = std::make_unique<ServiceProcess>(
        ServiceProgram(), std::vector<std::string>{"NON_SERVICE", "LOGGING", "4"}, machine_.Dir() / "service.out");
    ASSERT_TRUE(WaitUntil([&] { return rig_->Receiving(); }, 120s)) << ServiceLog();
    // Opened with false, so this side joins the store and does not create it. The flag is polled
    // on its own because the rig receiving says nothing yet about what the desktop can read from
    // the store.
    CDataStore desk(false);
    ASSERT_TRUE(WaitUntil([&] { return desk.getFlag<FLAG_TRANSCEIVER_PRESENT>(); }, 120s)) << ServiceLog();
    ASSERT_TRUE(CBackEndComu::IsServiceRunning());
    CBackEndComu::Instance().SetPreambleDuration(300);
  }

  // Reads the whole log anew at each call. After an assertion's << it costs nothing in a passing
  // test, since the message is only built on failure.
  std::string ServiceLog() const { return ReadText(machine_.ServiceLog()); }

  // Synchronises the waiting station through the dialog; its device id.
  unsigned Synchronise(CDeviceConfig& config) {
    // Long enough for the station to be found. The tests that want a time-out set 2000 or 1500
    // instead, and the value stays in the process-wide instance, so each synchronising test sets
    // its own.
    CBackEndComu::Instance().SetRegisterWaitTime(20000);
    // The dialog writes the new id through a reference, so the variable has to outlive it. The
    // start value is no station's id and is still there if the synchronising fails.
    unsigned deviceId = 0xFFFFFFFF;
    CFirstTimeConfigDlg dialog(*manager_, deviceId, config);
    EXPECT_TRUE(dialog.Create(nullptr, false));
    dialog.show();
    // ProcessUntil serves the event loop while it waits, which the dialog needs for its status
    // timer and for the message that a request has finished. The checks are EXPECT because ASSERT
    // cannot be used in a function that returns a value; callers assert the returned id.
    EXPECT_TRUE(ProcessUntil([&] { return dialog.Item(FirstTimeConfigIds::IDC_SYNCHRONIZE)->isEnabled(); }))
        << TextOf(dialog, FirstTimeConfigIds::IDC_STATUS);
    Click(&dialog, FirstTimeConfigIds::IDC_SYNCHRONIZE);
    EXPECT_TRUE(ProcessUntil([&] { return dialog.IsEnded(); }, 180000)) << ServiceLog();
    dialog.DestroyWindow();
    // The station takes the service's last reply after the dialog ended.
    EXPECT_TRUE(WaitUntil([&] { return StationRegistered(deviceId); }, 60s)) << ServiceLog();
    return deviceId;
  }

  // Looks through the rig's stations for one that is registered and has this id. Both are needed:
  // an id alone does not say that the station took the last reply. The stations are fetched again
  // at each call, so polling it sees changes.
  bool StationRegistered(unsigned deviceId) const {
    for (std::size_t s = 0; s < rig_->Peer().StationCount(); ++s) {
      const stationsim::CSimStation station = rig_->Peer().Station(s);
      if (station.Registered() && station.DeviceId() == deviceId) return true;
    }
    return false;
  }

  // A reference to the process's one machine, which outlives the fixture. The members below are
  // destroyed from the last to the first, so the log is closed before its folder is removed.
  TempMachine& machine_ = SharedMachine();
  testsupport::TempFolder logFolder_{"dialogs-e2e-log"};
  std::optional<testsupport::LogCapture> log_;
  std::unique_ptr<SimRig> rig_;
  std::unique_ptr<ServiceProcess> service_;
  boost::shared_ptr<Database> db_;
  std::unique_ptr<CHWManager> manager_ = std::make_unique<CHWManager>();
};

// Follows one dialog from ready through searching to its end, then opens a second one that finds
// the station already synchronised. The second half relies on the deviceId and config that the
// first dialog filled in.
TEST_F(DialogsEndToEndTest, SynchronisingAStation) {
  const std::size_t station = rig_->Peer().AddStation(NewStation());
  StartService();
  CBackEndComu::Instance().SetRegisterWaitTime(20000);
  unsigned deviceId = 0xFFFFFFFF;
  CDeviceConfig config;
  CFirstTimeConfigDlg dialog(*manager_, deviceId, config);
  ASSERT_TRUE(dialog.Create(nullptr, false));
  dialog.show();
  // Transceiver and service there, no logger yet: how to synchronise.
  ASSERT_TRUE(ProcessUntil([&] { return dialog.Item(FirstTimeConfigIds::IDC_SYNCHRONIZE)->isEnabled(); }))
      << TextOf(dialog, FirstTimeConfigIds::IDC_STATUS);
  // The text table has an entry under the control's own id, which is the text the template starts
  // with. Equality here means the dialog found nothing to report.
  EXPECT_EQ(TextOf(dialog, FirstTimeConfigIds::IDC_STATUS), CMultiLangString(1033, FirstTimeConfigIds::IDC_STATUS));
  EXPECT_EQ(dialog.Item<QComboBox>(FirstTimeConfigIds::IDC_CHANNELS)->currentData().toInt(), 0)
      << "the first free slot";
  dlgtest::Screenshot(&dialog, QStringLiteral("e2e-synchronize-ready"));

  // The click is handled before Click returns, so Running and the disabled Cancel can be checked
  // at once without serving the event loop.
  Click(&dialog, FirstTimeConfigIds::IDC_SYNCHRONIZE);
  EXPECT_TRUE(dialog.Running());
  EXPECT_FALSE(dialog.Item(FirstTimeConfigIds::IDC_CANCEL)->isEnabled());
  // The search may already be over between two polls, so the end of the dialog is accepted as
  // well. Waiting for the searching text alone could run into the deadline although everything
  // worked.
  ASSERT_TRUE(ProcessUntil([&] {
    return TextOf(dialog, FirstTimeConfigIds::IDC_STATUS) ==
               CMultiLangString(1033, FirstTimeConfigIds::IDS_SEARCHING) ||
           dialog.IsEnded();
  }));
  if (!dialog.IsEnded()) {
    dlgtest::Screenshot(&dialog, QStringLiteral("e2e-synchronize-searching"));
    // Closing the window while the search runs does nothing.
    dialog.close();
    EXPECT_FALSE(dialog.IsEnded());
  }
  ASSERT_TRUE(ProcessUntil([&] { return dialog.IsEnded(); }, 180000)) << ServiceLog();
  EXPECT_EQ(dialog.Result(), IDOK);
  EXPECT_EQ(deviceId, kStationId);
  EXPECT_TRUE(config.IsValid());
  // config started empty, and an empty configuration has interval code 0, so the 2 can only have
  // come from the station.
  EXPECT_EQ(config.HistoryInterval(), 2);
  // The dialog ends when the service has registered the station; the
  // station takes the service's last reply a moment later.
  EXPECT_TRUE(WaitUntil([&] { return rig_->Peer().Station(station).Registered(); }, 60s)) << ServiceLog();
  CMultiLangString synchronised;
  synchronised.Format(1033, FirstTimeConfigIds::IDS_SYNCHRONIZED, static_cast<int>(kStationId));
  // A tick of its status timer after the end changes nothing.
  dialog.Dispatch(WM_TIMER, 1, 0);
  // Without the end being remembered, the timer tick would put a text about the connection over
  // the success message, which names the station by its id.
  EXPECT_EQ(TextOf(dialog, FirstTimeConfigIds::IDC_STATUS), synchronised);
  EXPECT_TRUE(log_->Has("CHWRequestFirstTimeConfig finished successfully"));
  dialog.DestroyWindow();

  // Opened again with that logger: it says so, with the transceiver's number.
  DeviceRepository(db_).Insert(dlgtest::Logger(0, static_cast<int>(kStationId), L"KELLER"));
  CFirstTimeConfigDlg again(*manager_, deviceId, config);
  ASSERT_TRUE(again.Create(nullptr, false));
  again.show();
  ASSERT_TRUE(ProcessUntil([&] { return again.Item(FirstTimeConfigIds::IDC_SYNCHRONIZE)->isEnabled(); }));
  CMultiLangString already;
  already.Format(1033, FirstTimeConfigIds::IDS_ALREADY_SYNCHRONIZED,
                 CBackEndComu::Instance().ReadTransceiverSerNo().Value());
  // The status is made of two texts with an empty line between them: the finding with the
  // transceiver's number, then the instructions for replacing the logger.
  EXPECT_EQ(TextOf(again, FirstTimeConfigIds::IDC_STATUS),
            already + L"\n\n" + CMultiLangString(1033, FirstTimeConfigIds::IDS_HOW_TO_REPLACE));
  // Item 0 stands for slot 0 but is shown as channel 1, since the list counts from one. The name
  // in brackets comes from the device row inserted above.
  EXPECT_EQ(again.Item<QComboBox>(FirstTimeConfigIds::IDC_CHANNELS)->itemText(0),
            QStringLiteral("Logger Channel 1 (KELLER)"));
  // Enter while Cancel has the focus cancels instead of synchronising.
  again.activateWindow();
  again.Item(FirstTimeConfigIds::IDC_CANCEL)->setFocus();
  // Setting the focus only takes effect once the window is active, which needs the event loop. A
  // key sent earlier could be handled as if another control had the focus.
  ASSERT_TRUE(ProcessUntil([&] { return QApplication::focusWidget() == again.Item(FirstTimeConfigIds::IDC_CANCEL); }));
  QTest::keyClick(again.Item(FirstTimeConfigIds::IDC_CANCEL), Qt::Key_Return);
  EXPECT_TRUE(again.IsEnded());
  EXPECT_EQ(again.Result(), IDCANCEL);
  // An ended dialog with IDCANCEL could still have started a search, so it is checked that none is
  // running.
  EXPECT_FALSE(again.Running());
  again.DestroyWindow();
}

// No station is added to the rig, so the search has to run out. It is done twice in the same
// dialog to show that a failure leaves nothing behind that blocks the next attempt.
TEST_F(DialogsEndToEndTest, SynchronisingTimesOutAndCanBeTriedAgain) {
  StartService();
  CBackEndComu::Instance().SetRegisterWaitTime(2000);
  unsigned deviceId = 0xFFFFFFFF;
  CDeviceConfig config;
  CFirstTimeConfigDlg dialog(*manager_, deviceId, config);
  ASSERT_TRUE(dialog.Create(nullptr, false));
  dialog.show();
  ASSERT_TRUE(ProcessUntil([&] { return dialog.Item(FirstTimeConfigIds::IDC_SYNCHRONIZE)->isEnabled(); }))
      << TextOf(dialog, FirstTimeConfigIds::IDC_STATUS);
  const std::wstring timedOut =
      Formatted(FirstTimeConfigIds::IDS_ERROR, CMultiLangString(1033, StringIds::IDS_REQUEST_TIMED_OUT));
  for (int attempt = 0; attempt < 2; ++attempt) {
    Click(&dialog, FirstTimeConfigIds::IDC_SYNCHRONIZE);
    // Both conditions are needed in the second round. Running is true again as soon as the click
    // returns, so the end of the first attempt cannot be taken for the end of the second.
    ASSERT_TRUE(ProcessUntil([&] { return dialog.Failed() && !dialog.Running(); }, 180000)) << ServiceLog();
    ASSERT_TRUE(ProcessUntil([&] { return TextOf(dialog, FirstTimeConfigIds::IDC_STATUS) == timedOut; }));
    EXPECT_TRUE(dialog.Item(FirstTimeConfigIds::IDC_SYNCHRONIZE)->isEnabled());
    EXPECT_TRUE(dialog.Item(FirstTimeConfigIds::IDC_CANCEL)->isEnabled());
    EXPECT_FALSE(dialog.IsEnded());
  }
  dlgtest::Screenshot(&dialog, QStringLiteral("e2e-synchronize-timed-out"));
  EXPECT_TRUE(log_->Has("CHWRequestFirstTimeConfig: The logger could not be found. A timeout occurred."));
  Click(&dialog, FirstTimeConfigIds::IDC_CANCEL);
  EXPECT_EQ(dialog.Result(), IDCANCEL);
  // A search that fails must not touch the caller's id.
  EXPECT_EQ(deviceId, 0xFFFFFFFFu);
  dialog.DestroyWindow();
}

// Occupies the manager's worker with a request of another window and checks what each dialog says
// when it cannot place its own. The blocking request has to be released and taken back before the
// test ends.
TEST_F(DialogsEndToEndTest, BusyWorkerTexts) {
  StartService();
  TakingWindow other(*manager_);
  // The request keeps a reference to this flag and reads it on the worker's thread, hence the
  // atomic and the declaration ahead of the request.
  std::atomic<bool> go{false};
  ASSERT_TRUE(manager_->AddRequest(boost::make_shared<BlockingRequest>(other, go)));

  unsigned deviceId = 0xFFFFFFFF;
  CDeviceConfig config;
  CFirstTimeConfigDlg synchronise(*manager_, deviceId, config);
  ASSERT_TRUE(synchronise.Create(nullptr, false));
  synchronise.show();
  // A busy worker does not keep the button disabled. The dialog only learns of it when it tries to
  // place its request.
  ASSERT_TRUE(ProcessUntil([&] { return synchronise.Item(FirstTimeConfigIds::IDC_SYNCHRONIZE)->isEnabled(); }));
  Click(&synchronise, FirstTimeConfigIds::IDC_SYNCHRONIZE);
  // Checked right after the click, with no wait: the request is refused at once and is not queued
  // behind the blocking one.
  EXPECT_EQ(TextOf(synchronise, FirstTimeConfigIds::IDC_STATUS), CMultiLangString(1033, StringIds::IDS_BUSY));
  EXPECT_TRUE(synchronise.Failed());
  EXPECT_TRUE(synchronise.Item(FirstTimeConfigIds::IDC_SYNCHRONIZE)->isEnabled());
  synchronise.DestroyWindow();

  CDeviceConfig write = dlgtest::ConfigWithInterval(4);
  CWriteConfigDlg writer(*manager_, CMultiLangString(1033, StringIds::IDS_WRITING_CONFIG_CAPTION),
                         CMultiLangString(1033, StringIds::IDS_WRITING_CONFIG), &write, kStationId);
  ASSERT_TRUE(writer.Create(nullptr, false));
  writer.show();
  // Nothing is clicked here, because the write dialog places its request by itself once it is
  // open. Try again appears when that has failed.
  ASSERT_TRUE(ProcessUntil([&] { return writer.Item(WriteConfigIds::IDC_TRY_AGAIN)->isVisible(); }));
  EXPECT_EQ(TextOf(writer, WriteConfigIds::IDC_MESSAGE), CMultiLangString(1033, StringIds::IDS_BUSY));
  EXPECT_TRUE(log_->Has("Write config, hardware is busy"));
  writer.DestroyWindow();
  // Lets the worker's loop end. Its finished message goes to the other window, which must take the
  // request back while it and the flag still exist; otherwise stopping the manager in TearDown
  // would meet a worker that never returns.
  go = true;
  ASSERT_TRUE(ProcessUntil([&] { return other.taken == 1; }));
}

// Writes to the station in three ways: directly with the write dialog, through the interval in the
// logger settings and through the reset button. Each time the result is read from the simulated
// station, not only from the dialog.
TEST_F(DialogsEndToEndTest, WritingAConfigurationAndTheLoggerSettings) {
  const std::size_t station = rig_->Peer().AddStation(NewStation());
  StartService();
  CDeviceConfig registered;
  ASSERT_EQ(Synchronise(registered), kStationId);

  // The write dialog: the station takes the configuration; Try again,
  // Cancel and the close box change nothing while it is transferred.
  CDeviceConfig config = registered;
  // Differs from the 2 the station was registered with, so the later check cannot pass without a
  // transfer.
  config.HistoryInterval() = 5;
  CWriteConfigDlg writer(*manager_, CMultiLangString(1033, StringIds::IDS_WRITING_CONFIG_CAPTION),
                         CMultiLangString(1033, StringIds::IDS_WRITING_CONFIG), &config, kStationId);
  ASSERT_TRUE(writer.Create(nullptr, false));
  writer.show();
  // As with the search, the transfer may be over before the first poll, and then the checks for a
  // running transfer are left out.
  ASSERT_TRUE(ProcessUntil([&] { return writer.InProgress() || writer.IsEnded(); }));
  if (writer.InProgress()) {
    EXPECT_EQ(TextOf(writer, WriteConfigIds::IDC_MESSAGE), CMultiLangString(1033, StringIds::IDS_WRITING_CONFIG));
    dlgtest::Screenshot(&writer, QStringLiteral("e2e-write-transferring"));
    // Dispatch hands the command straight to the dialog, whether or not the button is visible or
    // enabled. The low word is the control and the high word the notification. The dialog logs Try
    // again as OK.
    writer.Dispatch(WM_COMMAND, MAKEWPARAM(WriteConfigIds::IDC_TRY_AGAIN, BN_CLICKED), 0);
    writer.Dispatch(WM_COMMAND, MAKEWPARAM(WriteConfigIds::IDC_CANCEL, BN_CLICKED), 0);
    writer.close();
    EXPECT_FALSE(writer.IsEnded());
    EXPECT_TRUE(log_->Has("CWriteConfigDlg, OK but in progress"));
    EXPECT_TRUE(log_->Has("CWriteConfigDlg, Cancel but in progress"));
  }
  ASSERT_TRUE(ProcessUntil([&] { return writer.IsEnded(); }, 180000)) << ServiceLog();
  EXPECT_EQ(writer.Result(), IDOK);
  EXPECT_EQ(rig_->Peer().Station(station).Config().HistoryInterval(), 5);
  EXPECT_TRUE(log_->Has("CHWRequestWriteConfig finished successfully"));
  writer.DestroyWindow();

  // The logger settings: reachable, so the interval can be changed; OK
  // writes it through the write dialog.
  Device device = dlgtest::Logger(0, static_cast<int>(kStationId), L"KELLER");
  DeviceRepository(db_).Insert(device);
  auto model = boost::make_shared<Model>(db_);
  ModelInitializer(model, device, L"").Run();
  DevicePropertiesDlg settings(*manager_, model);
  ASSERT_TRUE(settings.Create(nullptr, false));
  settings.show();
  auto* interval = settings.Item<QComboBox>(LoggerSettingsIds::IDC_INTERVAL);
  // The list's index is the interval code itself, so the 5 written above appears as index 5, and
  // choosing index 1 below writes code 1.
  EXPECT_EQ(interval->currentIndex(), 5);
  // The connection text is compared although the control ends up hidden; a hidden control still
  // has its text, and this one marks that the logger was found reachable.
  ASSERT_TRUE(ProcessUntil(
      [&] {
        return TextOf(settings, LoggerSettingsIds::IDC_CONNECTION) ==
               CMultiLangString(1033, StringIds::IDS_CONNECTION_STATE);
      },
      180000));
  EXPECT_TRUE(interval->isEnabled());
  EXPECT_FALSE(settings.Item(LoggerSettingsIds::IDC_CONNECTION)->isVisible())
      << "nothing to say while the logger is reachable";
  dlgtest::Screenshot(&settings, QStringLiteral("e2e-logger-settings-reachable"));
  interval->setCurrentIndex(1);
  // The write dialog runs modally inside this click. When Click returns the transfer is over and
  // the settings have ended, so the checks follow without a wait.
  Click(&settings, LoggerSettingsIds::IDC_OK);
  ASSERT_TRUE(settings.IsEnded());
  EXPECT_EQ(settings.Result(), IDOK);
  EXPECT_EQ(rig_->Peer().Station(station).Config().HistoryInterval(), 1);
  settings.DestroyWindow();

  // Resetting the minimum and maximum values sends the same configuration
  // with the reset bit.
  DevicePropertiesDlg reset(*manager_, model);
  ASSERT_TRUE(reset.Create(nullptr, false));
  reset.show();
  // Taken before the click, because the station already holds configurations from the writes above
  // and only a later one counts.
  const std::size_t receivedBefore = rig_->Peer().Station(station).ReceivedConfigs().size();
  // Has to be set up before the click, which does not return while the confirmation is open.
  // Passing the settings dialog keeps the watch from acting on it, and since it acts only once,
  // the write dialog that follows is left alone.
  auto watch = dlgtest::OnNextModal([](QWidget* confirm) { Click(confirm, ConfirmIds::IDC_YES); }, &reset);
  Click(&reset, LoggerSettingsIds::IDC_RESET);
  EXPECT_FALSE(reset.IsEnded());
  EXPECT_TRUE(log_->Has("CHWRequestWriteConfig finished successfully"));
  // The station itself got the reset, not only the store.
  const std::vector<CDeviceConfig> received = rig_->Peer().Station(station).ReceivedConfigs();
  // Also guards the next line: back() needs a configuration, and without a new one it would return
  // that of an earlier write.
  ASSERT_GT(received.size(), receivedBefore);
  EXPECT_TRUE(received.back().ResetMinMaxFlags()[0]);
  CDataStore desk(false);
  // The store keeps two configurations for slot 0: the one the desktop posted, read here, and the
  // one held as the device's own, read below. Only the posted one is expected to carry the reset
  // bit.
  const CDeviceConfig sent = desk.getFrontEndConfig(0);
  EXPECT_TRUE(sent.ResetMinMaxFlags()[0]);
  CDeviceConfig withoutReset = sent;
  // With every reset bit cleared, the posted configuration must have the same checksum as the
  // stored one, which compares all the remaining settings in one go.
  withoutReset.ResetMinMaxFlags().reset();
  CDeviceConfig stored = desk.getDeviceConfig(0);
  EXPECT_EQ(withoutReset.GetCheckSum(), stored.GetCheckSum()) << "nothing else changed";
  EXPECT_EQ(sent.HistoryInterval(), 1);
  reset.DestroyWindow();
}

// Another process holds the logger's configuration in the store when the
// logger settings (then the sensor settings) open: no interval is shown (none of an empty
// configuration), the list stays disabled and a line says that the
// service's data cannot be read yet. Let go, the station's interval is
// shown; OK without a change writes nothing to the station: no request,
// its configuration and checksum as they were.
TEST_F(DialogsEndToEndTest, SettingsOpenedWhileTheConfigurationIsHeldWriteNothing) {
  const std::size_t station = rig_->Peer().AddStation(NewStation());
  StartService();
  CDeviceConfig registered;
  ASSERT_EQ(Synchronise(registered), kStationId);
  // Humidity limits in range on sensor 1, so that no range check refuses
  // the sensor settings' OK.
  CDeviceConfig inRange = registered;
  inRange.HumidityAlarm(1).SetLowLimit(20.0f);
  inRange.HumidityAlarm(1).SetHighLimit(80.0f);
  CWriteConfigDlg writer(*manager_, CMultiLangString(1033, StringIds::IDS_WRITING_CONFIG_CAPTION),
                         CMultiLangString(1033, StringIds::IDS_WRITING_CONFIG), &inRange, kStationId);
  ASSERT_TRUE(writer.Create(nullptr, false));
  writer.show();
  ASSERT_TRUE(ProcessUntil([&] { return writer.IsEnded(); }, 180000)) << ServiceLog();
  ASSERT_EQ(writer.Result(), IDOK);
  writer.DestroyWindow();
  const int stationInterval = rig_->Peer().Station(station).Config().HistoryInterval();
  ASSERT_NE(stationInterval, 0) << "the interval of an empty configuration would pass unseen";
  Device device = dlgtest::Logger(0, static_cast<int>(kStationId), L"KELLER");
  DeviceRepository(db_).Insert(device);
  auto model = boost::make_shared<Model>(db_);
  ModelInitializer(model, device, L"").Run();
  // Fetches the station's configuration at each call, so the values before and after are
  // independent of each other.
  const auto checksumOf = [&] {
    CDeviceConfig config = rig_->Peer().Station(station).Config();
    return config.GetCheckSum();
  };
  // Four values are noted before the dialogs open, as each shows a different kind of write: the
  // checksum a changed content, the count of received configurations the same content sent again,
  // the posted checksum a change left in the store, and the log count a request that was started.
  const int checksum = checksumOf();
  const std::size_t received = rig_->Peer().Station(station).ReceivedConfigs().size();
  const unsigned sent = CDataStore(false).GetFrontEndConfigCS(0);
  const std::size_t writes = log_->Count("Write device config");

  // Optional, so that the lock can be given up and taken again for the second dialog.
  std::optional<testsupport::StoreLockHolder> holder;
  holder.emplace(CDataStore::LOCK_DEVICE_CONFIG, machine_.Dir() / "lock-holder.out");
  // The lock must be held before the dialog is created, or the dialog would read the configuration
  // at once and never show the waiting state.
  ASSERT_TRUE(holder->Holds()) << holder->Said();
  DevicePropertiesDlg settings(*manager_, model);
  ASSERT_TRUE(settings.Create(nullptr, false));
  settings.show();
  auto* interval = settings.Item<QComboBox>(LoggerSettingsIds::IDC_INTERVAL);
  // -1 is a list with nothing selected. Index 0 would be a valid interval, the one of an empty
  // configuration, and OK could write it to the station.
  EXPECT_EQ(interval->currentIndex(), -1);
  EXPECT_FALSE(interval->isEnabled());
  EXPECT_EQ(TextOf(settings, LoggerSettingsIds::IDC_CONNECTION),
            CMultiLangString(1033, StringIds::IDS_STORE_NOT_READ_YET));
  EXPECT_TRUE(settings.Item(LoggerSettingsIds::IDC_CONNECTION)->isVisible());
  EXPECT_EQ(holder->Release(), 0);
  holder.reset();

  // Only the event loop is served here; the dialog tries again by itself and enables the list when
  // the read succeeds.
  ASSERT_TRUE(ProcessUntil([&] { return interval->isEnabled(); }, 180000)) << ServiceLog();
  EXPECT_EQ(interval->currentIndex(), stationInterval);
  EXPECT_FALSE(settings.Item(LoggerSettingsIds::IDC_CONNECTION)->isVisible());
  bool writeOpened = false;
  // Notes any dialog that opens above the settings and closes it. Without the close, an unwanted
  // write dialog would keep the OK click from returning until its transfer was over.
  auto watch = dlgtest::OnNextModal(
      [&](QWidget* shown) {
        writeOpened = true;
        shown->close();
      },
      &settings);
  Click(&settings, LoggerSettingsIds::IDC_OK);
  ASSERT_TRUE(settings.IsEnded());
  EXPECT_EQ(settings.Result(), IDOK);
  EXPECT_FALSE(writeOpened);
  EXPECT_EQ(log_->Count("Write device config"), writes);
  EXPECT_EQ(rig_->Peer().Station(station).ReceivedConfigs().size(), received);
  EXPECT_EQ(checksumOf(), checksum);
  EXPECT_EQ(rig_->Peer().Station(station).Config().HistoryInterval(), stationInterval);
  EXPECT_EQ(CDataStore(false).GetFrontEndConfigCS(0), sent) << "no configuration was posted";
  settings.DestroyWindow();

  // The sensor settings likewise: nothing of an empty configuration shown,
  // OK disabled until the logger's settings are read, and OK without a
  // change writes nothing.
  holder.emplace(CDataStore::LOCK_DEVICE_CONFIG, machine_.Dir() / "lock-holder.out");
  ASSERT_TRUE(holder->Holds()) << holder->Said();
  // Sensor 1 is the one that got the humidity limits above.
  CSensorPropertiesDlg sensor(*manager_, model, 1);
  ASSERT_TRUE(sensor.Create(nullptr, false));
  sensor.show();
  for (const int id :
       {SensorSettingsIds::IDC_NAME, SensorSettingsIds::IDC_TEMPERATURE_HIGH, SensorSettingsIds::IDC_HUMIDITY_LOW}) {
    EXPECT_FALSE(sensor.Item(id)->isEnabled()) << id;
    EXPECT_EQ(TextOf(sensor, id), L"") << id;
  }
  EXPECT_FALSE(sensor.Item(SensorSettingsIds::IDC_OK)->isEnabled());
  EXPECT_EQ(TextOf(sensor, SensorSettingsIds::IDC_STATUS), CMultiLangString(1033, StringIds::IDS_STORE_NOT_READ_YET));
  EXPECT_EQ(holder->Release(), 0);
  holder.reset();
  // OK is the control to wait for, since it stays disabled until the fields hold the logger's real
  // values.
  ASSERT_TRUE(ProcessUntil([&] { return sensor.Item(SensorSettingsIds::IDC_OK)->isEnabled(); }, 180000))
      << ServiceLog();
  EXPECT_TRUE(sensor.Item(SensorSettingsIds::IDC_TEMPERATURE_HIGH)->isEnabled());
  Click(&sensor, SensorSettingsIds::IDC_OK);
  // A refused range keeps the dialog open, so the failure message shows the status and all four
  // limits that could be the cause.
  ASSERT_TRUE(sensor.IsEnded()) << WideToUtf8(TextOf(sensor, SensorSettingsIds::IDC_STATUS)) << " | "
                                << WideToUtf8(TextOf(sensor, SensorSettingsIds::IDC_TEMPERATURE_HIGH)) << " | "
                                << WideToUtf8(TextOf(sensor, SensorSettingsIds::IDC_TEMPERATURE_LOW)) << " | "
                                << WideToUtf8(TextOf(sensor, SensorSettingsIds::IDC_HUMIDITY_HIGH)) << " | "
                                << WideToUtf8(TextOf(sensor, SensorSettingsIds::IDC_HUMIDITY_LOW));
  EXPECT_EQ(sensor.Result(), IDOK);
  EXPECT_FALSE(sensor.IsChanged());
  EXPECT_EQ(log_->Count("Write device config"), writes);
  EXPECT_EQ(rig_->Peer().Station(station).ReceivedConfigs().size(), received);
  EXPECT_EQ(checksumOf(), checksum);
  EXPECT_EQ(CDataStore(false).GetFrontEndConfigCS(0), sent);
  sensor.DestroyWindow();
}

// The station is registered first and then made silent, because synchronising needs its answers.
// The desktop and the service go on working, so the only thing missing is the station's reply.
TEST_F(DialogsEndToEndTest, AWriteThatNoStationTakesTimesOut) {
  rig_->Peer().AddStation(NewStation());
  StartService();
  CDeviceConfig registered;
  ASSERT_EQ(Synchronise(registered), kStationId);
  rig_->Peer().SetSilent(true);
  CDeviceConfig config = registered;
  config.HistoryInterval() = 7;
  CWriteConfigDlg writer(*manager_, CMultiLangString(1033, StringIds::IDS_WRITING_CONFIG_CAPTION),
                         CMultiLangString(1033, StringIds::IDS_WRITING_CONFIG), &config, kStationId);
  ASSERT_TRUE(writer.Create(nullptr, false));
  writer.show();
  // The request waits its full minute for the station.
  ASSERT_TRUE(ProcessUntil([&] { return writer.Item(WriteConfigIds::IDC_CANCEL)->isVisible() && !writer.InProgress(); },
                           240000))
      << ServiceLog();
  // The reason is set into the dialog's own error text, and the dialog stays open so that the user
  // can try again or give up.
  EXPECT_EQ(TextOf(writer, WriteConfigIds::IDC_MESSAGE),
            Formatted(WriteConfigIds::IDS_ERROR_SAVING, CMultiLangString(1033, StringIds::IDS_REQUEST_TIMED_OUT)));
  EXPECT_TRUE(writer.Item(WriteConfigIds::IDC_TRY_AGAIN)->isEnabled());
  EXPECT_FALSE(writer.IsEnded());
  dlgtest::Screenshot(&writer, QStringLiteral("e2e-write-timed-out"));
  Click(&writer, WriteConfigIds::IDC_CANCEL);
  EXPECT_EQ(writer.Result(), IDCANCEL);
  writer.DestroyWindow();
}

// The states that need the service, in the four languages: synchronising
// ready, searching and timed out, a configuration being transferred, the
// logger settings of a reachable logger and the options with the service's
// answer about the path ("dlg-<dialog>-<state>-<language>").
TEST_F(DialogsEndToEndTest, ScreenshotsOfTheServiceStatesInEveryLanguage) {
  // Comes before the station and the service are set up, since without a folder for the pictures
  // their start would be wasted.
  if (dlgtest::ScreenshotFolder().isEmpty()) GTEST_SKIP() << "VELDRANE_SCREENSHOT_DIR is not set";
  rig_->Peer().AddStation(NewStation());
  StartService();
  CDeviceConfig registered;
  ASSERT_EQ(Synchronise(registered), kStationId);
  const Device device = dlgtest::Logger(0, static_cast<int>(kStationId), L"KELLER");
  DeviceRepository(db_).Insert(device);
  auto model = boost::make_shared<Model>(db_);
  ModelInitializer(model, device, L"").Run();
  // The folder has to exist and be open to the service before its path is set, or the options
  // would not show the path as valid.
  fs::create_directories(machine_.Dir() / "Wetter");
  testsupport::ShareFolderWithService(machine_.Dir() / "Wetter");
  CBackEndComu::Instance().SetCurrDatName(PathToWide(machine_.Dir() / "Wetter" / "aktuell"));
  // Gives names such as dlg-synchronize-ready-1033.
  const auto name = [](const char* dialog, const char* state, LANGID language) {
    return QStringLiteral("dlg-%1-%2-%3").arg(QLatin1String(dialog), QLatin1String(state)).arg(language);
  };
  for (LANGID language : dlgtest::kLanguages) {
    SCOPED_TRACE(language);
    // The program's own texts follow the option, while those of Qt's widgets need their
    // translation loaded separately, so both are switched before any dialog is created.
    Options::SetLangID(language);
    LoadQtTranslations(language);
    {
      // Kept short because this search is meant to fail: the only station is registered already.
      // It can fail before the searching text is seen, so the wait below accepts that too.
      CBackEndComu::Instance().SetRegisterWaitTime(1500);
      unsigned deviceId = kStationId;
      CDeviceConfig config;
      CFirstTimeConfigDlg dialog(*manager_, deviceId, config);
      ASSERT_TRUE(dialog.Create(nullptr, false));
      dialog.show();
      ASSERT_TRUE(ProcessUntil([&] { return dialog.Item(FirstTimeConfigIds::IDC_SYNCHRONIZE)->isEnabled(); }));
      dlgtest::Screenshot(&dialog, name("synchronize", "ready", language));
      Click(&dialog, FirstTimeConfigIds::IDC_SYNCHRONIZE);
      ASSERT_TRUE(ProcessUntil([&] {
        return TextOf(dialog, FirstTimeConfigIds::IDC_STATUS) ==
                   CMultiLangString(language, FirstTimeConfigIds::IDS_SEARCHING) ||
               dialog.Failed();
      }));
      dlgtest::Screenshot(&dialog, name("synchronize", "searching", language));
      ASSERT_TRUE(ProcessUntil(
          [&] { return dialog.Failed() && dialog.Item(FirstTimeConfigIds::IDC_SYNCHRONIZE)->isEnabled(); }, 180000));
      dlgtest::Screenshot(&dialog, name("synchronize", "timed-out", language));
      Click(&dialog, FirstTimeConfigIds::IDC_CANCEL);
      dialog.DestroyWindow();
    }
    {
      // Starts from the registered configuration each time, so what one language wrote does not
      // carry over into the next.
      CDeviceConfig config = registered;
      config.HistoryInterval() = 3;
      CWriteConfigDlg dialog(*manager_, CMultiLangString(language, StringIds::IDS_WRITING_CONFIG_CAPTION),
                             CMultiLangString(language, StringIds::IDS_WRITING_CONFIG), &config, kStationId);
      ASSERT_TRUE(dialog.Create(nullptr, false));
      dialog.show();
      ASSERT_TRUE(ProcessUntil([&] { return dialog.InProgress() || dialog.IsEnded(); }));
      dlgtest::Screenshot(&dialog, name("writeconfig", "transferring", language));
      ASSERT_TRUE(ProcessUntil([&] { return dialog.IsEnded(); }, 180000));
      EXPECT_EQ(dialog.Result(), IDOK);
      dialog.DestroyWindow();
    }
    {
      DevicePropertiesDlg dialog(*manager_, model);
      ASSERT_TRUE(dialog.Create(nullptr, false));
      dialog.show();
      ASSERT_TRUE(ProcessUntil(
          [&] {
            return TextOf(dialog, LoggerSettingsIds::IDC_CONNECTION) ==
                   CMultiLangString(language, StringIds::IDS_CONNECTION_STATE);
          },
          180000));
      dlgtest::Screenshot(&dialog, name("loggersettings", "reachable", language));
      Click(&dialog, LoggerSettingsIds::IDC_CANCEL);
      dialog.DestroyWindow();
    }
    {
      COptionsDlg dialog(*manager_, model);
      ASSERT_TRUE(dialog.Create(nullptr, false));
      dialog.show();
      EXPECT_EQ(TextOf(dialog, OptionsIds::IDC_STATUS), CMultiLangString(language, OptionsIds::IDS_PATH_VALID));
      dlgtest::Screenshot(&dialog, name("options", "path-valid", language));
      SetWindowText(dialog.Item(OptionsIds::IDC_CURRENT_DATA_FILE), PathToWide(machine_.Dir() / "fehlt" / "aktuell"));
      // Timer 2 runs while a check of the path is outstanding. Once it is gone, the status holds
      // the service's answer for the new path.
      ASSERT_TRUE(ProcessUntil([&] { return !dialog.HasTimer(2); }));
      EXPECT_EQ(TextOf(dialog, OptionsIds::IDC_STATUS), CMultiLangString(language, OptionsIds::IDS_PATH_UNUSABLE));
      dlgtest::Screenshot(&dialog, name("options", "path-unusable", language));
      // Cancelling puts the valid path back into the store, which the next language needs when it
      // expects the options to open with a valid path.
      Click(&dialog, OptionsIds::IDC_CANCEL);
      dialog.DestroyWindow();
    }
  }
  // Qt's translations belong to the process and no fixture resets them, so later tests would
  // otherwise run with the last language of the list.
  LoadQtTranslations(1033);
}

// The options opened while another process holds the store's settings, as
// the service does when it is busy: the path waits, disabled, until it can
// be read, and OK or Cancel with nothing changed leave the store's path as
// it was, so that the service goes on writing the station's file.
TEST_F(DialogsEndToEndTest, TheOptionsOpenedUnderHeldSettingsLeaveThePathAsItWas) {
  rig_->Peer().AddStation(NewStation());
  StartService();
  CDeviceConfig registered;
  ASSERT_EQ(Synchronise(registered), kStationId);
  const fs::path folder = machine_.Dir() / "Wetter";
  fs::create_directories(folder);
  testsupport::ShareFolderWithService(folder);
  const std::wstring path = PathToWide(folder / "aktuell");
  ASSERT_TRUE(CBackEndComu::Instance().SetCurrDatName(path));
  // The service adds the channel to the configured name, so the path ending in aktuell becomes the
  // file aktuell1 for the station in slot 0.
  const fs::path file = folder / "aktuell1";
  // The service must be writing to the path before the options open; only then does the file's
  // return at the end of each round show that it still uses it.
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(file); }, 120s)) << ServiceLog();
  for (const int end : {OptionsIds::IDC_CANCEL, OptionsIds::IDC_OK}) {
    SCOPED_TRACE(end == OptionsIds::IDC_OK ? "OK" : "Cancel");
    // A new lock for each round, taken before the dialog is created so that its first read of the
    // path fails.
    testsupport::StoreLockHolder holder(CDataStore::LOCK_SETTINGS, machine_.Dir() / "lock-holder.out");
    ASSERT_TRUE(holder.Holds()) << holder.Said();
    COptionsDlg dialog(*manager_, nullptr);
    ASSERT_TRUE(dialog.Create(nullptr, false));
    dialog.show();
    auto* edit = dialog.Item<QLineEdit>(OptionsIds::IDC_CURRENT_DATA_FILE);
    // The field is empty only because nothing could be read. Disabled, it cannot be taken for a
    // path the user has cleared.
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_EQ(TextOf(dialog, OptionsIds::IDC_CURRENT_DATA_FILE), L"");
    EXPECT_EQ(TextOf(dialog, OptionsIds::IDC_STATUS), CMultiLangString(1033, StringIds::IDS_STORE_NOT_READ_YET));
    EXPECT_EQ(holder.Release(), 0);
    ASSERT_TRUE(ProcessUntil([&] {
      return TextOf(dialog, OptionsIds::IDC_STATUS) == std::wstring(CMultiLangString(1033, OptionsIds::IDS_PATH_VALID));
    })) << WideToUtf8(TextOf(dialog, OptionsIds::IDC_STATUS));
    EXPECT_TRUE(edit->isEnabled());
    EXPECT_EQ(TextOf(dialog, OptionsIds::IDC_CURRENT_DATA_FILE), path);
    Click(&dialog, end);
    EXPECT_TRUE(dialog.IsEnded());
    dialog.DestroyWindow();
    // The answer carries whether the store could be read at all, and its value only means
    // something after Read has been checked.
    const StoreAnswer<std::wstring> stored = CBackEndComu::Instance().ReadCurrDatPath();
    ASSERT_TRUE(stored.Read());
    EXPECT_EQ(stored.Value(), path);
    // The service writes the station's file again from its next frame on.
    fs::remove(file);
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(file); }, 120s)) << ServiceLog();
  }
  // Looks at the whole run, so it also finds an empty path that was stored for a moment and
  // replaced before the checks above read it.
  EXPECT_EQ(ServiceLog().find("not an absolute path"), std::string::npos) << ServiceLog();
}

// Counts the probe files the service makes in a folder.
class ProbeCounter {
 public:
  // Events are queued from here on, so the counter has to exist before the action it measures.
  // Without IN_NONBLOCK, Count would hang once the queue is empty. Only files made directly in the
  // folder are reported.
  explicit ProbeCounter(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE);
  }
  ~ProbeCounter() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Watching() const { return fd_ >= 0; }
  // Probes seen so far.
  int Count() {
    // The kernel fills the buffer with several events of different length one after another. It is
    // read through inotify_event pointers, hence the alignment.
    alignas(inotify_event) char buffer[8192];
    // Reads until the queue is empty, when read returns -1. Events are used up by reading, so the
    // total is kept in count_ and a second call adds only new ones.
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        // len is 0 for an event without a name. Otherwise the name is padded with zeros, and the
        // conversion stops at the first of them.
        const std::string name = event->len ? event->name : "";
        if (name.find(".tst") != std::string::npos) ++count_;
        // len includes the padding, so header and len together lead exactly to the next event: a
        // 16-byte header with a name field of 16 steps 32 bytes.
        at += sizeof(inotify_event) + event->len;
      }
    }
    return count_;
  }

 private:
  int fd_;
  int count_ = 0;
};

// Types a path key by key and counts how often the service tries the folder, then checks a path
// that cannot be written and that Cancel brings back the first one.
TEST_F(DialogsEndToEndTest, TheOptionsAskTheServiceAboutThePathOnceTypingRests) {
  StartService();
  const fs::path folder = machine_.Dir() / "weather";
  fs::create_directories(folder);
  testsupport::ShareFolderWithService(folder);
  // The opening path lies outside the watched folder, so the check made when the dialog opens does
  // not count as a probe.
  CBackEndComu::Instance().SetCurrDatName(PathToWide(machine_.Dir() / "first"));
  ProbeCounter probes(folder);
  ASSERT_TRUE(probes.Watching());
  COptionsDlg dialog(*manager_, nullptr);
  ASSERT_TRUE(dialog.Create(nullptr, false));
  dialog.show();
  EXPECT_EQ(TextOf(dialog, OptionsIds::IDC_STATUS), CMultiLangString(1033, OptionsIds::IDS_PATH_VALID))
      << "the opening path is writable";
  auto* edit = dialog.Item<QLineEdit>(OptionsIds::IDC_CURRENT_DATA_FILE);
  edit->clear();
  // Sends one key event per character, so the text changes many times in a row, as it does with a
  // real user.
  QTest::keyClicks(edit, QString::fromStdString((folder / "current").string()));
  // The store gets the path with each change, without a wait; only the question to the service is
  // put off until typing rests.
  EXPECT_EQ(CBackEndComu::Instance().ReadCurrDatPath().Value(), PathToWide(folder / "current")) << "written at once";
  ASSERT_TRUE(ProcessUntil([&] { return !dialog.HasTimer(2); }));
  EXPECT_EQ(TextOf(dialog, OptionsIds::IDC_STATUS), CMultiLangString(1033, OptionsIds::IDS_PATH_VALID));
  // A check at each key would have tried the folder for c, cu, cur and so on up to current, giving
  // several probes where one is expected.
  EXPECT_EQ(probes.Count(), 1) << "one probe for the whole path typed";
  dlgtest::Screenshot(&dialog, QStringLiteral("e2e-options-path-valid"));

  // A folder that does not exist cannot be written.
  edit->setText(QString::fromStdString((machine_.Dir() / "missing" / "current").string()));
  ASSERT_TRUE(ProcessUntil([&] { return !dialog.HasTimer(2); }));
  EXPECT_EQ(TextOf(dialog, OptionsIds::IDC_STATUS), CMultiLangString(1033, OptionsIds::IDS_PATH_UNUSABLE));
  Click(&dialog, OptionsIds::IDC_CANCEL);
  // Both typed paths had gone into the store at once, so Cancel has to write the opening path back
  // and not just close the dialog.
  EXPECT_EQ(CBackEndComu::Instance().ReadCurrDatPath().Value(), PathToWide(machine_.Dir() / "first"));
  dialog.DestroyWindow();
}

}  // namespace
