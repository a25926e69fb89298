/*
 * Hooks an object into an existing widget through a Qt event filter. A paint event goes to Paint
 * and stops there when the attachment replaces painting; other events first update the mouse state
 * and then reach ControlEvent, whose answer decides whether the widget still gets them. Both calls
 * run inside one exception guard, since Qt does not support exceptions thrown through its event
 * dispatch.
 */
#include "ControlAttachment.h"

#include <QEvent>
#include <QPainter>
#include <exception>
#include <mutex>
#include <set>
#include <string>

#include "Dialog.h"
#include "Tracer.h"
#include "WindowHandles.h"

namespace {

// A broken paint or handler repeats on every repaint or event: one log line
// per cause is enough.
void LogOnce(const char* who, const char* during, const std::string& what) noexcept {
  static std::mutex lock;
  static std::set<std::string> logged;
  // A failure in here is swallowed, because an exception leaving a noexcept function would end the
  // program.
  try {
    std::lock_guard<std::mutex> guard(lock);
    if (logged.insert(std::string(who) + '\n' + during + '\n' + what).second)
      Tracer::Instance().Log(Tracer::LEVEL_ERROR, "%s: unhandled exception %s: %s", who, during, what.c_str());
  } catch (...) {
  }
}

template <typename F>
bool Guarded(const char* who, const char* during, F&& body) noexcept {
  try {
    body();
    return true;
  } catch (const std::exception& e) {
    LogOnce(who, during, e.what());
  } catch (...) {
    LogOnce(who, during, "non-standard exception");
  }
  return false;
}

}  // namespace

namespace LookAndFeel {

bool GuardedPaint(const char* painter, const std::function<void()>& paint) noexcept {
  return Guarded(painter, "while painting", paint);
}

bool GuardedCall(const char* who, const char* during, const std::function<void()>& body) noexcept {
  return Guarded(who, during, body);
}

}  // namespace LookAndFeel

CControlAttachment::CControlAttachment() = default;

CControlAttachment::~CControlAttachment() { UnsubclassWindow(); }

bool CControlAttachment::SubclassWindow(QWidget* control) {
  if (!control || control_) return false;
  // Set before OnSubclassed runs, since overrides reach the widget through Control().
  control_ = control;
  control->installEventFilter(this);
  // Without this attribute Qt sends the widget no hover events, which FollowMouse relies on beside
  // Enter and Leave.
  if (TracksMouseOver()) control->setAttribute(Qt::WA_Hover, true);
  OnSubclassed();
  control->update();
  return true;
}

bool CControlAttachment::SubclassWindow(HWND control) { return SubclassWindow(WidgetOf(control)); }

void CControlAttachment::UnsubclassWindow() {
  if (!control_) return;
  control_->removeEventFilter(this);
  control_->update();
  control_ = nullptr;
}

HWND CControlAttachment::Handle() const { return WindowLayer::HandleOf(control_); }

bool CControlAttachment::ControlEvent(QEvent*) { return false; }

bool CControlAttachment::eventFilter(QObject* watched, QEvent* event) {
  if (watched != control_) return false;
  if (event->type() == QEvent::Paint && ReplacesPainting()) {
    LookAndFeel::GuardedPaint(PainterName(), [&] {
      QPainter painter(control_);
      Paint(painter);
    });
    // Consumed even when Paint threw, so the control's own painting never shows through in place
    // of the replaced one.
    return true;
  }
  if (TracksMouseOver()) FollowMouse(event);
  // Stays false when the handler throws before its result is stored, so the control then handles
  // the event itself.
  bool consumed = false;
  Guarded(PainterName(), "in event handling", [&] { consumed = ControlEvent(event); });
  return consumed;
}

void CControlAttachment::FollowMouse(QEvent* event) {
  bool over = mouseOver_;
  switch (event->type()) {
    case QEvent::Enter:
    case QEvent::HoverEnter:
    // A move counts as being over, which makes up for an enter that came before attaching.
    case QEvent::HoverMove: over = true; break;
    case QEvent::Leave:
    case QEvent::HoverLeave: over = false; break;
    default: return;
  }
  if (over == mouseOver_) return;
  mouseOver_ = over;
  control_->update();
}
