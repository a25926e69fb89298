/*
 * Shows a colour on a button and lets the user change it in a drop-down grid with optional
 * "default" and "more" cells. A click runs OnClicked, which calls PickColor; that runs a
 * ColorPickerPopup in a nested event loop and, for the "more" cell, a QColorDialog after it. Mouse
 * and keys both move the popup's one selection, and End closes it with the outcome. The parent
 * hears of each stage by notifications. Because other events are served while the popup or dialog
 * is open, the control can be gone afterwards and is tested again.
 */
#include "ColorButton.h"

#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <algorithm>

#include "ButtonST.h"
#include "Controls.h"
#include "MultiLangString.h"
#include "registry_value.h"

// The index is the cell number, counted row by row through the grid. HitTest, CellRect, StepCell
// and Run all rely on it, so a new order here moves the cells on screen as well.
const std::array<COLORREF, CColorButton::kColorCount> CColorButton::kColors = {
    RGB(0, 0, 0),       RGB(165, 42, 0),    RGB(0, 64, 64),     RGB(0, 85, 0),      RGB(0, 0, 94),
    RGB(0, 0, 139),     RGB(75, 0, 130),    RGB(40, 40, 40),    RGB(139, 0, 0),     RGB(255, 104, 32),
    RGB(139, 139, 0),   RGB(0, 147, 0),     RGB(56, 142, 142),  RGB(0, 0, 255),     RGB(123, 123, 192),
    RGB(102, 102, 102), RGB(255, 0, 0),     RGB(255, 173, 91),  RGB(50, 205, 50),   RGB(60, 179, 113),
    RGB(127, 255, 212), RGB(125, 158, 192), RGB(128, 0, 128),   RGB(127, 127, 127), RGB(255, 192, 203),
    RGB(255, 215, 0),   RGB(255, 255, 0),   RGB(0, 255, 0),     RGB(64, 224, 208),  RGB(192, 255, 255),
    RGB(72, 0, 72),     RGB(192, 192, 192), RGB(255, 228, 225), RGB(210, 180, 140), RGB(255, 255, 224),
    RGB(152, 251, 152), RGB(175, 238, 238), RGB(104, 131, 139), RGB(230, 230, 250), RGB(255, 255, 255),
};

namespace {

// Margins and highlight borders in pixels, for the text cells and the colour boxes. A text cell is
// 2 * (3 + 2) = 10 pixels larger than its label each way.
constexpr int kTextHighlightBorder = 3;
constexpr int kTextMargin = 2;
constexpr int kBoxHighlightBorder = 2;
constexpr int kBoxMargin = 0;

using LookAndFeel::FromQColor;
using LookAndFeel::ToQColor;

std::wstring CustomColorPath(int index) {
  return L"Software\\brenholt\\VeldranePro\\CustomColors\\Color" + std::to_wstring(index);
}

// The popup whose Run is in progress, or null. Run sets and clears it; it does not own the popup.
ColorPickerPopup*& Active() {
  static ColorPickerPopup* popup = nullptr;
  return popup;
}

}  // namespace

CColorButton::CColorButton()
    : defaultColor_(FromQColor(QApplication::palette().color(QPalette::Mid))),
      defaultText_(CMultiLangString(1197)),
      moreText_(CMultiLangString(1198)) {}

// The click handler uses the members, so it is cut off before they are destroyed; the QObject base
// would do so only after them. A connection that was never made does no harm here.
CColorButton::~CColorButton() { QObject::disconnect(clicked_); }

ColorPickerPopup* CColorButton::ActivePicker() { return Active(); }

void CColorButton::OnSubclassed() {
  // The low four bits hold the button's type, which is one value and not a set of flags: the old
  // type must be cleared before the new one is put in.
  SetStyle(Control(), (GetStyle(Control()) & ~0xFu) | BS_OWNERDRAW);
  if (auto* button = qobject_cast<QAbstractButton*>(Control()))
    clicked_ = QObject::connect(button, &QAbstractButton::clicked, this, [this] {
      LookAndFeel::GuardedCall("CColorButton", "on a click", [this] { OnClicked(); });
    });
}

// Sets the colour without notifying the parent; notifications come only from OnClicked.
void CColorButton::SetColor(COLORREF color) {
  color_ = color;
  if (Control()) Control()->update();
}

void CColorButton::SetDefaultColor(COLORREF color) {
  defaultColor_ = color;
  if (Control()) Control()->update();
}

