// A poll's merge into years of one-minute history (in memory alone, and
// with the files), and loading such a file side by side with a plain C loop
// that reads and decodes the same file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "HistoryMerge.h"
#include "Support/BatchTimes.h"
#include "Support/HistoryBatch.h"
#include "Support/LogCapture.h"
#include "Support/PlainHistory.h"
#include "Support/TempFolder.h"
#include "Tracer.h"

namespace {

using namespace benchhistory;
using benchplain::PlainLoad;
using benchplain::PlainRecord;

// A private folder with the log in it at the programs' default level.
struct BenchFolder {
  testsupport::TempFolder folder{"histfiles-bench"};
  std::filesystem::path path = folder.Path();
  testsupport::LogCapture log{path / "bench.log", Tracer::LEVEL_STANDARD};

  std::wstring Wide(const std::string& name) const {
    const std::string s = (path / name).string();
    return std::wstring(s.begin(), s.end());
  }
};

// A logger's history of `records` loaded from its file, with its alarm
// events and the source of the next batches.
struct LoadedHistory {
  explicit LoadedHistory(long records) : next(records) {
    WriteFile(folder.path / "1_history.dat", records);
    LoadHistoryFile(folder.Wide("1_history.dat"), history);
  }
  Batch NextBatch() { return benchhistory::NextBatch(next, random); }

  BenchFolder folder;
  std::vector<CHistoryDataSet> history;
  std::vector<CAlarmEvent> events;
  AlarmEventIndex eventIndex;
  std::mt19937 random{42};
  long next;
  bool inOrder = true;  // the file is; the model keeps track the same way
};

// The in-memory steps of the model's merge, in its order, on a history of
// range(0) records loaded from its file. The first batch after the load is
// reported on its own (first_ms); median and worst are over the others.
void BM_MergeInMemory(benchmark::State& state) {
  LoadedHistory h(static_cast<long>(state.range(0)));
  std::vector<CHistoryDataSet>& history = h.history;
  std::vector<CAlarmEvent>& events = h.events;
  bool& inOrder = h.inOrder;
  BatchTimes times;
  double first = -1;
  for (auto _ : state) {
    Batch batch = h.NextBatch();
    BatchTimes one;
    one.Time(state, [&] {
      FilterNewHistory(history, batch.newSets, batch.updates);
      UpdateHistoryInMemory(history, batch.updates);
      inOrder = AppendHistoryInMemory(history, batch.newSets, true, inOrder);
      RemoveInvalidAlarmEvents(batch.events);
      StoreAlarmEventsInMemory(events, batch.events, h.eventIndex);
      MarkAlarmsInHistory(history, batch.events);
    });
    if (first < 0) first = one.Worst();
    else times.Add(one.Worst());
    benchmark::DoNotOptimize(history.data());
  }
  state.counters["first_ms"] = first;
  times.Report(state);
}
BENCHMARK(BM_MergeInMemory)->Apply(HistorySizes)->Iterations(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The whole batch with the files, in the model's order, at 500,000 records,
// found by searching the files (as for callers that do not know the files
// from memory, and for the model when they changed under it).
// coldIndex: the file was touched since the last poll, so its order has to
// be learnt again.
void MergeBatch(benchmark::State& state, bool coldIndex) {
  LoadedHistory h(500'000);
  std::vector<CHistoryDataSet>& history = h.history;
  std::vector<CAlarmEvent>& events = h.events;
  bool& inOrder = h.inOrder;
  const BenchFolder& folder = h.folder;
  BatchTimes times;
  for (auto _ : state) {
    if (coldIndex) ::utimensat(AT_FDCWD, (folder.path / "1_history.dat").c_str(), nullptr, 0);
    Batch batch = h.NextBatch();
    times.Time(state, [&] {
      FilterNewHistory(history, batch.newSets, batch.updates);
      UpdateHistoryInMemory(history, batch.updates);
      inOrder = AppendHistoryInMemory(history, batch.newSets, true, inOrder);
      UpdateHistoryInFile(folder.Wide("1_history.dat"), batch.updates);
      AppendHistoryToFile(folder.Wide("1_history.dat"), batch.newSets);
      RemoveInvalidAlarmEvents(batch.events);
      StoreAlarmEventsInFile(folder.Wide("1_alarmevents.dat"), batch.events);
      StoreAlarmEventsInMemory(events, batch.events);
      MarkAlarmsInHistoryFile(folder.Wide("1_history.dat"), batch.events);
      MarkAlarmsInHistory(history, batch.events);
    });
    benchmark::DoNotOptimize(history.data());
  }
  times.Report(state);
}

void BM_MergeBatchInto500k(benchmark::State& state) { MergeBatch(state, false); }
void BM_MergeBatchInto500kFirstPoll(benchmark::State& state) { MergeBatch(state, true); }
BENCHMARK(BM_MergeBatchInto500k)->Iterations(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MergeBatchInto500kFirstPoll)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

// Loading 1,000,000 records with the loader (progress reported as the model
// does) and with the plain loop, alternately, in this process. range(0): 1
// fills memory that is new each time (as at start-up), 0 memory already
// touched (the decoding alone). ratio = loader median / plain median.
void BM_LoadHistory1MVersusPlainC(benchmark::State& state) {
  constexpr long kRecords = 1'000'000;
  const bool fresh = state.range(0) != 0;
  BenchFolder folder;
  WriteFile(folder.path / "1_history.dat", kRecords);
  const std::string path = (folder.path / "1_history.dat").string();
  unsigned lastProgress = 0;
  std::vector<CHistoryDataSet> touched;
  std::vector<PlainRecord> plainTouched(kRecords);
  BatchTimes loader, plain;
  for (auto _ : state) {
    loader.Time(state, [&] {
      if (fresh) {
        std::vector<CHistoryDataSet> history;
        LoadHistoryFile(folder.Wide("1_history.dat"), history, [&](unsigned n, unsigned) { lastProgress = n; });
        benchmark::DoNotOptimize(history.data());
      } else {
        touched.clear();
        LoadHistoryFile(folder.Wide("1_history.dat"), touched, [&](unsigned n, unsigned) { lastProgress = n; });
        benchmark::DoNotOptimize(touched.data());
      }
    });
    const auto begin = std::chrono::steady_clock::now();
    if (fresh) {
      auto* out = static_cast<PlainRecord*>(std::malloc(sizeof(PlainRecord) * kRecords));
      benchmark::DoNotOptimize(PlainLoad(path.c_str(), out, kRecords));
      benchmark::DoNotOptimize(out);
      std::free(out);
    } else {
      benchmark::DoNotOptimize(PlainLoad(path.c_str(), plainTouched.data(), kRecords));
    }
    plain.Add(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
  }
  benchmark::DoNotOptimize(lastProgress);
  loader.Report(state, "loader_");
  plain.Report(state, "plain_");
  state.counters["ratio"] = loader.Median() / plain.Median();
}
BENCHMARK(BM_LoadHistory1MVersusPlainC)
    ->ArgName("fresh")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
