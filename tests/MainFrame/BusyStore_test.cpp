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
// (not "could not be found") while the logger's last call cannot be read,
// and the page keeps the name and alarms it showed, never an empty
// configuration's "Channel 1" and "Disabled".
TEST_F(BusyStoreTest, TheStatusBarAndThePagesShowNothingThatCouldNotBeRead) {
  struct Case {
    CDataStore::ELock lock;
    // The status bar's message while it is held.
    bool storeNotRead;
  };
  const Case cases[] = {
      {CDataStore::LOCK_LAST_SEEN, true},      {CDataStore::LOCK_SETTINGS, true},
      {CDataStore::LOCK_ACTIVE_DEVICE_INDEX, true}, {CDataStore::LOCK_DEVICE_CONFIG, false},
      {CDataStore::LOCK_CURRENT_WEATHER, false},
  };
  CMainFrame& frame = StartKitchen();
  ASSERT_TRUE(ProcessUntil([&] { return ShowsKitchen(frame) && frame.PaneText(CMainFrame::PANE_DEFAULT).empty(); }));
  const std::wstring highLimit = FormText(frame, SensorFormIds::IDC_TEMPERATURE_HIGH);
  const std::wstring maximum = FormText(frame, SensorFormIds::IDC_TEMPERATURE_MAX);
  for (const Case& c : cases) {
    SCOPED_TRACE(CDataStore::LockName(c.lock));
    Machine::Get().SeenNow(kLogger);
    testsupport::StoreLockHolder holder = Hold(c.lock);
    ASSERT_TRUE(holder.Holds()) << holder.Said();
    ASSERT_TRUE(Ticks(2));
    // A transceiver slow to answer on a loaded machine is named for a while.
    const std::wstring expected = c.storeNotRead ? StoreNotRead() : std::wstring();
    EXPECT_TRUE(ProcessUntil([&] {
      frame.UpdateUI();
      return frame.PaneText(CMainFrame::PANE_DEFAULT) == expected;
    })) << WideToUtf8(frame.PaneText(CMainFrame::PANE_DEFAULT));
    if (c.storeNotRead) {
      EXPECT_EQ(frame.ConnectionIcon(), ImageIds::IDB_NOT_CONNECTED);
    }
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
  ASSERT_EQ(frame.GetModel()->CurrentDevice().Channel(), 3);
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
                std::wstring(CMultiLangString(language, StringIds::IDS_CONNECTION_STATE +
                                                            CDataStore::ERR_SERVICE_NOT_RUNNING)));
      QApplication::processEvents();
      const std::string cut = testsupport::CutText(frame.statusBar()->findChild<QLabel*>(QStringLiteral("PaneDefault")));
      EXPECT_TRUE(cut.empty()) << cut;
      Screenshot(frame, QStringLiteral("frame-noservice-logger-%1").arg(language));
      // The service runs again, the transceiver is still missing: now it is named.
      Machine::Get().SetServiceRunning(true);
      frame.UpdateUI();
      EXPECT_EQ(frame.PaneText(CMainFrame::PANE_DEFAULT),
                std::wstring(
                    CMultiLangString(language, StringIds::IDS_CONNECTION_STATE + CDataStore::ERR_NO_TRANSCEIVER)));
    }
    EndCase();
  }
  Options::SetLangID(1033);
  LoadQtTranslations(1033);
}

}  // namespace
