// The tab view as the main frame builds it: the logger selector, the
// pages, replacing the overview, page activation and the shared column
// widths of the sensor lists.
#include <QComboBox>
#include <QHeaderView>
#include <QScreen>
#include <QScrollBar>
#include <QTabBar>

#include "DeviceOverview.h"
#include "FrameTestUtil.h"
#include "Property.h"
#include "RegisteredMessages.h"
#include "SensorDataView.h"
#include "Support/ServiceFrames.h"
#include "TesselFrontendView.h"

namespace {

using namespace frametest;

// These tests put loggers and the current channel in place first, then bring up a main frame and
// compare its selector, tab pages, model and stored widths. OpenFrame gives a frame whose view is
// checked without a model, while StartFrame is used where a loaded logger is needed. Tests that go
// through several frames close one before changing the stored loggers for the next. Results are
// read from the widgets, the database or the pixels on the screen, depending on what the test has
// to prove.
class ViewsTest : public FrameTest {};

TEST_F(ViewsTest, SelectorListsRegisteredLoggersInChannelOrder) {
  AddLogger(3, 0x123403, L"CELLAR");
  AddLogger(0, 0x123400, L"HOUSE");
  AddLogger(5, 0x123405, L"GONE", false);  // the store no longer knows it
  Options::SetCurrentChannel(3);
  CMainFrame& frame = OpenFrame();
  QComboBox* selector = frame.LoggerSelector();
  // Channels 3 and 0 were added in that order but come back as 0 and 3, and the logger added with
  // false takes no row.
  ASSERT_EQ(selector->count(), 2);
  EXPECT_EQ(selector->itemText(0), QStringLiteral("HOUSE"));
  EXPECT_EQ(selector->itemData(0).toInt(), 0);
  EXPECT_EQ(selector->itemText(1), QStringLiteral("CELLAR"));
  EXPECT_EQ(selector->itemData(1).toInt(), 3);
  // The selector's index is not the channel: channel 3 sits at index 1, and the channel itself
  // travels as item data.
  EXPECT_EQ(selector->currentIndex(), 1);

  CTesselFrontendView* view = frame.GetView();
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->GetPageCount(), 11);
  EXPECT_EQ(view->GetPageTitle(0), L"Overview");
  EXPECT_EQ(view->GetPageTitle(1), L"Chart");
  for (int page = 2; page < 11; ++page) EXPECT_EQ(view->GetPageTitle(page), L"") << page;
  EXPECT_EQ(view->GetActivePage(), 0);
  EXPECT_EQ(view->GetPage(0), view->GetOverview());
  EXPECT_EQ(view->GetPage(1), view->GetChartView());
  // Sensor pages follow the overview and the chart, so channel n is page n + 2, and channel 8 is
  // page 10, the last of the 11.
  for (int channel = 0; channel < 9; ++channel) {
    ASSERT_NE(view->GetSensorView(channel), nullptr);
    EXPECT_EQ(view->GetSensorView(channel)->Channel(), channel);
    EXPECT_EQ(view->GetPage(channel + 2), view->GetSensorView(channel));
  }
  // Without a model the overview shows the dew point.
  EXPECT_TRUE(view->GetOverview()->ShowDewpoint());
}

TEST_F(ViewsTest, AChannelNotListedSelectsTheFirstLogger) {
  AddLogger(2, 0x123402, L"FIRST");
  AddLogger(4, 0x123404, L"SECOND");
  Options::SetCurrentChannel(7);
  CMainFrame& frame = OpenFrame();
  EXPECT_EQ(frame.LoggerSelector()->currentIndex(), 0);
  // Index 0 holds channel 2, so this also proves that the fallback changes the channel and not
  // just the row shown.
  EXPECT_EQ(frame.SelectedChannel(), 2);
}

