// The chart control on Qt Charts, fed by the chart model through the chart
// dialog: value-axis ranges, breaks, markers, a daylight-saving day, the
// reduction to the plot's pixel columns, tips, tools and the look.
#include <time.h>
#include <QGraphicsTextItem>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

#include "ChartTime.h"
#include "ChartViewTestSupport.h"
#include "Graph.h"
#include "Support/ScopedEnv.h"

namespace {

using namespace chartviewtest;

double Ms(const char* time) {
  const ptime t = time_from_string(time);
  const QDateTime utc(QDate(t.date().year(), t.date().month(), t.date().day()),
                      QTime(static_cast<int>(t.time_of_day().hours()), static_cast<int>(t.time_of_day().minutes())),
                      Qt::UTC);
  return static_cast<double>(utc.toMSecsSinceEpoch());
}

class ChartWidgetTest : public GraphDialogFixture {
 protected:
  // A specific window holding these records.
  void Window(const char* begin, const char* end, std::vector<CHistoryDataSet> records) {
    Period* period = PeriodFactory::Instance().create(10);
    period->SetPeriod(time_from_string(begin), time_from_string(end));
    period->LeftAxisData()->Assign(std::move(records));
    graph_->SetPeriod(period);
  }
  void Draw() { dialog_->updateView(nullptr); }

