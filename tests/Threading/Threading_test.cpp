/*
 * Exercises events, a re-enterable mutex, checked expressions and a thread base class through
 * GoogleTest cases that share no objects. Zero timeouts turn waits into polls, so state can be
 * asserted without blocking. Where ownership or competition between waiters matters, `std::async`
 * with `std::launch::async` supplies a real second thread, and its future carries the result back
 * to the test thread for the assertion.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include "Event.h"
#include "ExpressionCheck.h"
#include "Mutex.h"
#include "Thread.h"

namespace {

using namespace std::chrono;

TEST(Event, WaitFollowsResetKind) {
  // The second argument picks the reset kind: true stays set until Reset(), false is cleared by
  // one successful wait.
  Event manual(true, true);
  Event automatic(true, false);
  auto t0 = steady_clock::now();
  EXPECT_FALSE(manual.Wait(0));
  EXPECT_LT(steady_clock::now() - t0, milliseconds(100));

  manual.Set();
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(manual.Wait(0)) << "manual reset stays set";
  manual.Reset();
  EXPECT_FALSE(manual.Wait(0));

  automatic.Set();
  automatic.Set();  // a second set does not queue a second wake-up
  EXPECT_TRUE(automatic.Wait(0));
  EXPECT_FALSE(automatic.Wait(0)) << "automatic reset is consumed by the wait";
}

TEST(Event, NotCreatedHoldsNoHandle) {
  Event none(false, true);
  EXPECT_EQ(none.Handle(), -1);
  // Assigning a descriptor fills the empty event, so Handle() goes from -1 to a valid value, which
  // may be 0.
  none = MakeEventDescriptor();
  EXPECT_GE(none.Handle(), 0);
}

TEST(Event, WaitForEventsTakesTheLowestReady) {
  Event stop(true, true), work(true, false);
  // The result is an index into the list, or -1 on timeout. List order is therefore priority.
  EXPECT_EQ(WaitForEvents({&stop, &work}, 0), -1);
  work.Set();
  EXPECT_EQ(WaitForEvents({&stop, &work}, 0), 1);
  EXPECT_EQ(WaitForEvents({&stop, &work}, 0), -1) << "work was consumed";
  work.Set();
  stop.Set();
  EXPECT_EQ(WaitForEvents({&stop, &work}, 0), 0) << "stop wins when both are set";
  EXPECT_EQ(WaitForEvents({&stop, &work}, 0), 0);
}

TEST(Event, OnlyOneWaiterTakesAnAutomaticEvent) {
  Event ev(true, false);
  auto waiter = [&] { return ev.Wait(300); };
  auto a = std::async(std::launch::async, waiter);
  auto b = std::async(std::launch::async, waiter);
  // Gives both waiters time to block before the single Set(). One then returns true and the other
  // runs out its 300 ms, so the sum is 1.
  std::this_thread::sleep_for(milliseconds(50));
  ev.Set();
  EXPECT_EQ(int(a.get()) + int(b.get()), 1);
}

TEST(Mutex, SecondThreadTimesOutWhileOwned) {
  Mutex m;
  ASSERT_TRUE(m.aquire(0));
  ASSERT_TRUE(m.aquire(0)) << "the owner may take it again";
  auto t0 = steady_clock::now();
  // The attempt must come from another thread, because the owner would simply succeed again. The
  // 490 ms bound below leaves 10 ms of slack for timer rounding.
  bool other = std::async(std::launch::async, [&] { return m.aquire(500); }).get();
  EXPECT_FALSE(other);
  EXPECT_GE(steady_clock::now() - t0, milliseconds(490));
  // Two takes need two releases before another thread can get in.
  m.release();
  m.release();
  EXPECT_TRUE(std::async(std::launch::async, [&] {
                bool ok = m.aquire(0);
                // Released on the thread that took it, since ownership belongs to the thread.
                if (ok) m.release();
                return ok;
              }).get());
}

TEST(Mutex, AdoptingLockReleasesExactlyOnce) {
  Mutex m;
  ASSERT_TRUE(m.aquire(100));
  ASSERT_TRUE(m.aquire(100));
  { MutexLock adopt(m, false); }
  // One take is left: another thread still cannot get it.
  EXPECT_FALSE(std::async(std::launch::async, [&] { return m.aquire(10); }).get());
  m.release();
  EXPECT_TRUE(std::async(std::launch::async, [&] {
                bool ok = m.aquire(10);
                if (ok) m.release();
                return ok;
              }).get());

  ASSERT_TRUE(m.aquire(0));
  Mutex* detached = nullptr;
  {
    MutexLock lock(m, false);
    // Detach() hands back the mutex and cancels the release at scope end, leaving the manual
    // release below to balance the take.
    detached = lock.Detach();
  }
  EXPECT_EQ(detached, &m);
  EXPECT_FALSE(std::async(std::launch::async, [&] { return m.aquire(10); }).get()) << "detach keeps it held";
  m.release();
}

TEST(ExpressionCheck, TextsByKind) {
  // A stale error code is planted so the test can prove that a failed Condition leaves it out of
  // the message.
  errno = ENOENT;
  int condition = 0;
  try {
    (CHECKED(Condition, condition, "ThreadWorking().aquire(500)") << "Request pending").Value();
    FAIL();
  } catch (const std::runtime_error& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("): Expression 'ThreadWorking().aquire(500)' failed. Request pending"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("No such file"), std::string::npos) << "own conditions carry no system text";
    EXPECT_EQ(text.find(__FILE__), 0u);
  }

  // Here errno does matter: SysCall treats -1 as failure and appends the system text for EBADF.
  errno = EBADF;
  int result = -1;
  try {
    CHECKED(SysCall, result, "close(_handle)").Value();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Expression 'close(_handle)' failed. Bad file descriptor"), std::string::npos)
        << e.what();
  }

  int fine = 3;
  EXPECT_EQ((CHECKED(SysCall, fine, "call()") << "unused").Value(), 3);
  void* handle = nullptr;
  // Building a failed check does not throw; the exception comes from Value().
  auto check = CHECKED(Handle, handle, "t");
  EXPECT_THROW(check.Value(), std::runtime_error);
}

class CountingThread : public Thread {
 public:
  int steps = 0;

 protected:
  // Each step appends a digit, so order shows in the number: 0 becomes 1, then 12, then 123. A
  // skipped, repeated or swapped step gives another value.
  void Initialize() override { steps = steps * 10 + 1; }
  unsigned long Run() override {
    steps = steps * 10 + 2;
    // Keeps the thread running until RequestStop(), which makes the early GetExitCode() throw
    // reliably.
    StopEvent().Wait();
    return 42;
  }
  void Finalize() override { steps = steps * 10 + 3; }
};

TEST(Thread, RunsItsStepsInOrderUntilStopped) {
  CountingThread t;
  t.Start();
  EXPECT_THROW(t.GetExitCode(), std::runtime_error) << "still running";
  t.RequestStop();
  // Join() must come before reading steps, a plain int written by the other thread.
  t.Join();
  EXPECT_EQ(t.steps, 123);
  EXPECT_EQ(t.GetExitCode(), 42u);
}

}  // namespace
