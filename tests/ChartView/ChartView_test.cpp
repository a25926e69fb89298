// The chart page: its panes, the debounced refresh on the active and on an
// inactive page, the signals that reach it from other threads, its settings
// file, its exception text, and a year of minutes drawn.
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QScrollArea>
#include <QSplitter>
#include <QThread>
#include <atomic>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "ChartPropertiesDlg.h"
#include "ChartView.h"
#include "ChartViewTestSupport.h"
#include "Graph.h"
#include "RegisteredMessages.h"

namespace {

using namespace chartviewtest;

// Refreshes are counted through the page's own observer, and the tests wait for exact totals since
// CreateView. One refresh too many therefore fails a test just as a missing one does.
class ChartViewTest : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    host_.emplace();
    host_->resize(1200, 700);
    host_->show();
  }
  void TearDown() override {
    // The page goes first: it writes its settings file when it is destroyed, which needs the
    // private folder that Fixture::TearDown removes, and it sits inside host_. Clearing the
    // current model keeps this test's model from staying current for the next one.
    view_.reset();
    SetCurrentModel(nullptr);
    host_.reset();
    Fixture::TearDown();
  }

  // The page inside the host, its connections made.
  void CreateView() {
    view_ = std::make_unique<CChartView>();
    // Set before Create so that no refresh made during creation goes uncounted. The check inside
    // holds every refresh to the GUI thread, even when a worker sent the signal.
    view_->SetRefreshObserver([this] {
      EXPECT_EQ(QThread::currentThread(), qApp->thread());
      ++refreshes_;
    });
    ASSERT_TRUE(view_->Create(&*host_));
    view_->resize(host_->size());
    QApplication::processEvents();
  }

  // The page with a current model, drawn once.
  void DrawnOnce(bool active) {
    // The page exists before the model becomes current, so the change of model is what triggers
    // the first refresh. Callers count on from 1.
    CreateView();
    if (active) view_->Activate();
    model_ = boost::make_shared<Model>(database_);
    SetCurrentModel(model_);
    ASSERT_TRUE(WaitFor([&] { return refreshes_ == 1; }));
  }

  std::optional<QWidget> host_;
  std::unique_ptr<CChartView> view_;
  boost::shared_ptr<Model> model_;
  std::atomic<int> refreshes_{0};
};

TEST_F(ChartViewTest, ChartLeftAndPanelRightKeepingItsWidth) {
  CreateView();
  QSplitter* splitter = view_->Splitter();
  ASSERT_NE(splitter, nullptr);
  ASSERT_EQ(splitter->count(), 2);
  EXPECT_EQ(splitter->widget(0), &view_->GraphDialog());
  auto* scroll = qobject_cast<QScrollArea*>(splitter->widget(1));
  ASSERT_NE(scroll, nullptr);
  EXPECT_EQ(scroll->widget(), &view_->PropertiesPanel());
  ASSERT_NE(view_->GraphDialog().Chart(), nullptr);

  // Narrower and wider than the 1200 the host starts with. The right 245 pixels hold the panel and
  // the splitter handle, and the chart takes the rest: at 900 the chart gets 655.
  for (int width : {1200, 900, 1500}) {
    view_->resize(width, 650);
    QApplication::processEvents();
    EXPECT_EQ(splitter->geometry(), QRect(0, 0, width, 650));
    EXPECT_EQ(splitter->sizes(), (QList<int>{width - 245, 245 - splitter->handleWidth()})) << width;
  }
}

TEST_F(ChartViewTest, TenChangesOnTheActivePageGiveOneRefreshAfterTheLast) {
  DrawnOnce(true);
  QElapsedTimer sinceLast;
  std::vector<qint64> gaps;
  for (int i = 0; i < 10; ++i) {
    // Measures the pause from the return of one change to the start of the next, nine gaps for ten
    // changes.
    if (i > 0) gaps.push_back(sinceLast.elapsed());
    model_->Changed();
    sinceLast.start();
    if (i < 9) QTest::qWait(30);
  }
  // On a stalled machine the delay could run out between two changes and give a second refresh
  // rightly, so the counts below mean something only if each gap stayed under 500 ms.
  for (qint64 gap : gaps) ASSERT_LT(gap, 500) << "the changes did not come within the refresh delay";
  // Still the one from DrawnOnce, although the changes together span about 270 ms.
  EXPECT_EQ(refreshes_, 1);
  ASSERT_TRUE(WaitFor([&] { return refreshes_ == 2; }));
  // The clock starts only after Changed() has returned, slightly later than the delay itself, so 5
  // ms of the 500 are given away.
  EXPECT_GE(sinceLast.elapsed(), 495);
  // And no further one.
  QTest::qWait(1000);
  EXPECT_EQ(refreshes_, 2);
}

