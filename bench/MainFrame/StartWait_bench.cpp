// The desktop program while another process holds the store's
// active-device lock (a busy service), or at the start its registry. A 10 ms timer on the window thread
// measures how long the window cannot answer, over 12 s:
// - blocked_ms: the time the window thread was held up, each gap between
//   two ticks longer than two periods counted by its excess over one;
// - longest_block_ms: the longest of those gaps.
// The start waits for the store, measured from creating the main window
// (start_waited: 1 when it still waited at the end, as it must), with the
// active-device lock held (argument 0) or the registry's (4). A switch
// waits a tick or two, its question stays open a second before the user
// goes on, and its hand-over then waits, measured from choosing the logger
// once the start has settled (switch_waited: 1 when the hand-over still
// waited at the end).
// store-lock-holder is looked for beside this program.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "ChartView.h"
#include "DataStore.h"
#include "Database.h"
#include "DeviceRepository.h"
#include "GlobalMutex.h"
#include "MainFrm.h"
#include "MessageBox.h"
#include "Model.h"
#include "Options.h"
#include "Platform/Process.h"
#include "ProgramEntry.h"
#include "Support/BlockMeter.h"
#include "Support/IsolatedEnvironment.h"
#include "Support/StoreLockHolder.h"
#include "Support/TempFolder.h"
#include "Support/WindowBenchMain.h"
#include "TesselFrontendView.h"
#include "Tracer.h"

namespace {

constexpr unsigned kBase = 0x123400;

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

void CloseFrame(std::unique_ptr<CMainFrame>& frame) {
  frame->Dispatch(WM_CLOSE, 0, 0);
  frame->DestroyWindow();
  frame.reset();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  SetCurrentModel(boost::shared_ptr<Model>());
}

void BM_WindowWhileTheStartWaitsForTheStore(benchmark::State& state) {
  Environment& env = Env();
  double blockedTotal = 0, longest = 0;
  bool waited = true;
  for (auto _ : state) {
    SetCurrentModel(boost::shared_ptr<Model>());
    testsupport::StoreLockHolder holder(static_cast<CDataStore::ELock>(state.range(0)),
                                        env.folder.Path() / "holder.out");
    if (!holder.Holds()) {
      state.SkipWithError("store-lock-holder did not take the lock");
      return;
    }
    BlockMeter meter;
    auto frame = std::make_unique<CMainFrame>();
    frame->CreateWindowMessages();
    frame->ShowFirstTime();
    meter.RunOut();
    state.SetIterationTime(meter.Seconds());
    waited = waited && !frame->GetModel();
    blockedTotal += meter.Blocked();
    longest = std::max(longest, meter.Longest());
    holder.Release();
    CloseFrame(frame);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["blocked_ms"] = blockedTotal / n;
  state.counters["longest_block_ms"] = longest;
  state.counters["start_waited"] = waited ? 1 : 0;
}
BENCHMARK(BM_WindowWhileTheStartWaitsForTheStore)
    ->Arg(CDataStore::LOCK_ACTIVE_DEVICE_INDEX)
    ->Arg(CDataStore::LOCK_SETTINGS)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

void BM_WindowWhileASwitchWaitsForTheStore(benchmark::State& state) {
  Environment& env = Env();
  double blockedTotal = 0, longest = 0;
  bool waited = true;
  // The user reads the question for a second, then goes on.
  SetMessageBoxHook([](QWidget*, const std::wstring&, const std::wstring&, UINT type) {
    QEventLoop reading;
    QTimer::singleShot(1000, &reading, &QEventLoop::quit);
    reading.exec();
    return (type & 0xF) == MB_YESNO ? IDYES : IDOK;
  });
  for (auto _ : state) {
    SetCurrentModel(boost::shared_ptr<Model>());
    env.serviceStore->setActiveDeviceIndex(1);
    Options::SetCurrentChannel(3);
    auto frame = std::make_unique<CMainFrame>();
    frame->CreateWindowMessages();
    // The start settled: the logger shown and its chart drawn, whose first
    // drawing reads the store too.
    bool drawn = false;
    if (frame->GetView() && frame->GetView()->GetChartView())
      frame->GetView()->GetChartView()->SetRefreshObserver([&drawn] { drawn = true; });
    frame->ShowFirstTime();
    QElapsedTimer started;
    started.start();
    while (!(frame->GetModel() && frame->IsReadingTimerSet() && drawn) && started.elapsed() < 60000)
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    testsupport::StoreLockHolder holder(CDataStore::LOCK_ACTIVE_DEVICE_INDEX, env.folder.Path() / "holder.out");
    if (!frame->GetModel() || !holder.Holds()) {
      state.SkipWithError("the frame did not start, or store-lock-holder did not take the lock");
      return;
    }
    BlockMeter meter;
    QComboBox* selector = frame->LoggerSelector();
    const int entry = selector->findData(1);
    selector->setCurrentIndex(entry);
    emit selector->activated(entry);
    meter.RunOut();
    state.SetIterationTime(meter.Seconds());
    waited = waited && frame->WaitingChange().HandOverPending();
    blockedTotal += meter.Blocked();
    longest = std::max(longest, meter.Longest());
    holder.Release();
    CloseFrame(frame);
  }
  SetMessageBoxHook({});
  const double n = static_cast<double>(state.iterations());
  state.counters["blocked_ms"] = blockedTotal / n;
  state.counters["longest_block_ms"] = longest;
  state.counters["switch_waited"] = waited ? 1 : 0;
}
BENCHMARK(BM_WindowWhileASwitchWaitsForTheStore)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return RunWindowBenchmarks(argc, argv); }