TEST_F(ViewsTest, TabsShowNoTooltipsAndTheChartFollowsItsPage) {
  AddLogger(0, 0x123400, L"HOUSE");
  CMainFrame& frame = OpenFrame();
  CTesselFrontendView* view = frame.GetView();
  for (int page = 0; page < view->GetPageCount(); ++page) EXPECT_TRUE(view->tabBar()->tabToolTip(page).isEmpty());
  view->SetActivePage(1);
  EXPECT_TRUE(view->GetChartView()->IsActive());
  view->SetActivePage(4);
  EXPECT_FALSE(view->GetChartView()->IsActive());
  // The chart is made active again first; after page 4 it is already inactive, and the check after
  // page 0 would prove nothing.
  view->SetActivePage(1);
  view->SetActivePage(0);
  EXPECT_FALSE(view->GetChartView()->IsActive());
}

TEST_F(ViewsTest, DewpointCommandReplacesTheOverviewAndKeepsTheActivePage) {
  AddLogger(0, 0x123400, L"HOUSE");
  Options::SetCurrentChannel(0);
  CMainFrame& frame = StartFrame();
  ASSERT_TRUE(frame.GetModel());
  CTesselFrontendView* view = frame.GetView();
  // The rounds cover a sensor page, the chart, and the overview itself, which is the page being
  // replaced.
  for (const int active : {5, 1, 0}) {
    SCOPED_TRACE(active);
    view->SetActivePage(active);
    // Each round flips the setting again, so the expected value is taken from the model anew.
    const bool before = frame.GetModel()->ShowDewpointInOverview();
    // The old pointer serves only for comparing addresses and is not dereferenced after the
    // command.
    CDeviceOverviewContainer* old = view->GetOverview();
    frame.SendMessage(WM_COMMAND, MAKEWPARAM(CMainFrame::ID_DEWPOINT_IN_OVERVIEW, 0));
    EXPECT_EQ(frame.GetModel()->ShowDewpointInOverview(), !before);
    EXPECT_NE(view->GetOverview(), old);
    EXPECT_EQ(view->GetPage(0), view->GetOverview());
    EXPECT_EQ(view->GetOverview()->ShowDewpoint(), !before);
    EXPECT_EQ(view->GetPageCount(), 11);
    EXPECT_EQ(view->GetPageTitle(0), L"Overview");
    EXPECT_EQ(view->GetActivePage(), active);
    EXPECT_EQ(view->GetChartView()->IsActive(), active == 1);
  }
}

TEST_F(ViewsTest, ColumnWidthsAreSharedByTheSensorListsAndKeptPerLogger) {
  AddLogger(0, 0x123400, L"HOUSE");
  Options::SetCurrentChannel(0);
  {
    CMainFrame& frame = StartFrame();
    ASSERT_EQ(frame.SensorColumnWidths().size(), 5u);
    EXPECT_EQ(frame.SensorColumnWidths()[2], frame.GetView()->DefaultSensorColumnWidth(0, 2));
    // The user widens the temperature column of channel 3's list.
    CSensorDataView& list = frame.GetView()->GetSensorView(3)->GetDataView();
    // The header may get its sections only once events have run, and section 2 must exist before
    // it can be resized.
    ASSERT_TRUE(ProcessUntil([&] { return list.Header()->count() == 5; }));
    list.Header()->resizeSection(2, 123);
    // The signal carries only the column's index, so the new width has to be in the header before
    // it is emitted.
    emit list.ColumnResizedByUser(2);
    EXPECT_EQ(frame.SensorColumnWidths()[2], 123);
    for (int channel = 0; channel < 9; ++channel)
      EXPECT_EQ(frame.GetView()->GetSensorView(channel)->GetColumnWidth(2), 123) << channel;
    // The frame is closed before the database is read, and the next frame has to get the width
    // from what was stored.
    CloseFrame();
  }
  std::vector<unsigned char> stored;
  Property(Database::Connect(Options::GetDatabasePath())).GetBinary(L"SensorDataColumns0", stored);
  // Five widths at four bytes each make 20 bytes. Column 2 begins at byte 2 * 4 = 8, and 123 fits
  // into that one low byte.
  ASSERT_EQ(stored.size(), 20u);
  EXPECT_EQ(stored[8], 123);
  CMainFrame& again = StartFrame();
  ASSERT_EQ(again.SensorColumnWidths().size(), 5u);
  EXPECT_EQ(again.SensorColumnWidths()[2], 123);
  // Channel 8's list was not the one resized, so it shows that the restored width reaches the
  // other lists too.
  CSensorDataView& list = again.GetView()->GetSensorView(8)->GetDataView();
  ASSERT_TRUE(ProcessUntil([&] { return list.Header()->count() == 5; }));
  EXPECT_EQ(list.Header()->sectionSize(2), 123);
  // A logger without stored widths gets the defaults.
  CloseFrame();
  DeviceRepository(Database::Connect(Options::GetDatabasePath())).DeleteAll();
  Machine::Get().UnregisterAll();
  AddLogger(4, 0x123404, L"SHED");
  Options::SetCurrentChannel(4);
  CMainFrame& other = StartFrame();
  ASSERT_EQ(other.SensorColumnWidths().size(), 5u);
  EXPECT_EQ(other.SensorColumnWidths()[2], other.GetView()->DefaultSensorColumnWidth(0, 2));
}

