// Pushing the chart model into a chart component: series, points with
// breaks, skipped markers, value-axis ranges and the fixed look.
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <boost/make_shared.hpp>

#include "DeviceConfig.h"
#include "Formatting.h"
#include "Graph.h"
#include "Options.h"
#include "RecordingChart.h"

using boost::posix_time::minutes;
using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

namespace {

// Expected times go through the same ToOleDateTime conversion as the points, so the tests compare
// positions and leave the conversion itself unchecked.
double Ole(const char* time) { return ToOleDateTime(time_from_string(time)).GetOleDate(); }

// A record with temperature t and humidity h on channel 0 and on channel 3,
// no value on the others.
CHistoryDataSet Record(const char* time, float t, float h = 110.0f) {
  // The default humidity of 110 is one of the values skipped as markers, so a record made with a
  // temperature alone gives no humidity point.
  CHistoryDataSet record(time_from_string(time));
  record.SetTemperature(0, t);
  record.SetHumidity(0, h);
  record.SetTemperature(3, t);
  record.SetHumidity(3, h);
  return record;
}

// Each test starts with a new graph and an empty recording chart, so series indices, tools and
// recorded calls begin from nothing. Only the options outlive a test, which is why they are set
// and put back here.
class UpdateChartTest : public ::testing::Test {
 protected:
  // Titles and values are compared with literals, so language and temperature unit must be fixed
  // before UpdateChart reads them.
  void SetUp() override {
    Options::SetLangID(1033);
    Options::SetTemperatureFormat(0);
  }
  // A test that switches to unit 1 would otherwise pass that unit on to whatever runs next in the
  // same process.
  void TearDown() override { Options::SetTemperatureFormat(0); }

  // A specific window with these records.
  void Window(const char* begin, const char* end, const std::vector<CHistoryDataSet>& records) {
    // The records go into LeftAxisData alone, yet the humidity entries of the right axis read them
    // too. The period is handed to the graph as a raw pointer and is not deleted here.
    Period* period = PeriodFactory::Instance().create(10);
    period->SetPeriod(time_from_string(begin), time_from_string(end));
    period->LeftAxisData()->Assign(records);
    graph_.SetPeriod(period);
  }

  // The index is usable only after UpdateChart has added the series to chart_. For an entry drawn
  // into another chart, that chart must be asked instead.
  RecordingSeries& SeriesOf(const GraphEntry& entry) { return chart_.SeriesAt(entry.SeriesIndex()); }

  Graph graph_;
  RecordingChart chart_;
  CDeviceConfig config_;
};

// What the model gives a period: all its records in time order.
class FakeHistory : public HistorySource {
 public:
  explicit FakeHistory(std::vector<CHistoryDataSet> records) : records_(std::move(records)) {}
  // Front and back are the extremes only because the records are in time order. Without records
  // the result is false and both outputs stay as they were.
  bool HistoryTimeRange(ptime& first, ptime& last) const override {
    if (records_.empty()) return false;
    first = records_.front().Timestamp();
    last = records_.back().Timestamp();
    return true;
  }
  // Both ends belong to the range. When the window is taken from HistoryTimeRange, its end is the
  // time of the last record, and an exclusive end would lose that record. The sampling interval is
  // ignored, and records are appended to out without clearing it.
  void GetHistory(const ptime& begin, const ptime& end, const boost::posix_time::time_duration&,
                  std::vector<CHistoryDataSet>& out) const override {
    for (const CHistoryDataSet& r : records_) {
      if (r.Timestamp() >= begin && r.Timestamp() <= end) out.push_back(r);
    }
  }

 private:
  std::vector<CHistoryDataSet> records_;
};

}  // namespace

// The other tests assign records to a period directly; here they travel from a history source
// through Period::Update.
TEST_F(UpdateChartTest, RecordsComeThroughThePeriodsUpdate) {
  auto history = boost::make_shared<FakeHistory>(std::vector<CHistoryDataSet>{
      Record("2010-03-10 10:00:00", 20.0f, 40.0f), Record("2010-03-10 11:00:00", 21.0f, 45.0f)});
  graph_.LeftAxis().Entry(3).SetDisplayed(true);
  graph_.RightAxis().Entry(3).SetDisplayed(true);
  // Update has to come first: it fetches the records and settles the window that UpdateChart then
  // draws.
  graph_.GetPeriod()->Update(history, graph_.DataInterval());
  graph_.UpdateChart(chart_, config_);
  ASSERT_EQ(SeriesOf(graph_.LeftAxis().Entry(3)).points.size(), 2u);
  ASSERT_EQ(SeriesOf(graph_.RightAxis().Entry(3)).points.size(), 2u);
  EXPECT_DOUBLE_EQ(SeriesOf(graph_.RightAxis().Entry(3)).points[1].y, 45.0);
  // The graph still has the period it was created with, and that period takes its window from the
  // first and last record of the history.
  EXPECT_DOUBLE_EQ(chart_.bottom.minimum, Ole("2010-03-10 10:00:00"));
  EXPECT_DOUBLE_EQ(chart_.bottom.maximum, Ole("2010-03-10 11:00:00"));
}

