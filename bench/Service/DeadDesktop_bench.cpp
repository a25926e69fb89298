// Soak: a desktop-side process (desk-sim) killed with SIGKILL while it waits
// on a request, 100 times over the five kinds of request, against the real
// service program in console mode and the simulated transceiver served by
// this process. Figures:
// - notify_max_us: the longest notification of the request block's
//   condition, sent from this process after each kill (dead waiters about);
// - orphan_max_ms: the longest time the service took to carry an orphaned
//   request to its end once the stations called again;
// - request_max_ms: the longest round trip of a live request after a kill;
// - stop_ms: SIGTERM to the service's end after the soak.
// Programs are looked for beside this program.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "BackEndComu.h"
#include "DataStore.h"
#include "DeskSimKinds.h"
#include "ServiceTestUtil.h"
#include "Support/FutexWait.h"

namespace {

using namespace e2e;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void DeadDesktopSoak(benchmark::State& state) {
  const int kills = static_cast<int>(state.range(0));
  ::setenv("VELDRANE_TEST_BIN_DIR", fs::read_symlink("/proc/self/exe").parent_path().c_str(), 1);
  TempMachine machine;
  SimRig rig(machine.Dir() / "k.sock");
  stationsim::StationSetup setup;
  setup.awaitRegistration = true;
  setup.callPeriod = 40ms;
  setup.currentEveryCalls = 2;
  rig.Peer().AddStation(setup);
  ServiceProcess service(ServiceProgram(), {"NON_SERVICE"}, machine.Dir() / "service.out");
  if (!WaitUntil([&] { return rig.Receiving(); })) {
    state.SkipWithError("the service did not program the radio");
    return;
  }
  CDataStore desk(false);
  CBackEndComu comu;
  if (!WaitUntil([&] { return desk.getFlag<FLAG_TRANSCEIVER_PRESENT>(); })) {
    state.SkipWithError("no transceiver");
    return;
  }
  comu.SetPreambleDuration(200);
  comu.SetRegisterWaitTime(500);
  unsigned device = CDataStore::MAX_DEVICES;
  if (comu.FirstTimeConfig(device, 20000) != CDataStore::ERR_SUCCESS) {
    state.SkipWithError("registration failed");
    return;
  }
  auto block = [&] { return desk.GetSyncRecords().Request; };

  std::vector<double> notifyUs, orphanMs, requestMs;
  int failures = 0;
  for (auto _ : state) {
    for (int k = 0; k < kills; ++k) {
      const DeskSimKind& kind = kDeskSimKinds[k % std::size(kDeskSimKinds)];
      rig.Peer().SetSilent(true);
      {
        ServiceProcess deskSim(DeskSimProgram(), DeskSimRequest(kind.word), machine.Dir() / "desk-sim.out");
        if (!testsupport::WaitUntilInFutexWait(
                deskSim.Pid(), [&] { return block() && block()->Type == static_cast<std::uint32_t>(kind.type); },
                30s)) {
          ++failures;
          rig.Peer().SetSilent(false);
          continue;
        }
        deskSim.Signal(SIGKILL);
        deskSim.Wait(20s);
      }
      if (auto* request = block()) {
        const auto t0 = Clock::now();
        request->Changed.NotifyAll();
        notifyUs.push_back(Ms(Clock::now() - t0) * 1000.0);
      }
      const std::uint32_t end =
          kind.type == CDataStore::REQUEST_FIRST_TIME_CONFIG ? CDataStore::STATE_TIMEOUT : CDataStore::STATE_DONE;
      const auto t1 = Clock::now();
      rig.Peer().SetSilent(false);
      if (!WaitUntil([&] { return block() && block()->State == end; }, 60s)) ++failures;
      orphanMs.push_back(Ms(Clock::now() - t1));
      const auto t2 = Clock::now();
      CCurrentData current;
      if (comu.GetCurrentWeather(current, 20000, device) != CDataStore::ERR_SUCCESS) ++failures;
      requestMs.push_back(Ms(Clock::now() - t2));
    }
  }
  const auto t3 = Clock::now();
  service.Signal(SIGTERM);
  const bool stopped = service.Wait(30s).has_value();
  const double stopMs = Ms(Clock::now() - t3);
  if (notifyUs.empty()) {
    state.SkipWithError("no kill succeeded");
    return;
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  state.counters["kills"] = static_cast<double>(notifyUs.size());
  state.counters["failures"] = failures;
  state.counters["notify_median_us"] = median(notifyUs);
  state.counters["notify_max_us"] = *std::max_element(notifyUs.begin(), notifyUs.end());
  state.counters["orphan_max_ms"] = *std::max_element(orphanMs.begin(), orphanMs.end());
  state.counters["request_median_ms"] = median(requestMs);
  state.counters["request_max_ms"] = *std::max_element(requestMs.begin(), requestMs.end());
  state.counters["stop_ms"] = stopped ? stopMs : -1.0;
}
BENCHMARK(DeadDesktopSoak)->Arg(100)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
