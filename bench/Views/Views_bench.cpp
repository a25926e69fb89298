// The device overview over a long history: the refresh after a merge, a
// scroll from top to bottom a page at a time, and what the view itself
// holds in memory, at 10,000 and 1,000,000 records. The page is 1000 by 600
// pixels and shows all 29 columns (every channel, dew point on).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <QApplication>
#include <QScrollBar>
#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/make_shared.hpp>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

#include "Database.h"
#include "DeviceOverview.h"
#include "DeviceRepository.h"
#include "Model.h"
#include "ModelInitializer.h"
#include "Options.h"
#include "Support/IsolatedEnvironment.h"
#include "Support/LoggerEnvironment.h"
#include "Support/TempFolder.h"
#include "Support/WindowBenchMain.h"
#include "Tracer.h"

namespace {

using boost::posix_time::minutes;
using boost::posix_time::ptime;

const ptime kStart(boost::gregorian::date(2009, 1, 1));

// One data folder for the whole run, removed at exit.
struct Environment : benchsupport::LoggerEnvironment {
  Environment() : LoggerEnvironment("viewsbench", true) {}
};

Environment& Env() {
  static Environment env;
  return env;
}

CHistoryDataSet Reading(std::size_t i) {
  CHistoryDataSet record(kStart + minutes(static_cast<long>(i)));
  for (unsigned c = 0; c < 9; ++c) {
    record.SetTemperature(c, 15.0f + static_cast<float>(c) + static_cast<float>(i % 100) / 10.0f);
    record.SetHumidity(c, 40.0f + static_cast<float>((i + c) % 40));
  }
  // One record in 50 with an alarm on channel 2.
  if (i % 50 == 0) record.SetAlarmFlags(std::bitset<9>(1u << 2));
  return record;
}

// A model of count records loaded from its file, as the program loads it.
boost::shared_ptr<Model> LoadModel(std::size_t count) {
  {
    std::ofstream out(Env().device.HistoryFileName(), std::ios::binary | std::ios::trunc);
    std::vector<unsigned char> buffer(84);
    for (std::size_t i = 0; i < count; ++i) {
      Reading(i).ToFileRecord(buffer.data());
      out.write(reinterpret_cast<const char*>(buffer.data()), 84);
    }
  }
  std::ofstream(Env().device.AlarmEventsFileName(), std::ios::binary | std::ios::trunc);
  auto model = boost::make_shared<Model>();
  ModelInitializer loader(model, Env().device, L"");
  loader.Run();
  return model;
}

// The page as the main frame shows it.
struct Page {
  explicit Page(const boost::shared_ptr<Model>& model) : container(true) {
    container.CreateWindowMessages();
    container.resize(1000, 600);
    container.show();
    QApplication::processEvents();
    overview().ModelChanged(model);
    QApplication::processEvents();
  }
  ~Page() { container.DestroyWindow(); }
  CDeviceOverview& overview() { return container.GetOverview(); }
  CDeviceOverviewContainer container;
};

std::size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// The list's share of a merge: one more row at the end while the end is in
// sight (count and scroll position follow), then the new page painted. The
// model keeps its records; the list is put back one row before each round.
void BM_OverviewRefreshAfterMerge(benchmark::State& state) {
  const auto model = LoadModel(static_cast<std::size_t>(state.range(0)));
  Page page(model);
  CDeviceOverview& overview = page.overview();
  const int count = overview.Items().ItemCount();
  for (auto _ : state) {
    state.PauseTiming();
    overview.Items().SetItemCount(count - 1);
    overview.EnsureRowVisible(count - 2);
    overview.viewport()->repaint();
    state.ResumeTiming();
    overview.OnDataChanged();
    overview.viewport()->repaint();
  }
  if (overview.Items().ItemCount() != count) state.SkipWithError("the list did not follow the model");
}
BENCHMARK(BM_OverviewRefreshAfterMerge)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// The whole way of a poll: the model merges one new record (memory and
// file), its change signal refreshes the list, and the page is painted.
void BM_OverviewMergeAndRefresh(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto model = LoadModel(size);
  Page page(model);
  std::size_t next = size;
  for (auto _ : state) {
    std::vector<CHistoryDataSet> records = {Reading(next++)}, updates;
    std::vector<CAlarmEvent> events;
    model->MergeNewData(records, updates, events);
    page.overview().viewport()->repaint();
  }
  if (page.overview().Items().ItemCount() != static_cast<int>(next)) state.SkipWithError("the list lags behind");
}
BENCHMARK(BM_OverviewMergeAndRefresh)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// From the top to the bottom a page at a time, each page painted; at the
// bottom it starts again at the top.
void BM_OverviewScrollPageByPage(benchmark::State& state) {
  const auto model = LoadModel(static_cast<std::size_t>(state.range(0)));
  Page page(model);
  CDeviceOverview& overview = page.overview();
  QScrollBar* bar = overview.verticalScrollBar();
  bar->setValue(0);
  for (auto _ : state) {
    bar->setValue(bar->value() >= bar->maximum() ? 0 : bar->value() + bar->pageStep());
    overview.viewport()->repaint();
  }
  state.counters["rows_per_page"] = overview.RowsPerPage();
}
BENCHMARK(BM_OverviewScrollPageByPage)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// Heap the page takes beyond the model: made, shown at the end, scrolled to
// the top, the middle and back, a few thousand rows selected, and a merge.
void BM_OverviewMemory(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto model = LoadModel(size);
  std::size_t next = size;
  auto merge = [&] {
    std::vector<CHistoryDataSet> records = {Reading(next++)}, updates;
    std::vector<CAlarmEvent> events;
    model->MergeNewData(records, updates, events);
  };
  // The model's own growth (its vector doubles on the first append) is not
  // the view's.
  merge();
  std::size_t grown = 0;
  for (auto _ : state) {
    malloc_trim(0);
    const std::size_t before = HeapInUse();
    {
      Page page(model);
      CDeviceOverview& overview = page.overview();
      for (int value : {0, overview.verticalScrollBar()->maximum() / 2, overview.verticalScrollBar()->maximum()}) {
        overview.verticalScrollBar()->setValue(value);
        overview.viewport()->repaint();
      }
      overview.selectionModel()->select(
          QItemSelection(overview.model()->index(100, 0), overview.model()->index(5100, 0)),
          QItemSelectionModel::Select | QItemSelectionModel::Rows);
      merge();
      overview.viewport()->repaint();
      QApplication::processEvents();
      grown = HeapInUse() - before;
    }
  }
  state.counters["view_heap_bytes"] = static_cast<double>(grown);
}
BENCHMARK(BM_OverviewMemory)->Arg(10'000)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return RunWindowBenchmarks(argc, argv); }
