// The desktop program's start with a logger of 1,000,000 history records:
// from creating the main window to the window shown, and to the logger's
// model loaded (the start timer's half second included). The window must
// come before the load ends, with the loading progress shown meanwhile.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "BackEndComu.h"
#include "DataStore.h"
#include "Database.h"
#include "DeviceRepository.h"
#include "GlobalMutex.h"
#include "MainFrm.h"
#include "Model.h"
#include "Options.h"
#include "ProgramEntry.h"
#include "Support/IsolatedEnvironment.h"
#include "Support/TempFolder.h"
#include "Support/WindowBenchMain.h"
#include "SwitchDeviceDlg.h"
#include "Tracer.h"

namespace {

namespace fs = std::filesystem;

constexpr unsigned kRecords = 1'000'000;
constexpr unsigned kDevice = 0x123400;

// One machine for the whole run: folders, the store as the service makes
// it, the service's marker, a logger on channel 0 with its history file.
struct Environment {
  Environment() {
    Tracer::Instance().SetLevel(Tracer::LEVEL_NONE);
    serviceStore = std::make_unique<CDataStore>(true);
    serviceStore->setLastRegisteredDevice(kDevice);
    serviceStore->addNewDevice();
    Options::Load();
    Options::SetCurrentChannel(0);
    // The window classes and dialog templates, as the program entry registers them.
    RegisterLookAndFeel();
    auto db = Database::Create();
    db->OpenOrCreate(Options::GetDatabasePath(), DatabaseCreationScript());
    Device device;
    device.SetChannel(0);
    device.SetProductionID(static_cast<int>(kDevice));
    device.SetName(L"BENCH");
    DeviceRepository(db).Insert(device);
    // Records every minute, written in the file form.
    std::ofstream out(device.HistoryFileName(), std::ios::binary | std::ios::trunc);
    const boost::posix_time::ptime start(boost::gregorian::date(2005, 1, 1));
    unsigned char bytes[84];
    for (unsigned i = 0; i < kRecords; ++i) {
      CHistoryDataSet record(start + boost::posix_time::minutes(i));
      record.SetTemperature(0, 20.0f + static_cast<float>(i % 100) / 10.0f);
      record.SetHumidity(0, 50.0f);
      record.ToFileRecord(bytes);
      out.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    }
  }
  testsupport::TempFolder folder{"mainframebench"};
  testsupport::IsolatedEnvironment env{folder.Path()};
  CGlobalMutex serviceMarker{CDataStore::STORE_NAME_W};
  std::unique_ptr<CDataStore> serviceStore;
};

Environment& Env() {
  static Environment env;
  return env;
}

// Notes the first time the window paints.
class FirstPaint : public QObject {
 public:
  explicit FirstPaint(const QElapsedTimer& clock) : clock_(clock) {}
  double at = -1;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && at < 0) at = static_cast<double>(clock_.nsecsElapsed()) / 1e6;
    return false;
  }

 private:
  const QElapsedTimer& clock_;
};

template <typename F>
bool ProcessUntil(F done, int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > milliseconds) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

void BM_StartWithMillionRecords(benchmark::State& state) {
  Env();
  double shownTotal = 0, loadedTotal = 0, progressTotal = 0;
  bool progressShown = true, windowFirst = true;
  for (auto _ : state) {
    SetCurrentModel(boost::shared_ptr<Model>());
    QElapsedTimer clock;
    clock.start();
    FirstPaint paint(clock);
    // The loading dialog runs its own loop: a timer looks at it from inside.
    double progressAt = -1;
    QTimer watch;
    watch.setInterval(1);
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (progressAt >= 0) return;
      if (auto* dialog = dynamic_cast<CSwitchDeviceDlg*>(QApplication::activeModalWidget()))
        if (auto* bar = dialog->findChild<QProgressBar*>(); bar && bar->isVisible() && bar->maximum() > 0)
          progressAt = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    });
    watch.start();
    auto frame = std::make_unique<CMainFrame>();
    frame->installEventFilter(&paint);
    frame->CreateWindowMessages();
    frame->ShowFirstTime();
    ProcessUntil([&] { return paint.at >= 0; }, 10000);
    const double shown = paint.at;
    const bool loaded = ProcessUntil([&] { return static_cast<bool>(GetCurrentModel()); }, 120000);
    const double done = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    state.SetIterationTime(done / 1000.0);
    if (!loaded || GetCurrentModel()->AllHistoryCount() != kRecords) state.SkipWithError("model not loaded");
    shownTotal += shown;
    loadedTotal += done;
    progressShown = progressShown && progressAt >= 0 && progressAt < done;
    progressTotal += progressAt;
    windowFirst = windowFirst && shown >= 0 && shown < done;
    frame->removeEventFilter(&paint);
    frame->Dispatch(WM_CLOSE, 0, 0);
    frame->DestroyWindow();
    frame.reset();
    SetCurrentModel(boost::shared_ptr<Model>());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["window_shown_ms"] = shownTotal / n;
  state.counters["model_loaded_ms"] = loadedTotal / n;
  state.counters["progress_shown_ms"] = progressTotal / n;
  state.counters["progress_shown"] = progressShown ? 1 : 0;
  state.counters["window_before_load"] = windowFirst ? 1 : 0;
}
BENCHMARK(BM_StartWithMillionRecords)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return RunWindowBenchmarks(argc, argv); }