  ChartLine& LineOf(const GraphEntry& entry) { return chart_->Line(entry.SeriesIndex()); }
  QValueAxis* ValueAxis(ChartAxisId id) { return static_cast<QValueAxis*>(chart_->AxisAt(id).QtAxis()); }
  // Where a point of the line is drawn, in viewport pixels.
  QPoint PixelOf(const ChartLine& line, QPointF point) {
    QLineSeries* series = line.LegendSeries();
    const QPointF inChart = chart_->chart()->mapToPosition(point, series);
    return chart_->mapFromScene(chart_->chart()->mapToScene(inChart));
  }
};

TEST_F(ChartWidgetTest, ValueAxisRangesFollowTheData) {
  const struct {
    std::vector<float> temperatures;
    double minimum, maximum;
  } cases[] = {
      {{12.0f, 18.5f, 25.0f}, 9.5, 27.5},
      {{}, -3.0, 3.0},
      {{-20.0f, -11.0f, -5.0f}, -22.0, -3.0},
  };
  graph_->LeftAxis().Entry(0).SetDisplayed(true);
  graph_->RightAxis().Entry(0).SetDisplayed(true);
  for (const auto& c : cases) {
    std::vector<CHistoryDataSet> records;
    int minute = 0;
    for (float t : c.temperatures)
      records.push_back(Record(time_from_string("2010-03-10 10:00:00") + minutes(10 * minute++), t, 40.0f));
    Window("2010-03-10 10:00:00", "2010-03-10 12:00:00", records);
    Draw();
    EXPECT_DOUBLE_EQ(ValueAxis(ChartAxisId::Left)->min(), c.minimum);
    EXPECT_DOUBLE_EQ(ValueAxis(ChartAxisId::Left)->max(), c.maximum);
    EXPECT_DOUBLE_EQ(ValueAxis(ChartAxisId::Right)->min(), 0.0);
    EXPECT_DOUBLE_EQ(ValueAxis(ChartAxisId::Right)->max(), 100.0);
    EXPECT_EQ(LineOf(graph_->LeftAxis().Entry(0)).Points().Size(), c.temperatures.size());
  }
}

TEST_F(ChartWidgetTest, LineBreaksAtGapsLongerThanTheBreakInterval) {
  graph_->SetTolerance(minutes(60));
  graph_->LeftAxis().Entry(0).SetDisplayed(true);
  Window(
      "2010-03-10 09:00:00", "2010-03-10 14:00:00",
      {Record("2010-03-10 10:00:00", 20.0f), Record("2010-03-10 10:30:00", 21.0f), Record("2010-03-10 12:00:00", 22.0f),
       Record("2010-03-10 12:30:00", 23.0f), Record("2010-03-10 13:30:00", 24.0f)});
  Draw();
  const ChartLine& line = LineOf(graph_->LeftAxis().Entry(0));
  // 10:30 to 12:00 is longer than the break interval, 12:30 to 13:30 is not;
  // the first record lies more than an hour after the window's begin.
  const std::vector<QList<QPointF>> expected = {
      {{Ms("2010-03-10 10:00:00"), 20.0}, {Ms("2010-03-10 10:30:00"), 21.0}},
      {{Ms("2010-03-10 12:00:00"), 22.0}, {Ms("2010-03-10 12:30:00"), 23.0}, {Ms("2010-03-10 13:30:00"), 24.0}}};
  EXPECT_EQ(line.Drawn(), expected);
  // The line is listed in the legend once, in its pen.
  int listed = 0;
  for (QLegendMarker* marker : chart_->chart()->legend()->markers()) {
    if (!marker->isVisible()) continue;
    ++listed;
    EXPECT_EQ(marker->series(), line.LegendSeries());
    EXPECT_EQ(marker->label(), QStringLiteral("Internal Sensor Temperature"));
  }
  EXPECT_EQ(listed, 1);
  ASSERT_NE(line.LegendSeries(), nullptr);
  EXPECT_EQ(line.LegendSeries()->pen().color(), QColor(255, 0, 0));
  EXPECT_TRUE(line.LegendSeries()->isVisible());

  // Without a break interval the line is whole.
  graph_->SetTolerance(minutes(0));
  Draw();
  ASSERT_EQ(LineOf(graph_->LeftAxis().Entry(0)).Drawn().size(), 1u);
  EXPECT_EQ(LineOf(graph_->LeftAxis().Entry(0)).Drawn().front().size(), 5);
}

TEST_F(ChartWidgetTest, MarkersGiveNoPoint) {
  graph_->SetTolerance(minutes(60));
  graph_->LeftAxis().Entry(0).SetDisplayed(true);
  graph_->RightAxis().Entry(0).SetDisplayed(true);
  // No value, then overflow: neither gives a point, and the gap to the next
  // value is measured from the last real one (10:00 to 11:00 is no break).
  Window("2010-03-10 10:00:00", "2010-03-10 12:00:00",
         {Record("2010-03-10 10:00:00", 20.0f, 40.0f), Record("2010-03-10 10:20:00", 81.1f, 110.0f),
          Record("2010-03-10 10:40:00", 136.0f, 121.0f), Record("2010-03-10 11:00:00", 21.0f, 41.0f)});
  Draw();
  for (const GraphEntry* entry : {&graph_->LeftAxis().Entry(0), &graph_->RightAxis().Entry(0)}) {
    const ChartLine& line = LineOf(*entry);
    EXPECT_EQ(line.Points().X(), (std::vector<double>{Ms("2010-03-10 10:00:00"), Ms("2010-03-10 11:00:00")}));
    ASSERT_EQ(line.Drawn().size(), 1u);
    EXPECT_EQ(line.Drawn().front().size(), 2);
  }
  EXPECT_EQ(LineOf(graph_->RightAxis().Entry(0)).Points().Y(), (std::vector<double>{40.0, 41.0}));
  // The markers do not stretch the axis either.
  EXPECT_DOUBLE_EQ(ValueAxis(ChartAxisId::Left)->max(), 21.0 + 2.1);
}

TEST_F(ChartWidgetTest, PointsAreLoadedInBulk) {
  graph_->LeftAxis().Entry(0).SetDisplayed(true);
  std::vector<CHistoryDataSet> records;
  for (int i = 0; i < 200; ++i)
    records.push_back(Record(time_from_string("2010-03-10 00:00:00") + minutes(i), 15.0f + static_cast<float>(i % 7)));
  Window("2010-03-10 00:00:00", "2010-03-10 04:00:00", records);
  Draw();
  // The chart paints the lines itself: the Qt series listing a line in the
  // legend is never given a point, which Qt would outline anew each time.
  QLineSeries* series = LineOf(graph_->LeftAxis().Entry(0)).LegendSeries();
  ASSERT_NE(series, nullptr);
  int added = 0, replaced = 0;
  QObject::connect(series, &QXYSeries::pointAdded, series, [&] { ++added; });
  QObject::connect(series, &QXYSeries::pointsReplaced, series, [&] { ++replaced; });
  records.push_back(Record("2010-03-10 03:30:00", 30.0f));
  Window("2010-03-10 00:00:00", "2010-03-10 04:00:00", records);
  Draw();
  EXPECT_EQ(added, 0);
  EXPECT_EQ(replaced, 0);
  EXPECT_EQ(LineOf(graph_->LeftAxis().Entry(0)).LegendSeries()->count(), 0);
  ASSERT_EQ(LineOf(graph_->LeftAxis().Entry(0)).Drawn().size(), 1u);
  EXPECT_EQ(LineOf(graph_->LeftAxis().Entry(0)).Drawn().front().size(), 201);
}

// Station clocks show wall-clock time. Under a zone with daylight saving a
// day of minute records must keep every minute once, evenly spaced, and the
// labels must show the wall-clock hours, also the one the local clock skips
// in spring and the one it shows twice in autumn.
class DaylightSavingTest : public ChartWidgetTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    zone_.emplace("TZ", "Europe/Berlin");
    tzset();
    ChartWidgetTest::SetUp();
  }
  void TearDown() override {
    ChartWidgetTest::TearDown();
    zone_.reset();
    tzset();
  }
  std::optional<testsupport::ScopedEnv> zone_;
};

