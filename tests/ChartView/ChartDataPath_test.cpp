// The chart's lines read from the model in one pass, beside the same lines
// whose points the chart keeps and reduces afterwards (as it kept every
// point before): the same segments drawn, the same legend and the same
// pixels, for gaps, markers, single records, the window's edges, thinning
// by interval and zooming in. Also what the page reads while it is hidden
// or draws no line: nothing.
#include <QLineSeries>
#include <QTest>
#include <QThread>
#include <atomic>
#include <cmath>

#include "ChartView.h"
#include "ChartViewTestSupport.h"
#include "Formatting.h"
#include "Graph.h"

namespace {

using namespace chartviewtest;

// The model, counting its two ways of handing out history records.
class CountingModel : public Model {
 public:
  using Model::Model;
  void GetHistory(const ptime& begin, const ptime& end, const time_duration& interval,
                  std::vector<CHistoryDataSet>& out) const override {
    ++copies;
    Model::GetHistory(begin, end, interval, out);
  }
  void VisitHistory(const ptime& begin, const ptime& end, const time_duration& interval,
                    const HistoryVisitor& visit) const override {
    ++readings;
    Model::VisitHistory(begin, end, interval, visit);
  }
  mutable std::atomic<int> copies{0};
  mutable std::atomic<int> readings{0};
};

// One-minute records from start on channels 0 and 1.
std::vector<CHistoryDataSet> Minutes(const char* start, int count, const std::function<float(int)>& temperature,
                                     const std::function<float(int)>& humidity) {
  std::vector<CHistoryDataSet> records;
  const ptime first = time_from_string(start);
  for (int i = 0; i < count; ++i) records.push_back(Record(first + minutes(i), temperature(i), humidity(i)));
  return records;
}

float Wave(int i) {
  return std::round(200.0f + 40.0f * std::sin(static_cast<float>(i) / 90.0f) + static_cast<float>(i % 7)) / 10.0f;
}
float Damp(int i) { return static_cast<float>(40 + (i / 17) % 30); }

class ChartDataPathTest : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    for (int i = 0; i < 2; ++i) {
      Host(i).emplace(QSize(1100, 650));
      ASSERT_TRUE(Host(i)->Create(graphs_[i]));
    }
    ASSERT_TRUE(
        WaitFor([&] { return Chart(read_).PlotArea().width() > 500 && Chart(kept_).PlotArea().width() > 500; }));
  }
  void TearDown() override {
    read_.reset();
    kept_.reset();
    Fixture::TearDown();
  }

  static ChartWidget& Chart(std::optional<GraphDialogHost>& host) { return *host->dialog.Chart(); }
  std::optional<GraphDialogHost>& Host(int i) { return i == 0 ? read_ : kept_; }

  struct Settings {
    int periodType = 0;
    const char* begin = nullptr;  // a specific window
    const char* end = nullptr;
    int toleranceMinutes = 30;
    int intervalMinutes = 0;
  };

  // Both charts draw the model with these settings and four lines; the
  // second one then keeps the points of its lines and reduces them itself.
  void Draw(const boost::shared_ptr<Model>& model, const Settings& settings) {
    for (int i = 0; i < 2; ++i) {
      Graph& graph = *graphs_[i];
      Period* period = PeriodFactory::Instance().create(settings.periodType);
      if (settings.begin) period->SetPeriod(time_from_string(settings.begin), time_from_string(settings.end));
      graph.SetPeriod(period);
      graph.SetTolerance(minutes(settings.toleranceMinutes));
      graph.SetDataInterval(minutes(settings.intervalMinutes));
      for (int channel : {0, 1}) {
        graph.LeftAxis().Entry(channel).SetDisplayed(true);
        graph.RightAxis().Entry(channel).SetDisplayed(true);
      }
      graph.GetPeriod()->Update(model, graph.DataInterval());
      Host(i)->dialog.updateView(model);
    }
    ChartWidget& kept = Chart(kept_);
    for (int i = 0; i < kept.LineCount(); ++i) {
      if (!kept.Line(i).IsActive()) continue;
      ASSERT_TRUE(kept.Line(i).HasSource());
      // Adding no point makes the line keep the source's points.
      kept.Line(i).AddPoints({});
      ASSERT_FALSE(kept.Line(i).HasSource());
    }
    kept.Repaint();
    Chart(read_).Repaint();
  }

  // The same segments, legend and pixels in both charts.
  void ExpectSameDrawing(const char* what, bool anyDrawn = true) {
    SCOPED_TRACE(what);
    ChartWidget& read = Chart(read_);
    ChartWidget& kept = Chart(kept_);
    ASSERT_EQ(read.ReducedColumns(), kept.ReducedColumns());
    ASSERT_EQ(read.LineCount(), kept.LineCount());
    std::size_t drawnPoints = 0;
    for (int i = 0; i < read.LineCount(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(read.Line(i).Drawn(), kept.Line(i).Drawn());
      ASSERT_EQ(read.Line(i).LegendSeries() != nullptr, kept.Line(i).LegendSeries() != nullptr);
      for (const auto& segment : read.Line(i).Drawn()) drawnPoints += static_cast<std::size_t>(segment.size());
    }
    for (const char* bound : {"min", "max"})
      EXPECT_EQ(read.AxisAt(ChartAxisId::Left).QtAxis()->property(bound),
                kept.AxisAt(ChartAxisId::Left).QtAxis()->property(bound));
    const QImage readImage = read.grab().toImage();
    const QImage keptImage = kept.grab().toImage();
    ASSERT_EQ(readImage.size(), keptImage.size());
    int differing = 0;
    for (int y = 0; y < readImage.height(); ++y)
      for (int x = 0; x < readImage.width(); ++x) differing += readImage.pixel(x, y) != keptImage.pixel(x, y);
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(drawnPoints > 0, anyDrawn);
    SaveScreenshot(readImage, (std::string("datapath-") + what + ".png").c_str());
  }

  // Both charts zoomed to the same span of the bottom axis (OLE dates).
  void Zoom(double from, double to) {
    for (auto* host : {&read_, &kept_}) {
      Chart(*host).Axis(ChartAxisId::Bottom).SetMinMax(from, to);
      Chart(*host).Repaint();
    }
  }

  boost::shared_ptr<Graph> graphs_[2] = {boost::make_shared<Graph>(), boost::make_shared<Graph>()};
  std::optional<GraphDialogHost> read_;
  std::optional<GraphDialogHost> kept_;
};

