// The main frame over time: the start, the reading timer and its nesting,
// the communication interval the service is asked for, synchronising,
// removing a logger and closing.
#include <QComboBox>
#include <filesystem>

#include "FirstTimeConfigDlg.h"
#include "Controls.h"
#include "FrameTestUtil.h"
#include "Support/FileText.h"
#include "Property.h"
#include "RegisteredMessages.h"
#include "Support/RecordFiles.h"
#include "SwitchDeviceDlg.h"
#include "TesselFrontendView.h"

namespace {

using namespace frametest;

constexpr unsigned kLogger0 = 0x123400;
constexpr unsigned kLogger3 = 0x123403;

bool Queued(const wchar_t* name) {
  return fakehw::Hardware().queued && fakehw::Hardware().queued->Name() == name;
}

class CycleTest : public FrameTest {
 protected:
  // A logger on channel 0 that the frame loads at its start.
  CMainFrame& StartWithLogger() {
    AddLogger(0, kLogger0, L"LOGGER 1");
    Options::SetCurrentChannel(0);
    CMainFrame& frame = StartFrame();
    EXPECT_TRUE(frame.GetModel());
    return frame;
  }
};

TEST_F(CycleTest, FirstStartOffersNoLoggerAndSynchronisesAfterHalfASecond) {
  fakehw::Hardware().finishAtOnce = false;
  CMainFrame& frame = OpenFrame();
  ASSERT_EQ(frame.LoggerSelector()->count(), 1);
  EXPECT_EQ(frame.LoggerSelector()->itemText(0), QStringLiteral("None synchronized"));
  EXPECT_EQ(frame.LoggerSelector()->itemData(0).toInt(), -1);
  EXPECT_EQ(frame.GetView(), nullptr);
  ASSERT_TRUE(ProcessUntil([&] { return frame.HasTimer(CMainFrame::START_TIMER); }));

  bool dialogShown = false;
  unsigned slot = 0;
  fakehw::Hardware().registrationSucceeds = false;
  fakehw::Hardware().registrationStatus = 4;
  OnNextModal(
      [&](CDialogBase& dialog) {
        dialogShown = dynamic_cast<CFirstTimeConfigDlg*>(&dialog) != nullptr;
        fakehw::FinishQueued();
        // A failed registration leaves the dialog open; Cancel ends it.
        OnNextModal([](CDialogBase& open) { Click(open, 10267); },
                    [] { return !fakehw::Hardware().queued; });
      },
      [] { return Queued(L"CHWRequestFirstTimeConfig"); });
  ASSERT_TRUE(ProcessUntil([&] { return dialogShown && !QApplication::activeModalWidget(); }));
  slot = fakehw::Hardware().lastSlot;
  EXPECT_EQ(slot, 0u);  // the store's first free slot
  EXPECT_EQ(fakehw::Hardware().starts, 1);
  EXPECT_FALSE(frame.GetModel());
  EXPECT_FALSE(frame.IsReadingTimerSet());
  EXPECT_EQ(frame.GetView(), nullptr);
}

TEST_F(CycleTest, StartLoadsTheLastLoggerAndReadsEveryThreeSeconds) {
  CMainFrame& frame = StartWithLogger();
  EXPECT_TRUE(frame.IsReadingTimerSet());
  EXPECT_EQ(frame.GetModel()->CurrentDevice().ProductionID(), static_cast<int>(kLogger0));
  EXPECT_EQ(GetCurrentModel(), frame.GetModel());
  // The configuration read names the sensor tabs.
  CDeviceConfig config;
  ASSERT_TRUE(config.SetName(0, "GARDEN"));
  fakehw::Hardware().readConfig = config;
  Machine::Get().SetConfig(kLogger0, config);
  ASSERT_TRUE(ProcessUntil([] { return fakehw::Hardware().reads >= 1; }, 20000));
  ASSERT_TRUE(ProcessUntil([&] { return frame.GetView()->GetPageTitle(3) == L"[1] - GARDEN"; }));
  EXPECT_EQ(frame.GetView()->GetPageTitle(2), L"Internal Sensor");
  EXPECT_EQ(frame.GetView()->GetPageTitle(4), L"Channel 2");
  EXPECT_EQ(frame.GetView()->GetPageTitle(10), L"Channel 8");
  // A tick the busy worker refuses is lost, not an error.
  fakehw::Hardware().refuse = true;
  const int reads = fakehw::Hardware().reads;
  frame.Dispatch(WM_TIMER, CMainFrame::READING_TIMER, 0);
  EXPECT_EQ(fakehw::Hardware().reads, reads);
  EXPECT_TRUE(frame.IsReadingTimerSet());
}

TEST_F(CycleTest, StopAndStartBracketsNest) {
  CMainFrame& frame = StartWithLogger();
  ASSERT_TRUE(frame.IsReadingTimerSet());
  struct Step {
    UINT message;
    bool running;
  };
  const std::vector<Step> steps = {
      {UWM_STOPTIMERS, false},  {UWM_STARTTIMERS, true},   // a pair leaves it as it was
      {UWM_STARTTIMERS, true},                             // a start while it runs changes nothing
      {UWM_STOPTIMERS, false},  {UWM_STOPTIMERS, false},   // nested: stop, stop,
      {UWM_STARTTIMERS, false},                            // start: still inside the outer bracket
      {UWM_STARTTIMERS, true},                             // the outer start resumes reading
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    frame.SendMessage(steps[i].message);
    EXPECT_EQ(frame.IsReadingTimerSet(), steps[i].running) << "step " << i;
  }
}

TEST_F(CycleTest, ABracketAroundAStoppedTimerLeavesItStopped) {
  CMainFrame& frame = OpenFrame();
  EXPECT_FALSE(frame.IsReadingTimerSet());
  frame.SendMessage(UWM_STOPTIMERS);
  frame.SendMessage(UWM_STARTTIMERS);
  EXPECT_FALSE(frame.IsReadingTimerSet());
}

TEST_F(CycleTest, IntervalFollowsActivationAndSynchronisation) {
  CMainFrame& frame = StartWithLogger();
  frame.SendMessage(WM_ACTIVATEAPP, 1);
  EXPECT_EQ(Interval(), 4u);
  frame.SendMessage(WM_ACTIVATEAPP, 0);
  EXPECT_EQ(Interval(), 60u);
  frame.SendMessage(WM_ACTIVATEAPP, 1);
  EXPECT_EQ(Interval(), 4u);

  // While a synchronisation runs, activation leaves the interval alone.
  fakehw::Hardware().finishAtOnce = false;
  fakehw::Hardware().registeredDevice = kLogger0;
  std::vector<unsigned> during;
  OnNextModal(
      [&](CDialogBase&) {
        during.push_back(Interval());
        frame.SendMessage(WM_ACTIVATEAPP, 0);
        during.push_back(Interval());
        frame.SendMessage(WM_ACTIVATEAPP, 1);
        during.push_back(Interval());
        fakehw::FinishQueued();
      },
      [] { return Queued(L"CHWRequestFirstTimeConfig"); });
  frame.SendMessage(WM_COMMAND, MAKEWPARAM(CMainFrame::ID_SYNCHRONIZE, 0));
  EXPECT_EQ(during, (std::vector<unsigned>{4095, 4095, 4095}));
  EXPECT_EQ(Interval(), 4u);
  EXPECT_TRUE(frame.IsReadingTimerSet());
}

TEST_F(CycleTest, ClosingWithWorkAsServiceAndALoggerOnChannelZeroKeepsDownloading) {
  StartWithLogger();
  Options::SetWorkAsService(true);
  CloseFrame();
  EXPECT_EQ(Interval(), 60u);
  EXPECT_TRUE(CBackEndComu::Instance().GetDownloadHistory());
  EXPECT_EQ(fakehw::Hardware().stops, 1);
}

TEST_F(CycleTest, ClosingOtherwiseStopsDownloading) {
  struct Case {
    bool workAsService;
    int channel;
  };
  for (const Case c : {Case{true, 3}, Case{false, 0}}) {
    SCOPED_TRACE(c.channel);
    AddLogger(c.channel, c.channel == 0 ? kLogger0 : kLogger3, L"LOGGER");
    Options::SetCurrentChannel(c.channel);
    StartFrame();
    CBackEndComu::Instance().SetDownloadHistory(true);
    Options::SetWorkAsService(c.workAsService);
    CloseFrame();
    EXPECT_EQ(Interval(), 4095u);
    EXPECT_FALSE(CBackEndComu::Instance().GetDownloadHistory());
    DeviceRepository(Database::Connect(Options::GetDatabasePath())).DeleteAll();
    Machine::Get().UnregisterAll();
  }
}

TEST_F(CycleTest, SynchronisingANewLoggerStoresAndLoadsIt) {
  CMainFrame& frame = StartWithLogger();
  fakehw::Hardware().registeredDevice = kLogger3;
  fakehw::Hardware().onRegistration = [](unsigned device) { Machine::Get().Register(device); };
  frame.SendMessage(WM_COMMAND, MAKEWPARAM(CMainFrame::ID_SYNCHRONIZE, 0));
  const Device stored = DeviceRepository(Database::Connect(Options::GetDatabasePath())).GetByProductionID(kLogger3);
  ASSERT_TRUE(stored.IsValid());
  EXPECT_EQ(stored.Channel(), 3);
  EXPECT_EQ(stored.Name(), L"LOGGER 4");
  EXPECT_EQ(stored.HistoryFileName().filename(), "3_history.dat");
  ASSERT_EQ(frame.LoggerSelector()->count(), 2);
  EXPECT_EQ(frame.LoggerSelector()->currentText(), QStringLiteral("LOGGER 4"));
  EXPECT_EQ(frame.GetModel()->CurrentDevice().ProductionID(), static_cast<int>(kLogger3));
  EXPECT_EQ(Options::GetCurrentChannel(), 3);
  EXPECT_TRUE(frame.IsReadingTimerSet());
}

TEST_F(CycleTest, RemovingTheOnlyLoggerLeavesNothing) {
  CMainFrame& frame = StartWithLogger();
  const Device logger = frame.GetModel()->CurrentDevice();
  testsupport::WriteHistoryFile(logger.HistoryFileName(), {testsupport::Record(0, 20.0f)});
  testsupport::WriteFile(logger.AlarmEventsFileName(), "");
  std::wstring caption;
  OnNextModal([&](CDialogBase& dialog) {
    caption = GetWindowText(&dialog);
    Click(dialog, 1006);
  });
  frame.SendMessage(WM_COMMAND, MAKEWPARAM(CMainFrame::ID_REMOVE_LOGGER, 0));
  EXPECT_EQ(caption, L"Delete Logger...");
  EXPECT_FALSE(std::filesystem::exists(logger.HistoryFileName()));
  EXPECT_FALSE(std::filesystem::exists(logger.AlarmEventsFileName()));
  EXPECT_FALSE(DeviceRepository(Database::Connect(Options::GetDatabasePath())).GetByChannel(0).IsValid());
  EXPECT_FALSE(CBackEndComu::Instance().IsDeviceRegistered(kLogger0));
  EXPECT_EQ(Options::GetCurrentChannel(), -1);
  EXPECT_EQ(frame.GetView(), nullptr);
  EXPECT_FALSE(frame.GetModel());
  EXPECT_EQ(frame.LoggerSelector()->currentText(), QStringLiteral("None synchronized"));
  EXPECT_FALSE(frame.IsReadingTimerSet());
  // A later bracket still works: nothing was left open.
  frame.SendMessage(UWM_STOPTIMERS);
  frame.SendMessage(UWM_STARTTIMERS);
  EXPECT_FALSE(frame.IsReadingTimerSet());
}

TEST_F(CycleTest, RemovingALoggerLoadsTheOneLeft) {
  AddLogger(3, kLogger3, L"SECOND");
  CMainFrame& frame = StartWithLogger();
  OnNextModal([](CDialogBase& dialog) { Click(dialog, 1006); });
  frame.SendMessage(WM_COMMAND, MAKEWPARAM(CMainFrame::ID_REMOVE_LOGGER, 0));
  ASSERT_TRUE(frame.GetModel());
  EXPECT_EQ(frame.GetModel()->CurrentDevice().Channel(), 3);
  EXPECT_EQ(frame.LoggerSelector()->count(), 1);
  EXPECT_TRUE(frame.IsReadingTimerSet());
}

TEST_F(CycleTest, DecliningTheRemovalKeepsEverything) {
  CMainFrame& frame = StartWithLogger();
  OnNextModal([](CDialogBase& dialog) { Click(dialog, 1007); });
  frame.SendMessage(WM_COMMAND, MAKEWPARAM(CMainFrame::ID_REMOVE_LOGGER, 0));
  EXPECT_TRUE(frame.GetModel());
  EXPECT_TRUE(CBackEndComu::Instance().IsDeviceRegistered(kLogger0));
  EXPECT_TRUE(frame.IsReadingTimerSet());
}

TEST_F(CycleTest, ExitClosesThroughTheCloseBox) {
  CMainFrame& frame = StartWithLogger();
  frame.SendMessage(WM_COMMAND, MAKEWPARAM(CMainFrame::ID_EXIT, 0));
  EXPECT_FALSE(frame.IsClosing());  // posted
  ASSERT_TRUE(ProcessUntil([&] { return frame.IsClosing(); }));
  EXPECT_FALSE(frame.IsReadingTimerSet());
  EXPECT_FALSE(frame.HasTimer(CMainFrame::HEARTBEAT_TIMER));
}

TEST_F(CycleTest, StandInDialogsLeaveReadingAsItWas) {
  CMainFrame& frame = StartWithLogger();
  for (const unsigned command : {CMainFrame::ID_OPTIONS, CMainFrame::ID_LOGGER_SETTINGS}) {
    bool shown = false;
    OnNextModal([&](CDialogBase& dialog) {
      shown = true;
      EXPECT_FALSE(frame.IsReadingTimerSet());
      Click(dialog, IDOK);
    });
    frame.SendMessage(WM_COMMAND, MAKEWPARAM(command, 0));
    EXPECT_TRUE(shown) << command;
    EXPECT_TRUE(frame.IsReadingTimerSet()) << command;
    EXPECT_FALSE(frame.IsClosing());
  }
}

}  // namespace
