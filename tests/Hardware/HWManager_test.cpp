// The hardware worker with scripted requests: one request at a time,
// refusals while one runs or waits to be taken, stopping (also while the
// worker waits for the window thread), restarting, and requests that fail
// or outlive their window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "Event.h"
#include "HardwareTestSupport.h"
#include "Support/LogCapture.h"

namespace {

using namespace hwtest;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

constexpr unsigned long kLongWaitMs = 60000;

std::string TakeError(CHWManager& manager) {
  try {
    manager.TakeFinishedRequest();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no exception)";
}

// The lines of the log that speak of the manager.
std::vector<std::string> ManagerLines(const testsupport::LogCapture& log) {
  std::vector<std::string> lines;
  for (const std::string& line : log.Lines())
    if (line.find("Hardware manager") != std::string::npos || line.find("CHWManager") != std::string::npos)
      lines.push_back(line.substr(line.find(']') + 2));
  return lines;
}

class ManagerTest : public ::testing::Test {
 protected:
  std::shared_ptr<RequestTrace> NewTrace() { return std::make_shared<RequestTrace>(); }

  testsupport::LogCapture log_;
  // Declared before the manager: a worker that still runs may send to it.
  FinishedWindow window_;
  // Held by pointer: its events make its destructor throwing, the fixture's may not be.
  std::unique_ptr<CHWManager> owner_ = std::make_unique<CHWManager>();
  CHWManager& manager_ = *owner_;
};

TEST_F(ManagerTest, RefusesWhileARequestRunsOrWaitsToBeTaken) {
  ASSERT_TRUE(manager_.Start());
  Event started(true, true), release(true, true);
  auto first = NewTrace();
  ASSERT_TRUE(manager_.AddRequest(Scripted(window_, first, [&](ScriptedRequest&) {
    started.Set();
    release.Wait(kLongWaitMs);
  })));
  ASSERT_TRUE(started.Wait(kLongWaitMs));

  // Running: the window thread gives up after waiting for the worker.
  auto refused = NewTrace();
  auto begin = Clock::now();
  EXPECT_FALSE(manager_.AddRequest(Scripted(window_, refused)));
  EXPECT_GE(Clock::now() - begin, 450ms);
  EXPECT_EQ(refused->destroyed, 1) << "a refused request belongs to its window, which drops it";
  EXPECT_THAT(TakeError(manager_),
              HasSubstr("Expression 'ThreadWorking().aquire(500)' failed. Request is still running!"));

  release.Set();
  ASSERT_TRUE(ProcessUntil([&] { return window_.finished == 1; }));
  // Finished but not taken: refused without waiting.
  begin = Clock::now();
  EXPECT_FALSE(manager_.AddRequest(Scripted(window_, refused)));
  EXPECT_LT(Clock::now() - begin, 450ms);

  boost::shared_ptr<CHWRequest> taken = manager_.TakeFinishedRequest();
  ASSERT_TRUE(taken);
  EXPECT_EQ(first->executed, 1);
  taken.reset();
  EXPECT_EQ(first->destroyed, 1);

  auto second = NewTrace();
  EXPECT_TRUE(manager_.AddRequest(Scripted(window_, second)));
  ASSERT_TRUE(ProcessUntil([&] { return window_.finished == 2; }));
  EXPECT_TRUE(manager_.TakeFinishedRequest());
  EXPECT_EQ(second->executed, 1);
  EXPECT_THAT(TakeError(manager_),
              HasSubstr("Expression 'Requests().size() == 1' failed. No request available in list"));
  EXPECT_EQ(refused->executed, 0);
}

// The worker queues the next request itself (its lock is recursive) and
// then waits in a send that only the window thread's Stop serves: when the
// worker looks again, the stop and the work event are both set.
TEST_F(ManagerTest, StopWinsOverWorkSignalledWithIt) {
  ASSERT_TRUE(manager_.Start());
  auto first = NewTrace();
  auto queued = NewTrace();
  Event sending(true, true);
  ASSERT_TRUE(manager_.AddRequest(Scripted(window_, first, [&](ScriptedRequest&) {
    manager_.TakeFinishedRequest();
    if (!manager_.AddRequest(Scripted(window_, queued))) return;
    sending.Set();
    SendCallback(window_, [] {});
  })));
  ASSERT_TRUE(sending.Wait(kLongWaitMs));
  manager_.Stop();
  EXPECT_EQ(first->executed, 1);
  EXPECT_EQ(queued->executed, 0);
  EXPECT_FALSE(manager_.IsRunning());

  // The queued request stays queued and runs once a worker runs again.
  ASSERT_TRUE(manager_.Start());
  ASSERT_TRUE(ProcessUntil([&] { return queued->executed == 1; }));
  ASSERT_TRUE(ProcessUntil([&] { return window_.finished == 2; }));
  manager_.Stop();
  EXPECT_EQ(queued->executed, 1);
}

// A model change slot sends UWM_CALLBACK while the frame, going down, stops
// the manager: the send is served inside Stop, which then returns.
TEST_F(ManagerTest, CallbackSentWhileTheWindowThreadIsInStop) {
  struct Token {
    explicit Token(std::atomic<int>* freed) : freed_(freed) {}
    ~Token() { ++*freed_; }
    std::atomic<int>* freed_;
  };
  std::atomic<int> runs{0}, freed{0};
  std::atomic<bool> onWindowThread{false}, sendReturned{false};
  Event sending(true, true);
  ASSERT_TRUE(manager_.Start());
  auto trace = NewTrace();
  ASSERT_TRUE(manager_.AddRequest(Scripted(window_, trace, [&](ScriptedRequest&) {
    auto token = std::make_shared<Token>(&freed);
    CallbackFunction function = [token, &runs, &onWindowThread] {
      ++runs;
      onWindowThread = QThread::currentThread() == qApp->thread();
    };
    token.reset();
    sending.Set();
    SendCallback(window_, std::move(function));
    sendReturned = true;
  })));
  ASSERT_TRUE(sending.Wait(kLongWaitMs));
  manager_.Stop();
  EXPECT_TRUE(sendReturned) << "Stop returned while the worker still waited";
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(onWindowThread);
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(trace->executed, 1);
}

TEST_F(ManagerTest, StopTwiceOrWithoutStartOnlyLogs) {
  CHWManager never;
  never.Stop();
  never.Stop();
  EXPECT_FALSE(never.IsRunning());
  const std::vector<std::string> expected{"INFO Hardware manager stopped", "INFO Hardware manager stopped"};
  EXPECT_EQ(ManagerLines(log_), expected);

  ASSERT_TRUE(manager_.Start());
  manager_.Stop();
  manager_.Stop();
  const std::vector<std::string> afterRun{"INFO Hardware manager stopped", "INFO Hardware manager stopped",
                                          "INFO Hardware manager started", "INFO Hardware manager stopped",
                                          "INFO Hardware manager stopped"};
  EXPECT_EQ(ManagerLines(log_), afterRun);
}

TEST_F(ManagerTest, StartAfterStopRunsANewWorker) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(manager_.Start());
    EXPECT_TRUE(manager_.IsRunning());
    auto trace = NewTrace();
    ASSERT_TRUE(manager_.AddRequest(Scripted(window_, trace)));
    ASSERT_TRUE(ProcessUntil([&] { return window_.finished == round + 1; }));
    EXPECT_TRUE(manager_.TakeFinishedRequest());
    EXPECT_EQ(trace->executed, 1);
    manager_.Stop();
    EXPECT_FALSE(manager_.IsRunning());
  }
}

