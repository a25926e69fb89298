// The service's own work per received frame (fetched frame to reply ready),
// and the reply latency a simulated station sees through the radio loop.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "DataStore.h"
#include "FrameDispatcher.h"
#include "RadioFrames.h"
#include "RadioLoop.h"
#include "SimServer.h"
#include "StationEncoders.h"
#include "StationPeer.h"
#include "Support/TempFolder.h"
#include "Tracer.h"
#include "TransceiverModel.h"

using stationsim::Bytes;
using namespace std::chrono_literals;

namespace {

// The low byte of each id doubles as the device number handed to getHistoryData: 0x123400 & 0xFF
// is 0 and 0x123401 & 0xFF is 1. It has to match the order in which the ids are registered below.
constexpr std::uint32_t kActive = 0x123400;
constexpr std::uint32_t kOther = 0x123401;

// One store for the whole run, in a private folder removed at exit.
struct Environment {
  // The two variables are set before the store is made, so whatever it looks up from them already
  // lies in the private folder.
  Environment() {
    ::setenv("VELDRANE_COMMON_APPDATA", dir.c_str(), 1);
    ::setenv("HOME", dir.c_str(), 1);
    Tracer::Instance().SetLevel(3);  // the service's default: no per-frame lines
    store = std::make_shared<CDataStore>(true);
    for (std::uint32_t id : {kActive, kOther}) {
      store->setLastRegisteredDevice(id);
      store->addNewDevice();
    }
    store->getLastRegisteredDevice(true);
    store->setActiveDeviceIndex(0);
    store->setCommModeInterval(59);
  }
  // The store has to be gone before its folder is removed. Members are destroyed in reverse order,
  // so folder, declared first, goes last.
  ~Environment() { store.reset(); }
  testsupport::TempFolder folder{"protocol-bench"};
  // Initialised from folder, so it must stay declared after it.
  std::filesystem::path dir = folder.Path();
  std::shared_ptr<CDataStore> store;
};

// Built at the first call and then shared by the benchmarks here, so what one of them leaves in
// the store is still there for the next.
Environment& Env() {
  static Environment env;
  return env;
}

// Puts the low 24 bits of the id first, high byte leading: 0x123401 becomes 12 34 01. With the
// type byte and the last one that makes five bytes, so what a caller appends starts at offset 5.
Bytes Header(std::uint32_t id, unsigned char typeAndCode) {
  return Bytes{static_cast<std::uint8_t>(id >> 16), static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id),
               typeAndCode, 90};
}

