/*
 * Brings Qt events and layer messages to one message map and carries a window through creation,
 * timers and destruction. Posted messages and Qt events come in through TranslateEvent, sent ones
 * through DeliverMessage, and both end in Dispatch, which reports whether the map took the
 * message. For a message with a payload that answer decides who frees it. Two maps kept in step
 * tie window timer ids to Qt's, and destroyed_ makes destruction run once.
 */
#include "Window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QResizeEvent>
#include <QTimerEvent>

#include "Tracer.h"
#include "WindowDispatch.h"

namespace WindowLayer {

// A layer window is called directly, past its Qt event(), because Dispatch returns the map's
// result and sendEvent could not. Any other object gets the Qt event and the sender gets 0.
LRESULT DeliverMessage(QObject* target, WindowMessageEvent& event) {
  if (auto* window = dynamic_cast<WindowCore*>(target)) {
    bool handled = false;
    const LRESULT result = window->Dispatch(event.Message(), event.WParam(), event.LParam(), &handled);
    if (handled) event.ReleasePayload();
    return result;
  }
  QCoreApplication::sendEvent(target, &event);
  return 0;
}

}  // namespace WindowLayer

WindowCore::WindowCore(QWidget* self) : self_(self) { m_hWnd = WindowLayer::RegisterHandle(self); }

WindowCore::~WindowCore() {
  // Unregistered before the QObject goes: a post that races with the
  // destruction either fails or is dropped (with its payload) by Qt.
  WindowLayer::UnregisterHandle(m_hWnd);
}

UINT_PTR WindowCore::SetTimer(UINT_PTR id, UINT elapseMilliseconds) {
  // The old timer goes first; otherwise its Qt id would stay in byQtId_ and keep firing under the
  // same window id.
  KillTimer(id);
  const int qtId = self_->startTimer(static_cast<int>(elapseMilliseconds), Qt::PreciseTimer);
  if (qtId == 0) return 0;
  byId_[id] = qtId;
  byQtId_[qtId] = id;
  return id;
}

bool WindowCore::KillTimer(UINT_PTR id) {
  auto found = byId_.find(id);
  if (found == byId_.end()) return false;
  self_->killTimer(found->second);
  byQtId_.erase(found->second);
  byId_.erase(found);
  return true;
}

LRESULT WindowCore::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::SendMessage(m_hWnd, message, wParam, lParam);
}

bool WindowCore::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::PostMessage(m_hWnd, message, wParam, lParam);
}

// An exception counts as not handled: the result is 0 even if the handler had already set one, and
// a payload stays with its event.
LRESULT WindowCore::Dispatch(UINT message, WPARAM wParam, LPARAM lParam, bool* handled) {
  LRESULT result = 0;
  const bool took = Guarded([&] { return ProcessWindowMessage(m_hWnd, message, wParam, lParam, result, 0); }, false);
  if (handled) *handled = took;
  return took ? result : 0;
}

// Only a handled -1 refuses. An unhandled WM_CREATE, or a handler that threw, lets creation go on.
bool WindowCore::CreateWindowMessages() {
  bool handled = false;
  const LRESULT result = Dispatch(WM_CREATE, 0, 0, &handled);
  return !(handled && result == -1);
}

namespace {

// A layer window clears its own subtree through DestroyWindow. A plain widget is walked through,
// so that windows nested in it are found, and then loses its handle.
void DestroyDescendants(QObject* parent) {
  for (QObject* child : parent->children()) {
    if (!child->isWidgetType()) continue;
    if (auto* window = dynamic_cast<WindowCore*>(child)) {
      window->DestroyWindow();
    } else {
      DestroyDescendants(child);
      if (HWND handle = WindowLayer::HandleOf(child)) WindowLayer::UnregisterHandle(handle);
    }
  }
}

}  // namespace

void WindowCore::DestroyWindow() {
  if (destroyed_) return;
  // Set before WM_DESTROY goes out, so a handler that calls DestroyWindow again returns at once.
  // The handle is retired last, so handlers can still send to this window meanwhile.
  destroyed_ = true;
  Dispatch(WM_DESTROY, 0, 0);
  DestroyDescendants(self_);
  while (!byId_.empty()) KillTimer(byId_.begin()->first);
  WindowLayer::UnregisterHandle(m_hWnd);
}

void WindowCore::OnMessageMapException(const char* what) {
  if (what) Tracer::Instance().Log(1, "Unhandled exception in message map: %s", what);
  else Tracer::Instance().Log(1, "Unhandled non-standard exception in message map");
}

bool WindowCore::TranslateEvent(QEvent* event, bool& result) {
  if (auto* message = dynamic_cast<WindowMessageEvent*>(event)) {
    if (destroyed_) return result = true;  // the event frees its payload
    bool handled = false;
    Dispatch(message->Message(), message->WParam(), message->LParam(), &handled);
    if (handled) message->ReleasePayload();
    return result = true;
  }
  switch (event->type()) {
    case QEvent::Timer: {
      auto found = byQtId_.find(static_cast<QTimerEvent*>(event)->timerId());
      // A timer that SetTimer did not start is left to the Qt widget class.
      if (found == byQtId_.end()) return false;
      Dispatch(WM_TIMER, found->second, 0);
      return result = true;
    }
    case QEvent::Close: {
      bool handled = false;
      Dispatch(WM_CLOSE, 0, 0, &handled);
      // Ignoring the event keeps the widget open, so a map that handles WM_CLOSE decides itself
      // what closing does.
      if (handled || DefaultClose()) {
        event->ignore();
        return result = true;
      }
      return false;
    }
    case QEvent::Resize: {
      const QSize size = static_cast<QResizeEvent*>(event)->size();
      // Width goes in the low word, height in the high one: 800 by 600 gives 0x02580320. Qt still
      // processes the event afterwards.
      Dispatch(WM_SIZE, 0, MAKELPARAM(static_cast<unsigned>(size.width()), static_cast<unsigned>(size.height())));
      return false;
    }
    case QEvent::Show: Dispatch(WM_SHOWWINDOW, 1, 0); return false;
    case QEvent::Hide: Dispatch(WM_SHOWWINDOW, 0, 0); return false;
    default: return false;
  }
}

void SendMessageToDescendants(QWidget* window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!window) return;
  for (QObject* child : window->children()) {
    if (!child->isWidgetType()) continue;
    if (HWND handle = WindowLayer::HandleOf(child)) ::SendMessage(handle, message, wParam, lParam);
    SendMessageToDescendants(static_cast<QWidget*>(child), message, wParam, lParam);
  }
}

WindowCore* WindowOf(QObject* object) {
  for (QObject* at = object; at; at = at->parent()) {
    if (auto* window = dynamic_cast<WindowCore*>(at)) return window;
  }
  return nullptr;
}