TEST_F(ViewsTest, TheOverviewShowsTheDewpointAsTheLoggerSays) {
  for (const bool dewpoint : {false, true}) {
    SCOPED_TRACE(dewpoint);
    Device logger = AddLogger(0, 0x123400, L"HOUSE");
    logger.SetShowDewpointInOverview(dewpoint);
    // The changed flag has to be in the database before StartFrame, because the local Device is
    // not handed to the frame.
    DeviceRepository(Database::Connect(Options::GetDatabasePath())).Update(logger);
    Options::SetCurrentChannel(0);
    CMainFrame& frame = StartFrame();
    ASSERT_TRUE(frame.GetModel());
    EXPECT_EQ(frame.GetView()->GetOverview()->ShowDewpoint(), dewpoint);
    // Two columns stand apart from the nine sensors, which take three each with the dew point and
    // two without: 2 + 27 = 29 or 2 + 18 = 20.
    EXPECT_EQ(frame.GetView()->GetOverview()->GetOverview().Columns().size(), 2u + 9u * (dewpoint ? 3u : 2u));
    frame.UpdateUI();
    EXPECT_EQ(frame.CommandAction(CMainFrame::ID_DEWPOINT_IN_OVERVIEW)->isChecked(), dewpoint);
    CloseFrame();
    // The next round adds the same logger on channel 0 again, so this one is removed from both the
    // database and the machine.
    DeviceRepository(Database::Connect(Options::GetDatabasePath())).DeleteAll();
    Machine::Get().UnregisterAll();
  }
}

// What the screen shows of the overview's rows (not what the list would
// draw if asked now): the pixels of its viewport that are not its
// background.
int DrawnRowPixels(CMainFrame& frame, const CDeviceOverview& overview, const QString& screenshot) {
  // The status bar's new text lays the frame out again first.
  for (int round = 0; round < 5; ++round) QApplication::processEvents();
  const QImage shown = frame.screen()->grabWindow(frame.winId()).toImage();
  if (const char* folder = std::getenv("VELDRANE_SCREENSHOT_DIR")) {
    QDir().mkpath(QString::fromLocal8Bit(folder));
    shown.save(QStringLiteral("%1/%2.png").arg(QString::fromLocal8Bit(folder), screenshot));
  }
  // The image starts at the frame's top left corner, so the viewport's origin is mapped into frame
  // coordinates before pixels are looked up.
  const QRect rows(overview.viewport()->mapTo(&frame, QPoint(0, 0)), overview.viewport()->size());
  const QColor background = overview.viewport()->palette().color(QPalette::Base);
  int drawn = 0;
  // QRect's bottom and right are the last row and column inside it, hence the <= in both loops.
  for (int y = rows.top(); y <= rows.bottom(); ++y)
    for (int x = rows.left(); x <= rows.right(); ++x)
      if (shown.pixelColor(x, y) != background) ++drawn;
  return drawn;
}

