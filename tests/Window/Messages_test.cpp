// Registered messages, posted and sent messages across threads, and the
// function objects UWM_CALLBACK carries.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

#include "Event.h"
#include "RegisteredMessages.h"
#include "Support/LogCapture.h"
#include "Window.h"

namespace {

// Records the number of each message it gets, then answers only UWM_CALLBACK, by running the
// carried function. For anything else it returns false, which leaves the message unhandled.
class Receiver : public CWindowImpl<QWidget> {
 public:
  std::vector<UINT> seen;
  UINT throwOn = 0;

  bool ProcessWindowMessage(HWND, UINT message, WPARAM, LPARAM lParam, LRESULT& result, DWORD) override {
    // Recorded before the throw, so a message whose handler fails still shows in seen.
    seen.push_back(message);
    if (message == throwOn) throw std::runtime_error("handler failed");
    if (message == UWM_CALLBACK) {
      result = RunCallback(lParam);
      return true;
    }
    return false;
  }
};

// A function object that counts its runs and tells when it is gone.
struct Probe {
  // Lives as long as some copy of the function does: Function() copies it into the closure, and a
  // weak_ptr to it expires once the last copy is destroyed.
  std::shared_ptr<int> token = std::make_shared<int>(0);
  std::atomic<int> runs{0};
  std::atomic<bool> onWindowThread{false};