// Mixes about four fifths of the menu colour with one fifth of the highlight, per channel: menu
// 255 and highlight 48 give (52785 + 2304) / 256 = 215.
QColor CColorButton::MixLightHighlight(const QColor& menu, const QColor& highlight) {
  const auto mix = [](int m, int h) { return (m * 207 + h * 48) / 256; };
  return QColor(mix(menu.red(), highlight.red()), mix(menu.green(), highlight.green()),
                mix(menu.blue(), highlight.blue()));
}

// Puts the popup under the button, or above it when it would pass the bottom of the work area.
// With a button at top 700, 24 high, a popup 200 high and a work area ending at 767, the popup
// would span 724 to 923, so it moves to 500 to 699. The left edge is corrected last and so wins
// when the popup is wider than the area.
QRect CColorButton::PlacePicker(const QRect& buttonRect, const QSize& size, const QRect& workArea) {
  QRect r(QPoint(buttonRect.left(), buttonRect.top() + buttonRect.height()), size);
  if (r.right() > workArea.right()) r.moveRight(workArea.right());
  if (r.left() < workArea.left()) r.moveLeft(workArea.left());
  if (r.bottom() > workArea.bottom()) r.moveTop(buttonRect.top() - size.height());
  return r;
}

// Walks a ring: default cell, the colours, "more" cell, and round again. A step past either end of
// the colours lands on the text cell there, whatever the column, and a step down from the default
// cell goes to colour 0. With nothing selected, the walk enters at the default cell going forward
// and at "more" going back.
int CColorButton::StepCell(int cell, int step, bool hasDefault, bool hasMore) {
  const auto next = [step](int from) {
    if (from == kNoCell) return step < 0 ? kMoreCell : kDefaultCell;
    if (from == kDefaultCell) return step < 0 ? kMoreCell : 0;
    if (from == kMoreCell) return step < 0 ? kColorCount - 1 : kDefaultCell;
    const int to = from + step;
    if (to < 0) return kDefaultCell;
    if (to >= kColorCount) return kMoreCell;
    return to;
  };
  // Text cells without a label are skipped by stepping on. Going back from colour 0 with neither
  // label gives default, then "more", then the last colour; two skips are the most that is needed.
  int to = next(cell);
  for (int guard = 0; guard < 4 && ((to == kDefaultCell && !hasDefault) || (to == kMoreCell && !hasMore)); ++guard)
    to = next(to);
  return to;
}

// The custom colours of QColorDialog are shared by the whole program, so they are set from the
// user's registry values before each dialog. PickColor saves them only after the dialog was
// accepted.
void CColorButton::LoadCustomColors() {
  for (int i = 0; i < 16; ++i) {
    registry_int<unsigned long> value(CustomColorPath(i), RegistryRoot::CurrentUser);
    QColorDialog::setCustomColor(i, ToQColor(static_cast<COLORREF>(static_cast<unsigned long>(value))));
  }
}

void CColorButton::SaveCustomColors() {
  for (int i = 0; i < 16; ++i) {
    registry_int<unsigned long> value(CustomColorPath(i), RegistryRoot::CurrentUser);
    value = FromQColor(QColorDialog::customColor(i));
  }
}

