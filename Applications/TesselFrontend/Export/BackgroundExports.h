#pragma once
// Export threads whose dialog ended before them. They run on to the end and
// the program waits for them before it goes down, so closing the dialog
// never costs the files.
#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>

namespace BackgroundExports {

// Takes over a running thread; ended is set by the thread as its last step.
// Threads taken over before that have ended are joined here.
void Adopt(std::thread thread, std::shared_ptr<const std::atomic<bool>> ended);
// Waits for every thread taken over; true when there were any.
bool WaitAll();
// Threads taken over and not yet joined.
std::size_t Pending();

}  // namespace BackgroundExports