// The points of a displayed entry by the steps they are defined by, one
// record after the other through the category's operations.
std::vector<RecordedPoint> PointsByTheSteps(const std::vector<CHistoryDataSet>& records,
                                            const CDataTypeCategory& category, int channel, const ptime& start,
                                            const boost::posix_time::time_duration& tolerance) {
  // This is the plain reference for the expected points: one record at a time, with nothing shared
  // between channels, so a faster way of loading can be checked against it.
  std::vector<RecordedPoint> points;
  const int unit = category.Unit();
  // The window's begin stands in for a previous point, so a first record that comes too late gets
  // a break as well.
  ptime last = start;
  for (const CHistoryDataSet& record : records) {
    // A record without a time can't be placed or measured against the last one. Skipping it before
    // last is touched keeps the next gap correct.
    if (record.Timestamp().is_special()) continue;
    const float raw = category.RawValue(record, channel);
    // Markers are recognised in the raw value. After conversion to the other unit, 81.1 would be a
    // different number and would pass as a measurement.
    if (category.IsSpecialValue(raw)) continue;
    const double value = category.Value(record, channel, unit);
    // The gap must be strictly longer than the tolerance, and a tolerance of zero turns breaks
    // off. The hidden point pushed here sits at the last time but already carries the new record's
    // value.
    if (tolerance > minutes(0) && record.Timestamp() - last > tolerance)
      points.push_back({ToOleDateTime(last).GetOleDate(), value, L"", kChartNoColor});
    points.push_back({ToOleDateTime(record.Timestamp()).GetOleDate(), value, L"", kChartDefaultColor});
    // Only a record that gave a point moves the last time, so a gap filled with markers still
    // counts as a gap.
    last = record.Timestamp();
  }
  return points;
}

// The chart gets the points the steps give, whichever way it takes them:
// gaps, markers, records without a time, records on the window's edges and
// before its start, both temperature units.
TEST_F(UpdateChartTest, PointsFollowTheStepsForEveryEntry) {
  std::vector<CHistoryDataSet> records;
  const ptime begin = time_from_string("2010-03-10 00:00:00");
  for (int i = 0; i < 300; ++i) {
    // The spacing grows in three stretches: 1 minute up to i = 99, 3 minutes from minute 100 to
    // 397, then 50 minutes from minute 500. A tolerance of 2 therefore breaks the second stretch,
    // while 30 and 45 break only from the third on, apart from the window's begin.
    const int minute = i < 100 ? i : i < 200 ? 100 + 3 * (i - 100) : 500 + 50 * (i - 200);
    CHistoryDataSet record(begin + minutes(minute));
    for (unsigned c = 0; c < 9; ++c) {
      // Ordinary temperatures run from -10 to 29.9 and humidities from 0 to 99, so none of them
      // can equal a marker by accident.
      const float t = -10.0f + 0.1f * static_cast<float>((i * (c + 3)) % 400);
      const float h = static_cast<float>((i * (c + 1)) % 100);
      // The marker periods depend on the channel, so each channel skips different records. Skips
      // or last times of one line wrongly applied to another would show up as a difference. Record
      // 0 is a marker everywhere, since 0 is divisible by every period.
      record.SetTemperature(c, i % (11 + c) == 0 ? 81.1f : i % (13 + c) == 0 ? 136.0f : t);
      record.SetHumidity(c, i % (7 + c) == 0 ? 110.0f : i % (17 + c) == 0 ? 121.0f : h);
    }
    records.push_back(record);
    // This adds a record without a time after i = 25, 75, 125 and so on, in the middle of
    // otherwise regular data.
    if (i % 50 == 25) records.push_back(CHistoryDataSet());  // no time
  }
  for (int unit : {0, 1}) {
    // The option has to be set before both the update and PointsByTheSteps, since the reference
    // asks the category for its unit at that moment.
    Options::SetTemperatureFormat(unit);
    // The first usable record is at minute 1, 41 minutes after the window's begin. A tolerance of
    // 30 thus gives a break at the begin and 45 gives none.
    for (int tolerance : {0, 2, 30, 45}) {
      SCOPED_TRACE(::testing::Message() << "unit " << unit << ", break interval " << tolerance);
      Graph graph;
      // The last record is i = 299, and 299 % 50 is 49, so no timeless record follows it and the
      // window ends exactly on its time.
      Period* period = PeriodFactory::Instance().create(10);
      // The window starts before the first record and ends on the last.
      period->SetPeriod(begin - minutes(40), records[records.size() - 1].Timestamp().is_special()
                                                 ? records[records.size() - 2].Timestamp()
                                                 : records.back().Timestamp());
      period->LeftAxisData()->Assign(records);
      graph.SetPeriod(period);
      graph.SetTolerance(minutes(tolerance));
      // With all eighteen entries displayed, lines of both categories are loaded from the same
      // records in one update.
      for (int channel = 0; channel < 9; ++channel) {
        graph.LeftAxis().Entry(channel).SetDisplayed(true);
        graph.RightAxis().Entry(channel).SetDisplayed(true);
      }
      RecordingChart chart;
      graph.UpdateChart(chart, config_);
      for (const GraphAxis* axis : {&graph.LeftAxis(), &graph.RightAxis()}) {
        for (int channel = 0; channel < 9; ++channel) {
          SCOPED_TRACE(::testing::Message() << "axis " << axis->Type() << ", channel " << channel);
          const GraphEntry& entry = axis->Entry(channel);
          // The start and tolerance given here must match the window and the tolerance set on the
          // graph, or the first point and the breaks would differ.
          const std::vector<RecordedPoint> expected =
              PointsByTheSteps(records, *entry.Category(), channel, begin - minutes(40), minutes(tolerance));
          const std::vector<RecordedPoint>& got = chart.SeriesAt(entry.SeriesIndex()).points;
          ASSERT_EQ(got.size(), expected.size());
          for (std::size_t i = 0; i < got.size(); ++i) {
            // Positions may differ by a few units in the last place, whereas the values on the
            // next line must be equal exactly.
            ASSERT_DOUBLE_EQ(got[i].x, expected[i].x) << i;
            ASSERT_EQ(got[i].y, expected[i].y) << i;
            ASSERT_EQ(got[i].color, expected[i].color) << i;
          }
        }
      }
    }
  }
}

