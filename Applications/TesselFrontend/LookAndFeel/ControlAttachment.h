#pragma once
// Taking over an existing control of a dialog: an object attached to the
// control's widget that sees its events first (and may replace its
// painting); the control keeps its id, class, style and handle. Also the
// guard every painter of the look and feel goes through.
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "WindowTypes.h"

class QPainter;

namespace LookAndFeel {

inline QColor ToQColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }
inline COLORREF FromQColor(const QColor& c) { return RGB(c.red(), c.green(), c.blue()); }

// Runs paint; an exception is logged once per painter and message, and that
// paint is skipped. True when the paint ran to the end.
bool GuardedPaint(const char* painter, const std::function<void()>& paint) noexcept;
// The same for a handler of who; during says what it was doing.
bool GuardedCall(const char* who, const char* during, const std::function<void()>& body) noexcept;

}  // namespace LookAndFeel

class CControlAttachment : public QObject {
 public:
  CControlAttachment();
  ~CControlAttachment() override;
  CControlAttachment(const CControlAttachment&) = delete;
  CControlAttachment& operator=(const CControlAttachment&) = delete;

  // Attaches to the control; false when there is none or this object is
  // attached already. Several objects may attach to one control: the one
  // attached last sees the events first.
  bool SubclassWindow(QWidget* control);
  bool SubclassWindow(HWND control);
  // Detaches; the control goes back to its own handling.
  void UnsubclassWindow();

  QWidget* Control() const { return control_; }
  // Under the mouse, for attachments that follow it (TracksMouseOver).
  bool IsMouseOver() const { return mouseOver_; }
  HWND Handle() const;
  bool IsAttached() const { return !control_.isNull(); }

 protected:
  // Called once the control is attached.
  virtual void OnSubclassed() {}
  // The control's events before the control sees them; true consumes them.
  virtual bool ControlEvent(QEvent* event);
  // Replaces the control's painting when it returns true; the default
  // leaves painting to the control.
  virtual bool ReplacesPainting() const { return false; }
  virtual void Paint(QPainter&) {}
  // The name the paint guard logs.
  virtual const char* PainterName() const { return "Control"; }
  // True to have the control repainted as the mouse enters and leaves it.
  virtual bool TracksMouseOver() const { return false; }

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FollowMouse(QEvent* event);

  QPointer<QWidget> control_;
  bool mouseOver_ = false;
};
