#pragma once
// Starting a thread into a member of the object whose work it does.
//
// `member = std::thread(body)` lets the body run before the assignment has
// written the thread object into the member: a body that ends at once and
// lets its owner go (a slot that drops the last reference to a loader) frees
// the object the assignment then writes into. StartThread holds the new
// thread at a gate until its thread object is in place, and the starting
// thread touches nothing of the owner once it has opened the gate.
#include <chrono>
#include <functional>
#include <future>
#include <utility>

namespace ThreadStart {

// Seams for tests, both empty by default. beforePlacement runs on the
// starting thread once the new thread exists and before it is placed;
// atGate runs on the new thread when it finds the gate closed, before it
// waits there. They must not throw (an exception is swallowed).
void SetHooks(std::function<void()> beforePlacement, std::function<void()> atGate);
void BeforePlacement() noexcept;
void AtGate() noexcept;

}  // namespace ThreadStart

// ThreadType is std::thread or boost::thread; slot must not hold a running
// thread. Throws what the thread's constructor throws; the body has not run then.
template <class ThreadType, class Body>
void StartThread(ThreadType& slot, Body body) {
  std::promise<void> placed;
  std::shared_future<void> mayRun = placed.get_future().share();
  ThreadType thread([mayRun, body = std::move(body)]() mutable {
    if (mayRun.wait_for(std::chrono::seconds(0)) != std::future_status::ready) ThreadStart::AtGate();
    mayRun.wait();
    body();
  });
  ThreadStart::BeforePlacement();
  slot = std::move(thread);
  // From here on the body may free the owner of slot.
  placed.set_value();
}
