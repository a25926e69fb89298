// Every text of the main window with a logger's data, in the four
// languages and in two UI fonts, at the size the window opens with on a
// 1024x768 screen and at the smallest size the frame allows: the menu bar,
// the toolbar, the tab titles, the overview, the chart page, the sensor
// pages and the status bar with each of its messages. Each text is measured
// in its own font against the room it has. The pictures go to
// $VELDRANE_SCREENSHOT_DIR as "frame-<page>-<size>-<language>-<font>".
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsTextItem>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QStatusBar>
#include <QTabBar>
#include <QToolBar>
#include <sstream>

#include "ChartPropertiesDlg.h"
#include "ChartView.h"
#include "ChartWidget.h"
#include "ColumnWidths.h"
#include "DeviceOverview.h"
#include "FirstTimeConfigDlg.h"
#include "FrameTestUtil.h"
#include "Graph.h"
#include "GraphViewDlg.h"
#include "MultiLangString.h"
#include "Property.h"
#include "QtTranslations.h"
#include "SensorView.h"
#include "StringIds.h"
#include "Support/ScopedEnv.h"
#include "Support/ServiceFrames.h"
#include "Support/StoreLockHolder.h"
#include "Support/TextFit.h"
#include "VirtualTableView.h"

namespace frametest {
namespace {

// What a widget shows of itself: its rectangle in the frame, cut by every
// window around it. Inside a scroll area only the sides matter: the rest is
// scrolled to.
QRect ShownPart(QWidget* widget, QWidget* frame, bool* scrolled) {
  QRect shown = widget->rect();
  *scrolled = false;
  for (QWidget* w = widget; w != frame && w->parentWidget(); w = w->parentWidget()) {
    shown.translate(w->pos());
    QWidget* parent = w->parentWidget();
    QRect room = parent->rect();
    if (auto* area = qobject_cast<QScrollArea*>(parent->parentWidget()); area && area->viewport() == parent) {
      *scrolled = true;
      room.setTop(std::numeric_limits<int>::min() / 2);
      room.setBottom(std::numeric_limits<int>::max() / 2);
    }
    shown &= room;
  }
  return shown;
}

QRect InFrame(QWidget* widget, QWidget* frame) { return QRect(widget->mapTo(frame, QPoint(0, 0)), widget->size()); }

std::string Name(QWidget* widget) {
  std::ostringstream name;
  name << widget->metaObject()->className();
  if (!widget->objectName().isEmpty()) name << " " << widget->objectName().toStdString();
  if (const int id = GetDlgCtrlID(widget)) name << " " << id;
  return name.str();
}

// The room between the texts of two labels side by side in a row.
int TextGap(QLabel* left, QLabel* right, QWidget* frame) {
  const auto textSpan = [frame](QLabel* label) {
    const QRect r = InFrame(label, frame);
    const int width = label->fontMetrics().horizontalAdvance(label->text());
    if (label->alignment() & Qt::AlignRight) return std::make_pair(r.right() - width, r.right());
    if (label->alignment() & Qt::AlignHCenter)
      return std::make_pair(r.center().x() - width / 2, r.center().x() + width / 2);
    return std::make_pair(r.left(), r.left() + width);
  };
  return textSpan(right).first - textSpan(left).second;
}

// Every text of the frame that does not show whole; empty when all fit.
std::vector<std::string> CutTexts(CMainFrame& frame) {
  std::vector<std::string> cut;
  const auto report = [&cut](const std::string& what, const std::string& problem) {
    cut.push_back(what + ": " + problem);
  };

  // Controls with a text: whole in their own size and shown whole.
  std::vector<QLabel*> labels;
  for (QWidget* widget : frame.findChildren<QWidget*>()) {
    if (!widget->isVisibleTo(&frame) || widget->window() != &frame) continue;
    if (const std::string problem = testsupport::CutText(widget); !problem.empty()) report(Name(widget), problem);
    const bool texted = qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget) ||
                        qobject_cast<QComboBox*>(widget) || dynamic_cast<GroupBoxControl*>(widget);
    if (!texted || GetWindowText(widget).empty()) continue;
    bool scrolled = false;
    const QRect shown = ShownPart(widget, &frame, &scrolled);
    const QRect whole = InFrame(widget, &frame);
    if (shown.isEmpty() && scrolled) continue;
    const bool sidesShown = shown.left() <= whole.left() && shown.right() >= whole.right();
    const bool heightShown = scrolled || (shown.top() <= whole.top() && shown.bottom() >= whole.bottom());
    if (!sidesShown || !heightShown) {
      std::ostringstream problem;
      problem << "\"" << QString::fromStdWString(GetWindowText(widget)).toStdString() << "\" shows " << shown.width()
              << "x" << shown.height() << " of " << whole.width() << "x" << whole.height();
      report(Name(widget), problem.str());
    }
    if (auto* label = qobject_cast<QLabel*>(widget); label && !label->wordWrap() && !scrolled) labels.push_back(label);
  }
  // Texts side by side keep a space between them.
  for (QLabel* left : labels) {
    for (QLabel* right : labels) {
      const QRect a = InFrame(left, &frame), b = InFrame(right, &frame);
      if (left == right || left->parentWidget() != right->parentWidget() || b.left() < a.left() ||
          a.bottom() < b.top() || b.bottom() < a.top())
        continue;
      const int gap = TextGap(left, right, &frame);
      if (gap < left->fontMetrics().averageCharWidth() * 2 && b.left() - a.right() < 60)
        report(Name(left) + " and " + Name(right), "texts " + std::to_string(gap) + " pixels apart");
    }
  }

