// The frame's commands with the dialogs they open, answered as the user
// answers them: what each does to the reading timer, the status bar, the
// overview page, the options and the logger's records.
#include <QAbstractButton>
#include <QComboBox>
#include <QItemSelectionModel>

#include "AboutIds.h"
#include "Controls.h"
#include "DeleteIds.h"
#include "ExportIds.h"
#include "FrameTestUtil.h"
#include "LoggerSettingsIds.h"
#include "MultiLangString.h"
#include "OptionsIds.h"
#include "OverviewChannelsIds.h"
#include "RegisteredMessages.h"
#include "TesselFrontendView.h"

namespace {

using namespace frametest;

// Adds to the frame fixture one call that sends a menu command and answers the dialog it opens, so
// a test reads as one user action and can still check the state the frame was in while the dialog
// showed.
class CommandsTest : public FrameTest {
 protected:
  // Sends the command; on the dialog it opens (template templateId) runs
  // answer, after noting what the frame looked like meanwhile.
  struct During {
    bool shown = false;
    bool reading = true;
    bool suppressed = false;
  };
  // The answer is queued before the message is sent, because the command runs its dialog modally
  // and SendMessage comes back after the dialog has closed. That also lets the handler write to
  // the local during by reference. If no dialog with this template shows, during keeps its
  // defaults and the expectation below names the template.
  During Command(CMainFrame& frame, unsigned command, int templateId, std::function<void(CDialogBase&)> answer) {
    During during;
    OnNextModal(
        [&](CDialogBase& dialog) {
          // The frame's state is noted before answer runs, since answer usually closes the dialog
          // and the frame then restores its timer and status bar.
          during.shown = true;
          during.reading = frame.IsReadingTimerSet();
          during.suppressed = frame.IsStatusSuppressed();
          answer(dialog);
        },
        [templateId](CDialogBase& dialog) { return dialog.GetTemplateId() == templateId; });
    frame.SendMessage(WM_COMMAND, MAKEWPARAM(command, 0));
    EXPECT_TRUE(during.shown) << "dialog " << templateId;
    return during;
  }