// Builds the bytes of one station frame. The kind is also the index into kKindNames, so a new case
// needs a name at the same place; a kind outside 0 to 7 yields an empty frame.
Bytes MakeFrame(int kind, std::uint32_t id) {
  Bytes f;
  switch (kind) {
    case 0:  // acknowledge
      f = Header(id, 0x10);
      f.insert(f.end(), {0x12, 0x34});
      break;
    case 1: {  // configuration
      f = Header(id, 0x20);
      CDeviceConfig config;
      config.HistoryInterval() = 3;
      const Bytes payload = stationsim::EncodeStationConfig(config);
      f.insert(f.end(), payload.begin(), payload.end());
      break;
    }
    case 2: {  // current data
      f = Header(id, 0x30);
      f.insert(f.end(), {0, 0});
      const Bytes payload = stationsim::EncodeCurrentData(CCurrentData());
      f.insert(f.end(), payload.begin(), payload.end());
      break;
    }
    case 3:    // history, six records
    case 4: {  // history, one record
      f = Header(id, kind == 3 ? 0x40 : 0xC0);
      f.insert(f.end(), {0, 0});
      auto put24 = [&](std::uint32_t v) {
        f.insert(f.end(),
                 {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
      };
      // After five header bytes and two zeros these addresses land at offsets 7 and 10, the latest
      // index first and the current one second. With 500 against 400 the station still has history
      // to hand over.
      put24(radio::HistoryIndexToAddress(500));
      put24(radio::HistoryIndexToAddress(400));
      const boost::posix_time::ptime t(boost::gregorian::date(2026, 1, 2), boost::posix_time::hours(3));
      // The records are a minute apart, so the six run from 03:00 to 03:05.
      for (int r = 0; r < (kind == 3 ? 6 : 1); ++r) {
        const Bytes record = stationsim::EncodeHistoryRecord(CHistoryDataSet(t + boost::posix_time::minutes(r)));
        f.insert(f.end(), record.begin(), record.end());
      }
      break;
    }
    case 5:  // next action: nothing in particular
    case 6:  // next action: the time
    case 7:  // next action: the configuration
      // Only the low bits tell the three requests apart: kind 5 gives 0x50, kind 6 gives 0x53 and
      // kind 7 gives 0x52.
      f = Header(id, static_cast<unsigned char>(0x50 | (kind == 5 ? 0 : kind == 6 ? 3 : 2)));
      f.insert(f.end(), {0, 0});
      break;
  }
  return f;
}

const char* const kKindNames[] = {"WsAck",    "Config",         "CurrentData",    "History6",
                                  "History1", "NextActionNone", "NextActionTime", "NextActionConfig"};

// The first argument picks the frame kind; the second says whether it comes from the active device
// (1) or the other one (0).
void BM_ProcessFrame(benchmark::State& state) {
  Environment& env = Env();
  const int kind = static_cast<int>(state.range(0));
  const std::uint32_t id = state.range(1) ? kActive : kOther;
  // Mid-minute, so that a time request gets the time.
  CFrameDispatcher dispatcher(env.store, nullptr, [] { return COleDateTime(2026, 1, 2, 3, 4, 30); });
  const Bytes frame = MakeFrame(kind, id);
  CFrameDispatcher::Frame buffer = {};
  std::size_t replies = 0;
  std::size_t sinceDrain = 0;
  std::vector<CHistoryDataSet> taken;
  for (auto _ : state) {
    // The desktop program takes the records as they come; without that the
    // store's full-buffer trimming would dominate.
    if (++sinceDrain == 2000) {
      // The drain is kept out of the figure. It comes once in 2000 frames, in which six-record
      // frames can carry 12000 records.
      state.PauseTiming();
      env.store->getHistoryData(taken, id & 0xFF, true);
      // Makes device 0 active again whatever the read did, since the active and inactive labels
      // rest on it.
      env.store->setActiveDeviceIndex(0);
      sinceDrain = 0;
      state.ResumeTiming();
    }
    // The frame and its length are set afresh on each pass, so that nothing the last call left in
    // the buffer becomes the next input. This small copy is part of the measured time.
    std::copy(frame.begin(), frame.end(), buffer);
    unsigned length = static_cast<unsigned>(frame.size());
    replies += dispatcher.GenerateResponse(buffer, length);
    benchmark::DoNotOptimize(buffer);
  }
  state.SetLabel(std::string(kKindNames[kind]) + (state.range(1) ? " active" : " inactive"));
  // The return values averaged over all frames: 1 means that each one was answered.
  state.counters["replied"] = static_cast<double>(replies) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ProcessFrame)->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7}, {1, 0}})->Unit(benchmark::kMicrosecond);