TEST_F(ChartViewTest, AnInactivePageRefreshesOnlyWhenActivated) {
  DrawnOnce(true);
  view_->Deactivate();
  // Four signals from two sources, which together must leave a single refresh pending.
  for (int i = 0; i < 3; ++i) model_->Changed();
  view_->GetGraph()->Changed();
  QTest::qWait(1200);
  EXPECT_EQ(refreshes_, 1);

  QElapsedTimer sinceActivation;
  sinceActivation.start();
  view_->Activate();
  ASSERT_TRUE(WaitFor([&] { return refreshes_ == 2; }));
  // Activation does not draw at once; the pending refresh waits out the full delay first.
  EXPECT_GE(sinceActivation.elapsed(), 495);
  QTest::qWait(800);
  EXPECT_EQ(refreshes_, 2);
  // Nothing pending: activating again draws nothing.
  view_->Deactivate();
  view_->Activate();
  QTest::qWait(800);
  EXPECT_EQ(refreshes_, 2);
}

// The counterpart of the test above: Activate is never called here, yet the first drawing comes.
// Only later changes wait for activation.
TEST_F(ChartViewTest, APageNeverDrawnRefreshesWhileInactive) {
  DrawnOnce(false);
  EXPECT_EQ(refreshes_, 1);
}

TEST_F(ChartViewTest, SignalsFromAWorkerReachThePageOnItsThread) {
  CreateView();
  view_->Activate();
  model_ = boost::make_shared<Model>(database_);
  std::atomic<bool> done{false};
  std::thread worker([&] {
    // Each send waits until the page's thread has run the callback.
    SetCurrentModel(model_);
    model_->Changed();
    view_->GetGraph()->Changed();
    done = true;
  });
  // The wait has to come before join: the worker's sends need this thread's event loop, and
  // joining first would block both threads for good. The result is kept and asserted after the
  // join, because leaving the test with a joinable std::thread ends the program.
  const bool finished = WaitFor([&] { return done.load(); });
  worker.join();
  ASSERT_TRUE(finished);
  ASSERT_TRUE(WaitFor([&] { return refreshes_ == 1; }));
  QTest::qWait(700);
  EXPECT_EQ(refreshes_, 1);

  // A model that is replaced no longer reaches the page.
  auto other = boost::make_shared<Model>(database_);
  // Replacing the model is itself a change and accounts for refresh 2; the old model's signal
  // afterwards must add nothing.
  SetCurrentModel(other);
  ASSERT_TRUE(WaitFor([&] { return refreshes_ == 2; }));
  model_->Changed();
  QTest::qWait(700);
  EXPECT_EQ(refreshes_, 2);
  other->Changed();
  ASSERT_TRUE(WaitFor([&] { return refreshes_ == 3; }));
}

TEST_F(ChartViewTest, WithoutAModelTheChartIsDrawnEmpty) {
  DrawnOnce(true);
  SetCurrentModel(nullptr);
  ASSERT_TRUE(WaitFor([&] { return refreshes_ == 2; }));
  EXPECT_NE(view_->GraphDialog().Chart(), nullptr);
}

TEST_F(ChartViewTest, SettingsAreLoadedAtCreationAndSavedAtTheEnd) {
  {
    // The inner block closes the stream, so the text is on disk before CreateView reads it.
    std::ofstream out(Graph::FilePath());
    out << R"({ "showgrid": false, "showlegend": true, "tolerance": 60, "backgroundcolor": 255 })";
  }
  CreateView();
  EXPECT_FALSE(view_->GetGraph()->ShowGrid());
  EXPECT_EQ(view_->GetGraph()->Tolerance(), minutes(60));
  EXPECT_EQ(view_->GetGraph()->BackgroundColor(), 255u);
  // Changed from the true in the file, so the saved false can only come from the page, while the
  // grid and tolerance show that loaded values survive the saving.
  view_->GetGraph()->SetShowLegend(false);
  view_.reset();

  Graph saved;
  std::wstring error;
  ASSERT_TRUE(saved.Load(error));
  EXPECT_FALSE(saved.ShowLegend());
  EXPECT_FALSE(saved.ShowGrid());
  EXPECT_EQ(saved.Tolerance(), minutes(60));
}

