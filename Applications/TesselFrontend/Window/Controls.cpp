/*
 * Builds Qt widgets from control templates and makes them answer like Win32 controls.
 * CreateControl looks up a factory by class name, then stores the id, class and style as dynamic
 * properties, which the getters and notifications read back later. User actions travel from a Qt
 * signal through NotifyCommand or NotifyParent to the Dispatch of the window that holds the
 * control. The dialog unit functions scale template measures to a widget's font, and the group box
 * and the picker compute their own size hints so that layouts leave them enough room.
 */
#include "Controls.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <map>

#include "Window.h"
#include "WindowHandles.h"

namespace {

const char* const kIdProperty = "veldrane.ctrlId";
const char* const kClassProperty = "veldrane.ctrlClass";
const char* const kStyleProperty = "veldrane.ctrlStyle";

QString Q(const std::wstring& text) { return QString::fromStdWString(text); }

QWidget* MakeStatic(const ControlTemplate& t, QWidget* parent) {
  auto* label = new StaticControl(parent);
  // The low five bits of a static's style are one type number, not separate flags, so they are
  // masked and compared whole. Wrapped text starts at the top, while a single line is centred
  // vertically.
  Qt::Alignment horizontal = Qt::AlignLeft;
  if ((t.style & 0x1F) == SS_CENTER) horizontal = Qt::AlignHCenter;
  if ((t.style & 0x1F) == SS_RIGHT) horizontal = Qt::AlignRight;
  label->setAlignment(horizontal | (t.wrap ? Qt::AlignTop : Qt::AlignVCenter));
  label->setWordWrap(t.wrap);
  label->setText(Q(t.text));
  return label;
}

QWidget* MakeButton(const ControlTemplate& t, QWidget* parent) {
  const DWORD kind = t.style & 0xF;
  if (kind == BS_GROUPBOX) {
    auto* box = new GroupBoxControl(parent);
    box->SetText(Q(t.text));
    return box;
  }
  if (kind == BS_AUTOCHECKBOX || kind == BS_CHECKBOX) {
    auto* box = new QCheckBox(Q(t.text), parent);
    // clicked fires for the user's clicks and for click(), but not for setChecked, so code can set
    // the box without sending a command.
    QObject::connect(box, &QCheckBox::clicked, box, [box] { NotifyCommand(box, BN_CLICKED); });
    return box;
  }
  auto* button = new QPushButton(Q(t.text), parent);
  // Enter is the dialog's business (its default button), not Qt's.
  button->setAutoDefault(false);
  button->setDefault(kind == BS_DEFPUSHBUTTON);
  QObject::connect(button, &QPushButton::clicked, button, [button] { NotifyCommand(button, BN_CLICKED); });
  return button;
}

QWidget* MakeEdit(const ControlTemplate& t, QWidget* parent) {
  // The template's text is passed in before the connection, so it sends no EN_CHANGE. Later
  // changes do, including those made by code through SetWindowText, because textChanged does not
  // tell the two apart.
  auto* edit = new QLineEdit(Q(t.text), parent);
  edit->setReadOnly((t.style & ES_READONLY) != 0);
  QObject::connect(edit, &QLineEdit::textChanged, edit, [edit] { NotifyCommand(edit, EN_CHANGE); });
  return edit;
}

QWidget* MakeCombo(const ControlTemplate& t, QWidget* parent) {
  auto* combo = new QComboBox(parent);
  // The two low bits are compared as one value, because CBS_DROPDOWNLIST contains the bit of
  // CBS_DROPDOWN and must stay non-editable.
  combo->setEditable((t.style & 0x3) == CBS_DROPDOWN);
  combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // activated reports a choice by the user only; setCurrentIndex sends no CBN_SELCHANGE.
  QObject::connect(combo, qOverload<int>(&QComboBox::activated), combo,
                   [combo] { NotifyCommand(combo, CBN_SELCHANGE); });
  return combo;
}

QWidget* MakeProgress(const ControlTemplate&, QWidget* parent) {
  auto* bar = new QProgressBar(parent);
  bar->setTextVisible(false);
  bar->setRange(0, 100);
  bar->setValue(0);
  return bar;
}

QWidget* MakePicker(const ControlTemplate& t, QWidget* parent) {
  // All bits of DTS_TIMEFORMAT must be present for a time picker; a style that shares just some of
  // them gives a date picker.
  auto* picker = new DateTimePickerControl(parent, (t.style & DTS_TIMEFORMAT) == DTS_TIMEFORMAT);
  QObject::connect(picker, &QDateTimeEdit::dateTimeChanged, picker, [picker] {
    NMHDR header;
    header.code = DTN_DATETIMECHANGE;
    NotifyParent(picker, header);
  });
  return picker;
}

std::map<std::wstring, ControlFactory>& Classes() {
  // Filled on first use, so a registration made during static initialisation already finds the
  // standard classes and can replace them. Names must match exactly, including case.
  static std::map<std::wstring, ControlFactory> classes = {
      {L"Static", MakeStatic},
      {L"Button", MakeButton},
      {L"Edit", MakeEdit},
      {L"ComboBox", MakeCombo},
      {L"msctls_progress32", MakeProgress},
      {L"SysDateTimePick32", MakePicker},
  };
  return classes;
}

}  // namespace

