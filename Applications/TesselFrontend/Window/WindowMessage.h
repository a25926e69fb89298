#pragma once
// Registered window messages and the Qt event that carries any message to a
// window. A registered message's number is the Qt event type registered for
// its text: the same text always gives the same number, in every unit.
#include <QEvent>
#include <functional>
#include <string_view>

#include "WindowTypes.h"

// One Qt event type per text, registered on first use; thread-safe. Returns
// 0 when Qt has no event types left.
UINT RegisterWindowMessage(std::wstring_view text);

// Frees a payload that travelled with a message nobody handled (a dead
// target, or a window that did not take it).
using PayloadDeleter = std::function<void()>;

class WindowMessageEvent : public QEvent {
 public:
  WindowMessageEvent(UINT message, WPARAM wParam, LPARAM lParam, PayloadDeleter deleter = {});
  ~WindowMessageEvent() override;
  WindowMessageEvent(const WindowMessageEvent&) = delete;
  WindowMessageEvent& operator=(const WindowMessageEvent&) = delete;

  UINT Message() const { return message_; }
  WPARAM WParam() const { return wParam_; }
  LPARAM LParam() const { return lParam_; }
  // The receiver took the payload; the event no longer frees it.
  void ReleasePayload() { deleter_ = nullptr; }

  // The Qt event type of the layer's unregistered (numbered) messages.
  static QEvent::Type NumberedMessageType();
  static bool IsMessageEvent(const QEvent* event);

 private:
  UINT message_;
  WPARAM wParam_;
  LPARAM lParam_;
  PayloadDeleter deleter_;
};