  // List headers: every section as wide as its title needs.
  for (VirtualTableView* list : frame.findChildren<VirtualTableView*>()) {
    if (!list->isVisibleTo(&frame)) continue;
    QHeaderView* header = list->Header();
    for (int section = 0; section < header->count(); ++section) {
      if (header->sectionSize(section) < header->sectionSizeHint(section))
        report(Name(list) + " column " + std::to_string(section),
               "title \"" + list->model()->headerData(section, Qt::Horizontal).toString().toStdString() + "\" needs " +
                   std::to_string(header->sectionSizeHint(section)) + " of " +
                   std::to_string(header->sectionSize(section)));
    }
  }

  // Tabs: never shortened.
  QTabBar* tabs = frame.GetView() ? frame.GetView()->tabBar() : nullptr;
  for (int tab = 0; tabs && tab < tabs->count(); ++tab) {
    const int need = tabs->fontMetrics().horizontalAdvance(tabs->tabText(tab)) + 8;
    if (tabs->tabRect(tab).width() < need)
      report("tab " + tabs->tabText(tab).toStdString(),
             "needs " + std::to_string(need) + " of " + std::to_string(tabs->tabRect(tab).width()));
  }

  // Menu titles and toolbar commands all in their bars.
  QMenuBar* menu = frame.CommandBar();
  for (QAction* action : menu->actions()) {
    const QRect at = menu->actionGeometry(action);
    if (at.isEmpty() || at.right() >= menu->width())
      report("menu " + action->text().toStdString(), "not in the menu bar of width " + std::to_string(menu->width()));
  }
  QToolBar* tools = frame.ToolBar();
  for (QAction* action : tools->actions()) {
    QWidget* shown = tools->widgetForAction(action);
    if (action->isSeparator() || (shown && shown->isVisibleTo(tools))) continue;
    report("toolbar command " + std::to_string(action->data().toUInt()), "in the extension menu");
  }