TEST_F(ChartViewTest, ABrokenSettingsFileLeavesTheDefaults) {
  {
    std::ofstream out(Graph::FilePath());
    out << "{ not json";
  }
  CreateView();
  EXPECT_TRUE(view_->GetGraph()->ShowGrid());
  EXPECT_EQ(view_->GetGraph()->BackgroundColor(), Graph::kDefaultBackground);
}

TEST_F(ChartViewTest, AnExceptionInAHandlerIsLoggedWithThePagesText) {
  CreateView();
  // The callback runs inside the page's message handling, where the exception is caught and its
  // what() text logged behind the page's prefix.
  SendCallback(view_->m_hWnd, [] { throw std::runtime_error("no chart today"); });
  EXPECT_NE(Log().find("CChartView Unhandled exception in message map: no chart today"), std::string::npos) << Log();
  // The page goes on.
  model_ = boost::make_shared<Model>(database_);
  SetCurrentModel(model_);
  ASSERT_TRUE(WaitFor([&] { return refreshes_ == 1; }));
}

// A year of minutes on four lines: indoor and outdoor temperature and
// humidity, the outdoor sensor silent for five days in July.
std::vector<CHistoryDataSet> YearOfMinutes() {
  const ptime start = time_from_string("2025-01-01 00:00:00");
  constexpr int kMinutes = 365 * 1440;
  constexpr double kPi = 3.14159265358979;
  std::vector<CHistoryDataSet> records;
  records.reserve(kMinutes);
  // A fixed seed gives the same records on every run.
  unsigned seed = 2025;
  auto noise = [&seed] {
    // Unsigned arithmetic wraps modulo 2^32. The upper 24 bits divided by 2^24 give 0 up to but
    // not including 1, so noise lies from -0.5 to just under 0.5.
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / static_cast<double>(1u << 24) - 0.5;
  };
  double weather = 0.0, damp = 0.0;
  auto tenth = [](double v) { return static_cast<float>(std::round(v * 10.0) / 10.0); };
  for (int m = 0; m < kMinutes; ++m) {
    const double day = (m % 1440) / 1440.0;
    const double year = m / static_cast<double>(kMinutes);
    // A slowly fading sum of noise: each minute keeps 0.9995 of the last value, so a disturbance
    // lasts about 2000 minutes, and one in damp about 1000.
    weather = weather * 0.9995 + noise() * 0.12;
    damp = damp * 0.999 + noise() * 0.3;
    // Crosses zero at 0.375 of the day, 09:00, and peaks a quarter day later, at 15:00.
    const double daily = std::sin(2 * kPi * (day - 0.375));
    // The yearly term is lowest at 0.04 of the year, mid-January, with a mean of 1 degree, and
    // highest half a year later with 19.
    const double outdoor = 10.0 - 9.0 * std::cos(2 * kPi * (year - 0.04)) + 5.0 * daily + weather;
    const double indoor = 21.0 + 1.2 * std::sin(2 * kPi * (day - 0.3)) + 0.08 * (outdoor - 10.0) + 0.1 * noise();
    const double outdoorHumidity = std::clamp(72.0 - 14.0 * daily - 1.5 * weather + damp, 18.0, 99.0);
    const double indoorHumidity = std::clamp(47.0 + 7.0 * std::cos(2 * kPi * (year - 0.55)) + 0.4 * damp, 25.0, 70.0);
    CHistoryDataSet record(start + minutes(m));
    record.SetTemperature(0, tenth(indoor));
    record.SetHumidity(0, static_cast<float>(std::round(indoorHumidity)));
    // Day 0 is the 1st of January, so days 190 to 194 are the 10th to the 14th of July, 7200
    // records.
    const bool silent = m >= 190 * 1440 && m < 195 * 1440;
    record.SetTemperature(1, silent ? 81.1f : tenth(outdoor));
    record.SetHumidity(1, silent ? 110.0f : static_cast<float>(std::round(outdoorHumidity)));
    records.push_back(record);
  }
  return records;
}

