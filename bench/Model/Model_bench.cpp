// The model's big jobs: reading a period out of a long history, loading a
// logger's files at start-up and merging a poll's batch into years of
// history (the first batch after loading on its own).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/make_shared.hpp>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "Database.h"
#include "DeviceRepository.h"
#include "Model.h"
#include "ModelInitializer.h"
#include "Options.h"
#include "StringUtils.h"
#include "Support/BatchTimes.h"
#include "Support/HistoryBatch.h"
#include "Support/IsolatedEnvironment.h"
#include "Support/LoggerEnvironment.h"
#include "Support/TempFolder.h"
#include "Tracer.h"

namespace {

namespace fs = std::filesystem;
using boost::posix_time::minutes;
using boost::posix_time::ptime;

const ptime kStart(boost::gregorian::date(2009, 1, 1));

// One data folder for the whole run, removed at exit.
struct Environment : benchsupport::LoggerEnvironment {
  Environment() : LoggerEnvironment("modelbench") {}
};

Environment& Env() {
  static Environment env;
  return env;
}

// Records every minute from kStart, one in 50 with an alarm.
void WriteHistory(std::size_t count) {
  std::ofstream out(Env().device.HistoryFileName(), std::ios::binary | std::ios::trunc);
  std::vector<unsigned char> buffer(84);
  for (std::size_t i = 0; i < count; ++i) {
    CHistoryDataSet record(kStart + minutes(static_cast<long>(i)));
    for (unsigned c = 0; c < 9; ++c) {
      record.SetTemperature(c, 20.0f + static_cast<float>(i % 100) / 10.0f);
      record.SetHumidity(c, 50.0f);
    }
    if (i % 50 == 0) record.SetAlarmFlags(std::bitset<9>(1));
    record.ToFileRecord(buffer.data());
    out.write(reinterpret_cast<const char*>(buffer.data()), 84);
  }
}

boost::shared_ptr<Model> LoadModel() {
  auto model = boost::make_shared<Model>();
  ModelInitializer loader(model, Env().device, L"");
  loader.Run();
  return model;
}

const boost::shared_ptr<Model>& HalfMillionModel() {
  static const boost::shared_ptr<Model> model = [] {
    WriteHistory(500'000);
    return LoadModel();
  }();
  return model;
}

// 500,000 records; range(0) is the window in days, range(1) the interval in
// minutes (0: every record).
void BM_GetHistory(benchmark::State& state) {
  const auto& model = HalfMillionModel();
  const ptime begin = kStart + minutes(200'000);
  const ptime end = begin + boost::posix_time::hours(24 * state.range(0));
  const auto interval = minutes(state.range(1));
  std::size_t returned = 0;
  for (auto _ : state) {
    std::vector<CHistoryDataSet> out;
    model->GetHistory(begin, end, interval, out);
    returned = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["records"] = static_cast<double>(returned);
}
BENCHMARK(BM_GetHistory)
    ->Args({1, 0})
    ->Args({31, 0})
    ->Args({31, 60})
    ->Args({365, 0})
    ->Args({365, 1440})
    ->Unit(benchmark::kMicrosecond);

// Every one of the 500,000 records, unthinned and thinned to one a day.
void BM_GetHistoryWhole(benchmark::State& state) {
  const auto& model = HalfMillionModel();
  for (auto _ : state) {
    std::vector<CHistoryDataSet> out;
    model->GetHistory(kStart, kStart + minutes(600'000), minutes(state.range(0)), out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_GetHistoryWhole)->Arg(0)->Arg(1440)->Unit(benchmark::kMillisecond);

// Loading on the load thread, from Start to the join, with a progress slot.
void BM_ModelInitializerLoad(benchmark::State& state) {
  WriteHistory(static_cast<std::size_t>(state.range(0)));
  unsigned progress = 0;
  for (auto _ : state) {
    auto model = boost::make_shared<Model>();
    {
      ModelInitializer loader(model, Env().device, L"");
      loader.Progress.connect([&](unsigned, unsigned) { ++progress; });
      loader.Start();
    }  // joins
    benchmark::DoNotOptimize(model->AllHistoryCount());
    state.PauseTiming();
    model.reset();
    state.ResumeTiming();
  }
  state.counters["progress"] = static_cast<double>(progress) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ModelInitializerLoad)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void MergeBatch(Model& model, long& next, std::mt19937& random) {
  benchhistory::Batch batch = benchhistory::NextBatch(next, random);
  model.MergeNewData(batch.newSets, batch.updates, batch.events);
}

// The first merge after loading range(0) records (history and alarm event
// files written afresh for every load, which is not timed).
void BM_FirstMergeAfterLoad(benchmark::State& state) {
  const long records = static_cast<long>(state.range(0));
  std::mt19937 random(7);
  BatchTimes times;
  for (auto _ : state) {
    benchhistory::WriteFile(Env().device.HistoryFileName(), records);
    fs::remove(Env().device.AlarmEventsFileName());
    auto model = LoadModel();
    long next = records;
    times.Time(state, [&] { MergeBatch(*model, next, random); });
    benchmark::DoNotOptimize(model->AllHistoryCount());
  }
  times.Report(state);
}
BENCHMARK(BM_FirstMergeAfterLoad)
    ->Apply(benchhistory::HistorySizes)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Merges that follow, with the files, after one untimed first merge.
void BM_SteadyMerge(benchmark::State& state) {
  const long records = static_cast<long>(state.range(0));
  benchhistory::WriteFile(Env().device.HistoryFileName(), records);
  fs::remove(Env().device.AlarmEventsFileName());
  auto model = LoadModel();
  std::mt19937 random(7);
  long next = records;
  MergeBatch(*model, next, random);
  BatchTimes times;
  for (auto _ : state) times.Time(state, [&] { MergeBatch(*model, next, random); });
  times.Report(state);
  state.counters["alarm_records"] = model->AlarmHistoryCount();
}
BENCHMARK(BM_SteadyMerge)
    ->Apply(benchhistory::HistorySizes)
    ->Iterations(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