TEST_P(DaylightSavingTest, DayIsDrawnWithoutAJump) {
  const std::string day = GetParam();
  const ptime midnight = time_from_string(day + " 00:00:00");
  // The zone really changes its clock that night.
  const QDate date(midnight.date().year(), midnight.date().month(), midnight.date().day());
  ASSERT_NE(QDateTime(date, QTime(4, 0)).toMSecsSinceEpoch() - QDateTime(date, QTime(1, 0)).toMSecsSinceEpoch(),
            3 * 3600 * 1000);

  graph_->SetTolerance(minutes(30));
  graph_->LeftAxis().Entry(0).SetDisplayed(true);
  std::vector<CHistoryDataSet> records;
  for (int m = 0; m < 1440; ++m)
    records.push_back(Record(midnight + minutes(m), 10.0f + static_cast<float>(m) / 100.0f));
  Window((day + " 00:00:00").c_str(), (day + " 23:59:00").c_str(), records);
  Draw();

  const ChartLine& line = LineOf(graph_->LeftAxis().Entry(0));
  const LinePoints points = line.Points();
  const std::vector<double>& x = points.X();
  ASSERT_EQ(x.size(), 1440u);
  EXPECT_EQ(x.front(), Ms((day + " 00:00:00").c_str()));
  EXPECT_EQ(x[150], Ms((day + " 02:30:00").c_str()));
  for (std::size_t i = 1; i < x.size(); ++i) ASSERT_EQ(x[i] - x[i - 1], 60000.0) << i;
  // One segment, its drawn points in order.
  ASSERT_EQ(line.Drawn().size(), 1u);
  const QList<QPointF>& drawn = line.Drawn().front();
  for (qsizetype i = 1; i < drawn.size(); ++i) ASSERT_GT(drawn[i].x(), drawn[i - 1].x()) << i;

  // Hourly labels of that day, each hour once.
  const QString d = QString::fromStdString(day.substr(8, 2) + "." + day.substr(5, 2) + "." + day.substr(0, 4));
  QStringList hours;
  for (int h = 0; h < 24; ++h) hours << d + QStringLiteral(" %1:00").arg(h, 2, 10, QChar(u'0'));
  EXPECT_EQ(chart_->AxisLabels(ChartAxisId::Bottom), hours);
}

INSTANTIATE_TEST_SUITE_P(ChangeDays, DaylightSavingTest, ::testing::Values("2026-03-29", "2026-10-25"));

