// Another process keeps one of the store's locks (a busy service) while the
// main frame reads: what could not be read is never shown as the logger's
// (the status bar says that the service's data cannot be read yet, the
// pages keep what they showed, or "---" before their first read), and each
// reading tick meets the busy store at most once on the window thread.
// With the service stopped the status bar names the service, not the
// transceiver it would own.
#include <QComboBox>
#include <QLabel>
#include <QStatusBar>

#include "ConfirmIds.h"
#include "FirstTimeConfigIds.h"
#include "FrameTestUtil.h"
#include "MultiLangString.h"
#include "NamedScopedLock.h"
#include "Platform/Process.h"
#include "Platform/RobustMutex.h"
#include "QtTranslations.h"
#include "SensorFormIds.h"
#include "SensorView.h"
#include "StringIds.h"
#include "StringUtils.h"
#include "Support/ScopedEnv.h"
#include "Support/StoreLockHolder.h"
#include "Support/TextFit.h"
#include "SwitchLoggerIds.h"

namespace {

using namespace frametest;

constexpr unsigned kLogger = kFirstLogger;
constexpr unsigned kCellar = kTransceiverId << 8 | 3;
// The sensor channel whose page the tests look at.
constexpr int kKitchen = 1;

// A configuration whose sensor 1 is named and has every alarm on.
CDeviceConfig KitchenConfig() {
  CDeviceConfig config;
  config.SetName(kKitchen - 1, "KITCHEN");
  CHighLowAlarm& temperature = config.TemperatureAlarm(kKitchen);
  temperature.SetHighLimit(30.0f);
  temperature.SetHighAlarmOn(true);
  temperature.SetLowLimit(5.0f);
  temperature.SetLowAlarmOn(true);
  CHighLowAlarm& humidity = config.HumidityAlarm(kKitchen);
  humidity.SetHighLimit(80.0f);
  humidity.SetHighAlarmOn(true);
  humidity.SetLowLimit(20.0f);
  humidity.SetLowAlarmOn(true);
  config.GetCheckSum();
  return config;
}

// Acts once on each modal dialog of a template that shows while it lives,
// and counts them; by default it cancels them (a start that opened a
// first-time configuration would otherwise wait in it for good).
class ModalWatch {
 public:
  explicit ModalWatch(int templateId, std::function<void(CDialogBase&)> action = {}) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this, templateId, action] {
      auto* dialog = dynamic_cast<CDialogBase*>(QApplication::activeModalWidget());
      if (!dialog || dialog->GetTemplateId() != templateId || !dialog->isVisible()) {
        seen_ = nullptr;
        return;
      }
      if (dialog == seen_) return;
      seen_ = dialog;
      ++count_;
      if (action) action(*dialog);
      else dialog->EndDialog(IDCANCEL);
    });
    timer_.start();
  }
  int Count() const { return count_; }

 private:
  QTimer timer_;
  const CDialogBase* seen_ = nullptr;
  int count_ = 0;
};

class BusyStoreTest : public FrameTest {
 protected:
  // Logger 1 with KitchenConfig, seen just now.
  void AddKitchenLogger(int channel, unsigned id, const std::wstring& name) {
    AddLogger(channel, id, name);
    Machine::Get().SetConfig(id, KitchenConfig());
    Machine::Get().SeenNow(id);
  }

  // Logger 0 with KitchenConfig shown; `before` runs before the frame starts.
  CMainFrame& StartKitchen(const std::function<void()>& before = {}) {
    AddKitchenLogger(0, kLogger, L"HOUSE");
    Options::SetCurrentChannel(0);
    if (before) before();
    CMainFrame& frame = StartFrame();
    EXPECT_TRUE(frame.GetModel());
    return frame;
  }

  static CSensorPropertiesView& Form(CMainFrame& frame, int channel) {
    return frame.GetView()->GetSensorView(channel)->GetPropertiesView();
  }
  static std::wstring FormText(CMainFrame& frame, int id, int channel = kKitchen) {
    return GetWindowText(Form(frame, channel).Item(id));
  }
  static std::wstring TabTitle(CMainFrame& frame, int channel = kKitchen) {
    return frame.GetView()->GetPageTitle(CTesselFrontendView::FIRST_SENSOR_PAGE + channel);
  }
  static bool ShowsKitchen(CMainFrame& frame) {
    return FormText(frame, SensorFormIds::IDC_NAME) == L"KITCHEN" &&
           FormText(frame, SensorFormIds::IDC_TEMPERATURE_HIGH_STATE) ==
               std::wstring(CMultiLangString(StringIds::IDS_ENABLED)) &&
           TabTitle(frame) == L"[1] - KITCHEN";
  }

