/*
 * Gives each message text a Qt event type as its number and builds the event that carries a
 * message to its window. One locked registry holds the texts and the types handed out, and the
 * event's constructor asks it which type to travel under. The event owns its payload until the
 * receiver releases it.
 */
#include "WindowMessage.h"

#include <map>
#include <mutex>
#include <set>
#include <string>

namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::wstring, UINT, std::less<>> byText;
  std::set<int> types;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

UINT RegisterWindowMessage(std::wstring_view text) {
  if (text.empty()) return 0;
  Registry& registry = TheRegistry();
  // Held over look-up and registration, so two threads asking for the same new text get one
  // number.
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto found = registry.byText.find(text);
  if (found != registry.byText.end()) return found->second;
  const int type = QEvent::registerEventType();
  if (type < 0) return 0;
  registry.byText.emplace(std::wstring(text), static_cast<UINT>(type));
  registry.types.insert(type);
  return static_cast<UINT>(type);
}

QEvent::Type WindowMessageEvent::NumberedMessageType() {
  static const QEvent::Type type = [] {
    const int t = QEvent::registerEventType();
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.types.insert(t);
    return static_cast<QEvent::Type>(t);
  }();
  return type;
}

bool WindowMessageEvent::IsMessageEvent(const QEvent* event) {
  return event && dynamic_cast<const WindowMessageEvent*>(event) != nullptr;
}

namespace {

// WM_CLOSE (16) lies below QEvent::User (1000), among Qt's own types, and so takes the shared
// type. WM_USER + 5 (1029) lies in the user range but does the same unless 1029 was registered
// here.
QEvent::Type TypeFor(UINT message) {
  // Registered messages travel as their own event type, the numbered ones
  // (below WM_USER and the program's own) under one shared type.
  if (message >= static_cast<UINT>(QEvent::User) && message <= static_cast<UINT>(QEvent::MaxUser)) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (registry.types.count(static_cast<int>(message))) return static_cast<QEvent::Type>(message);
  }
  // Reached with the registry unlocked: the first call of NumberedMessageType takes the same
  // mutex, which is not recursive.
  return WindowMessageEvent::NumberedMessageType();
}

}  // namespace

WindowMessageEvent::WindowMessageEvent(UINT message, WPARAM wParam, LPARAM lParam, PayloadDeleter deleter)
    : QEvent(TypeFor(message)), message_(message), wParam_(wParam), lParam_(lParam), deleter_(std::move(deleter)) {}

WindowMessageEvent::~WindowMessageEvent() {
  if (deleter_) deleter_();
}