  // The status bar's panes side by side, none over another.
  std::vector<QWidget*> panes;
  for (QWidget* pane : frame.statusBar()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (pane->isVisibleTo(&frame) && pane->objectName() != QLatin1String("qt_statusbar_sizegrip"))
      panes.push_back(pane);
  for (QWidget* a : panes) {
    if (!frame.statusBar()->rect().contains(a->geometry())) report(Name(a), "outside the status bar");
    for (QWidget* b : panes)
      if (a < b && a->geometry().intersects(b->geometry())) report(Name(a) + " and " + Name(b), "overlap");
  }

  // The chart's texts inside the chart.
  if (CChartView* chart = frame.GetView() ? frame.GetView()->GetChartView() : nullptr;
      chart && chart->isVisibleTo(&frame)) {
    ChartWidget* widget = chart->GraphDialog().Chart();
    const QRectF room = widget->sceneRect();
    for (QGraphicsItem* item : widget->scene()->items()) {
      if (!item->isVisible()) continue;
      QString text;
      if (auto* rich = dynamic_cast<QGraphicsTextItem*>(item)) text = rich->toPlainText();
      else if (auto* simple = dynamic_cast<QGraphicsSimpleTextItem*>(item)) text = simple->text();
      else continue;
      if (text.isEmpty()) continue;
      const QRectF at = item->sceneBoundingRect();
      if (!room.contains(at))
        report("chart text \"" + text.toStdString() + "\"", "at " + std::to_string(at.left()) + ".." +
                                                                std::to_string(at.right()) + " of " +
                                                                std::to_string(room.width()));
    }
  }
  return cut;
}

// A language and the UI font: the tests' own, and the wider one Qt takes
// on a desktop without settings of its own.
struct Look {
  LANGID language;
  const char* font;
  int points;
};

void PrintTo(const Look& look, std::ostream* out) { *out << look.language << " " << look.font << " " << look.points; }

class ScreenshotsTest : public FrameTest, public ::testing::WithParamInterface<Look> {
 protected:
  void SetUp() override {
    font_ = QApplication::font();
    QFont font(QString::fromLatin1(GetParam().font));
    font.setPointSize(GetParam().points);
    QApplication::setFont(font);
    FrameTest::SetUp();
  }
  void TearDown() override {
    FrameTest::TearDown();
    QApplication::setFont(font_);
    LoadQtTranslations(1033);
    Options::SetLangID(1033);
    Machine::Get().SetServiceRunning(true);
    Machine::Get().ServiceStore().setFlag<FLAG_TRANSCEIVER_PRESENT>(true);
  }

  // Three weeks of records every 15 minutes on the indoor channel and two
  // named sensors, the extremes of today, and 1234 records still to come.
  CMainFrame& StartWithData() {
    PrepareData();
    CMainFrame& frame = StartFrame();
    // The counts come with the first reading.
    EXPECT_TRUE(ProcessUntil([&] {
      return frame.PaneText(CMainFrame::PANE_DATASETS).find(L"1234") != std::wstring::npos;
    })) << QString::fromStdWString(frame.PaneText(CMainFrame::PANE_DATASETS)).toStdString();
    return frame;
  }

  void PrepareData() {
    const Device logger = AddLogger(0, kFirstLogger, L"LOGGER 1");
    std::vector<CHistoryDataSet> history;
    for (int i = 0; i < 2016; ++i) {
      CHistoryDataSet record(testsupport::At(15 * i));
      for (unsigned c = 0; c < 3; ++c) {
        record.SetTemperature(c, 12.0f + static_cast<float>(c) + static_cast<float>(i % 50) / 10.0f);
        record.SetHumidity(c, 40.0f + static_cast<float>(i % 30));
      }
      if (i % 250 == 3) record.SetAlarmFlags(std::bitset<9>(1u << 1));
      history.push_back(record);
    }
    testsupport::WriteHistoryFile(logger.HistoryFileName(), history);
    // The sensor lists' column widths kept from a run in English: no title
    // may be cut by them.
    std::vector<int> english;
    const QFontMetrics metrics(QApplication::font());
    const CMultiLangStringParts titles(1033, 2);
    english.push_back(metrics.horizontalAdvance(QStringLiteral("111111111")));
    english.push_back(metrics.horizontalAdvance(QString(18, QLatin1Char('1'))));
    for (unsigned column = 2; column < 5; ++column)
      english.push_back(
          metrics.horizontalAdvance(QString::fromStdWString(titles.Part(column)) + QStringLiteral("111")));
    Property(Database::Connect(Options::GetDatabasePath()))
        .SetBinary(SensorDataColumnsKey(0), ColumnWidthsToBlob(english));
    CDeviceConfig config;
    EXPECT_TRUE(config.SetName(0, "GARDEN"));
    EXPECT_TRUE(config.SetName(1, "CELLAR"));
    config.TemperatureAlarm(1).SetHighLimit(17.0f);
    config.TemperatureAlarm(1).SetHighAlarmOn(true);
    config.GetCheckSum();
    Machine::Get().SetConfig(kFirstLogger, config);
    CCurrentData current;
    const COleDateTime today = COleDateTime::GetCurrentTime();
    for (unsigned c = 0; c < 3; ++c) {
      current.Temperature[c] = 18.5f - static_cast<float>(c);
      current.Humidity[c] = 55.0f;
      current.TemperatureMinMax(c).Min.Set(-12.4f, false, false, today);
      current.TemperatureMinMax(c).Max.Set(31.7f, false, false, today);
      current.HumidityMinMax(c).Min.Set(21.0f, false, false, today);
      current.HumidityMinMax(c).Max.Set(98.0f, false, false, today);
    }
    Machine::Get().ServiceStore().setCurrentWeather(current, 0);
    Machine::Get().SeenNow(kFirstLogger);
    Machine::Get().SetOutstanding(kFirstLogger, 1234);
    Options::SetCurrentChannel(0);
  }