  testsupport::StoreLockHolder Hold(CDataStore::ELock lock, const char* name = "lock-holder.out") const {
    return testsupport::StoreLockHolder(lock, data_.Path() / name);
  }

  // Reading (and start) ticks begun and lock deadlines missed on this, the
  // window thread.
  static unsigned Rounds() { return Platform::CountedForTest(StoreWaitRounds::kRoundBegun); }
  static unsigned Missed() { return Platform::CountedForTest(Platform::RobustMutex::kDeadlineMissed); }
  // Serves the window until `ticks` more reading ticks have begun.
  static bool Ticks(unsigned ticks) {
    const unsigned from = Rounds();
    return ProcessUntil([&] { return Rounds() >= from + ticks; });
  }

  static std::wstring StoreNotRead() { return CMultiLangString(StringIds::IDS_STORE_NOT_READ_YET); }

  // The next case of a table starts afresh.
  void EndCase() {
    CloseFrame();
    SetCurrentModel(boost::shared_ptr<Model>());
    DeviceRepository(Database::Connect(Options::GetDatabasePath())).DeleteAll();
    Machine::Get().UnregisterAll();
  }
};

// In steady reading, with any one of the store's locks held by another
// process, a reading tick meets the busy store at most once on the window
// thread: after one missed deadline the rest of the tick only tries. The
// window goes on reading, and once the lock is let go it is read again.
TEST_F(BusyStoreTest, EachReadingTickMeetsABusyStoreAtMostOnce) {
  CMainFrame& frame = StartKitchen();
  ASSERT_TRUE(ProcessUntil([&] { return ShowsKitchen(frame); }));
  for (int lock = 0; lock < CDataStore::LOCK_COUNT; ++lock) {
    SCOPED_TRACE(CDataStore::LockName(static_cast<CDataStore::ELock>(lock)));
    testsupport::StoreLockHolder holder = Hold(static_cast<CDataStore::ELock>(lock));
    ASSERT_TRUE(holder.Holds()) << holder.Said();
    const unsigned rounds = Rounds();
    const unsigned missed = Missed();
    ASSERT_TRUE(Ticks(2));
    // The tick under way when the lock was taken counts as one more.
    const unsigned ticks = Rounds() - rounds + 1;
    EXPECT_LE(Missed() - missed, ticks);
    EXPECT_TRUE(frame.IsReadingTimerSet());
    EXPECT_EQ(holder.Release(), 0);
    Machine::Get().SeenNow(kLogger);
    ASSERT_TRUE(Ticks(1));
  }
  // Nothing was taken for the logger's while a lock was held.
  Machine::Get().SeenNow(kLogger);
  EXPECT_TRUE(ProcessUntil([&] { return ShowsKitchen(frame) && frame.PaneText(CMainFrame::PANE_DEFAULT).empty(); }));
}

