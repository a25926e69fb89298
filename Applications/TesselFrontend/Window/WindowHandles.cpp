/*
 * Keeps the table from window handles to live Qt objects and moves messages to them across
 * threads. A post queues a Qt event on the target; a send on the window thread delivers at once,
 * while one from another thread queues a SentMessage and blocks on its future. A server object on
 * the window thread empties that queue when woken, and its destruction closes the queue. The
 * handle table and the send queue each have their own mutex, and neither is held while a queued
 * message is delivered.
 */
#include "WindowHandles.h"

#include <QCoreApplication>
#include <QThread>
#include <QVariant>
#include <atomic>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "Event.h"
#include "WindowDispatch.h"

namespace {

const char* const kHandleProperty = "veldrane.hwnd";

// Keys start at 0x100 and count up, so null is not a handle: the first window gets 0x100, the next
// 0x101.
struct HandleTable {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, QObject*> objects;
  std::uintptr_t next = 0x100;
};

HandleTable& Handles() {
  static HandleTable table;
  return table;
}

std::uintptr_t Key(HWND handle) { return reinterpret_cast<std::uintptr_t>(handle); }

// One message sent from another thread, waiting for the window thread.
struct SentMessage {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  PayloadDeleter deleter;
  std::promise<LRESULT> done;
};

// Lives on the window thread; a posted wake-up makes it serve the queue.
class SentMessageServer : public QObject {
 public:
  static QEvent::Type WakeType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }
  // The server is a child of the application object, so waiting senders are let go while that
  // object is being destroyed.
  ~SentMessageServer() override { WindowLayer::CloseSentMessages(); }
  bool event(QEvent* e) override {
    if (e->type() == WakeType()) {
      WindowLayer::ServeSentMessages();
      return true;
    }
    return QObject::event(e);
  }
};

struct SentQueue {
  std::mutex mutex;
  std::deque<std::shared_ptr<SentMessage>> pending;
  bool closed = false;
  Event signal{true, true};
  QObject* server = nullptr;  // window thread; guarded by mutex
};

SentQueue& Queue() {
  static SentQueue queue;
  return queue;
}

// Without an application object nothing is created, and the next new registration tries again. A
// new server also reopens a queue that was closed.
void EnsureServer() {
  SentQueue& queue = Queue();
  std::lock_guard<std::mutex> lock(queue.mutex);
  if (queue.server || !QCoreApplication::instance()) return;
  auto* server = new SentMessageServer;
  server->setParent(QCoreApplication::instance());
  queue.server = server;
  queue.closed = false;
}

// The event lives on this stack frame, so a payload the receiver did not take is freed on return,
// even when delivery throws.
LRESULT DeliverNow(HWND window, UINT message, WPARAM wParam, LPARAM lParam, PayloadDeleter deleter) {
  QObject* target = WindowLayer::FromHandle(window);
  if (!target) {
    if (deleter) deleter();
    return 0;
  }
  WindowMessageEvent event(message, wParam, lParam, std::move(deleter));
  return WindowLayer::DeliverMessage(target, event);
}

}  // namespace

namespace WindowLayer {

bool IsWindowThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

HWND RegisterHandle(QObject* window) {
  if (!window) return nullptr;
  if (HWND existing = HandleOf(window)) return existing;
  EnsureServer();
  HandleTable& table = Handles();
  std::uintptr_t key;
  {
    std::lock_guard<std::mutex> lock(table.mutex);
    key = table.next++;
    table.objects.emplace(key, window);
  }
  window->setProperty(kHandleProperty, QVariant::fromValue<qulonglong>(key));
  HWND handle = reinterpret_cast<HWND>(key);
  // Covers objects that do not unregister themselves; erasing a key that is already gone does
  // nothing.
  QObject::connect(window, &QObject::destroyed, [handle] { UnregisterHandle(handle); });
  return handle;
}

void UnregisterHandle(HWND handle) {
  HandleTable& table = Handles();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.objects.erase(Key(handle));
}

QObject* FromHandle(HWND handle) {
  if (!handle) return nullptr;
  HandleTable& table = Handles();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto found = table.objects.find(Key(handle));
  return found == table.objects.end() ? nullptr : found->second;
}

HWND HandleOf(const QObject* object) {
  if (!object) return nullptr;
  const QVariant value = object->property(kHandleProperty);
  if (!value.isValid()) return nullptr;
  HWND handle = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(value.toULongLong()));
  // The property outlasts UnregisterHandle, so the table decides whether the number still counts.
  return IsWindow(handle) ? handle : nullptr;
}