  // "frame-<what>-<size>-<language>-<font>".
  static QString Picture(const QString& what, const char* size) {
    return QStringLiteral("frame-%1-%2-%3-%4")
        .arg(what, QLatin1String(size))
        .arg(GetParam().language)
        .arg(QString::fromLatin1(GetParam().font).section(QLatin1Char(' '), 0, 0).toLower());
  }

  static void Settle() {
    for (int round = 0; round < 5; ++round) QApplication::processEvents();
  }

  // The frame's texts as they are now, and its picture.
  static void Check(CMainFrame& frame, const QString& picture) {
    Settle();
    for (const std::string& problem : CutTexts(frame)) ADD_FAILURE() << picture.toStdString() << ": " << problem;
    Screenshot(frame, picture);
  }

  QFont font_;
};

TEST_P(ScreenshotsTest, EveryTextFitsAtTheDefaultAndTheSmallestSize) {
  const LANGID language = GetParam().language;
  Options::SetLangID(language);
  LoadQtTranslations(language);
  CMainFrame& frame = StartWithData();
  frame.showNormal();
  // The chart with the indoor values, drawn once its page shows.
  CChartView* chart = frame.GetView()->GetChartView();
  ASSERT_NE(chart, nullptr);
  frame.GetView()->SetActivePage(CTesselFrontendView::CHART_PAGE);
  bool drawn = false;
  chart->SetRefreshObserver([&] {
    const Graph& graph = *chart->GetGraph();
    drawn = graph.LeftAxis().Entry(0).IsDisplayed() && graph.RightAxis().Entry(0).IsDisplayed();
  });
  for (auto* check :
       {chart->PropertiesPanel().Sensor(0).temperatureCheck, chart->PropertiesPanel().Sensor(0).humidityCheck})
    if (!check->isChecked()) check->click();
  ASSERT_TRUE(ProcessUntil([&] { return drawn; }));
  chart->SetRefreshObserver({});

  Settle();
  const int oneLine = frame.statusBar()->height();
  for (const char* sizeName : {"default", "smallest"}) {
    SCOPED_TRACE(sizeName);
    const QSize size = sizeName == std::string("default") ? QSize(1024, 768) : frame.minimumSizeHint();
    frame.resize(size);
    EXPECT_EQ(frame.size(), size) << "the frame allows no smaller size";
    const std::pair<int, const char*> pages[] = {{CTesselFrontendView::OVERVIEW_PAGE, "overview"},
                                                 {CTesselFrontendView::CHART_PAGE, "chart"},
                                                 {CTesselFrontendView::FIRST_SENSOR_PAGE, "indoor"},
                                                 {CTesselFrontendView::FIRST_SENSOR_PAGE + 1, "sensor1"}};
    for (const auto& [page, pageName] : pages) {
      frame.GetView()->SetActivePage(page);
      Check(frame, Picture(QLatin1String(pageName), sizeName));
      if (page == CTesselFrontendView::CHART_PAGE) {
        // Flat date labels over one day, as the chart shows them before its
        // first drawing: the first and the last stand on the plot's ends.
        ChartWidget* widget = chart->GraphDialog().Chart();
        IChartAxis& dates = widget->Axis(ChartAxisId::Bottom);
        widget->SetAxisLabelFormat(ChartAxisId::Bottom, Options::GetDateTimeFormatDisplay());
        dates.SetLabelAngle(0);
        dates.SetMinMax(COleDateTime(2010, 2, 1, 0, 0, 0).GetOleDate(), COleDateTime(2010, 2, 2, 0, 0, 0).GetOleDate());
        Check(frame, Picture(QStringLiteral("chart-flat"), sizeName));
        dates.SetLabelAngle(90);
      }
    }

    // The status bar's messages, longest last.
    frame.GetView()->SetActivePage(CTesselFrontendView::OVERVIEW_PAGE);
    Machine::Get().SeenAt(kFirstLogger, COleDateTime::GetCurrentTime() - COleDateTimeSpan(0, 1, 0, 0));
    frame.UpdateStatusBar();
    Check(frame, Picture(QStringLiteral("status-unseen"), sizeName));
    Machine::Get().SetServiceRunning(false);
    frame.UpdateStatusBar();
    Check(frame, Picture(QStringLiteral("status-noservice"), sizeName));
    Machine::Get().SetServiceRunning(true);
    Machine::Get().ServiceStore().setFlag<FLAG_TRANSCEIVER_PRESENT>(false);
    frame.UpdateStatusBar();
    Check(frame, Picture(QStringLiteral("status-notransceiver"), sizeName));
    Machine::Get().ServiceStore().setFlag<FLAG_TRANSCEIVER_PRESENT>(true);
    Machine::Get().SeenNow(kFirstLogger);
    frame.UpdateStatusBar();
    // The help text of each menu command while the pointer is on it.
    const QList<QMenu*> menus = frame.CommandBar()->findChildren<QMenu*>();
    int helps = 0;
    for (QMenu* menu : menus) {
      for (QAction* action : menu->actions()) {
        const unsigned id = action->data().toUInt();
        if (action->isSeparator() || action->menu() || id == 0) continue;
        frame.Dispatch(WM_MENUSELECT, MAKEWPARAM(id, 0), 1);
        Settle();
        ++helps;
        EXPECT_TRUE(frame.IsSimpleStatus());
        for (const std::string& problem : CutTexts(frame))
          ADD_FAILURE() << "help of command " << id << " at the " << sizeName << " size: " << problem;
      }
    }
    EXPECT_GE(helps, 12) << "every command of the menu";
    frame.Dispatch(WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
    Settle();
    EXPECT_EQ(frame.statusBar()->height(), oneLine) << "the bar is one line high again";
  }
}

// No logger shown, the first-time configuration cancelled and the service
// not running, then running: the status bar says so whole, the only hint on
// the screen.
// (Without pages the frame may shrink below any text; only the size it
// opens with is measured.)
TEST_P(ScreenshotsTest, StatusWithoutALoggerFitsAtTheDefaultSize) {
  const LANGID language = GetParam().language;
  Options::SetLangID(language);
  LoadQtTranslations(language);
  Machine::Get().SetServiceRunning(false);
  OnNextModal([](CDialogBase& dialog) { Click(dialog, FirstTimeConfigIds::IDC_CANCEL); });
  CMainFrame& frame = StartFrame();
  ASSERT_EQ(frame.GetView(), nullptr);
  frame.showNormal();
  frame.resize(1024, 768);
  frame.UpdateStatusBar();
  EXPECT_EQ(
      frame.PaneText(CMainFrame::PANE_DEFAULT),
      std::wstring(CMultiLangString(language, StringIds::IDS_CONNECTION_STATE + CDataStore::ERR_SERVICE_NOT_RUNNING)));
  Check(frame, Picture(QStringLiteral("nologger-noservice"), "default"));
  {  // The service of a run of scripts/run, which its terminal starts.
    testsupport::ScopedEnv inTerminal("VELDRANE_SERVICE_IN_TERMINAL", "1");
    frame.UpdateStatusBar();
    EXPECT_EQ(frame.PaneText(CMainFrame::PANE_DEFAULT),
              std::wstring(CMultiLangString(language, StringIds::IDS_SERVICE_IN_TERMINAL_NOT_RUNNING)));
    Check(frame, Picture(QStringLiteral("nologger-noservice-interminal"), "default"));
  }
  // The service started meanwhile: the hint names the menu that synchronises.
  Machine::Get().SetServiceRunning(true);
  frame.UpdateStatusBar();
  EXPECT_EQ(frame.PaneText(CMainFrame::PANE_DEFAULT),
            std::wstring(
                CMultiLangString(language, StringIds::IDS_CONNECTION_STATE + CDataStore::ERR_DEVICE_NOT_SYNCHRONIZED)));
  Check(frame, Picture(QStringLiteral("nologger-notsynchronized"), "default"));
}

// The start waits while another process holds the store's active-device
// lock: the status bar says that the service's data cannot be read yet, and
// a sensor page shows "---" where the logger's values would be.
TEST_P(ScreenshotsTest, TheStatusBarWhileTheStartWaitsForTheStore) {
  const LANGID language = GetParam().language;
  Options::SetLangID(language);
  LoadQtTranslations(language);
  PrepareData();
  testsupport::StoreLockHolder holder(CDataStore::LOCK_ACTIVE_DEVICE_INDEX, data_.Path() / "lock-holder.out");
  ASSERT_TRUE(holder.Holds()) << holder.Said();
  CMainFrame& frame = OpenFrame();
  frame.showNormal();
  const std::wstring waiting = CMultiLangString(StringIds::IDS_STORE_NOT_READ_YET);
  ASSERT_TRUE(ProcessUntil([&] { return frame.PaneText(CMainFrame::PANE_DEFAULT) == waiting; }));
  EXPECT_FALSE(frame.GetModel());
  for (const char* sizeName : {"default", "smallest"}) {
    SCOPED_TRACE(sizeName);
    frame.resize(sizeName == std::string("default") ? QSize(1024, 768) : frame.minimumSizeHint());
    Check(frame, Picture(QStringLiteral("status-storewait"), sizeName));
  }
  ASSERT_TRUE(frame.GetView());
  frame.GetView()->SetActivePage(CTesselFrontendView::FIRST_SENSOR_PAGE + 1);
  for (const char* sizeName : {"default", "smallest"}) {
    SCOPED_TRACE(sizeName);
    frame.resize(sizeName == std::string("default") ? QSize(1024, 768) : frame.minimumSizeHint());
    Check(frame, Picture(QStringLiteral("page-storewait"), sizeName));
  }
  EXPECT_EQ(holder.Release(), 0);
}

// A switch waits while another process holds the store's active-device
// lock: the logger before stays shown, and the status bar says that the
// service's data cannot be read yet.
TEST_P(ScreenshotsTest, TheStatusBarWhileASwitchWaitsForTheStore) {
  const LANGID language = GetParam().language;
  Options::SetLangID(language);
  LoadQtTranslations(language);
  PrepareData();
  AddLogger(2, kTransceiverId << 8 | 2, L"CELLAR");
  CMainFrame& frame = StartFrame();
  frame.showNormal();
  frame.resize(1024, 768);
  // No download to break off: the switch asks nothing before it waits.
  Machine::Get().SetOutstanding(kFirstLogger, 0);
  testsupport::StoreLockHolder holder(CDataStore::LOCK_ACTIVE_DEVICE_INDEX, data_.Path() / "lock-holder.out");
  ASSERT_TRUE(holder.Holds()) << holder.Said();
  ChooseLogger(frame, 2);
  ASSERT_TRUE(frame.WaitingChange().Counting());
  frame.UpdateStatusBar();
  EXPECT_EQ(frame.PaneText(CMainFrame::PANE_DEFAULT),
            std::wstring(CMultiLangString(StringIds::IDS_STORE_NOT_READ_YET)));
  ASSERT_TRUE(frame.GetModel());
  EXPECT_EQ(frame.GetModel()->CurrentDevice().Channel(), 0);
  Check(frame, Picture(QStringLiteral("status-switchwait"), "default"));
  EXPECT_EQ(holder.Release(), 0);
}

// The first-time configuration while another process holds the store's
// registry: first waiting for it, then refusing at once to synchronise, with
// nothing to ask. Its status says so uncut.
TEST_P(ScreenshotsTest, TheFirstTimeConfigurationWhileTheStoreCannotBeRead) {
  const LANGID language = GetParam().language;
  Options::SetLangID(language);
  LoadQtTranslations(language);
  PrepareData();
  CMainFrame& frame = StartFrame();
  const QString font = QString::fromLatin1(GetParam().font).section(QLatin1Char(' '), 0, 0).toLower();
  const auto shoot = [&](CDialogBase& dialog, const char* state) {
    Settle();
    const std::string cut = testsupport::CutText(dialog.Item(FirstTimeConfigIds::IDC_STATUS));
    EXPECT_TRUE(cut.empty()) << state << ": " << cut;
    Screenshot(dialog, QStringLiteral("dlg-synchronize-%1-%2-%3").arg(QLatin1String(state)).arg(language).arg(font));
  };
  const auto status = [](CDialogBase& dialog) { return GetWindowText(dialog.Item(FirstTimeConfigIds::IDC_STATUS)); };

  std::optional<testsupport::StoreLockHolder> holder;
  holder.emplace(CDataStore::LOCK_SETTINGS, data_.Path() / "lock-holder.out");
  ASSERT_TRUE(holder->Holds()) << holder->Said();
  OnNextModal(
      [&](CDialogBase& dialog) {
        EXPECT_EQ(status(dialog), std::wstring(CMultiLangString(StringIds::IDS_STORE_NOT_READ_YET)));
        shoot(dialog, "storewait");
        Click(dialog, FirstTimeConfigIds::IDC_CANCEL);
      },
      [&](CDialogBase& dialog) {
        return dialog.GetTemplateId() == FirstTimeConfigIds::IDD && !status(dialog).empty();
      });
  frame.SendMessage(WM_COMMAND, MAKEWPARAM(CMainFrame::ID_SYNCHRONIZE, 0));
  EXPECT_EQ(holder->Release(), 0);
  holder.reset();

  frame.SendMessage(UWM_STOPTIMERS);
  ASSERT_TRUE(testsupport::ReceiveAsService(Machine::Get().ServiceStore(), kFirstLogger & 0xFF, 1, 20));
  frame.SendMessage(UWM_STARTTIMERS);
  SetMessageBoxHook([](QWidget*, const std::wstring&, const std::wstring&, UINT type) {
    return (type & 0xF) == MB_YESNO ? IDYES : IDOK;
  });
  SynchronizeOnNextDialog(5, [&](CDialogBase& dialog) {
    holder.emplace(CDataStore::LOCK_SETTINGS, data_.Path() / "lock-holder.out");
    ASSERT_TRUE(holder->Holds()) << holder->Said();
    OnNextModal(
        [&](CDialogBase& refused) {
          shoot(refused, "storerefused");
          EXPECT_EQ(holder->Release(), 0);
          Click(refused, FirstTimeConfigIds::IDC_CANCEL);
        },
        [&dialog](CDialogBase& refused) {
          return &refused == &dialog && static_cast<CFirstTimeConfigDlg&>(refused).Failed();
        });
  });
  frame.SendMessage(WM_COMMAND, MAKEWPARAM(CMainFrame::ID_SYNCHRONIZE, 0));
  EXPECT_FALSE(CBackEndComu::Instance().IsHandOverPending(5));
}

INSTANTIATE_TEST_SUITE_P(LanguagesAndFonts, ScreenshotsTest,
                         ::testing::Values(Look{1033, "Liberation Sans", 9}, Look{1031, "Liberation Sans", 9},
                                           Look{1036, "Liberation Sans", 9}, Look{2070, "Liberation Sans", 9},
                                           Look{1033, "DejaVu Sans", 9}, Look{1031, "DejaVu Sans", 9},
                                           Look{1036, "DejaVu Sans", 9}, Look{2070, "DejaVu Sans", 9}),
                         [](const ::testing::TestParamInfo<Look>& info) {
                           const std::string font = info.param.font;
                           std::string name = std::to_string(info.param.language);
                           name += '_';
                           name += font.substr(0, font.find(' '));
                           return name;
                         });

}  // namespace
}  // namespace frametest