TEST_F(ChartDataPathTest, LinesReadInOnePassDrawWhatTheKeptPointsDraw) {
  // Three days of minutes with gaps of an hour and of ten minutes, no
  // values, overflows, lone records between gaps and a value on the
  // window's edges.
  std::vector<CHistoryDataSet> records = Minutes("2025-03-01 00:00:00", 3 * 1440, Wave, Damp);
  std::vector<CHistoryDataSet> kept;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::size_t day = i % 1440;
    if (day >= 600 && day < 660) continue;                   // an hour's gap a day
    if (day >= 900 && day < 910) continue;                   // ten minutes, within the break interval
    if (day >= 1000 && day < 1090 && day != 1045) continue;  // a lone record between gaps
    CHistoryDataSet record = records[i];
    if (i % 97 == 0) record.SetTemperature(0, 81.1f);
    // The second day, a sensor without values for hours.
    if (i / 1440 == 1 && day >= 300 && day < 700) record.SetTemperature(1, 81.1f);
    if (i % 89 == 0) record.SetTemperature(1, 136.0f);
    if (i % 83 == 0) record.SetHumidity(0, 110.0f);
    if (i % 79 == 0) record.SetHumidity(1, 121.0f);
    kept.push_back(record);
  }
  const boost::shared_ptr<Model> model = LoadModel(kept);

  const struct {
    const char* what;
    Settings settings;
  } cases[] = {
      {"all data", {}},
      {"all data without breaks", {0, nullptr, nullptr, 0, 0}},
      {"a window cutting into the records", {10, "2025-03-01 12:30:00", "2025-03-02 09:15:00", 30, 0}},
      {"a window beyond the first record", {10, "2025-02-28 20:00:00", "2025-03-01 06:00:00", 30, 0}},
      {"a window on the lone record", {10, "2025-03-01 17:00:00", "2025-03-01 18:30:00", 30, 0}},
      {"thinned to one record every 30 minutes", {0, nullptr, nullptr, 60, 30}},
      {"thinned to one record every 3 hours", {0, nullptr, nullptr, 240, 180}},
  };
  for (const auto& c : cases) {
    Draw(model, c.settings);
    ExpectSameDrawing(c.what);
  }

  // Zoomed in, across a gap, onto a few minutes, into a gap, beyond hours
  // without values; a chart that reads only around its span draws the
  // same as one that keeps every point.
  const double day = ToOleDateTime(time_from_string("2025-03-02 00:00:00")).GetOleDate();
  const double minute = 1.0 / 1440.0;
  for (const int tolerance : {30, 0}) {
    Draw(model, {0, nullptr, nullptr, tolerance, 0});
    Zoom(day + 0.3, day + 0.9);
    ExpectSameDrawing(tolerance ? "zoomed across a gap" : "zoomed across a gap, no breaks");
    Zoom(day + 0.5, day + 0.5 + 20.0 * minute);
    ExpectSameDrawing(tolerance ? "zoomed to minutes" : "zoomed to minutes, no breaks");
    Zoom(day + 605.0 * minute, day + 625.0 * minute);
    ExpectSameDrawing(tolerance ? "zoomed into a gap" : "zoomed into a gap, no breaks", tolerance == 0);
    Zoom(day + 662.0 * minute, day + 680.0 * minute);
    ExpectSameDrawing(tolerance ? "zoomed beyond hours without values"
                                : "zoomed beyond hours without values, no breaks");
    Zoom(day - 3.0, day - 2.5);
    ExpectSameDrawing("zoomed before the records", false);
    Zoom(day + 1.9, day + 2.5);
    ExpectSameDrawing("zoomed over the last record");
  }
}