void RegisterWindowClass(const std::wstring& className, ControlFactory factory) {
  Classes()[className] = std::move(factory);
}

bool IsWindowClassRegistered(const std::wstring& className) { return Classes().count(className) != 0; }

QWidget* CreateControl(const ControlTemplate& control, QWidget* parent) {
  auto found = Classes().find(control.className);
  if (found == Classes().end()) return nullptr;
  QWidget* widget = found->second(control, parent);
  if (!widget) return nullptr;
  // The properties are set after the factory returns, so a notification sent while the factory
  // runs would carry id 0. Controls made outside CreateControl also report id 0, an empty class
  // name and style 0.
  widget->setProperty(kIdProperty, control.id);
  widget->setProperty(kClassProperty, Q(control.className));
  widget->setProperty(kStyleProperty, static_cast<qulonglong>(control.style));
  WindowLayer::RegisterHandle(widget);
  if (control.hidden) widget->setVisible(false);
  if (control.disabled) widget->setEnabled(false);
  return widget;
}

int GetDlgCtrlID(const QWidget* control) {
  if (!control) return 0;
  const QVariant id = control->property(kIdProperty);
  return id.isValid() ? id.toInt() : 0;
}

std::wstring GetClassName(const QWidget* control) {
  if (!control) return {};
  return control->property(kClassProperty).toString().toStdWString();
}

DWORD GetStyle(const QWidget* control) {
  if (!control) return 0;
  return static_cast<DWORD>(control->property(kStyleProperty).toULongLong());
}

void SetStyle(QWidget* control, DWORD style) {
  // Only the stored number changes. Alignment, read-only state and button kind were taken from the
  // template when the control was made and stay as they are.
  if (control) control->setProperty(kStyleProperty, static_cast<qulonglong>(style));
}

void SetWindowText(QWidget* window, const std::wstring& text) {
  if (!window) return;
  const QString value = Q(text);
  if (auto* label = qobject_cast<QLabel*>(window)) label->setText(value);
  else if (auto* button = qobject_cast<QAbstractButton*>(window)) button->setText(value);
  else if (auto* edit = qobject_cast<QLineEdit*>(window)) edit->setText(value);
  else if (auto* combo = qobject_cast<QComboBox*>(window)) {
    // A combo box that is not editable ignores the text: its selection does not change.
    if (combo->isEditable()) combo->setEditText(value);
  } else if (auto* box = dynamic_cast<GroupBoxControl*>(window)) box->SetText(value);
  else window->setWindowTitle(value);
}

std::wstring GetWindowText(const QWidget* window) {
  if (!window) return {};
  if (auto* label = qobject_cast<const QLabel*>(window)) return label->text().toStdWString();
  if (auto* button = qobject_cast<const QAbstractButton*>(window)) return button->text().toStdWString();
  if (auto* edit = qobject_cast<const QLineEdit*>(window)) return edit->text().toStdWString();
  if (auto* combo = qobject_cast<const QComboBox*>(window)) return combo->currentText().toStdWString();
  // GroupBoxControl does not declare Q_OBJECT, so qobject_cast cannot recognise it and
  // dynamic_cast is used.
  if (auto* box = dynamic_cast<const GroupBoxControl*>(window)) return box->Text().toStdWString();
  return window->windowTitle().toStdWString();
}

void NotifyCommand(QWidget* control, unsigned code) {
  // The command goes to the window that directly holds the control; if the parent widget is not
  // such a window, it is dropped. The id fills the low word and the code the high word: id 1001
  // (0x3E9) with EN_CHANGE (0x300) gives 0x030003E9. Only 16 bits of the id survive, so -1 arrives
  // as 0xFFFF.
  WindowCore* parent = control ? WindowOf(control->parentWidget()) : nullptr;
  if (!parent) return;
  parent->Dispatch(WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(GetDlgCtrlID(control)), code),
                   reinterpret_cast<LPARAM>(WindowLayer::HandleOf(control)));
}

LRESULT NotifyParent(QWidget* control, NMHDR& header) {
  WindowCore* parent = control ? WindowOf(control->parentWidget()) : nullptr;
  if (!parent) return 0;
  // Sender and id are filled in here; the caller sets the code and any fields that follow. The
  // handler receives a pointer to the caller's header, often a local variable, and must not keep
  // it after the call.
  header.hwndFrom = WindowLayer::HandleOf(control);
  header.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(control));
  return parent->Dispatch(WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
}

namespace {

QSize BaseUnits(const QWidget* widget) {
  const QFontMetrics metrics = widget ? widget->fontMetrics() : QFontMetrics(QFont());
  // The average width of the Latin letters, as dialog units are defined.
  const int width = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // The string has 52 letters, so dividing by 26 gives twice the average width, and adding 1
  // before halving rounds it. With a total of 364 pixels: 364 / 26 = 14, (14 + 1) / 2 = 7.
  return QSize((width / 26 + 1) / 2, metrics.height());
}

}  // namespace

