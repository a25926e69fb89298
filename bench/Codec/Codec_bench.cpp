// Decoding a full history block touches these per record; they must stay
// cheap next to the radio round trip.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "BcdCodec.h"
#include "Formatting.h"

namespace {

// The fixed seed gives each run the same bytes, so timings from different runs compare like with
// like.
std::vector<unsigned char> RandomBytes(std::size_t n) {
  std::mt19937 rng(42);
  std::vector<unsigned char> v(n);
  // Each half of the byte is a digit from 0 to 9: digits 4 and 7 give 4 * 16 + 7 = 0x47, and the
  // largest value, 0x99, still fits a byte.
  for (auto& b : v) b = static_cast<unsigned char>(rng() % 10 * 16 + rng() % 10);  // decimal digits
  return v;
}

void BM_BcdToTemperature(benchmark::State& state) {
  const auto bytes = RandomBytes(4096);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(BcdToTemperature(&bytes[i], (i & 1) != 0));
    // The index stays at or below 4089, so at least seven bytes remain readable from it. The step
    // is odd and the modulus even, so the second argument alternates on every pass, the wrap
    // included: 4089 leads to 2.
    i = (i + 3) % 4090;
  }
}
BENCHMARK(BM_BcdToTemperature);

void BM_BcdToPosixTime(benchmark::State& state) {
  // Minute, hour, day, month, year fields that form a time.
  const unsigned char valid[] = {0x41, 0x15, 0x31, 0x12, 0x09, 0x00};
  // Differs from the valid bytes in the month alone: 31 November does not exist, though each field
  // is in range by itself.
  const unsigned char invalid[] = {0x41, 0x15, 0x31, 0x11, 0x09, 0x00};
  const unsigned char* p = state.range(0) ? valid : invalid;
  for (auto _ : state) benchmark::DoNotOptimize(BcdToPosixTime(p, true));
}
BENCHMARK(BM_BcdToPosixTime)->Arg(1)->Arg(0);

void BM_BcdToDateTimePacked(benchmark::State& state) {
  const unsigned char packed[] = {0xE1, 0x15, 0xC3, 0x09};
  for (auto _ : state) benchmark::DoNotOptimize(BcdToDateTimePacked(packed, true));
}
BENCHMARK(BM_BcdToDateTimePacked);

void BM_EncodeTemperaturePair(benchmark::State& state) {
  unsigned char out[3];
  float v = 0.0f;
  for (auto _ : state) {
    EncodeTemperaturePair(out, v, 99.9f - v);
    benchmark::DoNotOptimize(out);
    // The reset compares with a threshold because repeated adding of 0.1f drifts and might never
    // equal 99.9 exactly.
    v = v >= 99.8f ? 0.0f : v + 0.1f;
  }
}
BENCHMARK(BM_EncodeTemperaturePair);

void BM_FormatTemperature(benchmark::State& state) {
  float v = -40.0f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FormatTemperature(v));
    // Sweeps from -40 to about 59.9, so negative values and one-digit and two-digit numbers are
    // all formatted.
    v = v >= 59.8f ? -40.0f : v + 0.1f;
  }
}
BENCHMARK(BM_FormatTemperature);

void BM_FormatTimestamp(benchmark::State& state) {
  const COleDateTime t(2009, 12, 31, 15, 41, 7);
  for (auto _ : state) benchmark::DoNotOptimize(FormatTimestamp(t));
}
BENCHMARK(BM_FormatTimestamp);

void BM_OleDateTimeFields(benchmark::State& state) {
  const COleDateTime t(2009, 12, 31, 15, 41, 7);
  // Adding the two fields makes the kept result depend on both getters.
  for (auto _ : state) benchmark::DoNotOptimize(t.GetYear() + t.GetMinute());
}
BENCHMARK(BM_OleDateTimeFields);

}  // namespace

BENCHMARK_MAIN();