TEST_F(ChartDataPathTest, SingleRecordsAndEmptyWindowsDrawAlike) {
  const struct {
    const char* what;
    std::vector<CHistoryDataSet> records;
    Settings settings;
  } cases[] = {
      {"one record",
       {Record("2025-03-01 10:00:00", 20.0f, 50.0f)},
       {10, "2025-03-01 09:00:00", "2025-03-01 11:00:00", 30, 0}},
      {"two records beyond a break",
       {Record("2025-03-01 10:00:00", 20.0f, 50.0f), Record("2025-03-01 11:00:00", 21.0f, 55.0f)},
       {10, "2025-03-01 09:00:00", "2025-03-01 12:00:00", 30, 0}},
      {"records only on the window's edges",
       {Record("2025-03-01 09:00:00", 18.0f, 40.0f), Record("2025-03-01 09:10:00", 19.0f, 45.0f),
        Record("2025-03-01 12:00:00", 21.0f, 55.0f)},
       {10, "2025-03-01 09:00:00", "2025-03-01 12:00:00", 60, 0}},
      {"only markers",
       {Record("2025-03-01 10:00:00", 81.1f, 110.0f), Record("2025-03-01 10:01:00", 136.0f, 121.0f)},
       {10, "2025-03-01 09:00:00", "2025-03-01 11:00:00", 30, 0}},
  };
  for (const auto& c : cases) {
    const boost::shared_ptr<Model> model = LoadModel(c.records);
    Draw(model, c.settings);
    ChartWidget& read = Chart(read_);
    ChartWidget& kept = Chart(kept_);
    SCOPED_TRACE(c.what);
    ASSERT_EQ(read.LineCount(), kept.LineCount());
    for (int i = 0; i < read.LineCount(); ++i) {
      EXPECT_EQ(read.Line(i).Drawn(), kept.Line(i).Drawn()) << i;
      EXPECT_EQ(read.Line(i).Points().Size(), kept.Line(i).Points().Size()) << i;
    }
    EXPECT_EQ(read.AxisAt(ChartAxisId::Left).MaxSeriesValue(), kept.AxisAt(ChartAxisId::Left).MaxSeriesValue());
    EXPECT_EQ(read.AxisAt(ChartAxisId::Left).MinSeriesValue(), kept.AxisAt(ChartAxisId::Left).MinSeriesValue());
  }
}