// 500,000 minutes with a break every 10,007 points, drawn 1,000 pixels wide.
TEST_F(ChartWidgetTest, ReductionKeepsEveryColumnsExtremesAndEveryGap) {
  constexpr int kPoints = 500000;
  const int line = chart_->AddLineSeries();
  IChartSeries& series = chart_->Series(line);
  series.SetXValuesDateTime(true);
  series.SetColor(0x0000FF);
  std::vector<ChartPoint> points;
  points.reserve(kPoints + 100);
  double ole = 40179.0;
  unsigned noise = 12345;
  for (int i = 0; i < kPoints; ++i) {
    if (i % 10007 == 10006) {
      points.push_back({ole, 0.0, kChartNoColor});
      ole += 70.0 / 1440.0;
    }
    noise = noise * 1103515245u + 12345u;
    const double y = 20.0 + 8.0 * std::sin(i / 700.0) + static_cast<double>((noise >> 16) % 1000) / 250.0;
    points.push_back({ole, y, kChartDefaultColor});
    ole += 1.0 / 1440.0;
  }
  series.AddPoints(points);
  chart_->Axis(ChartAxisId::Left).SetMinMax(0.0, 40.0);
  const double first = ChartTime::FromOleDate(40179.0);
  const double last = ChartTime::FromOleDate(ole);
  chart_->Axis(ChartAxisId::Bottom).SetMinMax(40179.0, ole);

  // Size the dialog so that the plot is 1,000 pixels wide.
  for (int attempt = 0; attempt < 5; ++attempt) {
    chart_->Repaint();
    if (chart_->ReducedColumns() == 1000) break;
    host_->Resize(QSize(dialog_->width() + 1000 - chart_->ReducedColumns(), dialog_->height()));
    QApplication::processEvents();
  }
  ASSERT_EQ(chart_->ReducedColumns(), 1000);

  const LinePoints& full = chart_->Line(line).Points();
  ASSERT_EQ(full.Size(), static_cast<std::size_t>(kPoints));
  const std::vector<QList<QPointF>>& drawn = chart_->Line(line).Drawn();
  // Every gap: one drawn segment per segment, from its first to its last point.
  ASSERT_EQ(full.SegmentCount(), static_cast<std::size_t>(kPoints / 10007 + 1));
  ASSERT_EQ(drawn.size(), full.SegmentCount());
  std::size_t reducedTotal = 0;
  const ReductionColumns columnOf(first, last, 1000);
  for (std::size_t s = 0; s < full.SegmentCount(); ++s) {
    const QList<QPointF>& reduced = drawn[s];
    reducedTotal += static_cast<std::size_t>(reduced.size());
    const std::size_t begin = full.SegmentBegin(s), end = full.SegmentEnd(s);
    ASSERT_EQ(reduced.front(), QPointF(full.X()[begin], full.Y()[begin])) << s;
    ASSERT_EQ(reduced.back(), QPointF(full.X()[end - 1], full.Y()[end - 1])) << s;
    // Brute force: the extremes of every column of the segment.
    std::map<int, std::pair<double, double>> expected, got;
    std::map<int, int> count;
    for (std::size_t i = begin; i < end; ++i) {
      auto [it, added] = expected.emplace(columnOf(full.X()[i]), std::make_pair(full.Y()[i], full.Y()[i]));
      if (!added) it->second = {std::min(it->second.first, full.Y()[i]), std::max(it->second.second, full.Y()[i])};
    }
    for (const QPointF& p : reduced) {
      auto [it, added] = got.emplace(columnOf(p.x()), std::make_pair(p.y(), p.y()));
      if (!added) it->second = {std::min(it->second.first, p.y()), std::max(it->second.second, p.y())};
      ++count[columnOf(p.x())];
    }
    ASSERT_EQ(got, expected) << "segment " << s;
    for (const auto& [column, n] : count) ASSERT_LE(n, 4) << "segment " << s << " column " << column;
  }
  EXPECT_LT(reducedTotal, 4u * 1000u + 4u * full.SegmentCount());

  // Half a day in the middle is fewer points than columns: all of them are
  // drawn again, with the neighbour on either side.
  const double half = 40179.0 + 100.0 + 0.5 / 1440.0;
  chart_->Axis(ChartAxisId::Bottom).SetMinMax(half, half + 0.5);
  chart_->Repaint();
  ASSERT_EQ(chart_->Line(line).Drawn().size(), 1u);
  EXPECT_EQ(chart_->Line(line).Drawn().front().size(), 720 + 2);
}