// What could not be read is its own answer: the status bar says string 93
// (not "could not be found", nor nothing under the connected icon) while
// the logger's last call, its status or what the pages show cannot be
// read, and the page keeps the name and alarms it showed, never an empty
// configuration's "Channel 1" and "Disabled"; the outstanding count stays
// what was read last.
TEST_F(BusyStoreTest, TheStatusBarAndThePagesShowNothingThatCouldNotBeRead) {
  const CDataStore::ELock locks[] = {CDataStore::LOCK_LAST_SEEN,           CDataStore::LOCK_SETTINGS,
                                     CDataStore::LOCK_ACTIVE_DEVICE_INDEX, CDataStore::LOCK_DEVICE_CONFIG,
                                     CDataStore::LOCK_CURRENT_WEATHER,     CDataStore::LOCK_STATUS};
  CMainFrame& frame = StartKitchen([] { Machine::Get().SetOutstanding(kLogger, 7); });
  ASSERT_TRUE(ProcessUntil([&] { return ShowsKitchen(frame) && frame.PaneText(CMainFrame::PANE_DEFAULT).empty(); }));
  const std::wstring highLimit = FormText(frame, SensorFormIds::IDC_TEMPERATURE_HIGH);
  const std::wstring maximum = FormText(frame, SensorFormIds::IDC_TEMPERATURE_MAX);
  ASSERT_TRUE(ProcessUntil([&] {
    frame.UpdateUI();
    return frame.PaneText(CMainFrame::PANE_DATASETS).find(L"7 outstanding") != std::wstring::npos;
  })) << WideToUtf8(frame.PaneText(CMainFrame::PANE_DATASETS));
  const std::wstring datasets = frame.PaneText(CMainFrame::PANE_DATASETS);
  for (const CDataStore::ELock lock : locks) {
    SCOPED_TRACE(CDataStore::LockName(lock));
    Machine::Get().SeenNow(kLogger);
    testsupport::StoreLockHolder holder = Hold(lock);
    ASSERT_TRUE(holder.Holds()) << holder.Said();
    ASSERT_TRUE(Ticks(2));
    // A transceiver slow to answer on a loaded machine is named for a while.
    EXPECT_TRUE(ProcessUntil([&] {
      frame.UpdateUI();
      return frame.PaneText(CMainFrame::PANE_DEFAULT) == StoreNotRead();
    })) << WideToUtf8(frame.PaneText(CMainFrame::PANE_DEFAULT));
    EXPECT_EQ(frame.ConnectionIcon(), ImageIds::IDB_NOT_CONNECTED);
    EXPECT_EQ(frame.PaneText(CMainFrame::PANE_DATASETS), datasets);
    EXPECT_TRUE(ShowsKitchen(frame)) << WideToUtf8(FormText(frame, SensorFormIds::IDC_NAME));
    EXPECT_EQ(FormText(frame, SensorFormIds::IDC_TEMPERATURE_HIGH), highLimit);
    EXPECT_EQ(FormText(frame, SensorFormIds::IDC_TEMPERATURE_MAX), maximum);
    EXPECT_EQ(holder.Release(), 0);
    Machine::Get().SeenNow(kLogger);
    EXPECT_TRUE(ProcessUntil([&] {
      frame.UpdateUI();
      return frame.PaneText(CMainFrame::PANE_DEFAULT).empty();
    }));
    EXPECT_EQ(frame.ConnectionIcon(), ImageIds::IDB_CONNECTED);
  }
}

// A page that has never read its logger's configuration shows "---", and
// its tab no sensor name, until the store can be read; then the logger's.
// The page and the status bar in every language, grabbed while the store
// cannot be read.
TEST_F(BusyStoreTest, APageNotYetReadShowsDashesInEveryLanguage) {
  for (const LANGID language : {1031, 1033, 1036, 2070}) {
    SCOPED_TRACE(language);
    Options::SetLangID(language);
    LoadQtTranslations(language);
    std::optional<testsupport::StoreLockHolder> config, seen;
    CMainFrame& frame = StartKitchen([&] {
      config.emplace(CDataStore::LOCK_DEVICE_CONFIG, data_.Path() / "config-holder.out");
      ASSERT_TRUE(config->Holds()) << config->Said();
      seen.emplace(CDataStore::LOCK_LAST_SEEN, data_.Path() / "seen-holder.out");
      ASSERT_TRUE(seen->Holds()) << seen->Said();
    });
    ASSERT_TRUE(frame.GetView());
    frame.GetView()->SetActivePage(CTesselFrontendView::FIRST_SENSOR_PAGE + kKitchen);
    frame.showNormal();
    frame.resize(1024, 768);
    ASSERT_TRUE(Ticks(2));
    frame.UpdateUI();
    EXPECT_EQ(FormText(frame, SensorFormIds::IDC_NAME), L"---");
    EXPECT_EQ(TabTitle(frame), L"---");
    for (const int id : {SensorFormIds::IDC_TEMPERATURE_HIGH, SensorFormIds::IDC_TEMPERATURE_HIGH_STATE,
                         SensorFormIds::IDC_TEMPERATURE_LOW_STATE, SensorFormIds::IDC_HUMIDITY_HIGH_STATE,
                         SensorFormIds::IDC_HUMIDITY_LOW})
      EXPECT_EQ(FormText(frame, id), L"---") << id;
    EXPECT_FALSE(Form(frame, kKitchen).Item(SensorFormIds::IDC_EDIT_SETTINGS)->isEnabled());
    EXPECT_EQ(TabTitle(frame, 0), std::wstring(CMultiLangString(language, StringIds::IDS_INTERNAL_SENSOR)));
    const std::wstring notRead = CMultiLangString(language, StringIds::IDS_STORE_NOT_READ_YET);
    // A transceiver slow to answer on a loaded machine is named for a while.
    EXPECT_TRUE(ProcessUntil([&] {
      frame.UpdateUI();
      return frame.PaneText(CMainFrame::PANE_DEFAULT) == notRead;
    })) << WideToUtf8(frame.PaneText(CMainFrame::PANE_DEFAULT));
    QApplication::processEvents();
    const std::string cut = testsupport::CutText(frame.statusBar()->findChild<QLabel*>(QStringLiteral("PaneDefault")));
    EXPECT_TRUE(cut.empty()) << cut;
    Screenshot(frame, QStringLiteral("frame-busystore-page-%1").arg(language));
    EXPECT_EQ(config->Release(), 0);
    EXPECT_EQ(seen->Release(), 0);
    Machine::Get().SeenNow(kLogger);
    EXPECT_TRUE(ProcessUntil([&] { return ShowsKitchen(frame); }));
    EndCase();
  }
  Options::SetLangID(1033);
  LoadQtTranslations(1033);
}