TEST_F(UpdateChartTest, LineBreaksAtGapsLongerThanTheBreakInterval) {
  Window("2010-03-10 09:00:00", "2010-03-10 13:00:00",
         {Record("2010-03-10 10:00:00", 20.0f), Record("2010-03-10 10:30:00", 21.0f),
          Record("2010-03-10 12:00:00", 22.0f)});
  graph_.SetTolerance(minutes(60));
  graph_.LeftAxis().Entry(0).SetDisplayed(true);
  graph_.UpdateChart(chart_, config_);

  const RecordingSeries& series = SeriesOf(graph_.LeftAxis().Entry(0));
  // The first record lies 60 minutes after the window's begin: no break;
  // 10:30 to 12:00 is longer than 60 minutes: a hidden point at 10:30.
  const std::vector<RecordedPoint> expected = {
      {Ole("2010-03-10 10:00:00"), 20.0, L"", kChartDefaultColor},
      {Ole("2010-03-10 10:30:00"), 21.0, L"", kChartDefaultColor},
      {Ole("2010-03-10 10:30:00"), 22.0, L"", kChartNoColor},
      {Ole("2010-03-10 12:00:00"), 22.0, L"", kChartDefaultColor},
  };
  // The size is asserted, not just expected, because the loop indexes both vectors up to the
  // expected length.
  ASSERT_EQ(series.points.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_DOUBLE_EQ(series.points[i].x, expected[i].x);
    EXPECT_DOUBLE_EQ(series.points[i].y, expected[i].y);
    EXPECT_EQ(series.points[i].color, expected[i].color);
    EXPECT_TRUE(series.points[i].label.empty());
  }
  EXPECT_EQ(series.points[3].x, Ole("2010-03-10 12:00:00")) << "exactly the OLE date of the time";
  EXPECT_EQ(series.bulkCalls, 1) << "one bulk load per series";
  EXPECT_TRUE(series.dateTime);
}

TEST_F(UpdateChartTest, FirstRecordLateAfterTheBeginGetsABreakAtTheBegin) {
  // The record comes 61 minutes after the begin, one more than the tolerance, so a hidden point
  // with its value of 19.5 is put at 09:00.
  Window("2010-03-10 09:00:00", "2010-03-10 13:00:00", {Record("2010-03-10 10:01:00", 19.5f)});
  graph_.SetTolerance(minutes(60));
  graph_.LeftAxis().Entry(3).SetDisplayed(true);
  graph_.UpdateChart(chart_, config_);
  const RecordingSeries& series = SeriesOf(graph_.LeftAxis().Entry(3));
  ASSERT_EQ(series.points.size(), 2u);
  EXPECT_DOUBLE_EQ(series.points[0].x, Ole("2010-03-10 09:00:00"));
  EXPECT_DOUBLE_EQ(series.points[0].y, 19.5);
  EXPECT_EQ(series.points[0].color, kChartNoColor);
  EXPECT_DOUBLE_EQ(series.points[1].x, Ole("2010-03-10 10:01:00"));
}

TEST_F(UpdateChartTest, MarkersGiveNoPointAndDoNotMoveTheLastTime) {
  Window("2010-03-10 10:00:00", "2010-03-10 13:00:00",
         {Record("2010-03-10 10:00:00", 20.0f, 50.0f), Record("2010-03-10 10:40:00", 81.1f, 121.0f),
          Record("2010-03-10 11:20:00", 136.0f, 110.0f), Record("2010-03-10 11:30:00", 22.0f, 55.0f)});
  // Counted from 10:00, the record at 11:30 is 90 minutes away and gets a break. Had the marker at
  // 11:20 moved the last time, the gap would be 10 minutes and the hidden point would be absent.
  graph_.SetTolerance(minutes(60));
  graph_.LeftAxis().Entry(0).SetDisplayed(true);
  graph_.RightAxis().Entry(0).SetDisplayed(true);
  graph_.UpdateChart(chart_, config_);

  // 10:00 to 11:30 is measured from the last point, not from a marker.
  for (const GraphEntry* entry : {&graph_.LeftAxis().Entry(0), &graph_.RightAxis().Entry(0)}) {
    const RecordingSeries& series = SeriesOf(*entry);
    ASSERT_EQ(series.points.size(), 3u);
    EXPECT_DOUBLE_EQ(series.points[0].x, Ole("2010-03-10 10:00:00"));
    EXPECT_DOUBLE_EQ(series.points[1].x, Ole("2010-03-10 10:00:00"));
    EXPECT_EQ(series.points[1].color, kChartNoColor);
    EXPECT_DOUBLE_EQ(series.points[2].x, Ole("2010-03-10 11:30:00"));
  }
  EXPECT_DOUBLE_EQ(SeriesOf(graph_.RightAxis().Entry(0)).points[2].y, 55.0);
}

