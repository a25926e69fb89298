// The main frame over time: the start, the reading timer and its nesting,
// the communication interval the service is asked for, synchronising,
// switching and removing loggers, and closing.
#include <QComboBox>
#include <atomic>
#include <filesystem>

#include "../Hardware/HardwareTestSupport.h"
#include "ConfirmIds.h"
#include "Controls.h"
#include "FirstTimeConfigIds.h"
#include "FrameTestUtil.h"
#include "HWRequest.h"
#include "MultiLangString.h"
#include "Property.h"
#include "RegisteredMessages.h"
#include "StringIds.h"
#include "Support/FileText.h"
#include "Support/RecordFiles.h"
#include "SwitchLoggerIds.h"
#include "TesselFrontendView.h"

namespace {

using namespace frametest;

// Stations of the store's transceiver in slots 0 and 3.
constexpr unsigned kLogger0 = kFirstLogger;
// The transceiver id sits above the low byte and the slot in it: 0x1234 << 8 | 3 is 0x123403.
// Channel and slot have to agree, so this id goes with channel 3.
constexpr unsigned kLogger3 = kTransceiverId << 8 | 3;

using CycleTest = FrameTest;

// Uses OpenFrame and not StartFrame, because the start step opens a modal dialog here and
// StartFrame waits until none is left.
TEST_F(CycleTest, FirstStartOffersNoLoggerAndOpensTheFirstTimeConfiguration) {
  CMainFrame& frame = OpenFrame();
  ASSERT_EQ(frame.LoggerSelector()->count(), 1);
  EXPECT_EQ(frame.LoggerSelector()->itemText(0), QStringLiteral("None synchronized"));
  // -1 stands for no channel, the value the current channel option also takes once the last logger
  // is removed.
  EXPECT_EQ(frame.LoggerSelector()->itemData(0).toInt(), -1);
  EXPECT_EQ(frame.GetView(), nullptr);
  // The pending timer opens the dialog later, from the event loop, which leaves time to set up the
  // service's answer and the dialog handlers below.
  ASSERT_TRUE(ProcessUntil([&] { return frame.HasTimer(CMainFrame::START_TIMER); }));

  // The station does not answer: the dialog says why and stays open until
  // the user gives up.
  service_.answer = FakeAnswer::RegisterTimeout;
  // The expected message is put together from the dialog's own format string and the text of the
  // timeout status, so it follows changes to either.
  CMultiLangString failed;
  failed.Format(1033, FirstTimeConfigIds::IDS_ERROR, HWRequestStatusText(CDataStore::ERR_TIMEOUT));
  int offered = -1;
  std::wstring instructions, shown;
  bool cancelled = false;
  // Two handlers for one dialog. The first notes what is offered and queues the second before
  // Synchronize is pressed; the second then waits until the same dialog shows the failure and has
  // Cancel enabled.
  SynchronizeOnNextDialog(0, [&](CDialogBase& dialog) {
    offered = dialog.Item<QComboBox>(FirstTimeConfigIds::IDC_CHANNELS)->currentData().toInt();
    instructions = GetWindowText(dialog.Item(FirstTimeConfigIds::IDC_STATUS));
    OnNextModal(
        [&](CDialogBase& open) {
          shown = GetWindowText(open.Item(FirstTimeConfigIds::IDC_STATUS));
          Click(open, FirstTimeConfigIds::IDC_CANCEL);
          cancelled = true;
        },
        [&](CDialogBase& open) {
          return GetWindowText(open.Item(FirstTimeConfigIds::IDC_STATUS)) == failed &&
                 Enabled(open, FirstTimeConfigIds::IDC_CANCEL);
        });
  });
  // The flag alone is not enough: it is set inside the handler, while the modal dialog may still
  // be on its way out.
  ASSERT_TRUE(ProcessUntil([&] { return cancelled && !QApplication::activeModalWidget(); }));
  EXPECT_EQ(offered, 0);  // the store's first free slot
  EXPECT_EQ(instructions, std::wstring(CMultiLangString(1033, FirstTimeConfigIds::IDC_STATUS)));
  EXPECT_EQ(shown, failed);
  // The worker runs even without a logger, since the registration itself is one of its requests.
  EXPECT_TRUE(frame.HardwareManager().IsRunning());
  EXPECT_FALSE(frame.GetModel());
  EXPECT_FALSE(frame.IsReadingTimerSet());
  EXPECT_EQ(frame.GetView(), nullptr);
  EXPECT_EQ(Interval(), 4u);
}

TEST_F(CycleTest, StartLoadsTheLastLoggerAndReadsEveryThreeSeconds) {
  CMainFrame& frame = StartWithLogger();
  EXPECT_TRUE(frame.IsReadingTimerSet());
  EXPECT_EQ(frame.GetModel()->CurrentDevice().ProductionID(), static_cast<int>(kLogger0));
  EXPECT_EQ(GetCurrentModel(), frame.GetModel());
  // The configuration a reading brings names the sensor tabs.
  CDeviceConfig config;
  // Name index 0 belongs to outer channel 1, which is page 3. Page 2 is the internal sensor, and
  // channels without a name, such as 2 and 8 on pages 4 and 10, show their number instead.
  ASSERT_TRUE(config.SetName(0, "GARDEN"));
  Machine::Get().SetConfig(kLogger0, config);
  ASSERT_TRUE(ProcessUntil([&] { return frame.GetView()->GetPageTitle(3) == L"[1] - GARDEN"; }));
  EXPECT_EQ(frame.GetView()->GetPageTitle(2), L"Internal Sensor");
  EXPECT_EQ(frame.GetView()->GetPageTitle(4), L"Channel 2");
  EXPECT_EQ(frame.GetView()->GetPageTitle(10), L"Channel 8");

  // A tick the busy worker refuses is lost, not an error: later ticks read on.
  hwtest::FinishedWindow other;
  // The scripted request reports to this window and not to the frame, so the window has to take
  // the finished request from the worker itself.
  other.onFinished = [&] { frame.HardwareManager().TakeFinishedRequest(); };
  // Atomic because the worker thread polls it while the window thread sets it.
  std::atomic<bool> go{false};
  auto trace = std::make_shared<hwtest::RequestTrace>();
  // Keeps the worker occupied until go is set, so the refusal below does not depend on timing.
  const auto busy = hwtest::Scripted(other.m_hWnd, trace, [&](hwtest::ScriptedRequest&) {
    while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  // Tried repeatedly, because AddRequest refuses while one of the frame's own readings is under
  // way.
  ASSERT_TRUE(ProcessUntil([&] { return frame.HardwareManager().AddRequest(busy); }));
  // Delivers a tick by hand while the worker is known to be busy, instead of waiting for the real
  // timer to hit that moment.
  frame.Dispatch(WM_TIMER, CMainFrame::READING_TIMER, 0);
  EXPECT_TRUE(frame.IsReadingTimerSet());
  go = true;
  ASSERT_TRUE(ProcessUntil([&] { return other.finished == 1; }));
  ASSERT_TRUE(config.SetName(0, "SHED"));
  Machine::Get().SetConfig(kLogger0, config);
  // The new name can arrive only through another reading, which proves that the lost tick did not
  // end the cycle.
  EXPECT_TRUE(ProcessUntil([&] { return frame.GetView()->GetPageTitle(3) == L"[1] - SHED"; }));
}

TEST_F(CycleTest, StopAndStartBracketsNest) {
  CMainFrame& frame = StartWithLogger();
  ASSERT_TRUE(frame.IsReadingTimerSet());
  struct Step {
    UINT message;
    bool running;
  };
  // The number of open stops after each step is 1, 0, 0, 1, 2, 1, 0, and the timer runs exactly
  // where it is 0. The surplus start at step 2 must not count below zero, or the stops after it
  // would be one short.
  const std::vector<Step> steps = {
      {UWM_STOPTIMERS, false},  {UWM_STARTTIMERS, true},  // a pair leaves it as it was
      {UWM_STARTTIMERS, true},                            // a start while it runs changes nothing
      {UWM_STOPTIMERS, false},  {UWM_STOPTIMERS, false},  // nested: stop, stop,
      {UWM_STARTTIMERS, false},                           // start: still inside the outer bracket
      {UWM_STARTTIMERS, true},                            // the outer start resumes reading
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    frame.SendMessage(steps[i].message);
    EXPECT_EQ(frame.IsReadingTimerSet(), steps[i].running) << "step " << i;
  }
}

TEST_F(CycleTest, ABracketAroundAStoppedTimerLeavesItStopped) {
  // The frame is opened but its start step has not run, so there is no reading timer yet. The
  // closing start message has to restore that state and not simply set the timer.
  CMainFrame& frame = OpenFrame();
  EXPECT_FALSE(frame.IsReadingTimerSet());
  frame.SendMessage(UWM_STOPTIMERS);
  frame.SendMessage(UWM_STARTTIMERS);
  EXPECT_FALSE(frame.IsReadingTimerSet());
}

TEST_F(CycleTest, IntervalFollowsActivationAndSynchronisation) {
  CMainFrame& frame = StartWithLogger();
  // The parameter of WM_ACTIVATEAPP is 1 when the program becomes active and 0 when another one
  // does: the interval is 4 in front and 60 in the background.
  frame.SendMessage(WM_ACTIVATEAPP, 1);
  EXPECT_EQ(Interval(), 4u);
  frame.SendMessage(WM_ACTIVATEAPP, 0);
  EXPECT_EQ(Interval(), 60u);
  frame.SendMessage(WM_ACTIVATEAPP, 1);
  EXPECT_EQ(Interval(), 4u);

  // While a synchronisation runs, activation leaves the interval alone.
  std::vector<unsigned> during;
  // The callback runs while the dialog shows and before Synchronize is pressed, so the long
  // interval is already expected from the moment the dialog is open.
  SynchronizeOnNextDialog(3, [&](CDialogBase&) {
    during.push_back(Interval());
    frame.SendMessage(WM_ACTIVATEAPP, 0);
    during.push_back(Interval());
    frame.SendMessage(WM_ACTIVATEAPP, 1);
    during.push_back(Interval());
  });
  frame.SendMessage(WM_COMMAND, MAKEWPARAM(CMainFrame::ID_SYNCHRONIZE, 0));
  // One value on opening, one after deactivation and one after activation. The 60 and 4 that these
  // messages set otherwise must not appear.
  EXPECT_EQ(during, (std::vector<unsigned>{4095, 4095, 4095}));
  // Once the dialog has closed, the interval is again that of an active program.
  EXPECT_EQ(Interval(), 4u);
  EXPECT_TRUE(frame.IsReadingTimerSet());
}

TEST_F(CycleTest, ClosingWithWorkAsServiceAndALoggerOnChannelZeroKeepsDownloading) {
  StartWithLogger();
  Options::SetWorkAsService(true);
  EXPECT_TRUE(CloseFrame()) << "the hardware worker still runs";
  // The same interval as for a program in the background; the service goes on fetching records
  // without the frame.
  EXPECT_EQ(Interval(), 60u);
  EXPECT_TRUE(CBackEndComu::Instance().ReadDownloadHistory().Value());
}

TEST_F(CycleTest, ClosingOtherwiseStopsDownloading) {
  struct Case {
    bool workAsService;
    int channel;
  };
  // Each case breaks one of the two conditions of the test above: the option is on but the logger
  // is on channel 3, or the logger is on channel 0 but the option is off.
  for (const Case c : {Case{true, 3}, Case{false, 0}}) {
    SCOPED_TRACE(c.channel);
    AddLogger(c.channel, c.channel == 0 ? kLogger0 : kLogger3, L"LOGGER");
    Options::SetCurrentChannel(c.channel);
    StartFrame();
    // Set after the start, so that the value read below was changed by closing the frame.
    CBackEndComu::Instance().SetDownloadHistory(true);
    Options::SetWorkAsService(c.workAsService);
    EXPECT_TRUE(CloseFrame());
    EXPECT_EQ(Interval(), 4095u);
    EXPECT_FALSE(CBackEndComu::Instance().ReadDownloadHistory().Value());
    // Both cases share one SetUp, so the logger and its registration are removed by hand;
    // otherwise the second case would start with the first one's logger.
    DeviceRepository(Database::Connect(Options::GetDatabasePath())).DeleteAll();
    Machine::Get().UnregisterAll();
  }
}

TEST_F(CycleTest, SynchronisingANewLoggerStoresAndLoadsIt) {
  CMainFrame& frame = StartWithLogger();
  int offered = -1;
  QString first;
  // The callback looks at the list before channel 3 is chosen, so it sees the dialog's own
  // proposal: slot 0 is taken, which makes 1 the first free one.
  SynchronizeOnNextDialog(3, [&](CDialogBase& dialog) {
    offered = dialog.Item<QComboBox>(FirstTimeConfigIds::IDC_CHANNELS)->currentData().toInt();
    first = dialog.Item<QComboBox>(FirstTimeConfigIds::IDC_CHANNELS)->itemText(0);
  });
  frame.SendMessage(WM_COMMAND, MAKEWPARAM(CMainFrame::ID_SYNCHRONIZE, 0));
  EXPECT_EQ(offered, 1);
  // Channels are counted from 0 in the data and from 1 in texts. A slot in use also shows its
  // logger's name.
  EXPECT_EQ(first, QStringLiteral("Logger Channel 1 (LOGGER 1)"));
  const Device stored = DeviceRepository(Database::Connect(Options::GetDatabasePath())).GetByProductionID(kLogger3);
  ASSERT_TRUE(stored.IsValid());
  EXPECT_EQ(stored.Channel(), 3);
  // The default name counts from 1 while the history file keeps the channel number: channel 3
  // gives LOGGER 4 and 3_history.dat.
  EXPECT_EQ(stored.Name(), L"LOGGER 4");
  EXPECT_EQ(stored.HistoryFileName().filename(), "3_history.dat");
  ASSERT_EQ(frame.LoggerSelector()->count(), 2);
  EXPECT_EQ(frame.LoggerSelector()->currentText(), QStringLiteral("LOGGER 4"));
  ASSERT_TRUE(frame.GetModel());
  EXPECT_EQ(frame.GetModel()->CurrentDevice().ProductionID(), static_cast<int>(kLogger3));
  // The frame's model and the global current model have to be the same object, or other windows
  // would go on working with the old logger.
  EXPECT_EQ(GetCurrentModel(), frame.GetModel());
  EXPECT_EQ(Options::GetCurrentChannel(), 3);
  EXPECT_TRUE(frame.IsReadingTimerSet());
  EXPECT_FALSE(frame.IsStatusSuppressed());
  // The configuration the station sent at its registration names the tabs.
  EXPECT_EQ(frame.GetView()->GetPageTitle(3), L"[1] - Cellar");
  EXPECT_EQ(frame.GetView()->GetActivePage(), CTesselFrontendView::OVERVIEW_PAGE);
}

TEST_F(CycleTest, CancellingTheSynchronisationKeepsTheLoggerAndReading) {
  CMainFrame& frame = StartWithLogger();
  // The filter waits for the first-time configuration by its template id, so no other dialog is
  // cancelled by mistake.
  OnNextModal([](CDialogBase& dialog) { Click(dialog, FirstTimeConfigIds::IDC_CANCEL); },
              [](CDialogBase& dialog) { return dialog.GetTemplateId() == FirstTimeConfigIds::IDD; });
  frame.SendMessage(WM_COMMAND, MAKEWPARAM(CMainFrame::ID_SYNCHRONIZE, 0));
  EXPECT_EQ(frame.GetModel()->CurrentDevice().ProductionID(), static_cast<int>(kLogger0));
  EXPECT_EQ(frame.LoggerSelector()->count(), 1);
  EXPECT_TRUE(frame.IsReadingTimerSet());
  EXPECT_FALSE(frame.IsStatusSuppressed());
  // The dialog raises the interval while it is open, so cancelling has to bring it back as well.
  EXPECT_EQ(Interval(), 4u);
}

TEST_F(CycleTest, SwitchingWhileTheCurrentLoggerStillDownloadsAsksFirst) {
  // Added before the start, so the selector holds both loggers, while StartWithLogger makes
  // channel 0 the current one.
  AddLogger(3, kLogger3, L"CELLAR");
  CMainFrame& frame = StartWithLogger();
  // Seen just now and with 12 records still to come, the current logger counts as downloading.
  Machine::Get().SeenNow(kLogger0);
  Machine::Get().SetOutstanding(kLogger0, 12);
  // Holding the pointer keeps the first model alive, so a new model cannot get the same address
  // and pass the comparison below.
  const boost::shared_ptr<Model> first = frame.GetModel();

  // No: the logger shown stays, and so does its entry.
  std::wstring question;
  OnNextModal(
      [&](CDialogBase& dialog) {
        question = GetWindowText(dialog.Item(SwitchLoggerIds::IDC_TEXT));
        Click(dialog, SwitchLoggerIds::IDC_NO);
      },
      [](CDialogBase& dialog) { return dialog.GetTemplateId() == SwitchLoggerIds::IDD; });
  ChooseLogger(frame, 3);
  EXPECT_EQ(question, std::wstring(CMultiLangString(1033, SwitchLoggerIds::IDS_STILL_TRANSFERRING)));
  EXPECT_EQ(frame.GetModel(), first);
  // ChooseLogger had already moved the selector to channel 3, so after No the frame has to set it
  // back.
  EXPECT_EQ(frame.SelectedChannel(), 0);
  EXPECT_EQ(Options::GetCurrentChannel(), 0);
  EXPECT_TRUE(frame.IsReadingTimerSet());

  // Yes: the other logger is loaded.
  OnNextModal([](CDialogBase& dialog) { Click(dialog, SwitchLoggerIds::IDC_YES); },
              [](CDialogBase& dialog) { return dialog.GetTemplateId() == SwitchLoggerIds::IDD; });
  ChooseLogger(frame, 3);
  ASSERT_TRUE(frame.GetModel());
  EXPECT_EQ(frame.GetModel()->CurrentDevice().Channel(), 3);
  EXPECT_EQ(GetCurrentModel(), frame.GetModel());
  EXPECT_EQ(Options::GetCurrentChannel(), 3);
  EXPECT_TRUE(frame.IsReadingTimerSet());

  // Nothing outstanding: no question, the dialog loads and ends by itself.
  Machine::Get().SeenNow(kLogger3);
  // What counts is the logger being left, now the one on channel 3. The 12 records set for logger
  // 0 are still outstanding and do not bring up the question.
  Machine::Get().SetOutstanding(kLogger3, 0);
  ChooseLogger(frame, 0);
  EXPECT_EQ(frame.GetModel()->CurrentDevice().Channel(), 0);
  EXPECT_EQ(frame.SelectedChannel(), 0);
  EXPECT_TRUE(frame.IsReadingTimerSet());
  EXPECT_FALSE(frame.IsStatusSuppressed());
}

TEST_F(CycleTest, RemovingTheOnlyLoggerLeavesNothing) {
  CMainFrame& frame = StartWithLogger();
  // A copy, because the file names are needed after the removal, when the frame has no model any
  // more.
  const Device logger = frame.GetModel()->CurrentDevice();
  // The logger was started without records, so the files are written here to give the removal
  // something to delete.
  testsupport::WriteHistoryFile(logger.HistoryFileName(), {testsupport::Record(0, 20.0f)});
  testsupport::WriteFile(logger.AlarmEventsFileName(), "");
  std::wstring caption, question;
  OnNextModal([&](CDialogBase& dialog) {
    caption = GetWindowText(&dialog);
    question = GetWindowText(dialog.Item(ConfirmIds::IDC_QUESTION));
    // Reading has to be stopped while the question is open, so that no tick works on a logger
    // about to go.
    EXPECT_FALSE(frame.IsReadingTimerSet());
    Click(dialog, ConfirmIds::IDC_YES);
  });
  frame.SendMessage(WM_COMMAND, MAKEWPARAM(CMainFrame::ID_REMOVE_LOGGER, 0));
  EXPECT_EQ(caption, L"Delete Logger...");
  EXPECT_EQ(question, std::wstring(CMultiLangString(1033, StringIds::IDS_DELETE_LOGGER)));
  EXPECT_FALSE(std::filesystem::exists(logger.HistoryFileName()));
  EXPECT_FALSE(std::filesystem::exists(logger.AlarmEventsFileName()));
  EXPECT_FALSE(DeviceRepository(Database::Connect(Options::GetDatabasePath())).GetByChannel(0).IsValid());
  // The removal reaches beyond the program's own data: the station is also taken out of the store
  // shared with the service.
  EXPECT_FALSE(CBackEndComu::Instance().ReadDeviceRegistered(kLogger0).Value());
  EXPECT_EQ(Options::GetCurrentChannel(), -1);
  EXPECT_EQ(frame.GetView(), nullptr);
  EXPECT_FALSE(frame.GetModel());
  EXPECT_EQ(frame.LoggerSelector()->currentText(), QStringLiteral("None synchronized"));
  // The end of the removal closes its stop bracket, yet the timer stays off because there is no
  // logger left to read.
  EXPECT_FALSE(frame.IsReadingTimerSet());
  // A later bracket still works: nothing was left open.
  frame.SendMessage(UWM_STOPTIMERS);
  frame.SendMessage(UWM_STARTTIMERS);
  EXPECT_FALSE(frame.IsReadingTimerSet());
}

TEST_F(CycleTest, RemovingALoggerLoadsTheOneLeft) {
  // The second logger needs its own slot in the store as well as its database entry, so that it
  // can be loaded once the first is gone.
  AddLogger(3, kLogger3, L"SECOND");
  CMainFrame& frame = StartWithLogger();
  const Device removed = frame.GetModel()->CurrentDevice();
  OnNextModal([](CDialogBase& dialog) { Click(dialog, ConfirmIds::IDC_YES); });
  frame.SendMessage(WM_COMMAND, MAKEWPARAM(CMainFrame::ID_REMOVE_LOGGER, 0));
  // The worker was stopped while the files went (no reading could write
  // them again) and runs again for the logger left.
  EXPECT_TRUE(frame.HardwareManager().IsRunning());
  EXPECT_FALSE(std::filesystem::exists(removed.HistoryFileName()));
  EXPECT_FALSE(std::filesystem::exists(removed.AlarmEventsFileName()));
  ASSERT_TRUE(frame.GetModel());
  EXPECT_EQ(frame.GetModel()->CurrentDevice().Channel(), 3);
  EXPECT_EQ(GetCurrentModel(), frame.GetModel());
  EXPECT_EQ(frame.LoggerSelector()->count(), 1);
  // The stored channel follows to the logger left, so the next start does not look for the removed
  // one.
  EXPECT_EQ(Options::GetCurrentChannel(), 3);
  EXPECT_TRUE(frame.IsReadingTimerSet());
}

TEST_F(CycleTest, DecliningTheRemovalKeepsEverything) {
  CMainFrame& frame = StartWithLogger();
  OnNextModal([](CDialogBase& dialog) { Click(dialog, ConfirmIds::IDC_NO); });
  frame.SendMessage(WM_COMMAND, MAKEWPARAM(CMainFrame::ID_REMOVE_LOGGER, 0));
  EXPECT_TRUE(frame.GetModel());
  // The registration is checked too, since withdrawing it before the answer would already cut the
  // station off.
  EXPECT_TRUE(CBackEndComu::Instance().ReadDeviceRegistered(kLogger0).Value());
  EXPECT_TRUE(frame.IsReadingTimerSet());
}

TEST_F(CycleTest, ExitClosesThroughTheCloseBox) {
  CMainFrame& frame = StartWithLogger();
  frame.SendMessage(WM_COMMAND, MAKEWPARAM(CMainFrame::ID_EXIT, 0));
  EXPECT_FALSE(frame.IsClosing());  // posted
  ASSERT_TRUE(ProcessUntil([&] { return frame.IsClosing(); }));
  EXPECT_FALSE(frame.IsReadingTimerSet());
  // Closing ends the heartbeat along with the reading timer, so no tick reaches a frame that is
  // shutting down.
  EXPECT_FALSE(frame.HasTimer(CMainFrame::HEARTBEAT_TIMER));
}

}  // namespace