bool IsWindow(HWND handle) {
  if (!handle) return false;
  HandleTable& table = Handles();
  std::lock_guard<std::mutex> lock(table.mutex);
  return table.objects.count(Key(handle)) != 0;
}

int ServeSentMessages() {
  SentQueue& queue = Queue();
  int served = 0;
  for (;;) {
    std::shared_ptr<SentMessage> next;
    {
      std::lock_guard<std::mutex> lock(queue.mutex);
      if (queue.pending.empty()) {
        // Reset under the lock that senders hold while they add and signal; otherwise a message
        // added in between could wait with the signal off.
        queue.signal.Reset();
        return served;
      }
      next = queue.pending.front();
      queue.pending.pop_front();
    }
    // Delivered with the queue unlocked, so a handler may serve the queue again. One call can
    // serve several messages, whose later wake-ups then find nothing to do.
    LRESULT result = 0;
    try {
      result = DeliverNow(next->window, next->message, next->wParam, next->lParam, std::move(next->deleter));
    } catch (...) {
      // The sender must never wait for ever; the window logged what it could.
    }
    next->done.set_value(result);
    ++served;
  }
}

Event& SentMessageSignal() { return Queue().signal; }

void CloseSentMessages() {
  SentQueue& queue = Queue();
  std::deque<std::shared_ptr<SentMessage>> dropped;
  {
    std::lock_guard<std::mutex> lock(queue.mutex);
    queue.closed = true;
    queue.server = nullptr;
    dropped.swap(queue.pending);
    queue.signal.Reset();
  }
  // Deleters run after the lock is given up, so they may use the queue themselves.
  for (auto& message : dropped) {
    if (message->deleter) message->deleter();
    message->done.set_value(0);
  }
}

}  // namespace WindowLayer

bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, PayloadDeleter deleter) {
  // Declared before the lock, so after a failed look-up the lock is released first and the deleter
  // runs without it.
  auto event = std::make_unique<WindowMessageEvent>(message, wParam, lParam, std::move(deleter));
  HandleTable& table = Handles();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto found = table.objects.find(Key(window));
  if (found == table.objects.end()) return false;  // the event frees the payload
  // Posting under the table lock: the window cannot unregister (and go away)
  // between the look-up and the post; once queued, Qt drops the event (and
  // with it the payload) if the window dies first.
  QCoreApplication::postEvent(found->second, event.release());
  return true;
}

LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, PayloadDeleter deleter) {
  if (WindowLayer::IsWindowThread()) return DeliverNow(window, message, wParam, lParam, std::move(deleter));
  // An early exit only: the window may still go before its turn, and DeliverNow looks it up again.
  if (!WindowLayer::IsWindow(window)) {
    if (deleter) deleter();
    return 0;
  }
  SentQueue& queue = Queue();
  auto sent = std::make_shared<SentMessage>();
  sent->window = window;
  sent->message = message;
  sent->wParam = wParam;
  sent->lParam = lParam;
  sent->deleter = std::move(deleter);
  std::future<LRESULT> result = sent->done.get_future();
  {
    std::lock_guard<std::mutex> lock(queue.mutex);
    if (queue.closed || !queue.server) {
      if (sent->deleter) sent->deleter();
      return 0;
    }
    queue.pending.push_back(sent);
    // The signal reaches a window thread waiting on it, the posted event one running its event
    // loop. The server's destructor needs this same lock, so the server cannot go before the post.
    queue.signal.Set();
    QCoreApplication::postEvent(queue.server, new QEvent(SentMessageServer::WakeType()));
  }
  // Blocks until the window thread serves or closes the queue, so the caller must not hold a lock
  // that the handler needs.
  return result.get();
}
