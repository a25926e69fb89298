// The active device's hand-over with full buffers: the locks it holds keep
// the service's frame dispatch waiting (250 ms deadline, replies dropped),
// so its duration is the figure that matters. Also the reads and appends
// that work on a full active slot.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <benchmark/benchmark.h>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "DataStore.h"
#include "StoreFolder.h"
#include "Tracer.h"

namespace {

CDataStore& Store() {
  static StoreFolder folder("handover");
  static CDataStore store(true);
  return store;
}

// Device 0 active with full active buffers; device 1's own buffers full.
void Fill(CDataStore& store) {
  const boost::posix_time::ptime start(boost::gregorian::date(2024, 1, 1));
  store.setActiveDeviceIndex(0);
  auto* history = store.HistoryDataRecords();
  auto* alarms = store.AlarmEventRecords();
  for (unsigned slot : {0u, 1u, 256u}) {
    history[slot].clear();
    alarms[slot].clear();
  }
  for (std::size_t i = 0; i < CDataStore::LARGE_BUFFER; ++i) {
    history[256].push_back(CHistoryDataSet(start + boost::posix_time::minutes(static_cast<long>(i))));
    alarms[256].push_back(CAlarmEvent());
  }
  history[1].assign(history[256].begin(), history[256].begin() + CDataStore::SMALL_BUFFER);
  alarms[1].assign(alarms[256].begin(), alarms[256].begin() + CDataStore::SMALL_BUFFER);
}

template <class F>
void Timed(benchmark::State& state, F&& f) {
  double worst = 0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    f();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    worst = std::max(worst, ms);
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["worst_ms"] = worst;
}

// Each switch moves 66000 history records and 66000 alarm events out of the
// active slot and 66000 of each back in (0 -> 1 -> 0 per two iterations).
void BM_SwitchBetweenFullSlots(benchmark::State& state) {
  CDataStore& store = Store();
  Fill(store);
  unsigned next = 1;
  Timed(state, [&] {
    store.setActiveDeviceIndex(next);
    next ^= 1u;
  });
  state.counters["active_records"] = static_cast<double>(store.HistoryDataRecords()[256].size());
}
BENCHMARK(BM_SwitchBetweenFullSlots)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

// A device that was active long enough to fill the active slot hands it
// back into a 600-record buffer: 65400 of each kind are dropped.
void BM_SwitchAwayWithLoss(benchmark::State& state) {
  CDataStore& store = Store();
  double worst = 0;
  for (auto _ : state) {
    Fill(store);
    store.setActiveDeviceIndex(2);
    store.HistoryDataRecords()[256] = store.HistoryDataRecords()[0];
    store.AlarmEventRecords()[256] = store.AlarmEventRecords()[0];
    const auto begin = std::chrono::steady_clock::now();
    store.setActiveDeviceIndex(3);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    worst = std::max(worst, ms);
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["worst_ms"] = worst;
  state.counters["kept"] = static_cast<double>(store.HistoryDataRecords()[2].size());
}
BENCHMARK(BM_SwitchAwayWithLoss)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The desktop's read of a full active slot (copied out under the lock).
void BM_ReadFullActiveSlot(benchmark::State& state) {
  CDataStore& store = Store();
  Fill(store);
  std::vector<CHistoryDataSet> out;
  Timed(state, [&] { store.getHistoryData(out, 0, false); });
  state.counters["records"] = static_cast<double>(out.size());
}
BENCHMARK(BM_ReadFullActiveSlot)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

// The service's append to a full active slot: the ten oldest go first.
void BM_AppendToFullActiveSlot(benchmark::State& state) {
  CDataStore& store = Store();
  Fill(store);
  const CHistoryDataSet record(boost::posix_time::ptime(boost::gregorian::date(2025, 1, 1)));
  Timed(state, [&] { store.addHistoryData(record, 0); });
}
BENCHMARK(BM_AppendToFullActiveSlot)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
