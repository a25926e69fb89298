#pragma once
// Writes the current-data files off the radio thread. One thread serves all
// stations; each station has at most one record waiting, and a newer record
// replaces the waiting one, so a slow disk never piles up work and two
// writes of one file never overlap.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "CurrentData.h"

class CCurrentDataWriter {
 public:
  // Seconds since 1970-01-01 UTC, read when a file is written.
  using Clock = std::function<std::int64_t()>;

  // An empty clock means the system clock.
  explicit CCurrentDataWriter(Clock clock = {});
  ~CCurrentDataWriter();
  CCurrentDataWriter(const CCurrentDataWriter&) = delete;
  CCurrentDataWriter& operator=(const CCurrentDataWriter&) = delete;

  // Queues the record for the station (only the low byte of deviceIndex
  // counts, as with a device id); basePath is the store's current-data path.
  // Never blocks on the disk. false once Stop has begun.
  bool Post(unsigned deviceIndex, const std::wstring& basePath, const CCurrentData& data);

  // Waits until nothing is waiting or being written.
  void WaitIdle();

  // Writes what is still waiting, then ends the thread and joins it. Later
  // calls return at once.
  void Stop();

 private:
  struct Job {
    std::wstring basePath;
    CCurrentData data;
  };

  void Run();
  void Write(unsigned station, const Job& job);

  Clock clock_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::map<unsigned, Job> waiting_;  // by station, the newest record only
  std::deque<unsigned> order_;       // stations in the order they first waited
  bool busy_ = false;
  bool stopping_ = false;
  std::map<unsigned, std::string> lastError_;  // writer thread only
  std::mutex joinMutex_;
  std::thread thread_;
};
