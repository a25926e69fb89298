// Costs of the store's guarded accessors: uncontended in each mode, and a
// lock that a second process keeps taking meanwhile.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>

#include "DataStore.h"
#include "StoreFolder.h"
#include "Tracer.h"

namespace {

StoreFolder& Folder() {
  static StoreFolder folder("store");
  return folder;
}

CDataStore& Service() {
  Folder();
  static CDataStore store(true);
  return store;
}

CDataStore& Desktop() {
  Service();
  static CDataStore store(false);
  return store;
}

void BM_SetterUncontendedService(benchmark::State& state) {
  CDataStore& store = Service();
  unsigned v = 0;
  for (auto _ : state) store.setCommModeInterval(++v);
}
BENCHMARK(BM_SetterUncontendedService);

void BM_SetterUncontendedDesktop(benchmark::State& state) {
  CDataStore& store = Desktop();
  unsigned v = 0;
  for (auto _ : state) store.setCommModeInterval(++v);
}
BENCHMARK(BM_SetterUncontendedDesktop);

void BM_PollCurrentWeatherDesktop(benchmark::State& state) {
  CDataStore& store = Desktop();
  CCurrentData out;
  store.setActiveDeviceIndex(3);
  for (auto _ : state) {
    store.pollCurrentWeather(out, 3);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_PollCurrentWeatherDesktop);

void BM_GetDeviceConfigDesktop(benchmark::State& state) {
  CDataStore& store = Desktop();
  for (auto _ : state) benchmark::DoNotOptimize(store.getDeviceConfig(3));
}
BENCHMARK(BM_GetDeviceConfigDesktop);

// A second process takes "Guards->Settings" in a loop, holding it for
// `hold` microseconds each time and then leaving it free as long (or, with
// a gap of 0, at once again), while we time our own setter.
void BM_SetterContendedByAnotherProcess(benchmark::State& state) {
  CDataStore& store = Service();
  const auto hold = std::chrono::microseconds(state.range(0));
  const bool gap = state.range(1) != 0;
  const pid_t child = fork();
  if (child == 0) {
    CDataStore other(false);
    for (;;) {
      {
        auto lock = other.Lock(CDataStore::LOCK_SETTINGS, "bench");
        const auto end = std::chrono::steady_clock::now() + hold;
        while (std::chrono::steady_clock::now() < end) {
        }
      }
      if (gap) {
        const auto end = std::chrono::steady_clock::now() + hold;
        while (std::chrono::steady_clock::now() < end) {
        }
      }
    }
  }
  usleep(50000);
  unsigned v = 0;
  for (auto _ : state) store.setCommModeInterval(++v);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}
BENCHMARK(BM_SetterContendedByAnotherProcess)
    ->ArgNames({"hold_us", "gap"})
    ->Args({0, 0})
    ->Args({10, 0})
    ->Args({100, 0})
    ->Args({10, 1})
    ->Args({100, 1})
    ->UseRealTime();

// The longest single wait for the lock while the other process holds it for
// 100 us at a time with no gap: it must stay far below the 250 ms deadline.
// gave_up counts the waits that reached the deadline (the setter then
// stored nothing). Ten runs, each reported.
void BM_WorstWaitContended(benchmark::State& state) {
  CDataStore& store = Service();
  const pid_t child = fork();
  if (child == 0) {
    CDataStore other(false);
    for (;;) {
      auto lock = other.Lock(CDataStore::LOCK_SETTINGS, "bench");
      const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
      while (std::chrono::steady_clock::now() < end) {
      }
    }
  }
  usleep(50000);
  double worst = 0;
  unsigned v = 0, gaveUp = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    store.setCommModeInterval(++v);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    worst = std::max(worst, ms);
    if (ms >= 250.0) ++gaveUp;
  }
  state.counters["worst_ms"] = worst;
  state.counters["gave_up"] = gaveUp;
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}
BENCHMARK(BM_WorstWaitContended)->Iterations(2000)->Repetitions(10)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