// A line whose records are gone (the model ended) keeps what it drew when
// the chart is laid out again, until the next refresh brings a model.
TEST_F(ChartDataPathTest, ALineWhoseRecordsAreGoneKeepsItsDrawing) {
  boost::shared_ptr<Model> model = LoadModel(Minutes("2025-03-01 00:00:00", 600, Wave, Damp));
  Draw(model, {});
  ChartWidget& read = Chart(read_);
  std::vector<std::vector<QList<QPointF>>> before;
  for (int i = 0; i < read.LineCount(); ++i) before.push_back(read.Line(i).Drawn());
  ASSERT_FALSE(before.front().empty());
  model.reset();
  read_->Resize(QSize(900, 500));
  read.Repaint();
  for (int i = 0; i < read.LineCount(); ++i) EXPECT_EQ(read.Line(i).Drawn(), before[static_cast<std::size_t>(i)]) << i;
  EXPECT_EQ(read.Line(0).Points().Size(), 0u);
}

// The chart page, as the program holds it, with a logger of a day of
// minutes: while it is hidden, and while it draws no line, the model's
// records are neither copied nor read; the lines read them where they are.
class ChartPageReadingTest : public Fixture {
 protected:
  void TearDown() override {
    view_.reset();
    SetCurrentModel(nullptr);
    host_.reset();
    Fixture::TearDown();
  }

  std::optional<QWidget> host_;
  std::unique_ptr<CChartView> view_;
  std::atomic<int> refreshes_{0};
};

TEST_F(ChartPageReadingTest, AHiddenPageOrOneWithoutLinesReadsNoRecord) {
  // The records in the logger's file, then a counting model loaded from it.
  LoadModel(Minutes("2025-03-01 00:00:00", 1440, Wave, Damp));
  auto model = boost::make_shared<CountingModel>(database_);
  ModelInitializer(model, device_, L"").Run();
  ASSERT_EQ(model->AllHistoryCount(), 1440u);

  host_.emplace();
  host_->resize(1200, 700);
  host_->show();
  view_ = std::make_unique<CChartView>();
  view_->SetRefreshObserver([this] { ++refreshes_; });
  ASSERT_TRUE(view_->Create(&*host_));
  view_->resize(host_->size());
  // Another page is shown.
  view_->hide();
  QApplication::processEvents();

  const struct {
    const char* what;
    bool shown;
    bool lines;
    bool read;
  } steps[] = {
      {"hidden, first refresh, no line", false, false, false},
      {"shown, no line", true, false, false},
      {"shown, four lines", true, true, true},
  };
  int expectedRefreshes = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.shown) {
      view_->show();
      view_->Activate();
    }
    for (int channel : {0, 1}) {
      view_->GetGraph()->LeftAxis().Entry(channel).SetDisplayed(step.lines);
      view_->GetGraph()->RightAxis().Entry(channel).SetDisplayed(step.lines);
    }
    model->readings = 0;
    if (expectedRefreshes == 0) SetCurrentModel(model);
    else model->Changed();
    ++expectedRefreshes;
    ASSERT_TRUE(WaitFor([&] { return refreshes_ == expectedRefreshes; }));
    QApplication::processEvents();
    EXPECT_EQ(model->copies, 0);
    EXPECT_EQ(model->readings > 0, step.read);
  }
  ChartWidget& chart = *view_->GraphDialog().Chart();
  std::size_t drawn = 0;
  for (int i = 0; i < chart.LineCount(); ++i)
    for (const auto& segment : chart.Line(i).Drawn()) drawn += static_cast<std::size_t>(segment.size());
  EXPECT_GT(drawn, 100u);

  // Hidden again: data arrive, nothing is read until the page is shown.
  view_->Deactivate();
  view_->hide();
  model->readings = 0;
  for (int i = 0; i < 3; ++i) model->Changed();
  QTest::qWait(1200);
  EXPECT_EQ(refreshes_, expectedRefreshes);
  EXPECT_EQ(model->readings, 0);
  EXPECT_EQ(model->copies, 0);
}

}  // namespace
