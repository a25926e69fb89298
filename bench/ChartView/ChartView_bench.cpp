// A refresh of the chart page with four lines: the period reads its records
// from the model, the chart model pushes them into the chart control, which
// reduces them to its pixel columns, and the chart is rendered into an image
// of 1600 x 900. From 10,000 to 1,000,000 one-minute records with an hour's
// gap every 50,000 records (which breaks the lines); half a million with a
// gap every 12,500 (forty segments a line);
// and 6,000 with a gap every third record, where the gaps no pixel column
// shows are closed. The counters give the share of each step.
//
// BM_RefreshBesideReference times the same refresh, model to image, round
// by round beside a plain draw of the same four lines: each line's records
// reduced in one pass to the first, lowest, highest and last value of each
// pixel column, broken at the same gaps, and drawn with QPainter in the
// same pen into an image of the same size. "first" 1 builds a new chart
// page for every round, so that each round is a first refresh; "new" 1
// merges a new record into the model before each round (untimed), so that
// every refresh draws other points, as after a poll.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPolygonF>
#include <algorithm>
#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/make_shared.hpp>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <vector>

#include "ChartView/ChartDialogTemplate.h"
#include "ChartWidget.h"
#include "Database.h"
#include "DeviceRepository.h"
#include "Graph.h"
#include "GraphViewDlg.h"
#include "Model.h"
#include "ModelInitializer.h"
#include "Options.h"
#include "Support/BatchTimes.h"
#include "Support/IsolatedEnvironment.h"
#include "Support/LoggerEnvironment.h"
#include "Support/OffscreenApplication.h"
#include "Support/TempFolder.h"
#include "Tracer.h"