// A source tells the extents of its points without making them: the count,
// extremes and order of the points it gives, for each line read together,
// with gaps, markers, values that are no number and records out of order.
TEST_F(UpdateChartTest, ExtentsAreThoseOfThePoints) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // In the first case the temperature line keeps three points, from -4.5 to 22, and the humidity
  // line two, from 50 to 55, because 121 and 110 are markers. Lines that share records can
  // therefore have different extents.
  const struct {
    const char* what;
    std::vector<CHistoryDataSet> records;
  } cases[] = {
      {"in order",
       {Record("2010-03-10 09:30:00", 20.0f, 50.0f), Record("2010-03-10 10:40:00", 81.1f, 121.0f),
        Record("2010-03-10 11:20:00", -4.5f, 110.0f), Record("2010-03-10 12:50:00", 22.0f, 55.0f)}},
      {"out of order",
       {Record("2010-03-10 11:00:00", 20.0f, 50.0f), Record("2010-03-10 10:00:00", 18.0f, 60.0f),
        Record("2010-03-10 10:00:01", 19.0f, 40.0f), Record("2010-03-10 12:00:00", 17.0f, 45.0f)}},
      {"no number", {Record("2010-03-10 10:00:00", nan, 50.0f), Record("2010-03-10 11:00:00", 21.0f, nan)}},
      {"markers only", {Record("2010-03-10 10:00:00", 136.0f, 110.0f)}},
      {"no records", {}},
  };
  graph_.SetTolerance(minutes(60));
  // Record fills channels 0 and 3 alike, which gives two temperature and two humidity lines to be
  // read together.
  for (int channel : {0, 3}) {
    graph_.LeftAxis().Entry(channel).SetDisplayed(true);
    graph_.RightAxis().Entry(channel).SetDisplayed(true);
  }
  // Graph and chart are reused from case to case: Window replaces the period, while the displayed
  // entries and the tolerance stay as set.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Window("2010-03-10 09:00:00", "2010-03-10 13:00:00", c.records);
    graph_.UpdateChart(chart_, config_);
    // The series pointers are collected anew in each case, since every update removes the old
    // series from the chart.
    std::vector<const RecordingSeries*> lines;
    for (int channel : {0, 3})
      for (const GraphAxis* axis : {&graph_.LeftAxis(), &graph_.RightAxis()})
        lines.push_back(&SeriesOf(axis->Entry(channel)));
    ASSERT_TRUE(lines.front()->source);
    // The lines that share the first one's records, read with it.
    std::vector<const RecordingSeries*> together{lines.front()};
    std::vector<const ChartPointSource*> others;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      ASSERT_TRUE(lines[i]->source);
      // ReadsWith decides which lines can be read in one pass with the first; the others are left
      // out of the comparison.
      if (!lines.front()->source->ReadsWith(*lines[i]->source)) continue;
      together.push_back(lines[i]);
      others.push_back(lines[i]->source.get());
    }
    // With fewer than two lines the joint reading would not be exercised at all.
    ASSERT_GE(together.size(), 2u);
    // There is one slot per line, the first for the source that is asked and the rest in the order
    // of others, so extents[i] belongs to together[i].
    std::vector<ChartPointSource::Extent> extents(together.size());
    ASSERT_TRUE(lines.front()->source->ExtentsWith(others, extents));
    for (std::size_t i = 0; i < together.size(); ++i) {
      SCOPED_TRACE(i);
      ChartPointSource::Extent expected;
      double lastX = 0.0;
      for (const RecordedPoint& p : together[i]->points) {
        // Hidden break points and values that are no number count for nothing here, and they don't
        // move lastX either.
        if (p.color == kChartNoColor || !std::isfinite(p.y)) continue;
        // The first counted point sets all four extremes. Starting from zero instead would give a
        // wrong maximum for values that are all negative and a wrong minimum for dates.
        if (expected.count++ == 0) {
          expected.minX = expected.maxX = p.x;
          expected.minY = expected.maxY = p.y;
        } else {
          // Equal times still count as in order. In the second case 10:00 follows 11:00, and that
          // one step back makes the flag false for good.
          expected.inOrder = expected.inOrder && p.x >= lastX;
          expected.minX = std::min(expected.minX, p.x);
          expected.maxX = std::max(expected.maxX, p.x);
          expected.minY = std::min(expected.minY, p.y);
          expected.maxY = std::max(expected.maxY, p.y);
        }
        lastX = p.x;
      }
      EXPECT_EQ(extents[i].count, expected.count);
      EXPECT_EQ(extents[i].inOrder, expected.inOrder);
      // Without points only the count and the order flag are compared, as there are no extremes to
      // check.
      if (expected.count == 0) continue;
      EXPECT_EQ(extents[i].minX, expected.minX);
      EXPECT_EQ(extents[i].maxX, expected.maxX);
      EXPECT_EQ(extents[i].minY, expected.minY);
      EXPECT_EQ(extents[i].maxY, expected.maxY);
    }
  }
}