// A line broken every few points draws a bounded number of segments:
// breaks no pixel column shows are closed, the wide ones stay.
TEST_F(ChartWidgetTest, ManyBreaksDrawWithFewSeriesKeepingTheVisibleGaps) {
  const int line = chart_->AddLineSeries();
  IChartSeries& series = chart_->Series(line);
  series.SetXValuesDateTime(true);
  std::vector<ChartPoint> points;
  std::vector<std::pair<double, double>> wideGaps;  // OLE dates
  double ole = 46023.0;
  for (int i = 0; i < 52560; ++i) {
    if (i % 3 == 0) points.push_back({ole, 0.0, kChartNoColor});
    if (i % 2600 == 2599) {
      points.push_back({ole, 0.0, kChartNoColor});
      wideGaps.emplace_back(ole - 10.0 / 1440.0, ole + 3.0);
      ole += 3.0;
    }
    points.push_back({ole, 20.0 + (i % 50) * 0.1, kChartDefaultColor});
    ole += 10.0 / 1440.0;
  }
  series.AddPoints(points);
  ASSERT_GT(chart_->Line(line).Points().SegmentCount(), 17000u);
  chart_->Axis(ChartAxisId::Left).SetMinMax(0.0, 30.0);
  chart_->Axis(ChartAxisId::Bottom).SetMinMax(46023.0, ole);
  chart_->Repaint();

  const std::vector<QList<QPointF>>& drawn = chart_->Line(line).Drawn();
  EXPECT_EQ(drawn.size(), wideGaps.size() + 1);
  for (const auto& [before, after] : wideGaps) {
    const double from = ChartTime::FromOleDate(before), to = ChartTime::FromOleDate(after);
    for (const QList<QPointF>& p : drawn) {
      ASSERT_FALSE(p.front().x() <= from && p.back().x() >= to) << "a wide gap is drawn over";
    }
  }
}

// The chart paints its lines itself: what shows must follow new records,
// a line switched off and on, a new value range and a new size.
TEST_F(ChartWidgetTest, ThePaintedLinesFollowEveryChange) {
  graph_->LeftAxis().Entry(0).SetDisplayed(true);
  // Two level runs, so that the line's pixels are easy to find.
  std::vector<CHistoryDataSet> records;
  for (int m = 0; m <= 120; m += 10)
    records.push_back(Record(time_from_string("2010-03-10 10:00:00") + minutes(m), m < 60 ? 10.0f : 20.0f));
  Window("2010-03-10 10:00:00", "2010-03-10 12:00:00", records);
  Draw();
  const auto red = [](const QColor& c) { return c.red() > 150 && c.green() < 120 && c.blue() < 120; };
  const auto grab = [&] {
    QApplication::processEvents();
    return chart_->grab().toImage();
  };
  // Red within a pixel of where the point is drawn.
  const auto redAt = [&](const QImage& image, QPointF point) {
    const QPoint at = PixelOf(LineOf(graph_->LeftAxis().Entry(0)), point);
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (image.rect().contains(at + QPoint(dx, dy)) && red(image.pixelColor(at + QPoint(dx, dy)))) return true;
    return false;
  };
  const auto redPixels = [&](const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) n += red(image.pixelColor(x, y));
    return n;
  };
  const QPointF low(Ms("2010-03-10 10:20:00"), 10.0), high(Ms("2010-03-10 11:40:00"), 20.0);
  QImage image = grab();
  EXPECT_TRUE(redAt(image, low));
  EXPECT_TRUE(redAt(image, high));
  const int shown = redPixels(image);
  EXPECT_GT(shown, 100);

  // Switched off, no red is left (the legend lists no line either); on
  // again, the line is back.
  ChartLine& line = LineOf(graph_->LeftAxis().Entry(0));
  line.SetActive(false);
  image = grab();
  EXPECT_EQ(redPixels(image), 0);
  line.SetActive(true);
  image = grab();
  EXPECT_EQ(redPixels(image), shown);

  // Another value range moves the line.
  chart_->Axis(ChartAxisId::Left).SetMinMax(0.0, 40.0);
  image = grab();
  EXPECT_TRUE(redAt(image, low));
  EXPECT_TRUE(redAt(image, high));

  // A new size.
  const QRectF before = chart_->PlotArea();
  host_->Resize(QSize(dialog_->width() - 200, dialog_->height() - 100));
  ASSERT_TRUE(WaitFor([&] { return chart_->PlotArea().width() < before.width() - 100; }));
  image = grab();
  EXPECT_TRUE(redAt(image, low));
  EXPECT_TRUE(redAt(image, high));

  // New records: the second run rises.
  for (CHistoryDataSet& record : records)
    if (record.Timestamp() >= time_from_string("2010-03-10 11:00:00")) record = Record(record.Timestamp(), 30.0f);
  Window("2010-03-10 10:00:00", "2010-03-10 12:00:00", records);
  Draw();
  image = grab();
  EXPECT_TRUE(redAt(image, low));
  EXPECT_TRUE(redAt(image, QPointF(Ms("2010-03-10 11:40:00"), 30.0)));
  EXPECT_FALSE(redAt(image, QPointF(Ms("2010-03-10 11:40:00"), 20.0)));
}

