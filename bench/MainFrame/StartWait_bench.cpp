// The desktop program's start while another process holds the store's
// active-device lock (a busy service): the start waits for the store. A
// 10 ms timer on the window thread measures how long the window cannot
// answer meanwhile, over 12 s from creating the main window:
// - blocked_ms: the time the window thread was held up, each gap between
//   two ticks longer than two periods counted by its excess over one;
// - longest_block_ms: the longest of those gaps;
// - start_waited: 1 when the start still waited at the end, as it must.
// store-lock-holder is looked for beside this program.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "DataStore.h"
#include "Database.h"
#include "DeviceRepository.h"
#include "GlobalMutex.h"
#include "MainFrm.h"
#include "Model.h"
#include "Options.h"
#include "Platform/Process.h"
#include "ProgramEntry.h"
#include "Support/IsolatedEnvironment.h"
#include "Support/StoreLockHolder.h"
#include "Support/TempFolder.h"
#include "Support/WindowBenchMain.h"
#include "Tracer.h"

namespace {

constexpr unsigned kBase = 0x123400;
constexpr qint64 kWindowMs = 12000;
constexpr qint64 kPeriodMs = 10;

// Loggers 1 and 3 in the database and the store; logger 1 is the store's
// active device, logger 3 the one the last session showed.
struct Environment {
  Environment() {
    Tracer::Instance().SetLevel(Tracer::LEVEL_NONE);
    ::setenv("VELDRANE_TEST_BIN_DIR", Platform::ProgramPath().parent_path().c_str(), 1);
    serviceStore = std::make_unique<CDataStore>(true);
    Options::Load();
    RegisterLookAndFeel();
    auto db = Database::Create();
    db->OpenOrCreate(Options::GetDatabasePath(), DatabaseCreationScript());
    for (const unsigned slot : {1u, 3u}) {
      serviceStore->setLastRegisteredDevice(kBase | slot);
      serviceStore->addNewDevice();
      Device logger;
      logger.SetChannel(static_cast<int>(slot));
      logger.SetProductionID(static_cast<int>(kBase | slot));
      logger.SetName(slot == 1 ? L"GARDEN" : L"CELLAR");
      DeviceRepository(db).Insert(logger);
    }
    serviceStore->setActiveDeviceIndex(1);
    Options::SetCurrentChannel(3);
  }
  testsupport::TempFolder folder{"startwaitbench"};
  testsupport::IsolatedEnvironment env{folder.Path()};
  CGlobalMutex serviceMarker{CDataStore::STORE_NAME_W};
  std::unique_ptr<CDataStore> serviceStore;
};

Environment& Env() {
  static Environment env;
  return env;
}

void BM_WindowWhileTheStartWaitsForTheStore(benchmark::State& state) {
  Environment& env = Env();
  double blockedTotal = 0, longest = 0;
  bool waited = true;
  for (auto _ : state) {
    SetCurrentModel(boost::shared_ptr<Model>());
    testsupport::StoreLockHolder holder(CDataStore::LOCK_ACTIVE_DEVICE_INDEX, env.folder.Path() / "holder.out");
    if (!holder.Holds()) {
      state.SkipWithError("store-lock-holder did not take the lock");
      return;
    }
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    double blocked = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(static_cast<int>(kPeriodMs));
    QObject::connect(&tick, &QTimer::timeout, [&] {
      const qint64 now = clock.elapsed();
      const qint64 gap = now - last;
      last = now;
      // Shorter gaps are the timer's own jitter.
      if (gap <= 2 * kPeriodMs) return;
      blocked += static_cast<double>(gap - kPeriodMs);
      longest = std::max(longest, static_cast<double>(gap));
    });
    tick.start();
    auto frame = std::make_unique<CMainFrame>();
    frame->CreateWindowMessages();
    frame->ShowFirstTime();
    while (clock.elapsed() < kWindowMs) QApplication::processEvents(QEventLoop::AllEvents, 5);
    tick.stop();
    state.SetIterationTime(static_cast<double>(clock.elapsed()) / 1000.0);
    waited = waited && !frame->GetModel();
    blockedTotal += blocked;
    holder.Release();
    frame->Dispatch(WM_CLOSE, 0, 0);
    frame->DestroyWindow();
    frame.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SetCurrentModel(boost::shared_ptr<Model>());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["blocked_ms"] = blockedTotal / n;
  state.counters["longest_block_ms"] = longest;
  state.counters["start_waited"] = waited ? 1 : 0;
}
BENCHMARK(BM_WindowWhileTheStartWaitsForTheStore)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return RunWindowBenchmarks(argc, argv); }
