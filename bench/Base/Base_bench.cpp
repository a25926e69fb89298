// Cost of a log line (written, filtered out, under contention) and of a
// thrown exception's message.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "QuillonException.h"
#include "Support/TempFolder.h"
#include "Tracer.h"

namespace {

// Sets up a tracer at level 4 on a file in a temporary folder. Members are destroyed in reverse
// order, folder_ before tracer, but the destructor body sets the level to 0 ahead of both.
class LogFile {
 public:
  LogFile() {
    tracer.SetFile(folder_.Path() / "Bench.log");
    tracer.SetLevel(4);
  }
  ~LogFile() { tracer.SetLevel(0); }
  Tracer tracer;

 private:
  testsupport::TempFolder folder_{"basebench"};
};

void BM_LogNarrow(benchmark::State& state) {
  LogFile log;
  int i = 0;
  for (auto _ : state) log.tracer.Log(3, "CCommunicationService::handleWsAck value %d of %s", ++i, "station");
}
BENCHMARK(BM_LogNarrow);

void BM_LogWide(benchmark::State& state) {
  LogFile log;
  int i = 0;
  for (auto _ : state) log.tracer.Log(3, L"Sensor %d: %ls", ++i, L"Temperatur \u00b0C");
}
BENCHMARK(BM_LogWide);

void BM_LogFilteredOut(benchmark::State& state) {
  LogFile log;
  int i = 0;
  for (auto _ : state) log.tracer.Log(6, "detail %d", ++i);
}
BENCHMARK(BM_LogFilteredOut);

// Shared by the threads of BM_LogContended. Thread 0 sets it before its loop and deletes it after;
// the others touch it only inside theirs, and the library holds all threads at the start and end
// of the loop.
LogFile* shared = nullptr;

void BM_LogContended(benchmark::State& state) {
  if (state.thread_index() == 0) shared = new LogFile;
  int i = 0;
  for (auto _ : state) shared->tracer.Log(3, "thread line %d", ++i);
  if (state.thread_index() == 0) {
    delete shared;
    shared = nullptr;
  }
}
// Wall-clock time, so that time a thread spends blocked by the others counts too; CPU time would
// leave it out.
BENCHMARK(BM_LogContended)->Threads(4)->UseRealTime();

// Nothing is thrown: the cost is that of building the exception and asking for its text. what() is
// called in the loop, so a message made only on demand would be counted as well.
void BM_ExceptionMessage(benchmark::State& state) {
  for (auto _ : state) {
    QuillonException e(__FILE__, __LINE__, L"Error opening %ls", L"/home/user/Documents/VeldranePro.log");
    benchmark::DoNotOptimize(e.what());
  }
}
BENCHMARK(BM_ExceptionMessage);

}  // namespace

BENCHMARK_MAIN();
