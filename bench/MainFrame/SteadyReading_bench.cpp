// The desktop program in steady reading (a logger shown, the reading timer
// running, the simulated transceiver plugged in) while another process
// holds one of the store's locks, as a busy service does. A 10 ms timer on
// the window thread measures, over 12 s from the moment the lock is held,
// how long the window cannot answer:
// - blocked_ms: the time the window thread was held up, each gap between
//   two ticks longer than two periods counted by its excess over one;
// - longest_block_ms: the longest of those gaps;
// - missed_deadlines: the store lock deadlines the window thread missed;
//   counted only in builds with the tests' hooks (build/test), so left out
//   of a tree for figures built without them.
// The argument is the lock (its number in CDataStore::ELock), -1 none.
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
#include "Platform/RobustMutex.h"
#include "ProgramEntry.h"
#include "SimServer.h"
#include "Support/BlockMeter.h"
#include "Support/IsolatedEnvironment.h"
#include "Support/StoreLockHolder.h"
#include "Support/TempFolder.h"
#include "Support/WindowBenchMain.h"
#include "Tracer.h"
#include "TransceiverModel.h"

namespace {

constexpr unsigned kTransceiver = 0x1234;
constexpr unsigned kLogger = kTransceiver << 8 | 1;

// Logger 1 in the database and the store, the store's active device, with a
// configuration and heard just now; the service's marker held.
struct Environment {
  Environment() {
    Tracer::Instance().SetLevel(Tracer::LEVEL_NONE);
    ::setenv("VELDRANE_TEST_BIN_DIR", Platform::ProgramPath().parent_path().c_str(), 1);
    std::string error;
    if (!transceiver.Start(&error)) throw std::runtime_error(error);
    ::setenv("KAVRIX_SIMULATOR", transceiver.SocketPath().c_str(), 1);
    serviceStore = std::make_unique<CDataStore>(true);
    serviceStore->setFlag<FLAG_TRANSCEIVER_PRESENT>(true);
    serviceStore->setTransceiverId(kTransceiver);
    Options::Load();
    RegisterLookAndFeel();
    auto db = Database::Create();
    db->OpenOrCreate(Options::GetDatabasePath(), DatabaseCreationScript());
    serviceStore->setLastRegisteredDevice(kLogger);
    serviceStore->addNewDevice();
    serviceStore->getLastRegisteredDevice(true);
    CDeviceConfig config;
    config.SetName(0, "KITCHEN");
    config.GetCheckSum();
    serviceStore->setDeviceConfig(config, kLogger & 0xFF);
    Device logger;
    logger.SetChannel(1);
    logger.SetProductionID(static_cast<int>(kLogger));
    logger.SetName(L"GARDEN");
    DeviceRepository(db).Insert(logger);
    serviceStore->setActiveDeviceIndex(kLogger & 0xFF);
    Options::SetCurrentChannel(1);
  }
  testsupport::TempFolder folder{"steadyreadingbench"};
  testsupport::IsolatedEnvironment env{folder.Path()};
  kavrixsim::CTransceiverModel model;
  kavrixsim::CSimServer transceiver{model, (folder.Path() / "transceiver.sock").string()};
  CGlobalMutex serviceMarker{CDataStore::STORE_NAME_W};
  std::unique_ptr<CDataStore> serviceStore;
};

Environment& Env() {
  static Environment env;
  return env;
}

// Serves the window until done holds (or a minute passed).
template <class Done>
bool Serve(Done done) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > 60000) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

void BM_WindowInSteadyReadingWithAStoreLockHeld(benchmark::State& state) {
  Environment& env = Env();
  const int lock = static_cast<int>(state.range(0));
  state.SetLabel(lock < 0 ? "none" : CDataStore::LockName(static_cast<CDataStore::ELock>(lock)));
  double blockedTotal = 0, longest = 0, missedTotal = 0;
  for (auto _ : state) {
    SetCurrentModel(boost::shared_ptr<Model>());
    env.serviceStore->setLastSeen(COleDateTime::GetCurrentTime(), kLogger & 0xFF);
    auto frame = std::make_unique<CMainFrame>();
    frame->CreateWindowMessages();
    frame->ShowFirstTime();
    // Steady reading: the logger shown and its first readings made.
    if (!Serve([&] { return frame->GetModel() && frame->IsReadingTimerSet() && !QApplication::activeModalWidget(); })) {
      state.SkipWithError("the logger was not shown");
      return;
    }
    QElapsedTimer settle;
    settle.start();
    Serve([&] { return settle.elapsed() > 3500; });
    std::optional<testsupport::StoreLockHolder> holder;
    if (lock >= 0) {
      holder.emplace(static_cast<CDataStore::ELock>(lock), env.folder.Path() / "holder.out");
      if (!holder->Holds()) {
        state.SkipWithError("store-lock-holder did not take the lock");
        return;
      }
    }
    const unsigned missedBefore = Platform::CountedForTest(Platform::RobustMutex::kDeadlineMissed);
    BlockMeter meter;
    meter.RunOut();
    state.SetIterationTime(meter.Seconds());
    missedTotal += Platform::CountedForTest(Platform::RobustMutex::kDeadlineMissed) - missedBefore;
    blockedTotal += meter.Blocked();
    longest = std::max(longest, meter.Longest());
    if (holder) holder->Release();
    frame->Dispatch(WM_CLOSE, 0, 0);
    frame->DestroyWindow();
    frame.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SetCurrentModel(boost::shared_ptr<Model>());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["blocked_ms"] = blockedTotal / n;
  state.counters["longest_block_ms"] = longest;
#ifdef VELDRANE_TEST_HOOKS
  state.counters["missed_deadlines"] = missedTotal / n;
#else
  (void)missedTotal;
#endif
}
BENCHMARK(BM_WindowInSteadyReadingWithAStoreLockHeld)
    ->DenseRange(-1, CDataStore::LOCK_COUNT - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return RunWindowBenchmarks(argc, argv); }