// The user goes on to another logger while the store cannot be read: its
// hand-over waits, and the calls for it are refused. Its page shows no
// configuration it did not read ("---"), never "Channel 1" with every alarm
// "Disabled"; the status bar says that the store cannot be read.
TEST_F(BusyStoreTest, WhileAHandOverWaitsThePagesShowNothingRefused) {
  AddKitchenLogger(1, kLogger | 1, L"GARDEN");
  AddKitchenLogger(3, kCellar, L"CELLAR");
  Options::SetCurrentChannel(1);
  CMainFrame& frame = StartFrame();
  ASSERT_TRUE(ProcessUntil([&] { return ShowsKitchen(frame); }));
  SetMessageBoxHook([](QWidget*, const std::wstring&, const std::wstring&, UINT type) {
    return (type & 0xF) == MB_YESNO ? IDYES : IDOK;
  });
  testsupport::StoreLockHolder holder = Hold(CDataStore::LOCK_ACTIVE_DEVICE_INDEX);
  ASSERT_TRUE(holder.Holds()) << holder.Said();
  ChooseLogger(frame, 3);
  // The switch waits its ticks for the store, then asks; Yes goes on.
  ASSERT_TRUE(ProcessUntil([&] { return frame.GetModel()->CurrentDevice().Channel() == 3; }));
  ASSERT_TRUE(CBackEndComu::Instance().IsHandOverPending(3));
  ASSERT_TRUE(Ticks(2));
  frame.UpdateUI();
  EXPECT_EQ(FormText(frame, SensorFormIds::IDC_NAME), L"---");
  EXPECT_EQ(FormText(frame, SensorFormIds::IDC_TEMPERATURE_HIGH_STATE), L"---");
  EXPECT_EQ(FormText(frame, SensorFormIds::IDC_HUMIDITY_LOW_STATE), L"---");
  EXPECT_EQ(TabTitle(frame), L"---") << "not the name of the logger shown before";
  EXPECT_TRUE(ProcessUntil([&] {
    frame.UpdateUI();
    return frame.PaneText(CMainFrame::PANE_DEFAULT) == StoreNotRead();
  })) << WideToUtf8(frame.PaneText(CMainFrame::PANE_DEFAULT));
  EXPECT_EQ(holder.Release(), 0);
  Machine::Get().SeenNow(kCellar);
  EXPECT_TRUE(ProcessUntil([&] { return !CBackEndComu::Instance().IsHandOverPending(3) && ShowsKitchen(frame); }));
}