// Whatever leaves a request's Execute, the window hears that it ended and
// the next request is taken.
TEST_F(ManagerTest, EscapingExceptionsAreLoggedAndTheRequestStillFinishes) {
  struct Case {
    const char* name;
    std::function<void(ScriptedRequest&)> body;
    std::vector<std::string> logged;
    bool aborted;
  };
  const std::vector<Case> cases{
      {"std::exception",
       [](ScriptedRequest&) { throw std::runtime_error("link broken"); },
       {"ERROR CHWManager::ThreadProc Error: link broken"},
       false},
      {"any other type", [](ScriptedRequest&) { throw 42; }, {"ERROR CHWManager::ThreadProc Unknown Error"}, false},
      {"Abort",
       [](ScriptedRequest& request) { request.Abort(); },
       {"INFO Request ScriptedRequest Aborted", "ERROR CHWManager::ThreadProc Error: Thread aborted"},
       true},
  };
  ASSERT_TRUE(manager_.Start());
  int finished = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto trace = NewTrace();
    ASSERT_TRUE(manager_.AddRequest(Scripted(window_, trace, c.body)));
    ASSERT_TRUE(ProcessUntil([&] { return window_.finished == finished + 1; }));
    ++finished;
    boost::shared_ptr<CHWRequest> taken = manager_.TakeFinishedRequest();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->Aborted(), c.aborted);
    EXPECT_FALSE(taken->Succeeded());
    for (const std::string& line : c.logged) EXPECT_TRUE(log_.Has(line)) << line;
  }
  EXPECT_TRUE(manager_.IsRunning());
}

