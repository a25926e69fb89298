// Cost of one current-data file: building its text, and the whole write
// (text, temporary file, sync, rename) on the temporary folder's disk.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "CurrentDataFile.h"
#include "CurrentDataWriter.h"
#include "StringUtils.h"
#include "Support/TempFolder.h"

namespace {

CCurrentData Sample() {
  CCurrentData data;
  for (unsigned c = 0; c < CCurrentData::DATA_SIZE; ++c) {
    data.Temperature[c] = 18.5f + static_cast<float>(c);
    data.Humidity[c] = 40.0f + static_cast<float>(c);
  }
  data.AlarmRingingFlags.set(3);
  return data;
}

void BM_BuildText(benchmark::State& state) {
  const CCurrentData data = Sample();
  for (auto _ : state) benchmark::DoNotOptimize(MakeCurrentDataFile(data, 1765886400).Text());
}
BENCHMARK(BM_BuildText);

void BM_WriteFile(benchmark::State& state) {
  const testsupport::TempFolder folder("curdat-bench");
  const auto& dir = folder.Path();
  const CCurrentData data = Sample();
  std::string error;
  for (auto _ : state)
    if (!WriteCurrentDataFile(dir / "Veldrane.dat", 0, data, 1765886400, error)) state.SkipWithError(error.c_str());
}
BENCHMARK(BM_WriteFile)->Unit(benchmark::kMicrosecond);

// 16 stations posting one frame each through the writer, until all are on disk.
void BM_WriterSixteenStations(benchmark::State& state) {
  const testsupport::TempFolder folder("curdat-bench");
  const auto& dir = folder.Path();
  const std::wstring base = PathToWide(dir / "Veldrane.dat");
  const CCurrentData data = Sample();
  CCurrentDataWriter writer;
  for (auto _ : state) {
    for (unsigned s = 0; s < 16; ++s) writer.Post(s, base, data);
    writer.WaitIdle();
  }
  writer.Stop();
}
BENCHMARK(BM_WriterSixteenStations)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