  // Flips the check instead of setting it, so the outcome depends on how the dialog filled it in.
  // A failed assertion leaves Toggle but not the caller, which goes on to its next click.
  static void Toggle(CDialogBase& dialog, int id) {
    auto* check = dialog.Item<QAbstractButton>(id);
    ASSERT_NE(check, nullptr) << id;
    check->click();
  }
};

TEST_F(CommandsTest, DialogsThatTalkToTheLoggerOrChangeDataStopReadingWhileOpen) {
  // Some records are needed here because the export command opens no dialog for an empty history.
  CMainFrame& frame = StartWithLogger(3);
  struct Case {
    unsigned command;
    int templateId;
    int cancel;
    bool stopsReading;
    bool suppressesStatus;
  };
  // The last two columns say what holds while the dialog is open: the options dialog is the one
  // row that also suppresses the status text, and About is closed with OK, its row having no
  // cancel button.
  const Case cases[] = {
      {CMainFrame::ID_OPTIONS, OptionsIds::IDD, OptionsIds::IDC_CANCEL, true, true},
      {CMainFrame::ID_LOGGER_SETTINGS, LoggerSettingsIds::IDD, LoggerSettingsIds::IDC_CANCEL, true, false},
      {CMainFrame::ID_EXPORT, ExportIds::IDD, ExportIds::IDC_CANCEL, true, false},
      {CMainFrame::ID_OVERVIEW_CHANNELS, OverviewChannelsIds::IDD, OverviewChannelsIds::IDC_CANCEL, false, false},
      {CMainFrame::ID_ABOUT, AboutIds::IDD, AboutIds::IDC_OK, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // Taken anew in each round and compared by address afterwards, which shows that a cancelled
    // dialog did not rebuild the page.
    CDeviceOverviewContainer* overview = frame.GetView()->GetOverview();
    const During during =
        Command(frame, c.command, c.templateId, [&](CDialogBase& dialog) { Click(dialog, c.cancel); });
    EXPECT_EQ(during.reading, !c.stopsReading);
    EXPECT_EQ(during.suppressed, c.suppressesStatus);
    EXPECT_TRUE(frame.IsReadingTimerSet());
    EXPECT_FALSE(frame.IsStatusSuppressed());
    EXPECT_EQ(frame.GetView()->GetOverview(), overview) << "cancelled: the overview stays";
    EXPECT_FALSE(frame.IsClosing());
  }
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(CommandsTest, OptionsWithoutChangesLeaveEverything) {
  CMainFrame& frame = StartWithLogger();
  // A known starting value: if OK without changes switched the download on, the check below would
  // see it.
  CBackEndComu::Instance().SetDownloadHistory(false);
  Command(frame, CMainFrame::ID_OPTIONS, OptionsIds::IDD,
          [](CDialogBase& dialog) { Click(dialog, OptionsIds::IDC_OK); });
  // A needed restart closes the frame through a posted message, so the queue has to run before
  // "not closing" means anything.
  QApplication::processEvents();
  EXPECT_FALSE(frame.IsClosing());
  EXPECT_FALSE(CBackEndComu::Instance().ReadDownloadHistory().Value());
  EXPECT_TRUE(boxes_.empty());
  EXPECT_TRUE(frame.IsReadingTimerSet());
}

TEST_F(CommandsTest, ChangingADisplayFormatClosesTheProgramAfterTheDialog) {
  CMainFrame& frame = StartWithLogger();
  const int dateFormat = Options::GetDateFormat();
  Command(frame, CMainFrame::ID_OPTIONS, OptionsIds::IDD, [](CDialogBase& dialog) {
    auto* formats = dialog.Item<QComboBox>(OptionsIds::IDC_DATE_FORMAT);
    ASSERT_GT(formats->count(), 1);
    // Picks an entry that differs from the current one whatever that is: 0 becomes 1, and 1 or
    // higher becomes 0. This needs two entries, hence the assertion.
    formats->setCurrentIndex(formats->currentIndex() == 0 ? 1 : 0);
    Click(dialog, OptionsIds::IDC_OK);
  });
  EXPECT_NE(Options::GetDateFormat(), dateFormat);
  // The dialog said a restart is needed; the frame closes (posted).
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, std::wstring(CMultiLangString(1033, OptionsIds::IDS_RESTART)));
  // The close is posted, so it arrives once events are processed and not by the time Command
  // returns.
  ASSERT_TRUE(ProcessUntil([&] { return frame.IsClosing(); }));
  EXPECT_FALSE(frame.IsReadingTimerSet());
}

TEST_F(CommandsTest, WorkAsServiceFromTheOptionsSwitchesTheServiceDownload) {
  CMainFrame& frame = StartWithLogger();
  // Starts from off, so that the value read after the dialog can come from the option alone.
  CBackEndComu::Instance().SetDownloadHistory(false);
  Command(frame, CMainFrame::ID_OPTIONS, OptionsIds::IDD, [](CDialogBase& dialog) {
    Toggle(dialog, OptionsIds::IDC_WORK_AS_SERVICE);
    Click(dialog, OptionsIds::IDC_OK);
  });
  EXPECT_TRUE(Options::GetWorkAsService());
  EXPECT_TRUE(CBackEndComu::Instance().ReadDownloadHistory().Value());
  // Unlike a display format, this option needs no restart: even after the posted events have run
  // the frame is still open.
  QApplication::processEvents();
  EXPECT_FALSE(frame.IsClosing());
}

TEST_F(CommandsTest, ChannelChoicesReplaceTheOverviewOnlyWhenTheyChanged) {
  CMainFrame& frame = StartWithLogger(3);
  CTesselFrontendView* view = frame.GetView();
  // Looks the page up at each call, because the dialogs below replace the overview and a reference
  // kept from before would belong to the old page.
  const auto columns = [&] { return view->GetOverview()->GetOverview().Columns().size(); };
  // Number and time, then temperature, humidity and maybe the dew point of
  // each channel shown.
  const bool dewpoint = frame.GetModel()->ShowDewpointInOverview();
  const std::size_t perChannel = dewpoint ? 3 : 2;
  // Nine channels are shown at first: 2 + 9 * 3 = 29 columns with the dew point, 2 + 9 * 2 = 20
  // without.
  ASSERT_EQ(columns(), 2 + 9 * perChannel);

  // The overview-channels dialog: OK without a change keeps the page.
  CDeviceOverviewContainer* before = view->GetOverview();
  Command(frame, CMainFrame::ID_OVERVIEW_CHANNELS, OverviewChannelsIds::IDD,
          [](CDialogBase& dialog) { Click(dialog, OverviewChannelsIds::IDC_OK); });
  EXPECT_EQ(view->GetOverview(), before);
  // Channel 1 off: stored and shown.
  Command(frame, CMainFrame::ID_OVERVIEW_CHANNELS, OverviewChannelsIds::IDD, [](CDialogBase& dialog) {
    Toggle(dialog, OverviewChannelsIds::IDC_CHANNEL1_CHECK);
    Click(dialog, OverviewChannelsIds::IDC_OK);
  });
  // A different address means the page was built anew, and the next check that it took the first
  // tab again.
  EXPECT_NE(view->GetOverview(), before);
  EXPECT_EQ(view->GetPage(0), view->GetOverview());
  // One channel fewer: 26 columns with the dew point, 18 without.
  EXPECT_EQ(columns(), 2 + 8 * perChannel);
  // Read through a new connection and not from the frame's model, so it shows that the choice
  // reached the database.
  EXPECT_FALSE(DeviceRepository(Database::Connect(Options::GetDatabasePath())).GetByChannel(0).OverviewChannel1());

  // The logger settings: channel 2 off and the dew point off.
  before = view->GetOverview();
  // Another tab is made active first, to show that replacing the overview does not move the user
  // to a different page.
  view->SetActivePage(6);
  Command(frame, CMainFrame::ID_LOGGER_SETTINGS, LoggerSettingsIds::IDD, [](CDialogBase& dialog) {
    Toggle(dialog, LoggerSettingsIds::IDC_CHANNEL2_CHECK);
    Toggle(dialog, LoggerSettingsIds::IDC_DEWPOINT);
    Click(dialog, LoggerSettingsIds::IDC_OK);
  });
  EXPECT_NE(view->GetOverview(), before);
  // The toggle has inverted the dew point, so the widths swap: a start with it gives 2 + 7 * 2 =
  // 16 columns, a start without it 2 + 7 * 3 = 23.
  EXPECT_EQ(columns(), 2 + 7 * (dewpoint ? 2u : 3u));
  EXPECT_EQ(view->GetOverview()->ShowDewpoint(), !dewpoint);
  EXPECT_EQ(view->GetActivePage(), 6);
  const Device stored = DeviceRepository(Database::Connect(Options::GetDatabasePath())).GetByChannel(0);
  EXPECT_FALSE(stored.OverviewChannel2());
  EXPECT_EQ(stored.ShowDewpointInOverview(), !dewpoint);
  EXPECT_TRUE(frame.IsReadingTimerSet());
}

TEST_F(CommandsTest, DeleteRemovesTheSelectedRecordsOfTheActivePageAfterAsking) {
  CMainFrame& frame = StartWithLogger(10);
  CTesselFrontendView* view = frame.GetView();
  CDeviceOverview& overview = view->GetOverview()->GetOverview();
  ASSERT_TRUE(ProcessUntil([&] { return overview.model() && overview.model()->rowCount() == 10; }));
  // The action's enabled state is brought up to date by UpdateUI, so the test calls it after each
  // change of selection or page and before it looks at the action.
  frame.UpdateUI();
  EXPECT_FALSE(frame.CommandAction(CMainFrame::ID_DELETE)->isEnabled());
  overview.selectionModel()->select(overview.model()->index(2, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
  // Select without a clear flag adds to the selection, so rows 2 and 5 are both selected. They are
  // not adjacent, which shows that single records are removed and not a range.
  overview.selectionModel()->select(overview.model()->index(5, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
  frame.UpdateUI();
  EXPECT_TRUE(frame.CommandAction(CMainFrame::ID_DELETE)->isEnabled());
  // The chart page deletes nothing, and asks nothing.
  view->SetActivePage(CTesselFrontendView::CHART_PAGE);
  frame.UpdateUI();
  EXPECT_FALSE(frame.CommandAction(CMainFrame::ID_DELETE)->isEnabled());
  // Sent directly, past the disabled action, with no answer queued for a dialog: the handler
  // itself has to return without asking.
  frame.SendMessage(WM_COMMAND, MAKEWPARAM(CMainFrame::ID_DELETE, 0));
  EXPECT_EQ(frame.GetModel()->HistoryCount(), 10u);
  // On the overview: No keeps them, Yes deletes exactly the two.
  view->SetActivePage(CTesselFrontendView::OVERVIEW_PAGE);
  Command(frame, CMainFrame::ID_DELETE, DeleteIds::IDD, [](CDialogBase& dialog) { Click(dialog, DeleteIds::IDC_NO); });
  EXPECT_EQ(frame.GetModel()->HistoryCount(), 10u);
  // Removing records 2 and 5 leaves 0, 1, 3, 4, 6, 7, 8, 9, so index 2 then holds the former
  // record 3 with its own time.
  const auto third = frame.GetModel()->History(2).Timestamp();
  Command(frame, CMainFrame::ID_DELETE, DeleteIds::IDD, [](CDialogBase& dialog) { Click(dialog, DeleteIds::IDC_YES); });
  EXPECT_EQ(frame.GetModel()->HistoryCount(), 8u);
  EXPECT_NE(frame.GetModel()->History(2).Timestamp(), third);
}

TEST_F(CommandsTest, ExportIsOfferedOnlyWithRecords) {
  CMainFrame& frame = StartWithLogger();
  frame.UpdateUI();
  EXPECT_FALSE(frame.CommandAction(CMainFrame::ID_EXPORT)->isEnabled());
  // Without records the command opens nothing.
  frame.SendMessage(WM_COMMAND, MAKEWPARAM(CMainFrame::ID_EXPORT, 0));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(frame.IsReadingTimerSet());
}

}  // namespace
