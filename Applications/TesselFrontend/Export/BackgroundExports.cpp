/*
 * Keeps a process-wide list of export threads under a mutex. Adopt adds a thread and clears out
 * ended ones, and WaitAll or the keeper's destructor at program exit joins the rest.
 */
#include "BackgroundExports.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace BackgroundExports {
namespace {

struct Adopted {
  std::thread thread;
  std::shared_ptr<const std::atomic<bool>> ended;
};

struct Keeper {
  std::mutex mutex;
  std::vector<Adopted> threads;
  // A program that never called WaitAll still lets its exports finish.
  ~Keeper() {
    for (Adopted& a : threads) a.thread.join();
  }
};

Keeper& Threads() {
  static Keeper keeper;
  return keeper;
}

}  // namespace

void Adopt(std::thread thread, std::shared_ptr<const std::atomic<bool>> ended) {
  if (!thread.joinable()) return;
  std::vector<Adopted> done;
  Keeper& keeper = Threads();
  {
    std::lock_guard<std::mutex> lock(keeper.mutex);
    // Running threads stay in front and ended ones move behind the returned position. A thread
    // with a null flag counts as running, so it waits for WaitAll or the keeper's destructor.
    const auto finished = std::stable_partition(keeper.threads.begin(), keeper.threads.end(),
                                                [](const Adopted& a) { return !(a.ended && a.ended->load()); });
    std::move(finished, keeper.threads.end(), std::back_inserter(done));
    keeper.threads.erase(finished, keeper.threads.end());
    keeper.threads.push_back({std::move(thread), std::move(ended)});
  }
  // Joined outside the lock, so that a slow join does not block other callers.
  for (Adopted& a : done) a.thread.join();
}

bool WaitAll() {
  Keeper& keeper = Threads();
  std::vector<Adopted> all;
  {
    std::lock_guard<std::mutex> lock(keeper.mutex);
    all.swap(keeper.threads);
  }
  for (Adopted& a : all) a.thread.join();
  return !all.empty();
}

std::size_t Pending() {
  Keeper& keeper = Threads();
  std::lock_guard<std::mutex> lock(keeper.mutex);
  return keeper.threads.size();
}

}  // namespace BackgroundExports
