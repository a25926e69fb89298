#pragma once
// A window that counts the finished messages it gets and runs the callbacks
// sent to it, requests whose work a test scripts, and a wait that keeps the
// window thread's queue moving.
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "HWManager.h"
#include "HWRequest.h"
#include "RegisteredMessages.h"
#include "Window.h"

namespace hwtest {

using namespace std::chrono_literals;

class FinishedWindow : public CWindowImpl<QWidget> {
 public:
  int finished = 0;
  // Runs on each finished message (the window thread), like a frame's handler.
  std::function<void()> onFinished;

  bool ProcessWindowMessage(HWND, UINT message, WPARAM, LPARAM lParam, LRESULT& result, DWORD) override {
    if (message == UWM_CALLBACK) {
      result = RunCallback(lParam);
      return true;
    }
    if (message == UWM_WORKFINISHED_MSG) {
      ++finished;
      if (onFinished) onFinished();
      return true;
    }
    return false;
  }
};

// Serves posted and sent messages until done holds; false after the deadline.
inline bool ProcessUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = 60s) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > deadline.count()) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

// What a scripted request did, kept apart from it so that tests can look
// after it is gone.
struct RequestTrace {
  std::atomic<int> executed{0};
  std::atomic<int> destroyed{0};
};

// Runs the test's body on the worker thread.
class ScriptedRequest : public CHWRequest {
 public:
  ScriptedRequest(HWND window, std::shared_ptr<RequestTrace> trace, std::function<void(ScriptedRequest&)> body = {})
      : CHWRequest(window), trace_(std::move(trace)), body_(std::move(body)) {}
  ~ScriptedRequest() override { ++trace_->destroyed; }

  void Execute() override {
    ++trace_->executed;
    if (body_) body_(*this);
  }
  std::wstring Name() const override { return L"ScriptedRequest"; }

 private:
  std::shared_ptr<RequestTrace> trace_;
  std::function<void(ScriptedRequest&)> body_;
};

inline boost::shared_ptr<CHWRequest> Scripted(HWND window, std::shared_ptr<RequestTrace> trace,
                                              std::function<void(ScriptedRequest&)> body = {}) {
  return boost::shared_ptr<CHWRequest>(new ScriptedRequest(window, std::move(trace), std::move(body)));
}

}  // namespace hwtest