// Replies as a simulated station receives them through the real library
// and the radio loop: from the frame being queued to the reply's arrival.
void BM_ReplyLatency(benchmark::State& state) {
  Environment& env = Env();
  kavrixsim::CTransceiverModel model;
  auto peer = std::make_shared<stationsim::CStationPeer>(300ms);
  stationsim::StationSetup stationSetup;
  stationSetup.deviceId = kActive;
  stationSetup.callPeriod = std::chrono::milliseconds(state.range(0));
  stationSetup.idleFrame = stationsim::IdleFrame::NextAction;
  stationSetup.currentEveryCalls = 3;
  const boost::posix_time::ptime t(boost::gregorian::date(2026, 1, 2), boost::posix_time::hours(3));
  // Ten hours of history, one record a minute, for the station to offer during the run.
  for (int r = 0; r < 600; ++r) stationSetup.history.push_back(CHistoryDataSet(t + boost::posix_time::minutes(r)));
  const std::size_t station = peer->AddStation(stationSetup);
  model.SetPeer(peer);
  kavrixsim::CSimServer server(model, (env.dir / "bench.sock").string());
  std::string error;
  if (!server.Start(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  model.SetTranscriptLimit(1000);
  ::setenv("KAVRIX_SIMULATOR", server.SocketPath().c_str(), 1);

  std::vector<double> latencies;
  for (auto _ : state) {
    // The dispatcher and the loop are declared before the thread that uses them, and the thread is
    // joined before they go out of scope.
    CFrameDispatcher dispatcher(env.store, nullptr);
    CRadioLoop loop(env.store, dispatcher);
    std::thread thread([&] { loop.doRFCommunication(); });
    loop.SetEngineReady();
    // The measuring window. With a call period of 20 ms it has room for about 200 calls, with 100
    // ms for about 40.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    // Interrupt has to come before join, which would otherwise wait on a loop that nobody has told
    // to end.
    loop.Interrupt();
    thread.join();
    const stationsim::CSimStation seen = peer->Station(station);  // a copy
    // Replies without a latency are left out, so the replies counter holds just the timed ones.
    // Dividing by 1000 gives the milliseconds that the counters are named for.
    for (const auto& reply : seen.Replies())
      if (reply.latency) latencies.push_back(static_cast<double>(reply.latency->count()) / 1000.0);
  }
  server.Stop();
  model.SetPeer(nullptr);
  std::sort(latencies.begin(), latencies.end());
  // Needs the sorted list and rounds the rank down: with 200 values, 0.99 * 199 = 197.01 picks
  // index 197. The empty check comes first because size() - 1 would wrap around.
  auto quantile = [&](double q) {
    return latencies.empty() ? 0.0 : latencies[static_cast<std::size_t>(q * static_cast<double>(latencies.size() - 1))];
  };
  state.counters["replies"] = static_cast<double>(latencies.size());
  state.counters["p50_ms"] = quantile(0.50);
  state.counters["p99_ms"] = quantile(0.99);
  state.counters["max_ms"] = latencies.empty() ? 0.0 : latencies.back();
}
// One iteration is a whole four-second window. Real time is reported because this thread mostly
// sleeps while others do the work.
BENCHMARK(BM_ReplyLatency)->Arg(20)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same through a peer that puts frames on air from a thread of its own
// at random moments, rather than on the loop's polls (which a station on a
// poll only gets seen at the next pass): from queued to sent.
class TimedPeer : public kavrixsim::IRadioPeer {
 public:
  void OnTransmit(kavrixsim::CTransceiverModel&, const std::vector<uint8_t>&) override {
    // Time and flag change under one lock, so a waiter that sees sent_ also sees the time that
    // belongs to it.
    std::lock_guard<std::mutex> lock(mutex_);
    sentAt_ = std::chrono::steady_clock::now();
    sent_ = true;
    changed_.notify_all();
  }
  // Queues the frame and waits for the reply; the latency in ms, or -1.
  double RoundTrip(kavrixsim::CTransceiverModel& model, const Bytes& frame) {
    // Held from before the frame is queued until the wait releases it, so a very quick reply can
    // neither be missed nor be wiped out by the reset of sent_. QueueReceivedFrame must therefore
    // not call OnTransmit on this same thread, as the mutex is not recursive.
    std::unique_lock<std::mutex> lock(mutex_);
    sent_ = false;
    const auto queuedAt = std::chrono::steady_clock::now();
    model.QueueReceivedFrame(frame);
    if (!changed_.wait_for(lock, 500ms, [this] { return sent_; })) return -1.0;
    return std::chrono::duration<double, std::milli>(sentAt_ - queuedAt).count();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool sent_ = false;
  std::chrono::steady_clock::time_point sentAt_;
};

void BM_ReplyLatencyRandomArrival(benchmark::State& state) {
  Environment& env = Env();
  kavrixsim::CTransceiverModel model;
  auto peer = std::make_shared<TimedPeer>();
  model.SetPeer(peer);
  model.SetTranscriptLimit(1000);
  kavrixsim::CSimServer server(model, (env.dir / "bench2.sock").string());
  std::string error;
  if (!server.Start(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  ::setenv("KAVRIX_SIMULATOR", server.SocketPath().c_str(), 1);
  const Bytes frame = MakeFrame(static_cast<int>(state.range(0)), kActive);
  std::vector<double> latencies;
  // A fixed seed, so each run draws the same series of pauses.
  std::minstd_rand random(7);
  for (auto _ : state) {
    CFrameDispatcher dispatcher(env.store, nullptr, [] { return COleDateTime(2026, 1, 2, 3, 4, 30); });
    CRadioLoop loop(env.store, dispatcher);
    std::thread thread([&] { loop.doRFCommunication(); });
    loop.SetEngineReady();
    while (!env.store->getFlag<FLAG_TRANSCEIVER_PRESENT>()) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(200ms);
    for (int i = 0; i < 300; ++i) {
      // Pauses of 0 to 14.999 ms spread the arrivals over different points of the loop's pass.
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 15000));
      const double ms = peer->RoundTrip(model, frame);
      // A frame without a reply in time is not counted as a latency; it shows as a replies counter
      // below 300.
      if (ms >= 0) latencies.push_back(ms);
    }
    loop.Interrupt();
    thread.join();
  }
  server.Stop();
  model.SetPeer(nullptr);
  std::sort(latencies.begin(), latencies.end());
  auto quantile = [&](double q) {
    return latencies.empty() ? 0.0 : latencies[static_cast<std::size_t>(q * static_cast<double>(latencies.size() - 1))];
  };
  state.SetLabel(kKindNames[state.range(0)]);
  state.counters["replies"] = static_cast<double>(latencies.size());
  state.counters["p50_ms"] = quantile(0.50);
  state.counters["p99_ms"] = quantile(0.99);
  state.counters["max_ms"] = latencies.empty() ? 0.0 : latencies.back();
}
// Kind 5 is the short request for nothing in particular, kind 3 the frame with six history records
// to decode and store.
BENCHMARK(BM_ReplyLatencyRandomArrival)->Arg(5)->Arg(3)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
