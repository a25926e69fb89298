// The model's big jobs: reading a period out of a long history, loading a
// logger's files at start-up and merging a poll's batch into years of
// history (the first batch after loading on its own), loading and merging
// side by side with a plain C program doing the same.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/make_shared.hpp>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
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
#include "Support/PlainHistory.h"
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

// ---------------------------------------------------------------------------
// Side by side with plain C.

using benchplain::PlainEvent;
using benchplain::PlainRecord;
static_assert(sizeof(PlainRecord) == sizeof(CHistoryDataSet));

// range(1) stored alarm events, event k at minute k on channel k % 9, in the
// model's file and in a copy for the plain program.
void WriteEvents(const fs::path& path, long count) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  unsigned char buffer[CAlarmEvent::kFileRecordSize];
  for (long k = 0; k < count; ++k) {
    benchhistory::Event(k, static_cast<int>(k % 9)).ToFileRecord(buffer);
    out.write(reinterpret_cast<const char*>(buffer), sizeof buffer);
  }
}

// The plain program: the history sorted by time in an array, the alarm
// events in arrival order with an open-addressing table of the first event
// of each time and channel. A batch opens both files, writes each changed
// record at its place and the new ones at the end with pwrite, and closes
// them, as a poll handler that does not hold them between polls.
struct PlainLogger {
  std::string historyPath, eventPath;
  PlainRecord* history = nullptr;
  std::size_t count = 0, capacity = 0;
  PlainEvent* events = nullptr;
  std::size_t eventCount = 0, eventCapacity = 0;
  std::int64_t* slotTicks = nullptr;
  std::int32_t* slotChannel = nullptr;
  std::int64_t* slotPosition = nullptr;  // -1: empty
  std::size_t mask = 0;

  PlainLogger(const std::string& h, const std::string& e, std::size_t records, std::size_t storedEvents, long batches)
      : historyPath(h), eventPath(e) {
    capacity = records + static_cast<std::size_t>(batches) * 12 + 16;
    history = static_cast<PlainRecord*>(std::malloc(capacity * sizeof(PlainRecord)));
    count = benchplain::PlainLoad(h.c_str(), history, capacity);
    eventCapacity = storedEvents + static_cast<std::size_t>(batches) * 6 + 16;
    events = static_cast<PlainEvent*>(std::malloc(eventCapacity * sizeof(PlainEvent)));
    eventCount = benchplain::PlainLoadEvents(e.c_str(), events, eventCapacity);
    std::size_t slots = 16;
    while (slots < 2 * eventCapacity) slots *= 2;
    mask = slots - 1;
    slotTicks = static_cast<std::int64_t*>(std::malloc(slots * sizeof(std::int64_t)));
    slotChannel = static_cast<std::int32_t*>(std::malloc(slots * sizeof(std::int32_t)));
    slotPosition = static_cast<std::int64_t*>(std::malloc(slots * sizeof(std::int64_t)));
    for (std::size_t i = 0; i < slots; ++i) slotPosition[i] = -1;
    for (std::size_t i = 0; i < eventCount; ++i) FindOrAdd(events[i].ticks, events[i].channel, static_cast<long>(i));
  }
  ~PlainLogger() {
    std::free(history);
    std::free(events);
    std::free(slotTicks);
    std::free(slotChannel);
    std::free(slotPosition);
  }
  PlainLogger(const PlainLogger&) = delete;
  PlainLogger& operator=(const PlainLogger&) = delete;

  // The position of the first event of that time and channel; with add >= 0
  // a missing one is entered at that position.
  long FindOrAdd(std::int64_t ticks, std::int32_t channel, long add) {
    std::size_t slot = static_cast<std::size_t>((static_cast<std::uint64_t>(ticks) * 0x9E3779B97F4A7C15ULL) >> 20 ^
                                                static_cast<std::uint32_t>(channel)) &
                       mask;
    while (slotPosition[slot] >= 0) {
      if (slotTicks[slot] == ticks && slotChannel[slot] == channel) return static_cast<long>(slotPosition[slot]);
      slot = (slot + 1) & mask;
    }
    if (add >= 0) {
      slotTicks[slot] = ticks;
      slotChannel[slot] = channel;
      slotPosition[slot] = add;
    }
    return -1;
  }

  std::size_t LowerBound(std::int64_t ticks) const {
    std::size_t low = 0, high = count;
    while (low < high) {
      const std::size_t middle = low + (high - low) / 2;
      if (history[middle].ticks < ticks) low = middle + 1;
      else high = middle;
    }
    return low;
  }