// A logger known and the service stopped, with no transceiver either: the
// status bar names the service that does not run, not the transceiver, in
// every language.
TEST_F(BusyStoreTest, TheServiceStoppedIsNamedBeforeTheTransceiver) {
  const std::string absent = (data_.Path() / "absent.sock").string();
  for (const LANGID language : {1031, 1033, 1036, 2070}) {
    SCOPED_TRACE(language);
    Options::SetLangID(language);
    LoadQtTranslations(language);
    CMainFrame& frame = StartKitchen();
    frame.showNormal();
    frame.resize(1024, 768);
    {
      testsupport::ScopedEnv noTransceiver("KAVRIX_SIMULATOR", absent.c_str());
      Machine::Get().SetServiceRunning(false);
      frame.UpdateUI();
      EXPECT_EQ(frame.PaneText(CMainFrame::PANE_DEFAULT),
                std::wstring(
                    CMultiLangString(language, StringIds::IDS_CONNECTION_STATE + CDataStore::ERR_SERVICE_NOT_RUNNING)));
      QApplication::processEvents();
      const std::string cut =
          testsupport::CutText(frame.statusBar()->findChild<QLabel*>(QStringLiteral("PaneDefault")));
      EXPECT_TRUE(cut.empty()) << cut;
      Screenshot(frame, QStringLiteral("frame-noservice-logger-%1").arg(language));
      // The service runs again, the transceiver is still missing: now it is named.
      Machine::Get().SetServiceRunning(true);
      frame.UpdateUI();
      EXPECT_EQ(
          frame.PaneText(CMainFrame::PANE_DEFAULT),
          std::wstring(CMultiLangString(language, StringIds::IDS_CONNECTION_STATE + CDataStore::ERR_NO_TRANSCEIVER)));
    }
    EndCase();
  }
  Options::SetLangID(1033);
  LoadQtTranslations(1033);
}

// The registry held by another process from before the start (the window
// made while it is held): the start waits for it, one attempt each start
// tick, with the status bar saying that the service's data cannot be read
// yet; the selector offers nothing it could not read, "None synchronized"
// neither, and no first-time configuration opens. Let go, the logger of the
// last session is shown and read.
TEST_F(BusyStoreTest, AStartThatCannotReadTheRegistryWaitsAndOpensNoFirstTimeConfiguration) {
  AddKitchenLogger(0, kLogger, L"HOUSE");
  Options::SetCurrentChannel(0);
  testsupport::StoreLockHolder holder = Hold(CDataStore::LOCK_SETTINGS);
  ASSERT_TRUE(holder.Holds()) << holder.Said();
  const ModalWatch firstTime(FirstTimeConfigIds::IDD);
  CMainFrame& frame = OpenFrame();
  ASSERT_TRUE(Ticks(3));
  EXPECT_EQ(firstTime.Count(), 0);
  EXPECT_FALSE(frame.GetModel());
  EXPECT_EQ(frame.LoggerSelector()->count(), 0);
  EXPECT_EQ(frame.GetView(), nullptr);
  EXPECT_FALSE(frame.IsReadingTimerSet());
  frame.UpdateUI();
  EXPECT_EQ(frame.PaneText(CMainFrame::PANE_DEFAULT), StoreNotRead());
  EXPECT_EQ(holder.Release(), 0);
  Machine::Get().SeenNow(kLogger);
  EXPECT_TRUE(ProcessUntil([&] { return frame.GetModel() && frame.GetView() && ShowsKitchen(frame); }));
  EXPECT_EQ(frame.LoggerSelector()->count(), 1);
  EXPECT_EQ(frame.LoggerSelector()->currentText(), QStringLiteral("HOUSE"));
  EXPECT_TRUE(frame.IsReadingTimerSet());
  EXPECT_EQ(firstTime.Count(), 0);
  EXPECT_TRUE(ProcessUntil([&] {
    frame.UpdateUI();
    return frame.PaneText(CMainFrame::PANE_DEFAULT).empty();
  }));
}