namespace {

using boost::posix_time::minutes;
using boost::posix_time::ptime;

const ptime kStart(boost::gregorian::date(2024, 1, 1));
const QSize kImageSize(1600, 900);

// One data folder for the whole run, removed at exit.
struct Environment : benchsupport::LoggerEnvironment {
  Environment() : LoggerEnvironment("chartviewbench") {}
};

Environment& Env() {
  static Environment env;
  return env;
}

// One-minute records with daily swings on channels 0 and 1, an hour's gap
// after every gapEvery records.
boost::shared_ptr<Model> LoadModel(std::size_t count, std::size_t gapEvery) {
  {
    std::ofstream out(Env().device.HistoryFileName(), std::ios::binary | std::ios::trunc);
    unsigned char buffer[84];
    ptime time = kStart;
    for (std::size_t i = 0; i < count; ++i) {
      time += minutes(i % gapEvery == gapEvery - 1 ? 61 : 1);
      const double day = std::sin(static_cast<double>(i % 1440) / 1440.0 * 6.283);
      CHistoryDataSet record(time);
      record.SetTemperature(0, static_cast<float>(std::round(210.0 + 15.0 * day)) / 10.0f);
      record.SetTemperature(1, static_cast<float>(std::round(80.0 + 60.0 * day + static_cast<double>(i % 7))) / 10.0f);
      record.SetHumidity(0, static_cast<float>(45 + (i / 1440) % 7));
      record.SetHumidity(1, static_cast<float>(std::round(70.0 - 15.0 * day)));
      record.ToFileRecord(buffer);
      out.write(reinterpret_cast<const char*>(buffer), sizeof buffer);
    }
  }
  auto model = boost::make_shared<Model>(Env().database);
  ModelInitializer loader(model, Env().device, L"");
  loader.Run();
  return model;
}

void BM_ChartRefresh(benchmark::State& state) {
  Env();
  const auto records = static_cast<std::size_t>(state.range(0));
  const boost::shared_ptr<Model> model = LoadModel(records, static_cast<std::size_t>(state.range(1)));
  auto graph = boost::make_shared<Graph>();
  graph->SetTolerance(minutes(30));
  for (int channel : {0, 1}) {
    graph->LeftAxis().Entry(channel).SetDisplayed(true);
    graph->RightAxis().Entry(channel).SetDisplayed(true);
  }
  QWidget window;
  CGraphViewDlg dialog;
  dialog.SetGraph(graph);
  if (!dialog.Create(&window, true)) {
    state.SkipWithError("no chart dialog");
    return;
  }
  window.resize(kImageSize);
  dialog.setGeometry(QRect(QPoint(0, 0), kImageSize));
  window.show();
  QApplication::processEvents();
  ChartWidget& chart = *dialog.Chart();
  QImage image(kImageSize, QImage::Format_ARGB32_Premultiplied);

  double period = 0, update = 0, render = 0;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    graph->GetPeriod()->Update(model, graph->DataInterval());
    const qint64 afterPeriod = clock.nsecsElapsed();
    dialog.updateView(model);
    const qint64 afterUpdate = clock.nsecsElapsed();
    QPainter painter(&image);
    chart.render(&painter);
    painter.end();
    const qint64 afterRender = clock.nsecsElapsed();
    period += static_cast<double>(afterPeriod) / 1e6;
    update += static_cast<double>(afterUpdate - afterPeriod) / 1e6;
    render += static_cast<double>(afterRender - afterUpdate) / 1e6;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["period_ms"] = period / n;
  state.counters["update_ms"] = update / n;
  state.counters["render_ms"] = render / n;
  state.counters["columns"] = chart.ReducedColumns();
  std::size_t segments = 0;
  for (int i = 0; i < chart.LineCount(); ++i) segments += chart.Line(i).Drawn().size();
  state.counters["segments"] = static_cast<double>(segments);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(records) * 4);
}
BENCHMARK(BM_ChartRefresh)
    ->Args({10'000, 50'000})
    ->Args({100'000, 50'000})
    ->Args({500'000, 50'000})
    ->Args({1'000'000, 50'000})
    ->Args({500'000, 12'500})
    ->Args({6'000, 3})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---------------------------------------------------------------------------
// Beside a plain draw

// The four lines of the refresh: temperature and humidity of channels 0 and 1.
struct LineSpec {
  bool temperature;
  unsigned channel;
  QColor color;
};
const LineSpec kLines[] = {{true, 0, QColor(255, 0, 0)},
                           {true, 1, QColor(170, 0, 0)},
                           {false, 0, QColor(0, 0, 255)},
                           {false, 1, QColor(0, 0, 170)}};

// The plain draw: per line one pass over the records, keeping per pixel
// column its first, lowest, highest and last value (in their order) and
// starting a new polyline after a gap longer than the break interval;
// markers give no point. The value scales are the chart's: both
// temperatures on one scale from their extremes widened by a tenth, the
// humidities from 0 to 100. Then each polyline is drawn into the plot's
// rectangle in a cosmetic pen of one pixel, antialiased as the chart draws.
void ReferenceDraw(const std::vector<CHistoryDataSet>& records, const ptime& begin, const ptime& end,
                   const boost::posix_time::time_duration& tolerance, const QRectF& plot, QImage& image) {
  const int columns = static_cast<int>(std::ceil(plot.width()));
  const double spanTicks = static_cast<double>((end - begin).ticks());
  const double columnScale = columns / spanTicks;
  const double xScale = plot.width() / columns;
  const std::int64_t breakTicks = tolerance.ticks();
  const std::int64_t beginTicks = (begin - ptime(boost::gregorian::date(1970, 1, 1))).ticks();
  static std::vector<QPolygonF> segments[4];
  double temperatureLow = 0.0, temperatureHigh = 0.0;
  bool anyTemperature = false;
  for (std::size_t l = 0; l < 4; ++l) {
    const LineSpec& line = kLines[l];
    const float noValue = line.temperature ? 81.1f : 110.0f;
    const float overflow = line.temperature ? 136.0f : 121.0f;
    std::vector<QPolygonF>& out = segments[l];
    out.clear();
    double low = 0.0, high = 0.0;
    bool any = false;
    std::int64_t lastTicks = 0;
    // The column being gathered: its first, lowest, highest and last point
    // and their positions.
    int column = -1;
    struct Kept {
      std::size_t at;
      double x, y;
    } first{}, lowest{}, highest{}, last{};
    auto flush = [&] {
      if (column < 0) return;
      Kept keep[4] = {first, lowest, highest, last};
      std::sort(std::begin(keep), std::end(keep), [](const Kept& a, const Kept& b) { return a.at < b.at; });
      for (int k = 0; k < 4; ++k)
        if (k == 0 || keep[k].at != keep[k - 1].at) out.back().append(QPointF(keep[k].x, keep[k].y));
      column = -1;
    };
    for (std::size_t i = 0; i < records.size(); ++i) {
      const CHistoryDataSet& record = records[i];
      const float value = line.temperature ? record.Temperature(line.channel) : record.Humidity(line.channel);
      if (value == noValue || value == overflow) continue;
      const std::int64_t ticks = (record.Timestamp() - ptime(boost::gregorian::date(1970, 1, 1))).ticks() - beginTicks;
      if (!any || ticks - lastTicks > breakTicks) {
        flush();
        out.emplace_back();
      }
      const double y = value;
      if (!any || y < low) low = y;
      if (!any || y > high) high = y;
      any = true;
      lastTicks = ticks;
      const double x = static_cast<double>(ticks) * columnScale;
      const int c = std::clamp(static_cast<int>(x), 0, columns - 1);
      if (c != column) {
        flush();
        column = c;
        first = lowest = highest = last = {i, x, y};
        continue;
      }
      last = {i, x, y};
      if (y < lowest.y) lowest = last;
      if (y > highest.y) highest = last;
    }
    flush();
    if (line.temperature && any) {
      temperatureLow = anyTemperature ? std::min(temperatureLow, low) : low;
      temperatureHigh = anyTemperature ? std::max(temperatureHigh, high) : high;
      anyTemperature = true;
    }
  }
  const double margin = std::max(std::fabs(temperatureLow), std::fabs(temperatureHigh)) / 10.0;
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  for (std::size_t l = 0; l < 4; ++l) {
    const LineSpec& line = kLines[l];
    const double low = line.temperature ? temperatureLow - margin : 0.0;
    const double high = line.temperature ? temperatureHigh + margin : 100.0;
    const double yScale = plot.height() / (high > low ? high - low : 1.0);
    QPen pen(line.color, 1.0);
    pen.setCosmetic(true);
    painter.setPen(pen);
    for (QPolygonF& segment : segments[l]) {
      for (QPointF& p : segment) p = QPointF(plot.left() + p.x() * xScale, plot.bottom() - (p.y() - low) * yScale);
      if (segment.size() > 1) painter.drawPolyline(segment);
    }
  }
}

// The loaded model of the last size asked for, and its records as a plain
// vector for the reference (held by the benchmark, read without a lock).
struct LoadedHistory {
  std::size_t count = 0;
  boost::shared_ptr<Model> model;
  std::vector<CHistoryDataSet> records;
};

const LoadedHistory& History(std::size_t count) {
  static LoadedHistory loaded;
  if (loaded.count != count || !loaded.model) {
    loaded = LoadedHistory();
    loaded.model = LoadModel(count, 50'000);
    loaded.count = count;
    ptime first, last;
    loaded.model->HistoryTimeRange(first, last);
    loaded.model->GetHistory(first, last, boost::posix_time::seconds(0), loaded.records);
  }
  return loaded;
}

// A chart page's chart: the graph with the four lines and the chart dialog
// shown 1600 x 900.
struct ChartPage {
  ChartPage() : graph(boost::make_shared<Graph>()) {
    graph->SetTolerance(minutes(30));
    for (int channel : {0, 1}) {
      graph->LeftAxis().Entry(channel).SetDisplayed(true);
      graph->RightAxis().Entry(channel).SetDisplayed(true);
    }
    dialog.SetGraph(graph);
    ok = dialog.Create(&window, true);
    window.resize(kImageSize);
    dialog.setGeometry(QRect(QPoint(0, 0), kImageSize));
    window.show();
    QApplication::processEvents();
  }

  // Model to image.
  void Refresh(const boost::shared_ptr<Model>& model, QImage& image) {
    graph->GetPeriod()->Update(model, graph->DataInterval());
    dialog.updateView(model);
    QPainter painter(&image);
    dialog.Chart()->render(&painter);
  }

  boost::shared_ptr<Graph> graph;
  QWidget window;
  CGraphViewDlg dialog;
  bool ok = false;
};

void BM_RefreshBesideReference(benchmark::State& state) {
  Env();
  const auto count = static_cast<std::size_t>(state.range(0));
  const bool cold = state.range(1) != 0;
  const bool fresh = state.range(2) != 0;
  const LoadedHistory& history = History(count);
  const ptime begin = history.records.front().Timestamp();
  const ptime end = history.records.back().Timestamp();

  std::unique_ptr<ChartPage> page;
  if (!cold) {
    page = std::make_unique<ChartPage>();
    if (!page->ok) {
      state.SkipWithError("no chart dialog");
      return;
    }
    // Warm: the page has drawn this model before.
    QImage image(kImageSize, QImage::Format_ARGB32_Premultiplied);
    page->Refresh(history.model, image);
  }
  QImage chartImage(kImageSize, QImage::Format_ARGB32_Premultiplied);
  QImage referenceImage(kImageSize, QImage::Format_ARGB32_Premultiplied);
  BatchTimes chart, reference;
  std::vector<double> ratios;
  bool referenceFirst = false;
  // The model's last record: earlier runs may have added some.
  ptime earliest, latest;
  history.model->HistoryTimeRange(earliest, latest);
  for (auto _ : state) {
    if (fresh) {
      latest += minutes(1);
      std::vector<CHistoryDataSet> records{CHistoryDataSet(latest)}, updates;
      std::vector<CAlarmEvent> events;
      records.front().SetTemperature(0, 20.0f);
      records.front().SetHumidity(0, 50.0f);
      history.model->MergeNewData(records, updates, events);
    }
    if (cold) {
      state.PauseTiming();
      page.reset();
      page = std::make_unique<ChartPage>();
      state.ResumeTiming();
      if (!page->ok) {
        state.SkipWithError("no chart dialog");
        return;
      }
    }
    // Side by side, taking turns at going first.
    referenceFirst = !referenceFirst;
    double referenceMs = 0.0, chartMs = 0.0;
    auto runReference = [&] {
      const auto t0 = std::chrono::steady_clock::now();
      ReferenceDraw(history.records, begin, end, minutes(30), page->dialog.Chart()->PlotArea(), referenceImage);
      referenceMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    };
    if (referenceFirst) runReference();
    chartMs = chart.Time(state, [&] { page->Refresh(history.model, chartImage); });
    if (!referenceFirst) runReference();
    reference.Add(referenceMs);
    ratios.push_back(chartMs / referenceMs);
    benchmark::DoNotOptimize(chartImage.constBits());
    benchmark::DoNotOptimize(referenceImage.constBits());
  }
  chart.Report(state, "chart_");
  reference.Report(state, "reference_");
  state.counters["model_records"] = static_cast<double>(history.model->AllHistoryCount());
  std::sort(ratios.begin(), ratios.end());
  state.counters["ratio_median"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
  state.counters["ratio_worst"] = ratios.empty() ? 0.0 : ratios.back();
}
BENCHMARK(BM_RefreshBesideReference)
    ->ArgNames({"records", "first", "new"})
    ->Args({10'000, 0, 0})
    ->Args({100'000, 0, 0})
    ->Args({1'000'000, 0, 0})
    ->Args({10'000, 0, 1})
    ->Args({100'000, 0, 1})
    ->Args({1'000'000, 0, 1})
    ->Args({10'000, 1, 0})
    ->Args({100'000, 1, 0})
    ->Args({1'000'000, 1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// Scrolling a zoomed chart: the chart shows a twentieth of the records'
// span and moves by a tenth of that each round, as a drag of the right
// mouse button does; the lines are reduced for the new span and the chart
// is rendered.
void BM_ScrollZoomed(benchmark::State& state) {
  Env();
  const LoadedHistory& history = History(static_cast<std::size_t>(state.range(0)));
  ChartPage page;
  QImage image(kImageSize, QImage::Format_ARGB32_Premultiplied);
  page.Refresh(history.model, image);
  ChartWidget& chart = *page.dialog.Chart();
  const double first = chart.AxisMinimum(ChartAxisId::Bottom);
  const double span = (chart.AxisMaximum(ChartAxisId::Bottom) - first) / 20.0;
  BatchTimes times;
  int step = 0;
  for (auto _ : state) {
    const double from = first + span * (5.0 + 0.1 * (step++ % 50));
    times.Time(state, [&] {
      chart.Axis(ChartAxisId::Bottom).SetMinMax(from, from + span);
      chart.Repaint();
      QPainter painter(&image);
      chart.render(&painter);
    });
  }
  times.Report(state);
}
BENCHMARK(BM_ScrollZoomed)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  testsupport::OffscreenApplication app(argc, argv);
  RegisterChartWindowClass();
  SetDialogTemplateSource(&chartviewtest::Templates);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
