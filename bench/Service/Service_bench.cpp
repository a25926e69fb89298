// The real service program in console mode against the simulated
// transceiver served by this process:
// - IdleCpu: the service's CPU time while no station calls, per minute;
// - ReplyLatency16: the time from a station's frame going on air to the
//   service's reply, with sixteen registered stations calling.
// The service program is looked for beside this program.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "DataStore.h"
#include "ServiceTestUtil.h"

namespace {

using namespace e2e;

fs::path Program() { return fs::read_symlink("/proc/self/exe").parent_path() / "VeldraneProService"; }

// User plus system CPU time of a process so far.
std::chrono::milliseconds CpuTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  const long ticks = ::sysconf(_SC_CLK_TCK);
  return std::chrono::milliseconds((utime + stime) * 1000 / static_cast<unsigned long long>(ticks));
}

struct Run {
  TempMachine machine;
  SimRig rig{machine.Dir() / "k.sock"};
  std::unique_ptr<ServiceProcess> service;

  void Start() {
    service = std::make_unique<ServiceProcess>(Program(), std::vector<std::string>{"NON_SERVICE"},
                                               machine.Dir() / "service.out");
  }
  ~Run() {
    if (service) {
      service->Type("q");
      service->Wait(20s);
    }
  }
};

void IdleCpu(benchmark::State& state) {
  const auto window = std::chrono::seconds(state.range(0));
  Run run;
  run.Start();
  if (!WaitUntil([&] { return run.rig.Receiving(); })) {
    state.SkipWithError("the service did not program the radio");
    return;
  }
  double perMinuteMs = 0;
  for (auto _ : state) {
    const auto cpu0 = CpuTime(run.service->Pid());
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(window);
    const auto cpu = CpuTime(run.service->Pid()) - cpu0;
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    perMinuteMs = static_cast<double>(cpu.count()) * 60.0 / std::chrono::duration<double>(elapsed).count();
  }
  state.counters["cpu_ms_per_min"] = perMinuteMs;
  state.counters["cpu_percent"] = perMinuteMs / 600.0;
}
BENCHMARK(IdleCpu)->Arg(10)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void ReplyLatency16(benchmark::State& state) {
  constexpr unsigned kStations = 16;
  Run run;
  {
    CDataStore store(true);
    for (unsigned s = 0; s < kStations; ++s) {
      store.setLastRegisteredDevice(0x010100 + s);
      store.addNewDevice();
      store.getLastRegisteredDevice(true);
    }
  }
  for (unsigned s = 0; s < kStations; ++s) {
    stationsim::StationSpec stationSpec;
    stationSpec.deviceId = 0x010100 + s;
    stationSpec.callPeriod = std::chrono::milliseconds(state.range(0));
    stationSpec.currentEveryCalls = 1;  // every call carries current data and wants a reply
    run.rig.Peer().AddStation(stationSpec);
  }
  run.rig.Peer().SetSilent(true);
  run.Start();
  if (!WaitUntil([&] { return run.rig.Receiving(); })) {
    state.SkipWithError("the service did not program the radio");
    return;
  }
  run.rig.Peer().SetSilent(false);
  std::vector<double> latencies;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(5s);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  run.rig.Peer().SetSilent(true);
  unsigned unanswered = 0;
  for (unsigned s = 0; s < kStations; ++s) {
    const stationsim::CSimStation station = run.rig.Peer().Station(s);
    unanswered += station.Unanswered();
    for (const stationsim::ReceivedReply& reply : station.Replies())
      if (reply.latency) latencies.push_back(static_cast<double>(reply.latency->count()) / 1000.0);
  }
  if (latencies.empty()) {
    state.SkipWithError("no reply");
    return;
  }
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) { return latencies[static_cast<std::size_t>(q * static_cast<double>(latencies.size() - 1))]; };
  state.counters["replies"] = static_cast<double>(latencies.size());
  state.counters["unanswered"] = unanswered;
  state.counters["median_ms"] = at(0.5);
  state.counters["p95_ms"] = at(0.95);
  state.counters["max_ms"] = latencies.back();
}
BENCHMARK(ReplyLatency16)->Arg(200)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