// A logger removed while the registry cannot be read: the selector offers
// the loggers it offered but the one removed, never "None synchronized",
// and the logger left is shown once the store can be read.
TEST_F(BusyStoreTest, ARemovalWhileTheRegistryCannotBeReadKeepsTheOtherLoggersOffered) {
  AddKitchenLogger(3, kCellar, L"CELLAR");
  CMainFrame& frame = StartKitchen();
  ASSERT_EQ(frame.LoggerSelector()->count(), 2);
  std::optional<testsupport::StoreLockHolder> holder;
  OnNextModal(
      [&](CDialogBase& dialog) {
        holder.emplace(CDataStore::LOCK_SETTINGS, data_.Path() / "lock-holder.out");
        ASSERT_TRUE(holder->Holds()) << holder->Said();
        Click(dialog, ConfirmIds::IDC_YES);
      },
      [](CDialogBase& dialog) { return dialog.GetTemplateId() == ConfirmIds::IDD; });
  const ModalWatch firstTime(FirstTimeConfigIds::IDD);
  frame.SendMessage(WM_COMMAND, MAKEWPARAM(CMainFrame::ID_REMOVE_LOGGER, 0));
  ASSERT_TRUE(holder.has_value());
  ASSERT_EQ(frame.LoggerSelector()->count(), 1);
  EXPECT_EQ(frame.LoggerSelector()->itemText(0), QStringLiteral("CELLAR"));
  EXPECT_NE(frame.GetView(), nullptr);
  EXPECT_EQ(holder->Release(), 0);
  Machine::Get().SeenNow(kCellar);
  EXPECT_TRUE(ProcessUntil([&] { return frame.GetModel() && frame.GetModel()->CurrentDevice().Channel() == 3; }));
  EXPECT_EQ(frame.SelectedChannel(), 3);
  EXPECT_TRUE(frame.IsReadingTimerSet());
  EXPECT_EQ(firstTime.Count(), 0);
}

// The sensor pages opened while the start waits for the store show nothing
// of a logger: "---" for the name, values, battery and alarms (never the
// template's "Enabled" and "Disabled"), and their settings cannot be edited
// until the logger's configuration is read; the status bar says why. In
// every language (the pictures: Screenshots_test.cpp).
TEST_F(BusyStoreTest, APageWhileTheStartWaitsShowsNothingOfALogger) {
  for (const LANGID language : {1031, 1033, 1036, 2070}) {
    SCOPED_TRACE(language);
    Options::SetLangID(language);
    LoadQtTranslations(language);
    AddKitchenLogger(0, kLogger, L"HOUSE");
    Options::SetCurrentChannel(0);
    testsupport::StoreLockHolder holder = Hold(CDataStore::LOCK_ACTIVE_DEVICE_INDEX);
    ASSERT_TRUE(holder.Holds()) << holder.Said();
    CMainFrame& frame = OpenFrame();
    ASSERT_TRUE(Ticks(2));
    ASSERT_FALSE(frame.GetModel());
    ASSERT_TRUE(frame.GetView());
    frame.GetView()->SetActivePage(CTesselFrontendView::FIRST_SENSOR_PAGE + kKitchen);
    for (const int channel : {0, kKitchen}) {
      SCOPED_TRACE(channel);
      const std::wstring name =
          channel == 0 ? std::wstring(CMultiLangString(language, StringIds::IDS_INTERNAL_SENSOR)) : L"---";
      EXPECT_EQ(FormText(frame, SensorFormIds::IDC_NAME, channel), name);
      for (const int id : {SensorFormIds::IDC_BATTERY, SensorFormIds::IDC_TEMPERATURE_MAX,
                           SensorFormIds::IDC_HUMIDITY_MIN_TIME, SensorFormIds::IDC_TEMPERATURE_HIGH,
                           SensorFormIds::IDC_TEMPERATURE_HIGH_STATE, SensorFormIds::IDC_TEMPERATURE_LOW_STATE,
                           SensorFormIds::IDC_HUMIDITY_HIGH_STATE, SensorFormIds::IDC_HUMIDITY_LOW_STATE})
        EXPECT_EQ(FormText(frame, id, channel), L"---") << id;
      EXPECT_FALSE(Form(frame, channel).Item(SensorFormIds::IDC_EDIT_SETTINGS)->isEnabled());
    }
    EXPECT_EQ(TabTitle(frame), L"---");
    frame.UpdateUI();
    EXPECT_EQ(frame.PaneText(CMainFrame::PANE_DEFAULT),
              std::wstring(CMultiLangString(language, StringIds::IDS_STORE_NOT_READ_YET)));
    EXPECT_EQ(holder.Release(), 0);
    Machine::Get().SeenNow(kLogger);
    EXPECT_TRUE(ProcessUntil([&] { return frame.GetModel() && ShowsKitchen(frame); }));
    EXPECT_TRUE(Form(frame, kKitchen).Item(SensorFormIds::IDC_EDIT_SETTINGS)->isEnabled());
    EXPECT_TRUE(ProcessUntil([&] { return Form(frame, 0).Item(SensorFormIds::IDC_EDIT_SETTINGS)->isEnabled(); }));
    EndCase();
  }
  Options::SetLangID(1033);
  LoadQtTranslations(1033);
}