TEST_F(ChartWidgetTest, TipShowsTheNearestPointsValueAndTime) {
  graph_->LeftAxis().Entry(0).SetDisplayed(true);
  Window("2010-03-10 10:00:00", "2010-03-10 12:00:00",
         {Record("2010-03-10 10:00:00", 20.0f), Record("2010-03-10 10:30:00", 21.5f),
          Record("2010-03-10 12:00:00", 19.0f)});
  Draw();
  // The chart dialog switched the tip tool on when it made the chart; the
  // chart model's update keeps it as it was.
  ASSERT_EQ(chart_->ToolCount(), 1);
  EXPECT_TRUE(chart_->IsToolActive(graph_->TipToolIndex()));
  const QPoint at = PixelOf(LineOf(graph_->LeftAxis().Entry(0)), {Ms("2010-03-10 10:30:00"), 21.5});
  chart_->ShowTipAt(at + QPoint(3, -2));
  EXPECT_EQ(chart_->TipText(), QStringLiteral("Internal Sensor Temperature\n21.5\n10.03.2010 10:30"));
  // Switched off, it shows nothing, and an update keeps it off.
  chart_->SetToolActive(graph_->TipToolIndex(), false);
  chart_->ShowTipAt(at + QPoint(3, -2));
  EXPECT_TRUE(chart_->TipText().isEmpty());
  Draw();
  ASSERT_EQ(chart_->ToolCount(), 1);
  EXPECT_FALSE(chart_->IsToolActive(graph_->TipToolIndex()));

  chart_->SetToolActive(graph_->TipToolIndex(), true);
  chart_->ShowTipAt(at + QPoint(3, -2));
  EXPECT_EQ(chart_->TipText(), QStringLiteral("Internal Sensor Temperature\n21.5\n10.03.2010 10:30"));
  // The mouse reaches it too; far from every point there is no tip.
  QTest::mouseMove(chart_->viewport(), at + QPoint(-2, 2));
  EXPECT_EQ(chart_->TipText(), QStringLiteral("Internal Sensor Temperature\n21.5\n10.03.2010 10:30"));
  chart_->ShowTipAt(at + QPoint(0, 80));
  EXPECT_TRUE(chart_->TipText().isEmpty());
  // The next update keeps the tool's state.
  Draw();
  EXPECT_TRUE(chart_->IsToolActive(graph_->TipToolIndex()));
}

