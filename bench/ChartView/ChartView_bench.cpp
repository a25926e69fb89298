// A refresh of the chart page with four lines: the period reads its records
// from the model, the chart model pushes them into the chart control, which
// reduces them to its pixel columns, and the chart is rendered into an image
// of 1600 x 900. From 10,000 to 1,000,000 one-minute records with an hour's
// gap every 50,000 records (which breaks the lines); half a million with a
// gap every 12,500 (forty segments a line, each a Qt series of its own);
// and 6,000 with a gap every third record, where the gaps no pixel column
// shows are closed. The counters give the share of each step.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/make_shared.hpp>
#include <cmath>
#include <fstream>
#include <map>

#include "ChartView/ChartDialogTemplate.h"
#include "ChartWidget.h"
#include "Database.h"
#include "DeviceRepository.h"
#include "Graph.h"
#include "GraphViewDlg.h"
#include "Model.h"
#include "ModelInitializer.h"
#include "Options.h"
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
  std::size_t series = 0;
  for (int i = 0; i < chart.LineCount(); ++i) series += chart.Line(i).QtSeries().size();
  state.counters["qt_series"] = static_cast<double>(series);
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