// A switch asks whether to leave a transfer only from a status it read:
// one that could not be read tells of none; the count the store keeps as
// unknown still asks.
TEST_F(BusyStoreTest, TheSwitchAsksAboutATransferOnlyFromAStatusItRead) {
  struct Case {
    unsigned outstanding;
    bool held;
    bool asked;
  };
  const Case cases[] = {{12, true, false}, {0xFFFFFFFFu, false, true}, {0, false, false}};
  AddKitchenLogger(3, kCellar, L"CELLAR");
  CMainFrame& frame = StartKitchen();
  const std::wstring question = CMultiLangString(1033, SwitchLoggerIds::IDS_STILL_TRANSFERRING);
  int asked = 0;
  const ModalWatch switching(SwitchLoggerIds::IDD, [&](CDialogBase& dialog) {
    if (GetWindowText(dialog.Item(SwitchLoggerIds::IDC_TEXT)) != question) return;
    ++asked;
    Click(dialog, SwitchLoggerIds::IDC_YES);
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.outstanding << (c.held ? " held" : ""));
    const int from = frame.SelectedChannel();
    const unsigned logger = from == 0 ? kLogger : kCellar;
    Machine::Get().SeenNow(logger);
    Machine::Get().SetOutstanding(logger, c.outstanding);
    std::optional<testsupport::StoreLockHolder> holder;
    if (c.held) {
      holder.emplace(CDataStore::LOCK_STATUS, data_.Path() / "lock-holder.out");
      ASSERT_TRUE(holder->Holds()) << holder->Said();
    }
    const int before = asked;
    ChooseLogger(frame, from == 0 ? 3 : 0);
    EXPECT_EQ(asked - before, c.asked ? 1 : 0);
    if (holder) {
      EXPECT_EQ(holder->Release(), 0);
    }
    EXPECT_TRUE(ProcessUntil([&] { return frame.SelectedChannel() != from && !frame.WaitingChange().Waits(); }));
  }
}

// The radio frequency of the options goes into the store on its own: a
// store held when the program starts gets it once it can be written, and
// nothing else of the transceiver settings is written back from a read
// that missed its lock.
TEST_F(BusyStoreTest, TheTransmissionFrequencyWaitsForTheStoreAndIsWrittenAlone) {
  struct Case {
    int option;
    unsigned hertz;
    bool held;
  };
  const Case cases[] = {{1, 868300000u, true}, {0, 905000000u, false}, {2, 905000000u, false}};
  CDataStore& store = Machine::Get().ServiceStore();
  CDataStore::TTransceiverSettings before;
  store.getTransceiverSettings(before);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    EXPECT_EQ(TransmissionFrequencyHz(c.option), c.hertz);
    Options::SetTransmissionFrequency(c.option);
    CDataStore::TTransceiverSettings settings = before;
    settings.VendorId = 0x1111;
    settings.Frequency = 1;
    store.setTransceiverSettings(settings);
    store.setFlag<FLAG_TRANSCEIVER_SETTING_CHANGE>(false);
    AddKitchenLogger(0, kLogger, L"HOUSE");
    Options::SetCurrentChannel(0);
    std::optional<testsupport::StoreLockHolder> holder;
    if (c.held) {
      holder.emplace(CDataStore::LOCK_SETTINGS, data_.Path() / "lock-holder.out");
      ASSERT_TRUE(holder->Holds()) << holder->Said();
    }
    OpenFrame();
    if (holder) {
      ASSERT_TRUE(Ticks(2));
      EXPECT_EQ(holder->Release(), 0);
      EXPECT_FALSE(store.getFlag<FLAG_TRANSCEIVER_SETTING_CHANGE>());
    }
    EXPECT_TRUE(ProcessUntil([&] { return store.getFlag<FLAG_TRANSCEIVER_SETTING_CHANGE>(); }));
    CDataStore::TTransceiverSettings now;
    store.getTransceiverSettings(now);
    EXPECT_EQ(now.Frequency, c.hertz);
    EXPECT_EQ(now.VendorId, 0x1111u);
    EndCase();
  }
  store.setTransceiverSettings(before);
  Options::SetTransmissionFrequency(1);
}

}  // namespace
