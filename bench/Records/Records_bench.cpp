// Decode and file-record costs of the station records: the service decodes
// every frame it receives, the desktop reads whole history files at start.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <sstream>
#include <vector>

#include "AlarmEvent.h"
#include "CurrentData.h"
#include "DeviceConfig.h"
#include "HistoryDataSet.h"

namespace {

// Each byte holds two decimal digits, one in each half: 7 and 3 give 0x37. No half ever exceeds 9,
// and the seed makes the bytes repeatable.
std::vector<unsigned char> DigitBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> v(n);
  for (auto& b : v) b = static_cast<unsigned char>(rng() % 10 | (rng() % 10) << 4);
  return v;
}

void BM_CurrentDataDecode(benchmark::State& state) {
  const auto frame = DigitBytes(222, 1);
  unsigned char buffer[222];
  for (auto _ : state) {
    // Refilled on each pass so that every decode starts from the same bytes, even if the decoder
    // changes its input. The copy counts in the figure.
    std::memcpy(buffer, frame.data(), sizeof buffer);
    CCurrentData d(buffer);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_CurrentDataDecode);

void BM_HistoryDecode(benchmark::State& state) {
  auto record = DigitBytes(28, 2);
  // Fixed bytes replace the random digits at the start, which need not form a valid time.
  record[0] = 0x41, record[1] = 0x15, record[2] = 0x31, record[3] = 0x12, record[4] = 0x09;
  for (auto _ : state) {
    CHistoryDataSet h(record.data());
    benchmark::DoNotOptimize(h);
  }
}
BENCHMARK(BM_HistoryDecode);

void BM_AlarmEventDecode(benchmark::State& state) {
  auto record = DigitBytes(28, 3);
  // The same five bytes as in the history record, one place later behind 0xEE, a value DigitBytes
  // cannot produce.
  record[0] = 0xEE, record[1] = 0x41, record[2] = 0x15, record[3] = 0x31, record[4] = 0x12, record[5] = 0x09;
  for (auto _ : state) {
    CAlarmEvent e(record.data());
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(BM_AlarmEventDecode);

void BM_ConfigEncode(benchmark::State& state) {
  CDeviceConfig c;
  for (unsigned i = 0; i < 8; ++i) c.SetName(i, "SENSOR " + std::to_string(i + 1));
  unsigned char out[120];
  for (auto _ : state) benchmark::DoNotOptimize(c.Encode(out));
}
BENCHMARK(BM_ConfigEncode);

void BM_ConfigDecode(benchmark::State& state) {
  CDeviceConfig c;
  unsigned char payload[120];
  // The input comes from the encoder itself, so the decoder gets a payload in the format it
  // expects.
  c.Encode(payload);
  unsigned char buffer[120];
  for (auto _ : state) {
    std::memcpy(buffer, payload, sizeof buffer);
    // A new object each time, so no decode builds on the last one; its construction is timed too.
    CDeviceConfig d;
    benchmark::DoNotOptimize(d.Decode(buffer));
  }
}
BENCHMARK(BM_ConfigDecode);

// Reading a history file of N records, as the desktop does at start.
void BM_HistoryFileRead(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  auto record = DigitBytes(28, 4);
  record[0] = 0x41, record[1] = 0x15, record[2] = 0x31, record[3] = 0x12, record[4] = 0x09;
  const CHistoryDataSet h(record.data());
  std::ostringstream file(std::ios::binary);
  // Written with the record's own Write, so Read finds the layout it expects. All n records are
  // equal.
  for (std::size_t i = 0; i < n; ++i) h.Write(file);
  const std::string bytes = file.str();
  std::vector<CHistoryDataSet> list;
  // Room for all records is made before timing starts, and clear() keeps it, so the list does not
  // grow while being measured.
  list.reserve(n);
  for (auto _ : state) {
    list.clear();
    // The stream copies the whole text when it is made, and that copy is part of each pass.
    std::istringstream in(bytes, std::ios::binary);
    CHistoryDataSet r;
    while (r.Read(in)) list.push_back(r);
    benchmark::DoNotOptimize(list.data());
  }
  // Turns the figure into records per second, with n records read in each pass.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_HistoryFileRead)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
