/*
 * Hands current-data records from callers to one writer thread through a queue kept under one
 * mutex. Post stores the newest record per station and wakes Run, which takes one station at a
 * time and writes it with the mutex released, so posting goes on during a slow write. Stop sets
 * the flag that ends Run once the queue is empty, and the destructor calls it. WaitIdle sleeps
 * until the queue is empty and no write is under way.
 */
#include "CurrentDataWriter.h"

#include <chrono>
#include <utility>

#include "CurrentDataFile.h"
#include "StringUtils.h"
#include "ThreadStart.h"
#include "Tracer.h"

namespace {

std::int64_t SystemSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

CCurrentDataWriter::CCurrentDataWriter(Clock clock) : clock_(clock ? std::move(clock) : Clock(SystemSeconds)) {
  // thread_ is the last member declared, so everything Run uses is constructed before it starts.
  StartThread(thread_, [this] { Run(); });
}

CCurrentDataWriter::~CCurrentDataWriter() { Stop(); }

bool CCurrentDataWriter::Post(unsigned deviceIndex, const std::wstring& basePath, const CCurrentData& data) {
  const unsigned station = deviceIndex & 0xFFu;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return false;
    auto [it, added] = waiting_.insert_or_assign(station, Job{basePath, data});
    (void)it;
    // A station already waiting keeps its place: posts for 1, 2, 1 leave order_ as 1, 2 with the
    // newer record for 1, so order_ and waiting_ hold the same stations.
    if (added) order_.push_back(station);
  }
  wake_.notify_one();
  return true;
}

void CCurrentDataWriter::WaitIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return waiting_.empty() && !busy_; });
}

void CCurrentDataWriter::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  // Only one caller gets to join; the others find the thread gone.
  std::lock_guard<std::mutex> join(joinMutex_);
  if (thread_.joinable()) thread_.join();
}

void CCurrentDataWriter::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !order_.empty(); });
    if (order_.empty()) break;  // stopping, and everything written
    const unsigned station = order_.front();
    order_.pop_front();
    // Taking the node out leaves the job to this thread alone; a Post for the same station during
    // the write queues it anew.
    auto node = waiting_.extract(station);
    busy_ = true;
    lock.unlock();
    try {
      Write(station, node.mapped());
    } catch (const std::exception& e) {
      Tracer::Instance().Log(Tracer::LEVEL_ERROR, "std::exception \"%s\" while writing the current data file %u",
                             e.what(), station + 1);
    } catch (...) {
      Tracer::Instance().Log(Tracer::LEVEL_ERROR, "unknown exception while writing the current data file %u",
                             station + 1);
    }
    lock.lock();
    busy_ = false;
    if (waiting_.empty()) idle_.notify_all();
  }
  idle_.notify_all();
}

void CCurrentDataWriter::Write(unsigned station, const Job& job) {
  std::string error;
  const std::filesystem::path base = WideToPath(job.basePath);
  const bool ok = WriteCurrentDataFile(base, station, job.data, clock_(), error);
  // A failing folder fails every few seconds: say so once until it works again.
  std::string& last = lastError_[station];
  if (ok) {
    if (!last.empty()) Tracer::Instance().Log(Tracer::LEVEL_INFO, "current data file %u written again", station + 1);
    last.clear();
  } else if (error != last) {
    Tracer::Instance().Log(Tracer::LEVEL_ERROR, "cannot write current data file %u: %s", station + 1, error.c_str());
    last = error;
  }
}
