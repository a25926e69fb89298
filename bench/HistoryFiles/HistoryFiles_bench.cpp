// A poll's merge into years of one-minute history, and loading such a file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "HistoryMerge.h"
#include "Support/LogCapture.h"
#include "Support/TempFolder.h"
#include "Tracer.h"

namespace {

using boost::posix_time::minutes;
using boost::posix_time::ptime;

const ptime kStart(boost::gregorian::date(2009, 1, 1), boost::posix_time::hours(0));

CHistoryDataSet Record(long minute, float value) {
  CHistoryDataSet record(kStart + minutes(minute));
  for (unsigned c = 0; c < 9; ++c) {
    record.SetTemperature(c, value);
    record.SetHumidity(c, 50.0f);
  }
  return record;
}

CAlarmEvent Event(long minute, int channel) {
  // An alarm event as the radio brings it (reversed 28-byte record).
  const ptime t = kStart + minutes(minute);
  unsigned char r[28] = {};
  r[0] = 0xEE;
  const int fields[5] = {static_cast<int>(t.time_of_day().minutes()), static_cast<int>(t.time_of_day().hours()),
                         t.date().day(), t.date().month(), t.date().year() - 2000};
  for (int i = 0; i < 5; ++i) r[1 + i] = static_cast<unsigned char>((fields[i] / 10) << 4 | fields[i] % 10);
  r[6] = static_cast<unsigned char>(channel | 0x40);
  return CAlarmEvent(r);
}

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

void WriteFile(const std::filesystem::path& path, long count) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<unsigned char> buffer(84 * 4096);
  for (long first = 0; first < count; first += 4096) {
    const long n = std::min(4096L, count - first);
    for (long i = 0; i < n; ++i) Record(first + i, 20.0f).ToFileRecord(&buffer[static_cast<std::size_t>(i) * 84]);
    out.write(reinterpret_cast<const char*>(buffer.data()), n * 84);
  }
}

// 6 new records, 6 updates of stored records and 6 alarm events, in the
// model's order. coldIndex: the file was touched since the last poll, so
// its order has to be learnt again (the first poll after start-up).
void MergeBatch(benchmark::State& state, bool coldIndex) {
  constexpr long kRecords = 500'000;
  BenchFolder folder;
  WriteFile(folder.path / "1_history.dat", kRecords);
  std::vector<CHistoryDataSet> history;
  LoadHistoryFile(folder.Wide("1_history.dat"), history);
  std::vector<CAlarmEvent> events;
  std::mt19937 random(42);
  long next = kRecords;
  for (auto _ : state) {
    if (coldIndex) {
      state.PauseTiming();
      ::utimensat(AT_FDCWD, (folder.path / "1_history.dat").c_str(), nullptr, 0);
      state.ResumeTiming();
    }
    std::vector<CHistoryDataSet> newSets, updates;
    std::vector<CAlarmEvent> newEvents;
    for (int i = 0; i < 6; ++i) {
      newSets.push_back(Record(next + i, 21.0f));
      const long old = static_cast<long>(random() % static_cast<unsigned>(next));
      newSets.push_back(Record(old, 22.0f + static_cast<float>(next % 7)));
      newEvents.push_back(Event(i % 2 ? next + i : old, i + 1));
    }
    next += 6;

    FilterNewHistory(history, newSets, updates);
    UpdateHistoryInMemory(history, updates);
    AppendHistoryInMemory(history, newSets, true);
    UpdateHistoryInFile(folder.Wide("1_history.dat"), updates);
    AppendHistoryToFile(folder.Wide("1_history.dat"), newSets);
    RemoveInvalidAlarmEvents(newEvents);
    StoreAlarmEventsInFile(folder.Wide("1_alarmevents.dat"), newEvents);
    StoreAlarmEventsInMemory(events, newEvents);
    MarkAlarmsInHistoryFile(folder.Wide("1_history.dat"), newEvents);
    MarkAlarmsInHistory(history, newEvents);
    benchmark::DoNotOptimize(history.data());
  }
}

void BM_MergeBatchInto500k(benchmark::State& state) { MergeBatch(state, false); }
void BM_MergeBatchInto500kFirstPoll(benchmark::State& state) { MergeBatch(state, true); }

void BM_LoadHistory1M(benchmark::State& state) {
  BenchFolder folder;
  WriteFile(folder.path / "1_history.dat", 1'000'000);
  unsigned lastProgress = 0;
  for (auto _ : state) {
    std::vector<CHistoryDataSet> history;
    LoadHistoryFile(folder.Wide("1_history.dat"), history, [&](unsigned n, unsigned) { lastProgress = n; });
    benchmark::DoNotOptimize(history.data());
  }
  benchmark::DoNotOptimize(lastProgress);
}

}  // namespace

BENCHMARK(BM_MergeBatchInto500k)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MergeBatchInto500kFirstPoll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadHistory1M)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
