// Cost of building the service's replies and of the frame checks, and of
// the simulator's station frames (so test pacing is never bound by them).
#include <benchmark/benchmark.h>

#include "DeviceConfig.h"
#include "RadioFrames.h"
#include "StationEncoders.h"

namespace {

void BM_AckReply(benchmark::State& state) {
  radio::FrameBuffer f;
  unsigned index = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(radio::BuildAckFrame(f.bytes, radio::ACTION_SEND_CURRENT, 0x1234, index, 60));
    // Runs through 0 to 51200 and then starts again at 0, so the reply is not built from the same
    // index each time.
    index = (index + 1) % 51201;
  }
}
BENCHMARK(BM_AckReply);

void BM_TimeReply(benchmark::State& state) {
  radio::FrameBuffer f;
  // Fixed outside the loop, so the figure holds the building of the frame and no reading of a
  // clock.
  const COleDateTime now(2024, 12, 30, 23, 59, 30);
  for (auto _ : state) benchmark::DoNotOptimize(radio::BuildTimeFrame(f.bytes, 0x1234, now));
}
BENCHMARK(BM_TimeReply);

void BM_ConfigReply(benchmark::State& state) {
  radio::FrameBuffer f;
  // Set up once; each pass encodes the same unchanged configuration.
  CDeviceConfig config;
  config.SetName(0, "KITCHEN");
  for (auto _ : state) benchmark::DoNotOptimize(radio::BuildConfigFrame(f.bytes, config));
}
BENCHMARK(BM_ConfigReply);

void BM_AcceptAndAddresses(benchmark::State& state) {
  radio::FrameBuffer f;
  f.bytes[3] = 0xC0;
  // At 32 bytes a record, index 300 is written as 0x072580 and index 51000 as 0x1FE700. The latest
  // index lies below the current one, so the count of outstanding sets is asked for across the
  // wrap of the history.
  radio::Write24(f.bytes + 7, 0x070000 + 32 * 300);
  radio::Write24(f.bytes + 10, 0x070000 + 32 * 51000);
  for (auto _ : state) {
    bool ok = radio::IsAcceptedFrame(f.bytes, radio::HISTORY_SIZE_6);
    const unsigned latest = radio::HistoryAddressToIndex(radio::Read24(f.bytes + 7));
    const unsigned current = radio::HistoryAddressToIndex(radio::Read24(f.bytes + 10));
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(radio::OutstandingHistorySets(latest, current));
  }
}
BENCHMARK(BM_AcceptAndAddresses);

void BM_StationCurrentData(benchmark::State& state) {
  CCurrentData data;
  // Gives the nine channels different values, 20 to 28 degrees, rather than the defaults.
  for (unsigned c = 0; c < 9; ++c) data.Temperature[c] = 20.0f + static_cast<float>(c);
  for (auto _ : state) benchmark::DoNotOptimize(stationsim::EncodeCurrentData(data));
}
BENCHMARK(BM_StationCurrentData);

void BM_StationHistoryRecord(benchmark::State& state) {
  // A date alone means midnight. The record is made once, so only its encoding is timed.
  CHistoryDataSet record(boost::posix_time::ptime(boost::gregorian::date(2024, 3, 1)));
  for (auto _ : state) benchmark::DoNotOptimize(stationsim::EncodeHistoryRecord(record));
}
BENCHMARK(BM_StationHistoryRecord);

}  // namespace

BENCHMARK_MAIN();