// The logger left had records arriving, which the switch saves into its
// model while the tab view's drawing is held: the overview of the logger
// switched to lists its own rows at once, none for a logger without
// records, and not the rows the screen showed before.
TEST_F(ViewsTest, AfterASwitchTheOverviewListsOnlyTheShownLoggersRows) {
  AddLogger(0, 0x123400, L"HOUSE");
  const Device garden = AddLogger(1, 0x123401, L"GARDEN");
  // Not heard of: the switches do not ask about a running download.
  for (const unsigned id : {0x123400u, 0x123401u}) Machine::Get().SeenAt(id, COleDateTime::Invalid());
  std::vector<CHistoryDataSet> history;
  // Minutes 0 to 299 give the 300 rows expected once the frame has loaded the file.
  for (int minute = 0; minute < 300; ++minute) history.push_back(testsupport::Record(minute, 20.0f));
  testsupport::WriteHistoryFile(garden.HistoryFileName(), history);
  Options::SetCurrentChannel(1);
  CMainFrame& frame = StartFrame();
  ASSERT_EQ(frame.GetModel()->CurrentDevice().Channel(), 1);
  CDeviceOverview& overview = frame.GetView()->GetOverview()->GetOverview();
  ASSERT_EQ(overview.Items().ItemCount(), 300);
  // Rows must be visible on the screen here, or the zero counted after the switch would say
  // nothing.
  ASSERT_GT(DrawnRowPixels(frame, overview, QStringLiteral("frame-overview-before-switch")), 0);
  // The timers stand still while the records arrive, so that no timed reading takes them before
  // the switch does.
  frame.SendMessage(UWM_STOPTIMERS);
  ASSERT_TRUE(testsupport::ReceiveAsService(Machine::Get().ServiceStore(), 1, 300, 320));
  frame.SendMessage(UWM_STARTTIMERS);

  ChooseLogger(frame, 0);
  ASSERT_EQ(frame.GetModel()->CurrentDevice().Channel(), 0);
  // The switch keeps the same overview object, which is why the reference taken before it can
  // still be used below.
  EXPECT_EQ(&frame.GetView()->GetOverview()->GetOverview(), &overview);
  EXPECT_EQ(overview.Items().ItemCount(), 0);
  EXPECT_EQ(overview.verticalScrollBar()->maximum(), 0) << "nothing to scroll to";
  EXPECT_EQ(DrawnRowPixels(frame, overview, QStringLiteral("frame-overview-after-switch-to-empty-logger")), 0);
  // Drawing is held during the switch and must be released again, or the list would stay frozen.
  EXPECT_TRUE(overview.updatesEnabled());

  ChooseLogger(frame, 1);
  ASSERT_EQ(frame.GetModel()->CurrentDevice().Channel(), 1);
  // The 300 rows from the file and the records of minutes 300 to 320, both ends included, make 300
  // + 21 = 321.
  EXPECT_EQ(overview.Items().ItemCount(), 321);
  EXPECT_GT(DrawnRowPixels(frame, overview, QStringLiteral("frame-overview-after-switch-back")), 0);
}

TEST_F(ViewsTest, AWidthBeforeAnyLoggerIsLoadedChangesNothing) {
  CMainFrame& frame = OpenFrame();
  // No logger has filled the widths yet, so column 1 has no entry, and the call must not create
  // one.
  frame.OnSensorColumnWidthChanged(1, 99);
  EXPECT_TRUE(frame.SensorColumnWidths().empty());
}

}  // namespace
