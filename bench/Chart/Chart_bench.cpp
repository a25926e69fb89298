// UpdateChart with four displayed lines over 10^4 to 10^6 records: into the
// recording fake (which copies every point) and into a chart that only
// counts the points it reads from each line's source, which leaves the
// model's own cost. Median and worst of single updates.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "DeviceConfig.h"
#include "Graph.h"
#include "Options.h"
#include "RecordingChart.h"
#include "Support/BatchTimes.h"

namespace {

// Stands in for a line of the chart and keeps nothing but a running count, which no method resets;
// a fresh count needs a new series.
class CountingSeries : public IChartSeries {
 public:
  void SetTitle(const std::wstring&) override {}
  void SetColor(COLORREF) override {}
  void SetPenStyle(ChartPenStyle) override {}
  void SetVerticalAxis(ChartVerticalAxis) override {}
  void SetHorizontalAxis(ChartHorizontalAxis) override {}
  void SetActive(bool) override {}
  void SetXValuesDateTime(bool) override {}
  void AddPoint(double, double, const std::wstring&, COLORREF) override { ++points; }
  void AddPoints(std::span<const ChartPoint> list) override { points += list.size(); }
  void SetPoints(std::shared_ptr<const ChartPointSource> source) override {
    // The source is walked at once, run by run, and not kept. Only run sizes are added, so the
    // values themselves are not read here.
    source->Points([&](std::span<const ChartPoint> run) { points += run.size(); });
  }
  std::size_t points = 0;
};

class CountingAxis : public IChartAxis {
 public:
  void SetVisible(bool) override {}
  void SetTitle(const std::wstring&) override {}
  void SetLabelAngle(int) override {}
  void SetGridColor(COLORREF) override {}
  void SetGridVisible(bool) override {}
  void SetGridStyle(ChartPenStyle) override {}
  void SetMinorGridVisible(bool) override {}
  void SetMinMax(double, double) override {}
  // Fixed extremes, whatever points the series were given, so that axis scaling gets a plausible
  // range without a search through the data.
  double MaxSeriesValue() const override { return 30.0; }
  double MinSeriesValue() const override { return -5.0; }
};

// A chart without drawing. Its one axis answers for every axis id, and the tool calls report a
// single tool at index 0 that is never active.
class CountingChart : public IChartControl {
 public:
  void SetAutoRepaint(bool) override {}
  void Repaint() override {}
  // The counts go with the series, so lines added afterwards start again from zero.
  void RemoveAllSeries() override { series.clear(); }
  int AddLineSeries() override {
    series.push_back(std::make_unique<CountingSeries>());
    return static_cast<int>(series.size()) - 1;
  }
  // A reference stays valid while further lines are added, as the vector holds pointers;
  // RemoveAllSeries ends it. An index out of range throws.
  IChartSeries& Series(int index) override { return *series.at(static_cast<std::size_t>(index)); }
  void ClearHeader() override {}
  void AddHeaderLine(const std::wstring&) override {}
  void SetHeaderFont(const ChartFont&) override {}
  void SetPanelColor(COLORREF) override {}
  void SetLegendVisible(bool) override {}
  IChartAxis& Axis(ChartAxisId) override { return axis; }
  int AddTipTool(int, int) override { return 0; }
  int ToolCount() const override { return 1; }
  bool IsToolActive(int) const override { return false; }
  void SetToolActive(int, bool) override {}
  void DeleteTool(int) override {}

  std::vector<std::unique_ptr<CountingSeries>> series;
  CountingAxis axis;
};

// Records every 5 minutes with an hour's gap every 1000 records and a
// no-value marker every 97 records; two temperature and two humidity lines.
std::unique_ptr<Graph> MakeGraph(int count) {
  Options::SetTemperatureFormat(0);
  auto graph = std::make_unique<Graph>();
  const auto begin = boost::posix_time::ptime(boost::gregorian::date(2010, 1, 1));
  Period* period = PeriodFactory::Instance().create(10);
  std::vector<CHistoryDataSet> records;
  records.reserve(static_cast<std::size_t>(count));
  auto time = begin;
  for (int i = 0; i < count; ++i) {
    // The 1000th record of each thousand comes 65 minutes after the one before, so a thousand
    // records span 999 * 5 + 65 = 5060 minutes. Only that step exceeds the 30-minute tolerance set
    // below.
    time += boost::posix_time::minutes(i % 1000 == 999 ? 65 : 5);
    CHistoryDataSet record(time);
    for (unsigned channel = 0; channel < 9; ++channel) {
      // Record 0 carries the marker too, so 10,000 records hold 104 of them. Other temperatures
      // run from 15.0 to 34.9 and repeat every 200 records, for example about 20.0 at i = 250.
      // Humidity gets no marker.
      record.SetTemperature(channel, i % 97 == 0 ? 81.1f : 15.0f + static_cast<float>(i % 200) * 0.1f);
      record.SetHumidity(channel, 30.0f + static_cast<float>(i % 50));
    }
    records.push_back(record);
  }
  period->LeftAxisData()->Assign(std::move(records));
  // The period starts five minutes before the first record, since time is advanced before each
  // one, and ends exactly at the last.
  period->SetPeriod(begin, time);
  graph->SetPeriod(period);
  graph->SetTolerance(boost::posix_time::minutes(30));
  graph->LeftAxis().Entry(0).SetDisplayed(true);
  graph->LeftAxis().Entry(1).SetDisplayed(true);
  graph->RightAxis().Entry(0).SetDisplayed(true);
  graph->RightAxis().Entry(1).SetDisplayed(true);
  return graph;
}

// 10^4 to 10^6 records, and 500,000 (two years of five-minute data).
void ChartSizes(benchmark::internal::Benchmark* b) {
  for (const int records : {10'000, 100'000, 500'000, 1'000'000}) b->Arg(records);
}

void BM_UpdateChartCounting(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  auto graph = MakeGraph(records);
  CDeviceConfig config;
  // One chart serves all updates, unlike in the recording benchmark, so clearing the lines of the
  // update before is part of the measured cost.
  CountingChart chart;
  BatchTimes times;
  for (auto _ : state) {
    times.Time(state, [&] { graph->UpdateChart(chart, config); });
    benchmark::DoNotOptimize(chart.series[0]->points);
  }
  // The two humidity lines are read at 9 and 10, after nine places for the temperature channels,
  // so the update must have created at least eleven series. The index is not checked here.
  state.counters["points"] = static_cast<double>(chart.series[0]->points + chart.series[1]->points +
                                                 chart.series[9]->points + chart.series[10]->points);
  times.Report(state);
  // Items are records times displayed lines, markers included, so the rate is per record looked at
  // and not per point drawn.
  state.SetItemsProcessed(state.iterations() * records * 4);
}
// With manual time the library goes by the durations handed to the state, which keeps work outside
// the timed call out of the result.
BENCHMARK(BM_UpdateChartCounting)->Apply(ChartSizes)->UseManualTime()->Unit(benchmark::kMillisecond);

// A new recording chart for each update, as a page that is shown again.
void BM_UpdateChartRecording(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  auto graph = MakeGraph(records);
  CDeviceConfig config;
  BatchTimes times;
  for (auto _ : state) {
    // Made and destroyed inside the loop but outside the timed call, so neither building the chart
    // nor freeing its copied points is measured.
    RecordingChart chart;
    times.Time(state, [&] { graph->UpdateChart(chart, config); });
    benchmark::DoNotOptimize(chart.series);
  }
  times.Report(state);
  state.SetItemsProcessed(state.iterations() * records * 4);
}
BENCHMARK(BM_UpdateChartRecording)->Apply(ChartSizes)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
