// The hardware worker with the window thread in its event loop:
// - CallbackRoundTrip: a worker thread posts UWM_CALLBACK, the window thread
//   runs the function, the worker sees that it ran;
// - ReadRequest: a read request through the worker against the real service
//   program and a registered simulated station, from AddRequest until the
//   window has handled UWM_WORKFINISHED_MSG.
// The service program is looked for beside this program.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <boost/make_shared.hpp>
#include <thread>

#include "BackEndComu.h"
#include "Database.h"
#include "Event.h"
#include "HardwareTestSupport.h"
#include "Model.h"
#include "Options.h"
#include "ServiceEndToEnd/ServiceTestUtil.h"

namespace {

using namespace e2e;
using Clock = std::chrono::steady_clock;

constexpr unsigned kStationId = 0x010100;

// Under root, from a copy the service's account may run (a clone in /root
// is closed to it).
fs::path Program() {
  return testsupport::RunnableByService(fs::read_symlink("/proc/self/exe").parent_path() / "VeldraneProService");
}

void CallbackRoundTrip(benchmark::State& state) {
  hwtest::FinishedWindow window;
  const HWND handle = window;
  QEventLoop loop;
  Event go(true, false), ran(true, false), stop(true, true);
  std::atomic<double> seconds{0};
  std::thread worker([&] {
    while (WaitForEvents({&stop, &go}, std::nullopt) == 1) {
      const auto begin = Clock::now();
      PostCallback(handle, [&] {
        ran.Set();
        loop.quit();
      });
      ran.Wait();
      seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    }
  });
  for (auto _ : state) {
    // The worker posts once the window thread waits in its loop.
    QTimer::singleShot(0, [&] { go.Set(); });
    loop.exec();
    // The function has run; the worker may still be waking up.
    while (seconds.load() == 0) std::this_thread::yield();
    state.SetIterationTime(seconds.exchange(0));
  }
  stop.Set();
  worker.join();
}
BENCHMARK(CallbackRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Runs once with a fixed count: the process's one service link stays with
// the first temporary machine-wide folder.
void ReadRequest(benchmark::State& state) {
  TempMachine machine;
  SimRig rig(machine.Dir() / "k.sock");
  {
    CDataStore store(true);
    store.setLastRegisteredDevice(kStationId);
    store.addNewDevice();
    store.getLastRegisteredDevice(true);
  }
  stationsim::StationSetup station;
  station.deviceId = kStationId;
  station.callPeriod = std::chrono::milliseconds(state.range(0));
  station.currentEveryCalls = 1;
  rig.Peer().AddStation(station);
  ServiceProcess service(Program(), {"NON_SERVICE"}, machine.Dir() / "service.out");
  CDataStore desk(false);
  if (!WaitUntil([&] { return rig.Receiving() && desk.getFlag<FLAG_TRANSCEIVER_PRESENT>(); }, 60s)) {
    state.SkipWithError("the service did not program the radio");
    return;
  }
  Options::Load();
  auto database = Database::Create();
  database->OpenOrCreate(Options::GetDatabasePath(), DatabaseCreationScript());
  auto model = boost::make_shared<Model>(database);
  model->CurrentDevice().SetChannel(0);
  model->CurrentDevice().SetProductionID(static_cast<int>(kStationId));

  hwtest::FinishedWindow window;
  QEventLoop loop;
  CHWManager manager;
  boost::shared_ptr<CHWRequest> taken;
  window.onFinished = [&] {
    taken = manager.TakeFinishedRequest();
    loop.quit();
  };
  manager.Start();
  unsigned failed = 0;
  for (auto _ : state) {
    if (!manager.AddRequest(boost::make_shared<CHWRequestReadCurrentData>(window, model))) {
      state.SkipWithError("the worker refused the request");
      break;
    }
    loop.exec();
    if (!taken || !taken->Succeeded()) ++failed;
    taken.reset();
  }
  manager.Stop();
  state.counters["failed"] = failed;
  state.counters["records"] = model->HistoryCount();
  service.Type("q\n");
  service.Wait(30s);
}
BENCHMARK(ReadRequest)->Arg(40)->Iterations(300)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