TEST_F(UpdateChartTest, NoBreaksWithoutABreakInterval) {
  Window("2010-03-10 00:00:00", "2010-03-12 00:00:00",
         {Record("2010-03-10 10:00:00", 20.0f), Record("2010-03-11 10:00:00", 21.0f)});
  // No tolerance has been set on the graph, so even the 24 hours between the two records give no
  // hidden point.
  graph_.LeftAxis().Entry(0).SetDisplayed(true);
  graph_.UpdateChart(chart_, config_);
  for (const RecordedPoint& p : SeriesOf(graph_.LeftAxis().Entry(0)).points) EXPECT_EQ(p.color, kChartDefaultColor);
  EXPECT_EQ(SeriesOf(graph_.LeftAxis().Entry(0)).points.size(), 2u);
}

TEST_F(UpdateChartTest, FahrenheitValuesWhenTheOptionSaysSo) {
  Options::SetTemperatureFormat(1);
  Window("2010-03-10 00:00:00", "2010-03-11 00:00:00", {Record("2010-03-10 10:00:00", 21.3f)});
  graph_.LeftAxis().Entry(0).SetDisplayed(true);
  graph_.UpdateChart(chart_, config_);
  ASSERT_EQ(SeriesOf(graph_.LeftAxis().Entry(0)).points.size(), 1u);
  // The plain formula turns 21.3 °C into 70.34 °F, so the expected 70.4 also pins the conversion's
  // own rounding to tenths. The literal is a float on purpose: the double 70.4 lies too far from
  // the widened float to compare equal.
  EXPECT_DOUBLE_EQ(SeriesOf(graph_.LeftAxis().Entry(0)).points[0].y, 70.4f);
  EXPECT_EQ(chart_.left.title, L"Temperature (°F)");
}

TEST_F(UpdateChartTest, EighteenSeriesOnlyTheDisplayedOnesFilled) {
  Window("2010-03-10 00:00:00", "2010-03-11 00:00:00", {Record("2010-03-10 10:00:00", 20.0f, 40.0f)});
  graph_.LeftAxis().Entry(0).SetDisplayed(true);
  graph_.LeftAxis().Entry(0).SetLineColor(0x123456);
  graph_.RightAxis().Entry(3).SetDisplayed(true);
  graph_.UpdateChart(chart_, config_);

  // Hidden entries get a series as well, inactive and without points. Indices thus don't depend on
  // what is displayed: entry 3 of the right axis is series 1 * 9 + 3 = 12.
  ASSERT_EQ(chart_.series.size(), 18u);
  for (int axis = 0; axis < 2; ++axis) {
    for (int i = 0; i < 9; ++i) {
      const GraphEntry& entry = graph_.Axis(axis).Entry(i);
      EXPECT_EQ(entry.SeriesIndex(), axis * 9 + i);
      const RecordingSeries& series = chart_.SeriesAt(entry.SeriesIndex());
      const bool shown = (axis == 0 && i == 0) || (axis == 1 && i == 3);
      EXPECT_EQ(series.active, shown);
      EXPECT_EQ(series.points.empty(), !shown);
    }
  }
  const RecordingSeries& temperature = SeriesOf(graph_.LeftAxis().Entry(0));
  EXPECT_EQ(temperature.title, L"Internal Sensor Temperature");
  EXPECT_EQ(temperature.color, 0x123456u);
  EXPECT_EQ(temperature.vertical, ChartVerticalAxis::Left);
  EXPECT_EQ(temperature.horizontal, ChartHorizontalAxis::Bottom);
  EXPECT_EQ(temperature.penStyle, ChartPenStyle::Solid);
  const RecordingSeries& humidity = SeriesOf(graph_.RightAxis().Entry(3));
  EXPECT_EQ(humidity.title, L"Channel 3 Humidity");
  // No colour was set for this entry, so it shows the default one, unlike the temperature entry
  // above.
  EXPECT_EQ(humidity.color, DefaultLineColor(2, 3));
  EXPECT_EQ(humidity.vertical, ChartVerticalAxis::Right);
  ASSERT_EQ(humidity.points.size(), 1u);
  EXPECT_DOUBLE_EQ(humidity.points[0].y, 40.0);
}

