// The real service program in console mode against the simulated
// transceiver served by this process:
// - IdleCpu: the service's CPU time while no station calls, per minute, and
//   beside it, in the same window, that of a process that only sleeps 10 ms
//   in a loop (ratio = service / sleeper);
// - ReplyLatency16: the time from a station's frame going on air to the
//   service's reply, with sixteen registered stations calling.
// The service program is looked for beside this program.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "DataStore.h"
#include "ServiceTestUtil.h"

namespace {

using namespace e2e;

// Under root, from a copy the service's account may run (a clone in /root
// is closed to it).
fs::path Program() {
  return testsupport::RunnableByService(fs::read_symlink("/proc/self/exe").parent_path() / "VeldraneProService");
}

// CPU time of a process so far, all its threads, to the nanosecond.
std::chrono::nanoseconds CpuTime(pid_t pid) {
  clockid_t clock{};
  timespec now{};
  if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &now) != 0) return {};
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// A process that only sleeps 10 ms at a time, killed and reaped at the end.
class Sleeper {
 public:
  Sleeper() : pid_(::fork()) {
    if (pid_ == 0) {
      for (;;) ::usleep(10'000);
    }
  }
  ~Sleeper() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_;
};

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
  Sleeper sleeper;
  double perMinuteMs = 0, sleeperPerMinuteMs = 0;
  for (auto _ : state) {
    const auto cpu0 = CpuTime(run.service->Pid());
    const auto sleeper0 = CpuTime(sleeper.Pid());
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(window);
    const auto cpu = CpuTime(run.service->Pid()) - cpu0;
    const auto sleeperCpu = CpuTime(sleeper.Pid()) - sleeper0;
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    const double minutes = std::chrono::duration<double>(elapsed).count() / 60.0;
    perMinuteMs = std::chrono::duration<double, std::milli>(cpu).count() / minutes;
    sleeperPerMinuteMs = std::chrono::duration<double, std::milli>(sleeperCpu).count() / minutes;
  }
  state.counters["cpu_ms_per_min"] = perMinuteMs;
  state.counters["cpu_percent"] = perMinuteMs / 600.0;
  state.counters["sleeper_ms_per_min"] = sleeperPerMinuteMs;
  state.counters["ratio"] = sleeperPerMinuteMs > 0 ? perMinuteMs / sleeperPerMinuteMs : 0;
}
BENCHMARK(IdleCpu)->Arg(20)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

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
    stationsim::StationSetup stationSetup;
    stationSetup.deviceId = 0x010100 + s;
    stationSetup.callPeriod = std::chrono::milliseconds(state.range(0));
    stationSetup.currentEveryCalls = 1;  // every call carries current data and wants a reply
    run.rig.Peer().AddStation(stationSetup);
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
  auto at = [&](double q) {
    return latencies[static_cast<std::size_t>(q * static_cast<double>(latencies.size() - 1))];
  };
  state.counters["replies"] = static_cast<double>(latencies.size());
  state.counters["unanswered"] = unanswered;
  state.counters["median_ms"] = at(0.5);
  state.counters["p95_ms"] = at(0.95);
  state.counters["max_ms"] = latencies.back();
}
BENCHMARK(ReplyLatency16)->Arg(200)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
