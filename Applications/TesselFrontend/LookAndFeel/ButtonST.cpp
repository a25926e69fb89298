/*
 * Paints an attached push button in layers: shadow, gradient face, edge lines, then focus mark and
 * text. Paint reads the control's state afresh each time and hands it to PaintButtonFace, which
 * takes its colours from FaceOf and restores the painter's state when done. Only the flat flag is
 * kept between paints, and changing it just asks for a repaint.
 */
#include "ButtonST.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace {

struct Face {
  QColor top, bottom, border;
};

// Light blue-grey faces that sit well on the dialogs' background.
Face FaceOf(bool enabled, bool pressed, bool hover, bool isDefault) {
  // The order decides which state wins: a disabled button leaves at once, and a button held under
  // the mouse is both hovered and pressed but ends with the pressed colours, darker at the top so
  // that it looks sunken.
  if (!enabled) return {QColor(242, 244, 247), QColor(232, 236, 241), QColor(178, 186, 197)};
  Face face{QColor(253, 254, 255), QColor(222, 230, 240), QColor(122, 138, 160)};
  if (hover) face = {QColor(255, 255, 255), QColor(207, 223, 242), QColor(86, 128, 184)};
  if (pressed) face = {QColor(196, 210, 228), QColor(226, 233, 243), QColor(80, 112, 156)};
  if (isDefault && !pressed) face.border = QColor(48, 100, 170);
  return face;
}

}  // namespace

void CButtonST::SetFlat(bool flat) {
  flat_ = flat;
  if (Control()) Control()->update();
}

void CButtonST::OnSubclassed() {
  // Room around a text, as the painted face wants it; the layouts follow
  // the size the button then asks for. Buttons without a text (colour
  // buttons) keep the size their template gives them.
  if (auto* button = qobject_cast<QPushButton*>(Control()); button && !button->text().isEmpty())
    button->setStyleSheet(QStringLiteral("QPushButton { padding: 3px 12px; }"));
  Control()->setAutoFillBackground(false);
}

namespace LookAndFeel {

void PaintButtonFace(QPainter& painter, const QRect& rect, bool enabled, bool pressed, bool hover, bool isDefault) {
  const Face face = FaceOf(enabled, pressed, hover && enabled, isDefault);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  // The half pixels put the 1-pixel border on pixel centres, so antialiasing does not blur it. The
  // extra pixel at the bottom is for the shadow: a height of 30 gives a face from 0.5 to 28.5 and
  // a shadow down to 29.5.
  const QRectF outer = QRectF(rect).adjusted(0.5, 0.5, -0.5, -1.5);
  const qreal radius = 3.0;
  // A soft shadow under the button lifts it off the dialog.
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0, 0, 0, pressed ? 0 : 28));
  painter.drawRoundedRect(outer.translated(0, 1), radius, radius);

  QLinearGradient gradient(outer.topLeft(), outer.bottomLeft());
  gradient.setColorAt(0, face.top);
  gradient.setColorAt(1, face.bottom);
  painter.setBrush(gradient);
  painter.setPen(QPen(face.border, 1));
  painter.drawRoundedRect(outer, radius, radius);

  // The raised edge: light along the top inside, shade along the bottom.
  const QRectF inner = outer.adjusted(1, 1, -1, -1);
  painter.setBrush(Qt::NoBrush);
  const QPointF topLeft(inner.left() + radius - 1, inner.top()), topRight(inner.right() - radius + 1, inner.top());
  if (!pressed) {
    painter.setPen(QPen(QColor(255, 255, 255, enabled ? 220 : 120), 1));
    painter.drawLine(topLeft, topRight);
    painter.setPen(QPen(QColor(0, 0, 0, enabled ? 26 : 10), 1));
    painter.drawLine(QPointF(topLeft.x(), inner.bottom()), QPointF(topRight.x(), inner.bottom()));
  } else {
    painter.setPen(QPen(QColor(0, 0, 0, 40), 1));
    painter.drawLine(topLeft, topRight);
  }
  if (isDefault && enabled) {
    painter.setPen(QPen(QColor(120, 165, 225, 200), 1));
    painter.drawRoundedRect(inner, radius - 1, radius - 1);
  }
  painter.restore();
}

}  // namespace LookAndFeel

void CButtonST::Paint(QPainter& painter) {
  // Null when the control is no QPushButton: it is then painted as neither pressed nor default,
  // and without a text.
  auto* button = qobject_cast<QPushButton*>(Control());
  QWidget* control = Control();
  const bool enabled = control->isEnabled();
  const bool pressed = button && button->isDown();
  const bool isDefault = button && button->isDefault();
  if (!flat_ || IsMouseOver() || pressed)
    LookAndFeel::PaintButtonFace(painter, control->rect(), enabled, pressed, IsMouseOver(), isDefault);

  // One pixel more at the bottom than at the top, because the face ends above its shadow.
  QRect content = control->rect().adjusted(4, 3, -4, -4);
  if (pressed) content.translate(1, 1);
  if (control->hasFocus() && enabled) {
    painter.setPen(QPen(QColor(60, 70, 90), 1, Qt::DotLine));
    painter.setBrush(Qt::NoBrush);
    // QPainter draws an outline one pixel beyond a QRect's width and height, hence the -1.
    painter.drawRect(content.adjusted(0, 0, -1, -1));
  }
  painter.setFont(control->font());
  painter.setPen(control->palette().color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
  painter.drawText(content, Qt::AlignCenter | Qt::TextShowMnemonic, button ? button->text() : QString());
}