TEST_F(ChartViewTest, AYearOfMinutesOnFourLines) {
  model_ = LoadModel(YearOfMinutes());
  ASSERT_EQ(model_->AllHistoryCount(), 365u * 1440u);
  // Sized before CreateView, which gives the page the host's size; the grabbed image is checked
  // against it.
  host_->resize(1600, 900);
  CreateView();
  Graph& graph = *view_->GetGraph();
  graph.SetTolerance(minutes(60));
  for (int channel : {0, 1}) {
    graph.LeftAxis().Entry(channel).SetDisplayed(true);
    graph.RightAxis().Entry(channel).SetDisplayed(true);
  }
  view_->Activate();
  SetCurrentModel(model_);
  // A longer deadline than the default 10 seconds, since this refresh works through 525600
  // records.
  ASSERT_TRUE(WaitFor([&] { return refreshes_ == 1; }, 60000));
  QApplication::processEvents();

  ChartWidget& chart = *view_->GraphDialog().Chart();
  int legend = 0;
  for (int i = 0; i < chart.LineCount(); ++i) {
    const ChartLine& line = chart.Line(i);
    if (!line.IsActive()) continue;
    // Silent records are no points of a line: 525600 for the indoor lines, 518400 for those whose
    // title starts with "Channel 1".
    EXPECT_EQ(line.Points().Size(), 365u * 1440u - (line.Title().find(L"Channel 1") == 0 ? 5u * 1440u : 0u));
    // Reduced to at most four points a column and segment.
    std::size_t drawn = 0;
    for (const QList<QPointF>& segment : line.Drawn()) drawn += static_cast<std::size_t>(segment.size());
    EXPECT_LE(drawn, 4u * static_cast<std::size_t>(chart.ReducedColumns()) + 8u);
    for (QLegendMarker* marker : chart.chart()->legend()->markers(line.LegendSeries())) legend += marker->isVisible();
  }
  EXPECT_EQ(legend, 4);
  // Only the active lines are listed.
  int listed = 0;
  // Counts over all markers, where the loop above counted those of active lines; 4 both times
  // means no inactive line shows one.
  for (QLegendMarker* marker : chart.chart()->legend()->markers()) listed += marker->isVisible();
  EXPECT_EQ(listed, 4);
  // The outdoor lines break for the silent days.
  EXPECT_EQ(chart.Line(graph.LeftAxis().Entry(1).SeriesIndex()).Drawn().size(), 2u);

  const QImage image = view_->grab().toImage();
  SaveScreenshot(image, "chart-page-year.png");
  EXPECT_EQ(image.size(), QSize(1600, 900));

  // A week of it, zoomed in with the mouse: every minute is drawn again.
  const QRect plot = chart.mapFromScene(chart.chart()->mapToScene(chart.PlotArea())).boundingRect();
  // Starts two fifths into the plot, around the end of May and clear of the silent days.
  const int from = plot.left() + plot.width() * 2 / 5;
  // On a plot 1200 pixels wide this is 23 pixels, each about 0.3 days, hence the loose bounds of 5
  // and 9 days below.
  const int to = from + plot.width() * 7 / 365;
  QTest::mousePress(chart.viewport(), Qt::LeftButton, {}, QPoint(from, plot.top() + 5));
  QTest::mouseMove(chart.viewport(), QPoint(to, plot.bottom() - 5));
  QTest::mouseRelease(chart.viewport(), Qt::LeftButton, {}, QPoint(to, plot.bottom() - 5));
  const double week = chart.AxisMaximum(ChartAxisId::Bottom) - chart.AxisMinimum(ChartAxisId::Bottom);
  EXPECT_GT(week, 5.0);
  EXPECT_LT(week, 9.0);
  EXPECT_EQ(chart.AxisLabelFormat(ChartAxisId::Bottom), QStringLiteral("dd.MM.yyyy hh:mm"));
  SaveScreenshot(view_->grab().toImage(), "chart-page-week.png");
}

}  // namespace