void CColorButton::Paint(QPainter& painter) {
  QWidget* control = Control();
  auto* button = qobject_cast<QAbstractButton*>(control);
  const bool enabled = control->isEnabled();
  // The button looks pressed for as long as its popup is open, though the mouse button is long up.
  const bool pressed = popupActive_ || (button && button->isDown());
  LookAndFeel::PaintButtonFace(painter, control->rect(), enabled, pressed, IsMouseOver(), false);

  QRect content = control->rect().adjusted(3, 3, -3, -4);
  if (pressed) content.translate(1, 1);
  if (control->hasFocus() || popupActive_) {
    painter.setPen(QPen(QColor(60, 70, 90), 1, Qt::DotLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(content.adjusted(0, 0, -2, -1));
  }
  const int edge = 2;
  content.adjust(edge, edge, -edge, -edge);

  // The drop-down arrow at the right end, an etched line before it.
  const int middle = content.center().y();
  // The parts are laid out from the right and the swatch gets what remains. For a control of 60 by
  // 20, content spans 5 to 54, the arrow 47 to 53, the groove starts at 43, and the swatch is 32
  // wide and 7 high.
  const int arrowRight = content.right() - edge / 2;
  const int arrowLeft = arrowRight - 6;
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  painter.setBrush(enabled ? QColor(0, 0, 0) : control->palette().color(QPalette::Disabled, QPalette::Text));
  const QPointF arrow[3] = {QPointF(arrowLeft, middle - 1.5), QPointF(arrowRight + 1, middle - 1.5),
                            QPointF((arrowLeft + arrowRight + 1) / 2.0, middle + 2)};
  painter.drawPolygon(arrow, 3);
  // Off again, so that the groove's dark line and the light one beside it stay sharp.
  painter.setRenderHint(QPainter::Antialiasing, false);
  const int lineX = arrowLeft - edge - 2;
  painter.setPen(QColor(150, 160, 175));
  painter.drawLine(lineX, content.top() + 1, lineX, content.bottom() - 1);
  painter.setPen(QColor(255, 255, 255));
  painter.drawLine(lineX + 1, content.top() + 1, lineX + 1, content.bottom() - 1);

  if (!enabled) return;
  QRect swatch(content.left(), content.top(), lineX - content.left() - edge - 1, content.height());
  swatch.adjust(edge, 1, -1, -1);
  // A very small button has no room left for the swatch and shows only its face and arrow.
  if (swatch.width() <= 0 || swatch.height() <= 0) return;
  painter.fillRect(swatch, ToQColor(GetEffectiveColor()));
  painter.setPen(QColor(0, 0, 0));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(swatch.adjusted(0, 0, -1, -1));
}

void CColorButton::SendNotification(UINT code, COLORREF) {
  NMCOLORBTN notification;
  notification.hdr.code = code;
  notification.colorValid = true;
  notification.color = color_;
  NotifyParent(Control(), notification.hdr);
}

// Sends DROPDOWN first, SELCHANGE only if the colour differs, then CLOSEUP, and last SELENDOK or
// SELENDCANCEL. Picking the colour already set therefore ends in SELENDOK without a SELCHANGE. The
// popupActive_ test keeps a click served by the nested loop from opening a second popup.
void CColorButton::OnClicked() {
  if (popupActive_ || !Control()) return;
  popupActive_ = true;
  // Painted at once, not queued, so the pressed look is there before the parent's handler and the
  // popup run.
  Control()->repaint();
  SendNotification(COLORBTN_DROPDOWN, color_);

  const COLORREF old = color_;
  const bool picked = PickColor();
  popupActive_ = false;
  UINT final = COLORBTN_SELENDCANCEL;
  if (picked) {
    if (color_ != old) SendNotification(COLORBTN_SELCHANGE, color_);
    final = COLORBTN_SELENDOK;
  }
  if (!Control()) return;
  SendNotification(COLORBTN_CLOSEUP, color_);
  SendNotification(final, color_);
  Control()->update();
}

// Returns true when a colour was chosen, with color_ already set; on a cancel color_ is untouched.
// The inner block destroys the popup before the colour dialog opens, so its results are copied out
// first.
bool CColorButton::PickColor() {
  int selection = kNoCell;
  COLORREF picked = color_;
  {
    ColorPickerPopup popup(*this, Control()->window());
    const bool chosen = popup.Run();
    if (!chosen) return false;
    selection = popup.Selection();
    picked = popup.Picked();
  }
  if (!Control()) return false;
  if (selection == kMoreCell) {
    LoadCustomColors();
    QColorDialog dialog(ToQColor(GetEffectiveColor()), Control()->window());
    dialog.setOption(QColorDialog::DontUseNativeDialog, true);
    if (dialog.exec() != QDialog::Accepted) return false;
    color_ = FromQColor(dialog.currentColor());
    SaveCustomColors();
    return true;
  }
  // May be CLR_DEFAULT, which is kept as such and not replaced by the default colour of the
  // moment.
  color_ = picked;
  return true;
}

// The popup.

ColorPickerPopup::ColorPickerPopup(CColorButton& button, QWidget* owner)
    : QWidget(owner, Qt::Popup | Qt::FramelessWindowHint), button_(button) {
  // PickColor holds the popup on its stack, so Qt must never delete it on closing.
  setAttribute(Qt::WA_DeleteOnClose, false);
  // Without tracking, move events come only while a mouse button is held, and the selection would
  // not follow the pointer.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setFont(QApplication::font());
  const QPalette palette = button.Control() ? button.Control()->palette() : QApplication::palette();
  menu_ = palette.color(QPalette::Active, QPalette::Base);
  highlight_ = palette.color(QPalette::Active, QPalette::Highlight);
  highlightBorder_ = highlight_.darker(125);
  lightHighlight_ = CColorButton::MixLightHighlight(menu_, highlight_);
  highlightText_ = palette.color(QPalette::Active, QPalette::HighlightedText);
  menuText_ = palette.color(QPalette::Active, QPalette::Text);
  picked_ = button.GetColor();
  // Comes last, since it measures the labels with the font set above.
  Layout();
}

void ColorPickerPopup::Layout() {
  const QFontMetrics metrics(font());
  QSize text(0, 0);
  for (const std::wstring* label : {&button_.DefaultText(), &button_.MoreText()}) {
    if (label->empty()) continue;
    const QString t = QString::fromStdWString(*label);
    text = text.expandedTo(QSize(metrics.horizontalAdvance(t), metrics.height()));
  }
  const int pad = 2 * (kTextHighlightBorder + kTextMargin);
  text += QSize(pad, pad);
  // Rounded up, so a part-filled last row counts: with 8 columns, 40 colours need 5 rows and 41
  // need 6.
  rows_ = (CColorButton::kColorCount + CColorButton::kColumns - 1) / CColorButton::kColumns;
  const int gridWidth = CColorButton::kColumns * box_.width();
  const int width = std::max(gridWidth, text.width());
  // A missing label gives height 0, whose bottom() is -1, so the grid below starts at 0 without a
  // gap. The same height serves both text cells, taken from the larger label.
  defaultRect_ = QRect(0, 0, width, button_.DefaultText().empty() ? 0 : text.height());
  gridRect_ = QRect((width - gridWidth) / 2, defaultRect_.bottom() + 1, gridWidth, rows_ * box_.height());
  moreRect_ = QRect(0, gridRect_.bottom() + 1, width, button_.MoreText().empty() ? 0 : text.height());
  for (QRect* r : {&defaultRect_, &gridRect_, &moreRect_}) r->translate(edge_, edge_);
  const QRect all = defaultRect_.united(gridRect_).united(moreRect_);
  resize(all.width() + 2 * edge_, all.height() + 2 * edge_);
}

int ColorPickerPopup::HitTest(const QPoint& point) const {
  if (moreRect_.height() > 0 && moreRect_.contains(point)) return CColorButton::kMoreCell;
  if (defaultRect_.height() > 0 && defaultRect_.contains(point)) return CColorButton::kDefaultCell;
  if (!gridRect_.contains(point)) return CColorButton::kNoCell;
  const int column = (point.x() - gridRect_.left()) / box_.width();
  const int row = (point.y() - gridRect_.top()) / box_.height();
  const int cell = row * CColorButton::kColumns + column;
  // The free places after the last colour in a part-filled row are no cells.
  return cell < CColorButton::kColorCount ? cell : CColorButton::kNoCell;
}

// The reverse of HitTest. A number that is no cell gives an empty rectangle, for which update()
// and DrawCell do nothing.
QRect ColorPickerPopup::CellRect(int cell) const {
  if (cell == CColorButton::kDefaultCell) return defaultRect_;
  if (cell == CColorButton::kMoreCell) return moreRect_;
  if (cell < 0 || cell >= CColorButton::kColorCount) return {};
  return QRect(gridRect_.left() + (cell % CColorButton::kColumns) * box_.width(),
               gridRect_.top() + (cell / CColorButton::kColumns) * box_.height(), box_.width(), box_.height());
}

// Shows the popup and returns only when it has ended, true when a cell was chosen. A colour that
// is not in the grid is marked on the "more" cell, or nowhere if that has no label.
bool ColorPickerPopup::Run() {
  QWidget* control = button_.Control();
  if (!control) return false;
  // The cell of the current colour.
  const COLORREF color = button_.GetColor();
  if (color == CLR_DEFAULT && !button_.DefaultText().empty()) current_ = CColorButton::kDefaultCell;
  else {
    auto found = std::find(CColorButton::kColors.begin(), CColorButton::kColors.end(), color);
    if (found != CColorButton::kColors.end()) current_ = static_cast<int>(found - CColorButton::kColors.begin());
    else current_ = button_.MoreText().empty() ? CColorButton::kNoCell : CColorButton::kMoreCell;
  }
  const QRect buttonRect(control->mapToGlobal(QPoint(0, 0)), control->size());
  QScreen* screen = control->screen() ? control->screen() : QGuiApplication::primaryScreen();
  const QRect work = screen ? screen->availableGeometry() : QRect(buttonRect.topLeft(), QSize(4096, 4096));
  setGeometry(CColorButton::PlacePicker(buttonRect, size(), work));

  QEventLoop loop;
  loop_ = &loop;
  Active() = this;
  show();
  setFocus(Qt::PopupFocusReason);
  // The popup may have been hidden, and so ended, during show(). A quit() before exec() has no
  // effect, so the loop would then wait for an end that has already been.
  if (!ended_) loop.exec();
  Active() = nullptr;
  loop_ = nullptr;
  hide();
  return chosen_;
}

// The first call decides. ended_ must be set before hide(), because hideEvent calls End(false) and
// would otherwise turn a choice into a cancel.
void ColorPickerPopup::End(bool chosen) {
  if (ended_) return;
  ended_ = true;
  chosen_ = chosen;
  if (loop_) loop_->quit();
  hide();
}

// Repaints just the cell left and the cell entered. On "more" or no cell picked_ keeps its last
// value; PickColor does not use it in either case.
void ColorPickerPopup::ChangeSelection(int cell) {
  if (cell == selection_) return;
  update(CellRect(selection_));
  selection_ = cell;
  update(CellRect(selection_));
  if (cell == CColorButton::kDefaultCell) picked_ = CLR_DEFAULT;
  else if (cell >= 0 && cell < CColorButton::kColorCount)
    picked_ = CColorButton::kColors[static_cast<std::size_t>(cell)];
}

void ColorPickerPopup::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Qt closes a popup on a click outside it: that ends it cancelled.
  End(false);
}

void ColorPickerPopup::keyPressEvent(QKeyEvent* event) {
  int step = 0;
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      if (selection_ == CColorButton::kNoCell) picked_ = button_.GetColor();
      // Enter with nothing selected counts as a cancel.
      End(selection_ != CColorButton::kNoCell);
      return;
    case Qt::Key_Escape:
      picked_ = button_.GetColor();
      End(false);
      return;
    case Qt::Key_Left: step = -1; break;
    case Qt::Key_Right: step = 1; break;
    case Qt::Key_Up: step = -CColorButton::kColumns; break;
    case Qt::Key_Down: step = CColorButton::kColumns; break;
    default: return;
  }
  ChangeSelection(
      CColorButton::StepCell(selection_, step, !button_.DefaultText().empty(), !button_.MoreText().empty()));
}