TEST_F(ChartWidgetTest, SeriesAndToolsOutOfRangeThrow) {
  EXPECT_THROW(chart_->Series(0), std::out_of_range);
  EXPECT_EQ(chart_->AddLineSeries(), 0);
  EXPECT_NO_THROW(chart_->Series(0));
  EXPECT_THROW(chart_->Series(1), std::out_of_range);
  // The tip tool the chart dialog gave the chart.
  ASSERT_EQ(chart_->ToolCount(), 1);
  chart_->DeleteTool(0);
  EXPECT_EQ(chart_->AddTipTool(2000, 2), 0);
  EXPECT_EQ(chart_->AddTipTool(2000, 2), 1);
  EXPECT_EQ(chart_->ToolCount(), 2);
  chart_->SetToolActive(1, false);
  EXPECT_FALSE(chart_->IsToolActive(1));
  chart_->DeleteTool(0);
  EXPECT_EQ(chart_->ToolCount(), 1);
  EXPECT_FALSE(chart_->IsToolActive(0));
  EXPECT_THROW(chart_->IsToolActive(1), std::out_of_range);
  EXPECT_THROW(chart_->SetToolActive(-1, true), std::out_of_range);
  EXPECT_THROW(chart_->DeleteTool(1), std::out_of_range);
  chart_->RemoveAllSeries();
  EXPECT_THROW(chart_->Series(0), std::out_of_range);
}

TEST_F(ChartWidgetTest, ExtremesCountOnlyActiveLinesOfTheAxis) {
  IChartAxis& left = chart_->Axis(ChartAxisId::Left);
  IChartAxis& right = chart_->Axis(ChartAxisId::Right);
  EXPECT_EQ(left.MaxSeriesValue(), 0.0);
  EXPECT_EQ(left.MinSeriesValue(), 0.0);
  const ChartPoint a[] = {{40179.0, 5.0, kChartDefaultColor}, {40179.5, -2.0, kChartDefaultColor}};
  const ChartPoint b[] = {{40180.0, 50.0, kChartDefaultColor}};
  const ChartPoint c[] = {{40181.0, 99.0, kChartDefaultColor}};
  chart_->Series(chart_->AddLineSeries()).AddPoints(a);
  IChartSeries& onRight = chart_->Series(chart_->AddLineSeries());
  onRight.SetVerticalAxis(ChartVerticalAxis::Right);
  onRight.AddPoints(b);
  IChartSeries& hidden = chart_->Series(chart_->AddLineSeries());
  hidden.AddPoints(c);
  hidden.SetActive(false);
  EXPECT_EQ(left.MaxSeriesValue(), 5.0);
  EXPECT_EQ(left.MinSeriesValue(), -2.0);
  EXPECT_EQ(right.MaxSeriesValue(), 50.0);
  EXPECT_EQ(right.MinSeriesValue(), 50.0);
}