// A horizontal unit is a quarter of the base width, a vertical one an eighth of the font height,
// both rounded to the nearest pixel. With a base of 7 by 16, 6 units across give (42 + 2) / 4 = 11
// pixels and 3 units down give (48 + 4) / 8 = 6.
int DluX(const QWidget* widget, int dlu) { return (dlu * BaseUnits(widget).width() + 2) / 4; }
int DluY(const QWidget* widget, int dlu) { return (dlu * BaseUnits(widget).height() + 4) / 8; }

StaticControl::StaticControl(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setTextInteractionFlags(Qt::NoTextInteraction);
}

GroupBoxControl::GroupBoxControl(QWidget* parent) : QWidget(parent) {
  // The frame lies over the same area as its sibling controls, so it must let mouse events through
  // and never take the focus.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
}

void GroupBoxControl::SetText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  updateGeometry();
  update();
}

QMargins GroupBoxControl::FrameMargins() const {
  const int side = DluX(this, 6);
  // The top leaves room for the caption line plus a gap. With a base of 7 by 16 the margins are 11
  // left and right, 16 + 6 = 22 at the top and 10 at the bottom.
  return QMargins(side, fontMetrics().height() + DluY(this, 3), side, DluY(this, 5));
}

QSize GroupBoxControl::minimumSizeHint() const {
  const QMargins m = FrameMargins();
  // The extra 8 pixels are the caption's indent in paintEvent. A caption 50 pixels wide with side
  // margins of 11 needs 50 + 22 + 8 = 80.
  return QSize(fontMetrics().horizontalAdvance(text_) + 2 * m.left() + 8, m.top() + m.bottom());
}

void GroupBoxControl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QFontMetrics metrics = fontMetrics();
  const int half = metrics.height() / 2;
  const int textWidth = metrics.horizontalAdvance(text_);
  const QRect textRect(8, 0, textWidth + 4, metrics.height());
  // The caption's rectangle is cut out of the clip region so that the frame lines break around the
  // text; clipping must be off again before the text is drawn.
  if (!text_.isEmpty()) painter.setClipRegion(QRegion(rect()).subtracted(QRegion(textRect)));
  // An etched frame of our own: the style's group box frame keeps room for
  // a title of its own at the top and would cross the controls inside.
  const QRect frame = rect().adjusted(0, half, -1, -1);
  painter.setPen(palette().color(QPalette::Mid));
  // drawRect covers one pixel more than the rectangle's width and height, hence the reductions. In
  // a widget of 200 by 100 with half = 8, the dark lines end at x = 198, y = 98 and the light
  // ones, shifted by one, at 199 and 99, the last pixels inside.
  painter.drawRect(frame.adjusted(0, 0, -1, -1));
  painter.setPen(palette().color(QPalette::Light));
  painter.drawRect(frame.adjusted(1, 1, 0, 0));
  painter.setClipping(false);
  if (!text_.isEmpty()) {
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(textRect.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text_);
  }
}

DateTimePickerControl::DateTimePickerControl(QWidget* parent, bool timeFormat) : QDateTimeEdit(parent) {
  setDateTime(QDateTime::currentDateTime());
  SetTimeFormat(timeFormat);
}

void DateTimePickerControl::SetTimeFormat(bool on) {
  timeFormat_ = on;
  setCalendarPopup(!on);
  // Switching the kind also resets the display format to the locale's short form, so a custom
  // format has to be set after this call.
  SetDisplayFormat(on ? locale().timeFormat(QLocale::ShortFormat) : locale().dateFormat(QLocale::ShortFormat));
}

void DateTimePickerControl::SetDisplayFormat(const QString& format) {
  setDisplayFormat(format);
  updateGeometry();
}

void DateTimePickerControl::SetTemplateWidth(int pixels) {
  templateWidth_ = pixels;
  updateGeometry();
}

QSize DateTimePickerControl::sizeHint() const {
  QSize hint = QDateTimeEdit::sizeHint();
  hint.setWidth(std::max(hint.width(), templateWidth_));
  return hint;
}

QSize DateTimePickerControl::minimumSizeHint() const {
  // Qt's hint is what the text of the format needs.
  QSize hint = QDateTimeEdit::minimumSizeHint();
  // The minimum is raised to the full size hint, so a tight layout cannot cut off the formatted
  // text.
  hint.setWidth(std::max(QDateTimeEdit::sizeHint().width(), templateWidth_));
  return hint;
}

void DateTimePickerControl::SetValue(const QDateTime& value) {
  // Blocking keeps dateTimeChanged from reaching the DTN_DATETIMECHANGE handler. The earlier state
  // is restored instead of false, so a caller that had already blocked signals keeps them blocked.
  const bool blocked = blockSignals(true);
  setDateTime(value);
  blockSignals(blocked);
}