  CallbackFunction Function() {
    auto keep = token;
    // keep is named in the capture list because the body never uses it and a default capture would
    // leave it out. The counters are reached through this, so the Probe must outlive any run.
    return [keep, this] {
      ++runs;
      onWindowThread = QThread::currentThread() == qApp->thread();
    };
  }
  // Drops the test's own reference; afterwards only the message holds it.
  std::weak_ptr<int> Release() {
    std::weak_ptr<int> weak = token;
    token.reset();
    return weak;
  }
};

// Gives up after 30 seconds without reporting it, so callers check the outcome themselves
// afterwards.
void ProcessUntil(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 30000) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace

TEST(RegisteredMessages, TextsGiveOneNumberEachEverywhere) {
  const std::vector<std::pair<UINT, const wchar_t*>> table = {
      {UWM_UPDATEVIEW_MSG, L"UWM_UPDATEVIEW_MSG{86E13B70-16F6-425d-9B25-5E640A86E711}Messages"},
      {UWM_STARTTIMERS, L"UWM_STARTTIMERS{C1940052-CE9C-4f74-9100-0B5EE0B0772A}Messages"},
      {UWM_STOPTIMERS, L"UWM_STOPTIMERS{0845A12B-19CF-4351-AE6F-7470CC38C755}Messages"},
      {UWM_CLEARSTATUS, L"UWM_CLEARSTATUS{86E13B70-16F6-425d-9B25-5E640A86E711}Messages"},
      {UWM_SHOWSTATUS, L"UWM_SHOWSTATUS{E1729490-C525-4a33-96D6-93D6036E29A7}Messages"},
      {UWM_INITIALIZE, L"UWM_INITIALIZE-{354A525B-37D2-47e1-8EF1-A51FA974E01E}"},
      {UWM_CALLBACK, L"UWM_CALLBACK-{53196B9D-506B-4fc6-902D-6F620A69E050}"},
      {UWM_WORKFINISHED_MSG, L"UWM_WORKFINISHED_MSG{30B9CE91-BCF1-46cc-A505-31092D24EBD2}"},
      {UWM_RANGE_CHANGED, L"UWM_RANGE_CHANGED{2E7439A4-12DB-42a2-BB95-3462B3EC39CE}CRangeSlider"},
  };
  std::set<UINT> numbers;
  for (const auto& [number, text] : table) {
    EXPECT_NE(number, 0u) << text;
    // Registering the same text again must return the number already given, which is how separate
    // callers agree on a message.
    EXPECT_EQ(RegisterWindowMessage(text), number) << text;
    numbers.insert(number);
  }
  // The set drops duplicates, so two texts sharing a number would leave 8 numbers for 9 rows.
  // UWM_UPDATEVIEW_MSG and UWM_CLEARSTATUS differ only in the name before the brace.
  EXPECT_EQ(numbers.size(), table.size());
  for (UINT n : numbers) EXPECT_GE(n, static_cast<UINT>(WM_USER));
}

TEST(PostedCallback, RunsOnceOnTheWindowThreadAndIsFreed) {
  Receiver window;
  Probe probe;
  std::thread worker([&] { EXPECT_TRUE(PostCallback(window.m_hWnd, probe.Function())); });
  // Joined before any event is processed: the post has to succeed without the window thread's
  // help, and the worker's temporary function is gone before the token is released.
  worker.join();
  const std::weak_ptr<int> weak = probe.Release();
  ProcessUntil([&] { return probe.runs > 0; });
  EXPECT_EQ(probe.runs, 1);
  EXPECT_TRUE(probe.onWindowThread);
  EXPECT_TRUE(weak.expired());
}

TEST(PostedCallback, DeadTargetFreesThePayloadUnrun) {
  Probe probe;
  HWND gone;
  {
    Receiver window;
    gone = window.m_hWnd;
    // Queued while the window lives, dropped with it.
    EXPECT_TRUE(PostCallback(window.m_hWnd, probe.Function()));
  }
  // The handle now names a destroyed window: the post must report failure and still free the
  // function it was given.
  EXPECT_FALSE(PostCallback(gone, probe.Function()));
  EXPECT_FALSE(PostMessage(gone, UWM_INITIALIZE));
  // Released only after both functions were made, since Function() copies the token and would copy
  // an empty one afterwards.
  const std::weak_ptr<int> weak = probe.Release();
  // Gives a callback wrongly left in the queue its chance to run, so that the zero below means
  // something.
  QApplication::processEvents();
  EXPECT_EQ(probe.runs, 0);
  EXPECT_TRUE(weak.expired());
}

TEST(PostedCallback, WindowThatDoesNotHandleItFreesThePayload) {
  class Deaf : public CWindowImpl<QWidget> {
  } window;
  Probe probe;
  EXPECT_TRUE(PostCallback(window.m_hWnd, probe.Function()));
  const std::weak_ptr<int> weak = probe.Release();
  // Waits for the token to expire rather than for a run, because no run is expected here.
  ProcessUntil([&] { return weak.expired(); });
  EXPECT_EQ(probe.runs, 0);
  EXPECT_TRUE(weak.expired());
}

TEST(SentCallback, OnTheWindowThreadIsADirectCall) {
  Receiver window;
  Probe probe;
  SendCallback(window.m_hWnd, probe.Function());
  // No events are processed between the send and this check, so the function must have run inside
  // SendCallback itself.
  EXPECT_EQ(probe.runs, 1);
  EXPECT_TRUE(probe.Release().expired());
}

TEST(SentCallback, FromAWorkerWaitsWhileTheWindowThreadWaitsAndServes) {
  // The window thread waits for the worker (as the hardware worker's stop
  // does) and serves what the worker sends meanwhile.
  Receiver window;
  Probe probe;
  Event finished(true, true);
  std::atomic<bool> returnedAfterRun{false};
  std::thread worker([&] {
    SendCallback(window.m_hWnd, probe.Function());
    // Read on the worker straight after SendCallback returns, so it is true only if the send
    // waited for the run.
    returnedAfterRun = probe.runs == 1;
    finished.Set();
  });
  for (;;) {
    // The result is an index into the list: 1 means a sent message is waiting to be served, after
    // which the wait resumes. Index 0, the worker's finish, or any other result ends the loop.
    const int which = WaitForEvents({&finished, &WindowLayer::SentMessageSignal()}, 30000);
    if (which == 1) WindowLayer::ServeSentMessages();
    else break;
  }
  worker.join();
  EXPECT_TRUE(returnedAfterRun);
  EXPECT_TRUE(probe.onWindowThread);
  EXPECT_TRUE(probe.Release().expired());
}

TEST(SentCallback, FromAWorkerIsServedByTheEventLoop) {
  Receiver window;
  Probe probe;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    SendCallback(window.m_hWnd, probe.Function());
    done = true;
  });
  // Waits for done, not for the run: done is set after SendCallback has returned, so the worker
  // needs no more serving when it is joined.
  ProcessUntil([&] { return done.load(); });
  worker.join();
  EXPECT_EQ(probe.runs, 1);
  EXPECT_TRUE(probe.Release().expired());
}

