#pragma once
// Times of single batches: the median and the worst one, which a mean over
// many batches would hide (a one-time copy, one long wait).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

class BatchTimes {
 public:
  // Runs f once, timed, and records it; also the benchmark's manual time.
  template <class F>
  double Time(benchmark::State& state, F&& f) {
    const auto begin = std::chrono::steady_clock::now();
    f();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    state.SetIterationTime(ms / 1000.0);
    Add(ms);
    return ms;
  }

  void Add(double ms) { ms_.push_back(ms); }
  bool Empty() const { return ms_.empty(); }

  double Median() const {
    if (ms_.empty()) return 0;
    std::vector<double> sorted = ms_;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }
  double Worst() const { return ms_.empty() ? 0 : *std::max_element(ms_.begin(), ms_.end()); }

  // Counters "<prefix>median_ms" and "<prefix>worst_ms".
  void Report(benchmark::State& state, const std::string& prefix = "") const {
    state.counters[prefix + "median_ms"] = Median();
    state.counters[prefix + "worst_ms"] = Worst();
  }

 private:
  std::vector<double> ms_;
};
