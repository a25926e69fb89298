#pragma once
// Controls of dialog templates: the window classes by name, the standard
// ones (static, button, edit, combo box, progress bar, date-time picker),
// their texts, and the notifications they send their dialog.
#include <QDateTimeEdit>
#include <QLabel>
#include <QWidget>
#include <functional>
#include <string>

#include "DialogTemplate.h"
#include "WindowTypes.h"

using ControlFactory = std::function<QWidget*(const ControlTemplate&, QWidget* parent)>;

// Makes a window class known to templates; a later registration of the same
// name replaces the earlier one. Window thread.
void RegisterWindowClass(const std::wstring& className, ControlFactory factory);
bool IsWindowClassRegistered(const std::wstring& className);

// Creates the control as a child of parent, with its id, class, style and
// handle; nullptr when its class is not registered.
QWidget* CreateControl(const ControlTemplate& control, QWidget* parent);

// What a control carries.
int GetDlgCtrlID(const QWidget* control);
std::wstring GetClassName(const QWidget* control);
DWORD GetStyle(const QWidget* control);
void SetStyle(QWidget* control, DWORD style);

// Window text of any window or control (caption, label, button, edit ...).
void SetWindowText(QWidget* window, const std::wstring& text);
std::wstring GetWindowText(const QWidget* window);

// Sends the control's parent window WM_COMMAND (id, code) or WM_NOTIFY.
void NotifyCommand(QWidget* control, unsigned code);
LRESULT NotifyParent(QWidget* control, NMHDR& header);

// Pixels of dialog units in the widget's font.
int DluX(const QWidget* widget, int dlu);
int DluY(const QWidget* widget, int dlu);

// A static text control; plain text only (a string never turns into markup).
class StaticControl : public QLabel {
 public:
  explicit StaticControl(QWidget* parent);
};

// A group box: a frame with its caption, drawn around the controls the
// layout places inside it; it parents none of them.
class GroupBoxControl : public QWidget {
 public:
  explicit GroupBoxControl(QWidget* parent);
  void SetText(const QString& text);
  QString Text() const { return text_; }
  QSize minimumSizeHint() const override;
  // Room the frame takes at each side of what it holds.
  QMargins FrameMargins() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};

// A date or time picker holding a full date and time; programmatic changes
// send no notification, as the user's do. It is never narrower than its
// template width nor than the text of its display format in its font.
class DateTimePickerControl : public QDateTimeEdit {
 public:
  DateTimePickerControl(QWidget* parent, bool timeFormat);
  void SetTimeFormat(bool on);
  bool IsTimeFormat() const { return timeFormat_; }
  void SetValue(const QDateTime& value);
  // Changes the display format; layouts learn the width it needs.
  void SetDisplayFormat(const QString& format);
  // The template's width in pixels, a floor for the width.
  void SetTemplateWidth(int pixels);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 private:
  bool timeFormat_ = false;
  int templateWidth_ = 0;
};
