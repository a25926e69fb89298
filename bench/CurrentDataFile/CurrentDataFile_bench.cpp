// Cost of one current-data file: building its text, and the whole write
// (text, temporary file, rename) on the temporary folder's disk, set beside
// a plain write and rename of the same bytes.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "CurrentDataFile.h"
#include "CurrentDataWriter.h"
#include "StringUtils.h"
#include "Support/TempFolder.h"

namespace {

constexpr std::int64_t kNow = 1765886400;

CCurrentData Sample() {
  CCurrentData data;
  for (unsigned c = 0; c < CCurrentData::DATA_SIZE; ++c) {
    data.Temperature[c] = 18.5f + static_cast<float>(c);
    data.Humidity[c] = 40.0f + static_cast<float>(c);
  }
  data.AlarmRingingFlags.set(3);
  return data;
}

double CpuSeconds(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n == 0 ? 0.0 : (n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

// What the frame is measured against: the same bytes written to a temporary
// and renamed over the target, nothing else.
void PlainReplace(const std::string& target, const std::string& temp, const std::string& bytes) {
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  ::close(fd);
  if (::rename(temp.c_str(), target.c_str()) != 0) std::abort();
}

// Each iteration is one round: frames and plain writes in alternating
// blocks, so that both meet the same load. CPU time (user + system) per
// frame, of the given clock, less what the frame reports as the
// benchmark's own waiting.
template <typename Frame>
void SideBySide(benchmark::State& state, clockid_t clock, Frame frame) {
  const testsupport::TempFolder folder("curdat-bench");
  const std::string target = (folder.Path() / "plain.dat1").string();
  const std::string temp = target + ".tmp";
  const std::string bytes = CurrentDataText(Sample(), kNow);
  constexpr int kBlocks = 10;
  constexpr int kPerBlock = 20;
  constexpr double kFrames = kBlocks * kPerBlock;
  std::vector<double> subjects, references, ratios;
  for (auto _ : state) {
    double subject = 0, reference = 0;
    for (int b = 0; b < kBlocks; ++b) {
      double waiting = 0;
      double start = CpuSeconds(clock);
      for (int i = 0; i < kPerBlock; ++i) frame(folder.Path(), waiting);
      subject += CpuSeconds(clock) - start - waiting;
      start = CpuSeconds(clock);
      for (int i = 0; i < kPerBlock; ++i) PlainReplace(target, temp, bytes);
      reference += CpuSeconds(clock) - start;
    }
    subjects.push_back(subject / kFrames * 1e6);
    references.push_back(reference / kFrames * 1e6);
    ratios.push_back(subject / reference);
  }
  state.counters["frame_us"] = Median(subjects);
  state.counters["plain_us"] = Median(references);
  state.counters["ratio_med"] = Median(ratios);
  state.counters["ratio_worst"] = ratios.empty() ? 0.0 : *std::max_element(ratios.begin(), ratios.end());
}

// One frame as the writer thread handles it: text built and file replaced.
void BM_FrameVersusPlainWrite(benchmark::State& state) {
  const CCurrentData data = Sample();
  std::string error;
  SideBySide(state, CLOCK_THREAD_CPUTIME_ID, [&](const std::filesystem::path& dir, double&) {
    if (!WriteCurrentDataFile(dir / "Veldrane.dat", 0, data, kNow, error)) std::abort();
  });
}
BENCHMARK(BM_FrameVersusPlainWrite)->Iterations(20)->Unit(benchmark::kMillisecond);

// One frame through the service's writer: posted by the radio thread and
// written by the writer thread; the CPU time of both. The radio thread does
// not wait for the file, so the time spent here waiting for it is left out.
void BM_PostedFrameVersusPlainWrite(benchmark::State& state) {
  const CCurrentData data = Sample();
  CCurrentDataWriter writer([] { return kNow; });
  std::wstring base;
  SideBySide(state, CLOCK_PROCESS_CPUTIME_ID, [&](const std::filesystem::path& dir, double& waiting) {
    if (base.empty()) base = PathToWide(dir / "Veldrane.dat");
    writer.Post(0, base, data);
    const double start = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    writer.WaitIdle();
    waiting += CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
  });
  writer.Stop();
}
BENCHMARK(BM_PostedFrameVersusPlainWrite)->Iterations(20)->Unit(benchmark::kMillisecond);

// The same frame on a thread started for it: what a thread per frame
// would cost. The join is the benchmark's, as above.
void BM_ThreadPerFrameVersusPlainWrite(benchmark::State& state) {
  const CCurrentData data = Sample();
  SideBySide(state, CLOCK_PROCESS_CPUTIME_ID, [&](const std::filesystem::path& dir, double& waiting) {
    std::thread thread([&] {
      std::string error;
      if (!WriteCurrentDataFile(dir / "Veldrane.dat", 0, data, kNow, error)) std::abort();
    });
    const double start = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    thread.join();
    waiting += CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
  });
}
BENCHMARK(BM_ThreadPerFrameVersusPlainWrite)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_BuildText(benchmark::State& state) {
  const CCurrentData data = Sample();
  for (auto _ : state) benchmark::DoNotOptimize(CurrentDataText(data, kNow));
}
BENCHMARK(BM_BuildText);

// The same bytes through the data file's sections and keys.
void BM_BuildTextThroughDataFile(benchmark::State& state) {
  const CCurrentData data = Sample();
  for (auto _ : state) benchmark::DoNotOptimize(MakeCurrentDataFile(data, kNow).Text());
}
BENCHMARK(BM_BuildTextThroughDataFile);

void BM_WriteFile(benchmark::State& state) {
  const testsupport::TempFolder folder("curdat-bench");
  const auto& dir = folder.Path();
  const CCurrentData data = Sample();
  std::string error;
  for (auto _ : state)
    if (!WriteCurrentDataFile(dir / "Veldrane.dat", 0, data, kNow, error)) state.SkipWithError(error.c_str());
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