// Moving off the cells clears the selection, even one made by key; the next arrow key then starts
// the walk anew.
void ColorPickerPopup::mouseMoveEvent(QMouseEvent* event) { ChangeSelection(HitTest(event->position().toPoint())); }

// A left press inside does nothing yet: the release picks the cell, so the user may still drag to
// another one.
void ColorPickerPopup::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton || !rect().contains(event->position().toPoint())) End(false);
}

void ColorPickerPopup::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  ChangeSelection(HitTest(event->position().toPoint()));
  End(selection_ != CColorButton::kNoCell);
}

void ColorPickerPopup::DrawCell(QPainter& painter, int cell) {
  QRect r = CellRect(cell);
  if (r.isEmpty()) return;
  const bool isText = cell < 0;
  const int margin = isText ? kTextMargin : kBoxMargin;
  const int border = isText ? kTextHighlightBorder : kBoxHighlightBorder;
  QColor text = menuText_;
  painter.fillRect(r, menu_);
  const QRect inner = r.adjusted(margin, margin, -margin, -margin);
  // The cell under selection gets the full highlight, the button's present colour the lighter one;
  // a cell that is both looks selected. In a colour box the core is painted over the middle, so
  // only a 2-pixel ring of this remains.
  if (cell == selection_ || cell == current_) {
    const bool selected = cell == selection_;
    painter.fillRect(inner, highlightBorder_);
    painter.fillRect(inner.adjusted(1, 1, -1, -1), selected ? highlight_ : lightHighlight_);
    if (selected) text = highlightText_;
  }
  const QRect core = inner.adjusted(border, border, -border, -border);
  if (isText) {
    painter.setPen(text);
    painter.setFont(font());
    const std::wstring& label = cell == CColorButton::kDefaultCell ? button_.DefaultText() : button_.MoreText();
    painter.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, QString::fromStdWString(label));
  } else {
    painter.fillRect(core, ToQColor(CColorButton::kColors[static_cast<std::size_t>(cell)]));
    painter.setPen(palette().color(QPalette::Dark));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(core.adjusted(0, 0, -1, -1));
  }
}

void ColorPickerPopup::paintEvent(QPaintEvent*) {
  LookAndFeel::GuardedPaint("ColorPicker", [this] {
    QPainter painter(this);
    painter.fillRect(rect(), menu_);
    painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    if (!button_.DefaultText().empty()) DrawCell(painter, CColorButton::kDefaultCell);
    for (int cell = 0; cell < CColorButton::kColorCount; ++cell) DrawCell(painter, cell);
    if (!button_.MoreText().empty()) DrawCell(painter, CColorButton::kMoreCell);
  });
}