TEST(SentCallback, ToADeadWindowFromAWorkerReturnsAndFrees) {
  Probe probe;
  HWND gone;
  {
    Receiver window;
    gone = window.m_hWnd;
  }
  std::thread worker([&] { EXPECT_EQ(SendCallback(gone, probe.Function()), 0); });
  // Nothing serves messages during this join, so the send has to notice the dead window and return
  // 0 by itself.
  worker.join();
  EXPECT_EQ(probe.runs, 0);
  EXPECT_TRUE(probe.Release().expired());
}

TEST(MessageMap, AnExceptionStopsAtTheWindowAndIsLogged) {
  testsupport::LogCapture log;
  Receiver window;
  window.throwOn = UWM_STARTTIMERS;
  // The throw happens inside this call; if it were not caught at the window, it would leave
  // SendMessage and fail the test.
  EXPECT_EQ(window.SendMessage(UWM_STARTTIMERS), 0);
  EXPECT_TRUE(window.PostMessage(UWM_STARTTIMERS));
  QApplication::processEvents();
  EXPECT_NE(log.Text().find("handler failed"), std::string::npos);
  // A callback whose function throws is still freed once.
  Probe probe;
  // Holds the token directly instead of using Function(), because this function has to throw. The
  // temporary is gone at the end of the statement, before the release.
  SendCallback(window.m_hWnd, [keep = probe.token] { throw std::runtime_error("callback failed"); });
  EXPECT_TRUE(probe.Release().expired());
  EXPECT_NE(log.Text().find("callback failed"), std::string::npos);
}

TEST(WindowTimers, KeepTheirIdsAndStopWhenKilled) {
  Receiver window;
  std::vector<WPARAM> ids;
  class Timed : public CWindowImpl<QWidget> {
   public:
    // A local class cannot use the test's local variables, so the vector is handed over by
    // pointer, and before the timer starts.
    std::vector<WPARAM>* ids = nullptr;
    bool ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM, LRESULT&, DWORD) override {
      if (message != WM_TIMER) return false;
      ids->push_back(wParam);
      // Kills the timer from within its own third tick. A later tick would still be appended, and
      // so be seen by the final comparison.
      if (ids->size() == 3) KillTimer(wParam);
      return true;
    }
  } timed;
  timed.ids = &ids;
  EXPECT_EQ(timed.SetTimer(3, 5), 3u);
  ProcessUntil([&] { return ids.size() >= 3; });
  EXPECT_FALSE(timed.HasTimer(3));
  // Keeps events going for 50 ms, ten periods of the 5 ms timer, so that a tick surviving
  // KillTimer would show up.
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < 50) QApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(ids, (std::vector<WPARAM>{3, 3, 3}));
}

TEST(Descendants, ReceiveDepthFirstInCreationOrder) {
  std::vector<std::string> order;
  class Named : public CWindowImpl<QWidget> {
   public:
    Named(QWidget* parent, std::string name, std::vector<std::string>* order)
        : CWindowImpl<QWidget>(parent), name_(std::move(name)), order_(order) {}
    bool ProcessWindowMessage(HWND, UINT message, WPARAM, LPARAM, LRESULT&, DWORD) override {
      if (message != UWM_UPDATEVIEW_MSG) return false;
      order_->push_back(name_);
      return true;
    }

   private:
    std::string name_;
    std::vector<std::string>* order_;
  };
  // Declared parent first, so the children are destroyed before their parents and no parent
  // deletes a child that lives on the stack.
  Named root(nullptr, "root", &order);
  Named a(&root, "a", &order);
  Named a1(&a, "a1", &order);
  QWidget plain(&root);  // not a layer window: passed through
  Named b1(&plain, "b1", &order);
  Named c(&root, "c", &order);
  // The root gets its message separately; its single entry in the order shows that the
  // descendants' call leaves it out.
  root.SendMessage(UWM_UPDATEVIEW_MSG, UPDATEVIEW_VALUES);
  SendMessageToDescendants(&root, UWM_UPDATEVIEW_MSG, UPDATEVIEW_VALUES);
  // a1 comes before c because a's whole branch is finished first; going level by level would give
  // a, c, a1, b1.
  EXPECT_EQ(order, (std::vector<std::string>{"root", "a", "a1", "b1", "c"}));
}
