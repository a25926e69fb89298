// Cost of taking texts from the string table: list cells and status texts
// load and format strings on every repaint.
#include <benchmark/benchmark.h>

#include "MultiLangString.h"
#include "StringFormat.h"

namespace {

void LoadShortString(benchmark::State& state) {
  for (auto _ : state) {
    CMultiLangString s(1031, 27);
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(LoadShortString);

void LoadLongString(benchmark::State& state) {
  // The 150-blank status pane string takes the growing path.
  for (auto _ : state) {
    CMultiLangString s(1033, 214);
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(LoadLongString);

void SplitColumnTitles(benchmark::State& state) {
  for (auto _ : state) {
    CMultiLangStringParts parts(1033, 42);
    benchmark::DoNotOptimize(parts.PartCount());
  }
}
BENCHMARK(SplitColumnTitles);

void FormatStatusText(benchmark::State& state) {
  for (auto _ : state) {
    CMultiLangString s;
    s.Format(1033, 9, std::size_t{123456}, 789u, 12u);
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(FormatStatusText);

void FormatChannelName(benchmark::State& state) {
  std::wstring name = L"CELLAR";
  for (auto _ : state) {
    std::wstring s = TesselStrings::Format(L"[%d] - %s", 3, name);
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(FormatChannelName);

}  // namespace

BENCHMARK_MAIN();