TEST_F(ManagerTest, RequestOfAWindowDestroyedWhileItRunsIsFreed) {
  auto doomed = std::make_unique<FinishedWindow>();
  const HWND doomedHandle = *doomed;
  ASSERT_TRUE(manager_.Start());
  Event started(true, true), release(true, true);
  auto trace = NewTrace();
  ASSERT_TRUE(manager_.AddRequest(Scripted(doomedHandle, trace, [&](ScriptedRequest&) {
    started.Set();
    release.Wait(kLongWaitMs);
  })));
  ASSERT_TRUE(started.Wait(kLongWaitMs));
  doomed.reset();
  release.Set();
  ASSERT_TRUE(ProcessUntil([&] { return trace->destroyed == 1; }));
  EXPECT_EQ(trace->executed, 1);

  // Nothing is left in the queue: the next request is taken at once.
  auto next = NewTrace();
  const auto begin = Clock::now();
  EXPECT_TRUE(manager_.AddRequest(Scripted(window_, next)));
  EXPECT_LT(Clock::now() - begin, 450ms);
  ASSERT_TRUE(ProcessUntil([&] { return window_.finished == 1; }));
  EXPECT_TRUE(manager_.TakeFinishedRequest());
  EXPECT_EQ(next->executed, 1);
}

// A dialog closed after its request finished, before it took the request
// back: the request is freed with the next one queued.
TEST_F(ManagerTest, RequestLeftBehindByADestroyedWindowDoesNotBlockTheQueue) {
  auto dialog = std::make_unique<FinishedWindow>();
  ASSERT_TRUE(manager_.Start());
  auto left = NewTrace();
  ASSERT_TRUE(manager_.AddRequest(Scripted(*dialog, left)));
  ASSERT_TRUE(ProcessUntil([&] { return dialog->finished == 1; }));
  dialog->DestroyWindow();
  EXPECT_EQ(left->destroyed, 0);

  auto next = NewTrace();
  EXPECT_TRUE(manager_.AddRequest(Scripted(window_, next)));
  EXPECT_EQ(left->destroyed, 1);
  ASSERT_TRUE(ProcessUntil([&] { return window_.finished == 1; }));
  EXPECT_TRUE(manager_.TakeFinishedRequest());
  EXPECT_EQ(next->executed, 1);
}

TEST_F(ManagerTest, DestructorStopsTheWorkerWithoutTheLogLine) {
  auto trace = NewTrace();
  {
    CHWManager running;
    ASSERT_TRUE(running.Start());
    ASSERT_TRUE(running.AddRequest(Scripted(window_, trace)));
    ASSERT_TRUE(ProcessUntil([&] { return window_.finished == 1; }));
  }
  EXPECT_EQ(trace->destroyed, 1);
  const std::vector<std::string> expected{"INFO Hardware manager started"};
  EXPECT_EQ(ManagerLines(log_), expected);
}

}  // namespace
