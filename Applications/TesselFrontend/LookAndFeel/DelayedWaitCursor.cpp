/*
 * Puts up the wait cursor from a countdown that a second thread runs while the window thread is
 * silent. An object arms the countdown; any event the window thread handles stops it, and if it
 * runs out first, the second thread posts an event that makes the window thread change the cursor.
 * The objects share one state and one cursor, which goes away with the last of them.
 */
#include "DelayedWaitCursor.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

constexpr int kTicks = 5;  // of 25 ms each
constexpr auto kTick = std::chrono::milliseconds(25);

// The process-wide state: one countdown for all objects.
class WaitCursorState : public QObject {
 public:
  static WaitCursorState& Instance() {
    // Never deleted, because the detached thread keeps using it.
    static WaitCursorState* state = new WaitCursorState;  // lives until the process ends
    return *state;
  }

  void Arm() {
    due_ = false;
    countdown_ = kTicks;
    ++armed_;
  }

  void Disarm() {
    countdown_ = 0;
    due_ = false;
    if (showing_) {
      showing_ = false;
      QGuiApplication::restoreOverrideCursor();
    }
  }

  bool Showing() const { return showing_; }
  bool Due() const { return due_; }

 protected:
  // Every event the window thread handles resets the countdown, as a
  // message the thread retrieves would.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == ShowType()) {
      // Taking due_ and checking showing_ keep it to one override cursor, matching the single
      // restore in Disarm; a late event with no object alive is dropped.
      if (due_.exchange(false) && armed_ > 0 && !showing_) {
        showing_ = true;
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
      }
      return watched == this;
    }
    // Zero stops the countdown; only another Arm starts it again.
    if (QThread::currentThread() == thread()) countdown_ = 0;
    return false;
  }

 private:
  WaitCursorState() {
    QCoreApplication::instance()->installEventFilter(this);
    std::thread([this] { Run(); }).detach();
  }

  static QEvent::Type ShowType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }

  // The second thread: counts down while the window thread is silent.
  void Run() {
    for (;;) {
      std::this_thread::sleep_for(kTick);
      int value = countdown_.load();
      // A failed exchange reloads value, so a reset by the window thread is not overwritten. From
      // 5, the ticks read 5, 4, 3, 2 and 1; the one that reads 1 has just stored 0 and is the only
      // one to post.
      while (value > 0 && !countdown_.compare_exchange_weak(value, value - 1)) {
      }
      if (value == 1) {
        due_ = true;
        QCoreApplication::postEvent(this, new QEvent(ShowType()), Qt::HighEventPriority);
      }
    }
  }

  std::atomic<int> countdown_{0};
  std::atomic<bool> due_{false};
  int armed_ = 0;  // objects alive; window thread only
  bool showing_ = false;

  friend class ::DelayedWaitCursor;
  void Release() {
    if (--armed_ == 0) Disarm();
  }
};

}  // namespace

DelayedWaitCursor::DelayedWaitCursor() { WaitCursorState::Instance().Arm(); }

DelayedWaitCursor::~DelayedWaitCursor() { WaitCursorState::Instance().Release(); }

bool DelayedWaitCursor::IsShowing() { return WaitCursorState::Instance().Showing(); }

bool DelayedWaitCursor::IsDue() { return WaitCursorState::Instance().Due(); }