  void Apply(const PlainRecord* records, std::size_t recordCount, const PlainEvent* batchEvents,
             std::size_t batchEventCount) {
    const int hfd = ::open(historyPath.c_str(), O_RDWR | O_CLOEXEC);
    const int efd = ::open(eventPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (hfd < 0 || efd < 0) std::abort();
    unsigned char buffer[84 * 16];
    const std::size_t firstNew = count;
    for (std::size_t i = 0; i < recordCount; ++i) {
      PlainRecord r = records[i];
      const std::size_t at = LowerBound(r.ticks);
      if (at < count && history[at].ticks == r.ticks) {
        if (std::memcmp(&history[at], &r, sizeof r) == 0) continue;
        r.flags |= history[at].flags;
        history[at] = r;
        benchplain::EncodeRecord(&r, buffer);
        if (::pwrite(hfd, buffer, 84, static_cast<off_t>(at * 84)) != 84) std::abort();
      } else {
        if (at != count) std::abort();  // the batches bring new records at the end
        history[count++] = r;
      }
    }
    if (count != firstNew) {
      for (std::size_t i = firstNew; i < count; ++i)
        benchplain::EncodeRecord(&history[i], buffer + (i - firstNew) * 84);
      const auto bytes = static_cast<ssize_t>((count - firstNew) * 84);
      if (::pwrite(hfd, buffer, static_cast<std::size_t>(bytes), static_cast<off_t>(firstNew * 84)) != bytes)
        std::abort();
    }

    unsigned char eventBuffer[44 * 16];
    const std::size_t firstNewEvent = eventCount;
    for (std::size_t i = 0; i < batchEventCount; ++i) {
      PlainEvent e = batchEvents[i];
      const long at = FindOrAdd(e.ticks, e.channel, static_cast<long>(eventCount));
      if (at >= 0) {
        e.flags |= events[at].flags;
        events[at] = e;
        if (static_cast<std::size_t>(at) < firstNewEvent) {
          benchplain::EncodeEvent(&e, eventBuffer);
          if (::pwrite(efd, eventBuffer, 44, static_cast<off_t>(at) * 44) != 44) std::abort();
        }
      } else {
        events[eventCount++] = e;
      }
    }
    if (eventCount != firstNewEvent) {
      for (std::size_t i = firstNewEvent; i < eventCount; ++i)
        benchplain::EncodeEvent(&events[i], eventBuffer + (i - firstNewEvent) * 44);
      const auto bytes = static_cast<ssize_t>((eventCount - firstNewEvent) * 44);
      if (::pwrite(efd, eventBuffer, static_cast<std::size_t>(bytes), static_cast<off_t>(firstNewEvent * 44)) != bytes)
        std::abort();
    }
    for (std::size_t i = 0; i < batchEventCount; ++i) {
      const PlainEvent& e = batchEvents[i];
      const std::size_t at = LowerBound(e.ticks);
      if (at == count || history[at].ticks != e.ticks || static_cast<std::uint32_t>(e.channel) > 8u) continue;
      history[at].flags |= 1u << e.channel;
      benchplain::EncodeRecord(&history[at], buffer);
      if (::pwrite(hfd, buffer, 84, static_cast<off_t>(at * 84)) != 84) std::abort();
    }
    ::close(efd);
    ::close(hfd);
  }
};

PlainRecord ToPlain(const CHistoryDataSet& record) {
  unsigned char buffer[CHistoryDataSet::kFileRecordSize];
  record.ToFileRecord(buffer);
  PlainRecord plain;
  benchplain::DecodeRecord(buffer, &plain);
  return plain;
}

PlainEvent ToPlain(const CAlarmEvent& event) {
  unsigned char buffer[CAlarmEvent::kFileRecordSize];
  event.ToFileRecord(buffer);
  PlainEvent plain;
  benchplain::DecodeEvent(buffer, &plain);
  return plain;
}

// A poll's batch (6 new, 6 changed records, 6 alarm events) merged by the
// model into range(0) records with range(1) stored alarm events, and the
// same batch applied by the plain program to its own copy of both files,
// one after the other in every round. ratio = model median / plain median,
// worst_ratio the same of the worst rounds.
void BM_MergeVersusPlainC(benchmark::State& state) {
  const long records = static_cast<long>(state.range(0));
  const long storedEvents = static_cast<long>(state.range(1));
  const fs::path historyPath = Env().device.HistoryFileName();
  const fs::path eventPath = Env().device.AlarmEventsFileName();
  const fs::path plainHistory = historyPath.parent_path() / "plain_history.dat";
  const fs::path plainEvents = historyPath.parent_path() / "plain_alarmevents.dat";
  benchhistory::WriteFile(historyPath, records);
  WriteEvents(eventPath, storedEvents);
  fs::copy_file(historyPath, plainHistory, fs::copy_options::overwrite_existing);
  fs::copy_file(eventPath, plainEvents, fs::copy_options::overwrite_existing);
  auto model = LoadModel();
  PlainLogger plain(plainHistory.string(), plainEvents.string(), static_cast<std::size_t>(records),
                    static_cast<std::size_t>(storedEvents), static_cast<long>(state.max_iterations));

  std::mt19937 random(7);
  long next = records;
  BatchTimes modelTimes, plainTimes;
  for (auto _ : state) {
    benchhistory::Batch batch = benchhistory::NextBatch(next, random);
    std::vector<PlainRecord> plainRecords;
    for (const CHistoryDataSet& r : batch.newSets) plainRecords.push_back(ToPlain(r));
    std::vector<PlainEvent> plainBatchEvents;
    for (const CAlarmEvent& e : batch.events) plainBatchEvents.push_back(ToPlain(e));

    modelTimes.Time(state, [&] { model->MergeNewData(batch.newSets, batch.updates, batch.events); });
    const auto begin = std::chrono::steady_clock::now();
    plain.Apply(plainRecords.data(), plainRecords.size(), plainBatchEvents.data(), plainBatchEvents.size());
    plainTimes.Add(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
  }
  modelTimes.Report(state, "model_");
  plainTimes.Report(state, "plain_");
  state.counters["ratio"] = modelTimes.Median() / plainTimes.Median();
  state.counters["worst_ratio"] = modelTimes.Worst() / plainTimes.Worst();
  model.reset();
  fs::remove(plainHistory);
  fs::remove(plainEvents);
}
BENCHMARK(BM_MergeVersusPlainC)
    ->ArgNames({"records", "events"})
    ->ArgsProduct({{10'000, 100'000, 1'000'000}, {0, 100'000}})
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MergeVersusPlainC)
    ->ArgNames({"records", "events"})
    ->Args({1'000'000, 1'000'000})
    ->Iterations(60)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// Loading range(0) records through the model's loader (Run on this thread,
// with a progress slot as the waiting dialog has) and with the plain read
// and decode loop into fresh memory, one after the other in every round.
// Both sides get memory never touched before, as at start-up: large blocks
// come from the system (a fixed threshold: glibc otherwise raises it after
// the first free), and free pages left in the heap, by the other side or by
// the benchmarks run before, are given back before each timed part.
void BM_LoaderVersusPlainC(benchmark::State& state) {
  ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  const auto records = static_cast<std::size_t>(state.range(0));
  benchhistory::WriteFile(Env().device.HistoryFileName(), static_cast<long>(records));
  fs::remove(Env().device.AlarmEventsFileName());
  const std::string path = Env().device.HistoryFileName().string();
  BatchTimes loaderTimes, plainTimes;
  unsigned progress = 0;
  for (auto _ : state) {
    auto model = boost::make_shared<Model>();
    {
      ModelInitializer loader(model, Env().device, L"");
      loader.Progress.connect([&](unsigned n, unsigned) { progress = n; });
      ::malloc_trim(0);
      loaderTimes.Time(state, [&] { loader.Run(); });
    }
    if (model->AllHistoryCount() != records) state.SkipWithError("not loaded whole");
    model.reset();

    ::malloc_trim(0);
    const auto begin = std::chrono::steady_clock::now();
    auto* out = static_cast<PlainRecord*>(std::malloc(sizeof(PlainRecord) * records));
    benchmark::DoNotOptimize(benchplain::PlainLoad(path.c_str(), out, records));
    benchmark::DoNotOptimize(out);
    std::free(out);
    plainTimes.Add(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
  }
  benchmark::DoNotOptimize(progress);
  loaderTimes.Report(state, "loader_");
  plainTimes.Report(state, "plain_");
  state.counters["ratio"] = loaderTimes.Median() / plainTimes.Median();
  state.counters["worst_ratio"] = loaderTimes.Worst() / plainTimes.Worst();
}
BENCHMARK(BM_LoaderVersusPlainC)
    ->ArgName("records")
    ->Arg(10'000)
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoaderVersusPlainC)
    ->ArgName("records")
    ->Arg(100'000)
    ->Iterations(60)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoaderVersusPlainC)
    ->ArgName("records")
    ->Arg(1'000'000)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