// Value-axis ranges: computed limits widened by a tenth of the larger
// magnitude, humidity 0 to 100, -3 to 3 without data, fixed limits as set.
TEST_F(UpdateChartTest, ValueAxisRanges) {
  // For 12 to 25 the margin is 2.5, giving 9.5 to 27.5; for -20 to -5 it is 2, giving -22 to -3.
  // With zeros alone the margin would be 0 and the range empty, so -3 to 3 is used as if there
  // were no data.
  const struct {
    const char* name;
    std::vector<float> temperatures;
    // When the flag is false, the number beside it has no effect and the limit is computed. In the
    // last case only the minimum is fixed, and the maximum still gets its margin.
    bool fixedMin;
    float min;
    bool fixedMax;
    float max;
    double leftMin, leftMax;
  } cases[] = {
      {"positive", {12.0f, 25.0f, 18.0f}, false, 0, false, 0, 9.5, 27.5},
      {"negative", {-20.0f, -5.0f}, false, 0, false, 0, -22.0, -3.0},
      {"across zero", {-10.0f, 30.0f}, false, 0, false, 0, -13.0, 33.0},
      {"no data", {}, false, 0, false, 0, -3.0, 3.0},
      {"only zeros", {0.0f}, false, 0, false, 0, -3.0, 3.0},
      {"fixed both", {12.0f, 25.0f}, true, -10.0f, true, 40.0f, -10.0, 40.0},
      {"fixed minimum", {12.0f, 25.0f}, true, 0.0f, false, 0, 0.0, 25.0 + 2.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own graph, because limits fixed in one would otherwise remain for the
    // next.
    Graph graph;
    std::vector<CHistoryDataSet> records;
    int minute = 0;
    for (float t : c.temperatures) {
      CHistoryDataSet record(time_from_string("2010-03-10 10:00:00") + minutes(minute++));
      record.SetTemperature(2, t);
      // A constant 60 would give 54 to 66 by the temperature rule; the expected 0 to 100 shows
      // that humidity ignores its data.
      record.SetHumidity(2, 60.0f);
      records.push_back(record);
    }
    Period* period = PeriodFactory::Instance().create(10);
    period->SetPeriod(time_from_string("2010-03-10 00:00:00"), time_from_string("2010-03-11 00:00:00"));
    period->LeftAxisData()->Assign(records);
    graph.SetPeriod(period);
    graph.LeftAxis().Entry(2).SetDisplayed(true);
    graph.RightAxis().Entry(2).SetDisplayed(true);
    graph.LeftAxis().SetMinimum(c.fixedMin, c.min);
    graph.LeftAxis().SetMaximum(c.fixedMax, c.max);
    RecordingChart chart;
    graph.UpdateChart(chart, config_);
    EXPECT_DOUBLE_EQ(chart.left.minimum, c.leftMin);
    EXPECT_DOUBLE_EQ(chart.left.maximum, c.leftMax);
    EXPECT_DOUBLE_EQ(chart.right.minimum, 0.0);
    EXPECT_DOUBLE_EQ(chart.right.maximum, 100.0);
    EXPECT_TRUE(chart.left.visible);
    EXPECT_TRUE(chart.right.visible);
    EXPECT_EQ(chart.left.title, L"Temperature (°C)");
    EXPECT_EQ(chart.right.title, L"Humidity (%)");
  }
}

TEST_F(UpdateChartTest, FixedHumidityLimitsAreUsed) {
  Window("2010-03-10 00:00:00", "2010-03-11 00:00:00", {Record("2010-03-10 10:00:00", 20.0f, 40.0f)});
  graph_.RightAxis().SetMinimum(true, 20.0f);
  graph_.RightAxis().SetMaximum(true, 80.0f);
  // No entry is displayed, so the limits are applied without any series to draw.
  graph_.UpdateChart(chart_, config_);
  EXPECT_DOUBLE_EQ(chart_.right.minimum, 20.0);
  EXPECT_DOUBLE_EQ(chart_.right.maximum, 80.0);
}

TEST_F(UpdateChartTest, SameCategoryOnBothAxesSharesTheRange) {
  // Temperatures on both axes: the left axis takes the extremes of both and
  // sets both chart axes; the right (type 1) axis then sets 0 to 100 on both.
  Window("2010-03-10 00:00:00", "2010-03-11 00:00:00", {});
  CHistoryDataSet record(time_from_string("2010-03-10 10:00:00"));
  record.SetTemperature(1, 10.0f);
  record.SetTemperature(2, 30.0f);
  // The window was set up empty and the records are replaced afterwards, which works because they
  // are read during UpdateChart.
  graph_.GetPeriod()->LeftAxisData()->Assign({record});
  graph_.RightAxis().SetCategory(CreateDataTypeCategory(1));
  graph_.LeftAxis().Entry(1).SetDisplayed(true);
  graph_.RightAxis().Entry(2).SetDisplayed(true);
  // The entry is given the category explicitly, so that it and its axis refer to the same one.
  graph_.RightAxis().Entry(2).SetCategory(graph_.RightAxis().Category());
  graph_.UpdateChart(chart_, config_);
  EXPECT_DOUBLE_EQ(chart_.left.minimum, 0.0);
  EXPECT_DOUBLE_EQ(chart_.left.maximum, 100.0);
  EXPECT_DOUBLE_EQ(chart_.right.maximum, 100.0);
  // The left axis's own computation saw both series: 10 and 30 give 7 to 33.
  using Range = std::pair<double, double>;
  // The recorded ranges keep every setting in order, so the 7 to 33 that the second axis
  // overwrites can still be checked.
  EXPECT_EQ(chart_.left.ranges, (std::vector<Range>{{7.0, 33.0}, {0.0, 100.0}}));
  EXPECT_EQ(chart_.right.ranges, (std::vector<Range>{{7.0, 33.0}, {0.0, 100.0}}));
}

TEST_F(UpdateChartTest, DateAxisFollowsTheDisplayedSeries) {
  Window("2010-03-10 00:00:00", "2010-03-11 00:00:00", {Record("2010-03-10 10:00:00", 20.0f)});
  graph_.UpdateChart(chart_, config_);
  EXPECT_FALSE(chart_.bottom.visible) << "all eighteen hidden";
  EXPECT_FALSE(chart_.top.visible);
  // The date range is the window's even while the axis is hidden.
  EXPECT_DOUBLE_EQ(chart_.bottom.minimum, Ole("2010-03-10 00:00:00"));
  EXPECT_DOUBLE_EQ(chart_.bottom.maximum, Ole("2010-03-11 00:00:00"));

  // A single entry is enough to show the date axis, here the last one of the right axis. The top
  // axis stays hidden regardless.
  graph_.RightAxis().Entry(8).SetDisplayed(true);
  graph_.UpdateChart(chart_, config_);
  EXPECT_TRUE(chart_.bottom.visible);
  EXPECT_FALSE(chart_.top.visible);
}

TEST_F(UpdateChartTest, WithoutAWindowNoSeriesAreAdded) {
  // All data of a model without records: no valid begin.
  graph_.LeftAxis().Entry(0).SetDisplayed(true);
  // The missing begin ends neither in an exception nor in a half-done update: the value axes still
  // get their fallback range and the modified flags are cleared.
  graph_.UpdateChart(chart_, config_);
  EXPECT_TRUE(chart_.series.empty());
  EXPECT_FALSE(chart_.bottom.rangeSet);
  EXPECT_DOUBLE_EQ(chart_.left.minimum, -3.0);
  EXPECT_DOUBLE_EQ(chart_.left.maximum, 3.0);
  EXPECT_TRUE(chart_.bottom.visible) << "an entry is displayed";
  EXPECT_FALSE(graph_.IsModified());
}

TEST_F(UpdateChartTest, FixedLookAndRepaintBracket) {
  Window("2010-03-10 00:00:00", "2010-03-11 00:00:00", {});
  graph_.SetShowGrid(false);
  graph_.SetShowLegend(false);
  graph_.SetBackgroundColor(0x445566);
  // The legend is switched on beforehand, so finding it off proves that the update wrote the
  // setting.
  chart_.legendVisible = true;
  graph_.UpdateChart(chart_, config_);

  EXPECT_FALSE(chart_.legendVisible);
  EXPECT_EQ(chart_.panelColor, 0x445566u);
  EXPECT_EQ(chart_.header, std::vector<std::wstring>{L""});
  EXPECT_EQ(chart_.font.name, L"Arial");
  EXPECT_EQ(chart_.font.size, 10);
  for (RecordingAxis* axis : {&chart_.bottom, &chart_.top}) {
    EXPECT_EQ(axis->title, L"Date");
    EXPECT_EQ(axis->labelAngle, 90);
    EXPECT_FALSE(axis->gridVisible);
  }
  for (RecordingAxis* axis : {&chart_.left, &chart_.right}) {
    EXPECT_FALSE(axis->gridVisible);
    EXPECT_EQ(axis->gridStyle, ChartPenStyle::SmallDots);
    EXPECT_FALSE(axis->minorGridVisible);
  }
  for (RecordingAxis* axis : {&chart_.left, &chart_.right, &chart_.top, &chart_.bottom}) {
    EXPECT_EQ(axis->gridColor, kChartDefaultColor);
  }

  graph_.SetShowGrid(true);
  graph_.UpdateChart(chart_, config_);
  EXPECT_TRUE(chart_.bottom.gridVisible);
  EXPECT_TRUE(chart_.left.gridVisible);
  EXPECT_FALSE(chart_.top.gridVisible);

  // Painting is suspended around the work and one repaint follows.
  EXPECT_EQ(chart_.repaints, 2);
  EXPECT_TRUE(chart_.autoRepaint);
  // std::find returns the first match, so the four positions compared below describe the first
  // update.
  const auto off = std::find(chart_.calls.begin(), chart_.calls.end(), "SetAutoRepaint(0)");
  const auto remove = std::find(chart_.calls.begin(), chart_.calls.end(), "RemoveAllSeries");
  const auto on = std::find(chart_.calls.begin(), chart_.calls.end(), "SetAutoRepaint(1)");
  const auto repaint = std::find(chart_.calls.begin(), chart_.calls.end(), "Repaint");
  EXPECT_LT(off, remove);
  EXPECT_LT(remove, on);
  EXPECT_LT(on, repaint);
}

TEST_F(UpdateChartTest, TipToolIsReplacedKeepingItsState) {
  Window("2010-03-10 00:00:00", "2010-03-11 00:00:00", {});
  graph_.UpdateChart(chart_, config_);
  ASSERT_EQ(chart_.tools.size(), 1u);
  EXPECT_EQ(graph_.TipToolIndex(), 0);
  EXPECT_FALSE(chart_.tools[0].active) << "inactive when there was none";
  EXPECT_EQ(chart_.tools[0].hideDelayMs, 2000);
  EXPECT_EQ(chart_.tools[0].style, 2);

  // This plays the part of a user switching the tool on. The next update deletes the tool and adds
  // another, which must take over the active state.
  chart_.tools[0].active = true;
  graph_.UpdateChart(chart_, config_);
  ASSERT_EQ(chart_.tools.size(), 1u);
  EXPECT_TRUE(chart_.tools[0].active);
  // The first update found no tool to delete, so the single deletion belongs to the second.
  EXPECT_EQ(chart_.CountCalls("DeleteTool"), 1u);
}

TEST_F(UpdateChartTest, ATipToolSwitchedOnBeforeTheFirstUpdateStaysOn) {
  graph_.ActivateTipTool(chart_);
  ASSERT_EQ(chart_.tools.size(), 1u);
  EXPECT_TRUE(chart_.tools[0].active);
  EXPECT_EQ(chart_.tools[0].hideDelayMs, 2000);
  EXPECT_EQ(chart_.tools[0].style, 2);
  Window("2010-03-10 00:00:00", "2010-03-11 00:00:00", {});
  // Two rounds are needed: the first replaces the tool made by ActivateTipTool, the second the one
  // made by an update.
  for (int update = 0; update < 2; ++update) {
    graph_.UpdateChart(chart_, config_);
    ASSERT_EQ(chart_.tools.size(), 1u);
    EXPECT_TRUE(chart_.tools[0].active);
  }
  // Switching it on again adds no second tool.
  graph_.ActivateTipTool(chart_);
  EXPECT_EQ(chart_.tools.size(), 1u);
}

TEST_F(UpdateChartTest, AChartWithoutTheRememberedToolGetsANewOne) {
  Window("2010-03-10 00:00:00", "2010-03-11 00:00:00", {});
  graph_.UpdateChart(chart_, config_);
  RecordingChart fresh;
  // The graph remembers tool index 0 from chart_, but the new chart has no tools, so the index
  // must be checked against the chart before anything is deleted.
  graph_.UpdateChart(fresh, config_);
  EXPECT_EQ(fresh.tools.size(), 1u);
  EXPECT_EQ(fresh.CountCalls("DeleteTool"), 0u);
}

TEST_F(UpdateChartTest, ModifiedFlagsAreClearedByAnUpdate) {
  Window("2010-03-10 00:00:00", "2010-03-11 00:00:00", {});
  // The flags are set and asserted first, since the final check would prove nothing if they had
  // been clear all along.
  graph_.MarkAllModified();
  ASSERT_TRUE(graph_.IsModified());
  graph_.UpdateChart(chart_, config_);
  EXPECT_FALSE(graph_.IsModified());
}

TEST_F(UpdateChartTest, AFailingCallEndsTheUpdateAndPaintingResumes) {
  Window("2010-03-10 00:00:00", "2010-03-11 00:00:00", {Record("2010-03-10 10:00:00", 20.0f)});
  graph_.LeftAxis().Entry(0).SetDisplayed(true);
  graph_.MarkAllModified();
  // Find the index of the bulk load in a good run, then fail there.
  RecordingChart probe;
  {
    // The copy must be set up just like graph_, so that both updates make the same calls up to the
    // bulk load and the index found in one fits the other.
    Graph copy;
    Period* period = PeriodFactory::Instance().create(10);
    period->SetPeriod(time_from_string("2010-03-10 00:00:00"), time_from_string("2010-03-11 00:00:00"));
    period->LeftAxisData()->Assign(graph_.GetPeriod()->LeftAxisData()->Copy());
    copy.SetPeriod(period);
    copy.LeftAxis().Entry(0).SetDisplayed(true);
    copy.UpdateChart(probe, config_);
  }
  const auto at = std::find(probe.calls.begin(), probe.calls.end(), "Series.AddPoints");
  ASSERT_NE(at, probe.calls.end());
  // The position counts from the first recorded call, which fits because chart_ has recorded
  // nothing yet.
  chart_.failAt = at - probe.calls.begin();

  EXPECT_THROW(graph_.UpdateChart(chart_, config_), std::runtime_error);
  // Painting is switched back on although the update was left by an exception, but the unfinished
  // chart is not repainted.
  EXPECT_TRUE(chart_.autoRepaint);
  EXPECT_EQ(chart_.repaints, 0);
  // The flags stay set after a failure, so the graph still counts as not yet drawn.
  EXPECT_TRUE(graph_.IsModified());

  chart_.failAt = -1;
  // The retry works on the chart the failed update left half filled. One point in the series shows
  // that nothing of the first attempt remains.
  graph_.UpdateChart(chart_, config_);
  EXPECT_EQ(SeriesOf(graph_.LeftAxis().Entry(0)).points.size(), 1u);
  EXPECT_FALSE(graph_.IsModified());
}