TEST_F(ChartWidgetTest, TheLookHasTheControlsColours) {
  graph_->LeftAxis().Entry(0).SetDisplayed(true);
  graph_->RightAxis().Entry(0).SetDisplayed(true);
  std::vector<CHistoryDataSet> records;
  for (int m = 0; m <= 600; m += 10)
    records.push_back(Record(time_from_string("2010-03-10 08:00:00") + minutes(m),
                             15.0f + 5.0f * std::sin(static_cast<float>(m) / 90.0f), 60.0f));
  Window("2010-03-10 08:00:00", "2010-03-10 18:00:00", records);
  Draw();
  QApplication::processEvents();
  const QImage withGrid = chart_->grab().toImage();
  SaveScreenshot(withGrid, "chart-control-look.png");
  const QRect plot = chart_->mapFromScene(chart_->chart()->mapToScene(chart_->PlotArea())).boundingRect();
  // Grey grid lines on the plot, 0xA9A9A9 where they cover a whole pixel.
  int grid = 0;
  for (int x = plot.left() + 1; x < plot.right(); ++x) {
    const QColor c = withGrid.pixelColor(x, plot.top() + plot.height() / 3);
    grid += c.red() == c.green() && c.green() == c.blue() && std::abs(c.red() - 0xA9) <= 12;
  }
  EXPECT_GE(grid, 3);

  // One set of horizontal grid lines, at the left axis's ticks: the right
  // axis's would run between them.
  EXPECT_TRUE(ValueAxis(ChartAxisId::Left)->isGridLineVisible());
  EXPECT_FALSE(ValueAxis(ChartAxisId::Right)->isGridLineVisible());
  QValueAxis* left = ValueAxis(ChartAxisId::Left);
  int leftTicks = 0;
  for (double v = std::ceil(left->min() / left->tickInterval()) * left->tickInterval(); v < left->max() - 1e-9;
       v += left->tickInterval())
    leftTicks += v > left->min() + 1e-9;
  // Down a strip at the left of the plot, clear of the lines; the grid is
  // dotted, so a row counts when any pixel of the strip is grey.
  int rows = 0;
  bool inLine = false;
  for (int y = plot.top() + 3; y < plot.bottom() - 3; ++y) {
    bool grey = false;
    for (int x = plot.left() + 2; x < plot.left() + 12; ++x) {
      const QColor c = withGrid.pixelColor(x, y);
      grey = grey || (c.red() == c.green() && c.green() == c.blue() && c.red() < 0xD8);
    }
    rows += grey && !inLine;
    inLine = grey;
  }
  EXPECT_EQ(rows, leftTicks);

  graph_->SetShowGrid(false);
  Draw();
  QApplication::processEvents();
  const QImage image = chart_->grab().toImage();

  // The plot's gradient: almost white at the top, 0xEAEAEA at the bottom.
  const QColor top = image.pixelColor(plot.left() + 3, plot.top() + 4);
  const QColor bottom = image.pixelColor(plot.left() + 3, plot.bottom() - 4);
  EXPECT_GE(top.red(), 250);
  EXPECT_NEAR(bottom.red(), 0xEA, 3);
  EXPECT_NEAR(bottom.green(), 0xEA, 3);
  EXPECT_NEAR(bottom.blue(), 0xEA, 3);
  // The walls beside the plot, COLORREF 0xE0FFFF, where no tick crosses them.
  int walls = 0;
  for (int y = plot.top() + 5; y < plot.bottom() - 5; y += 10) {
    walls += image.pixelColor(plot.left() - 3, y) == QColor(255, 255, 224);
    walls += image.pixelColor(plot.right() + 3, y) == QColor(255, 255, 224);
  }
  EXPECT_GT(walls, plot.height() / 10);
  // The humidity line at 60 %: the channel's blue.
  const ChartLine& humidity = LineOf(graph_->RightAxis().Entry(0));
  const QPoint at = PixelOf(humidity, {Ms("2010-03-10 13:00:00"), 60.0});
  QColor line = image.pixelColor(at);
  for (int dy : {-1, 1})
    if (image.pixelColor(at + QPoint(0, dy)).red() < line.red()) line = image.pixelColor(at + QPoint(0, dy));
  EXPECT_LT(line.red(), 100);
  EXPECT_LT(line.green(), 100);
  EXPECT_GT(line.blue(), 200);

  // Legend off hides it.
  EXPECT_TRUE(chart_->chart()->legend()->isVisible());
  graph_->SetShowLegend(false);
  Draw();
  EXPECT_FALSE(chart_->chart()->legend()->isVisible());
}

}  // namespace

// Flat date labels stand centred on their ticks; the first and the last,
// on the plot's ends, stay inside the chart at any width.
TEST(ChartWidgetLabels, FlatDateLabelsStayInsideTheChart) {
  for (const int width : {360, 500, 800}) {
    SCOPED_TRACE(width);
    ChartWidget chart;
    chart.resize(width, 300);
    chart.Axis(ChartAxisId::Bottom).SetLabelAngle(0);
    chart.show();
    for (int round = 0; round < 5; ++round) QApplication::processEvents();
    int labels = 0;
    for (QGraphicsItem* item : chart.scene()->items()) {
      auto* text = dynamic_cast<QGraphicsTextItem*>(item);
      if (!text || !text->isVisible() || text->toPlainText().isEmpty()) continue;
      ++labels;
      const QRectF at = text->sceneBoundingRect();
      EXPECT_TRUE(chart.sceneRect().contains(at)) << text->toPlainText().toStdString() << " at " << at.left() << ".."
                                                  << at.right() << " of " << chart.sceneRect().width();
    }
    EXPECT_GT(labels, 2);
  }
}
