/*
 * Paints the caption first, then cuts its rectangle out of the clip region and strokes two rounded
 * outlines, white and then grey, whose offset of one pixel gives the etched look. OnSubclassed
 * must have set the font before the first painting, because the font's height also decides where
 * the frame's top edge lies.
 */
#include "TransparentGroupBox.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

#include "Controls.h"

QFont CTransparentGroupBox::CaptionFont() {
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(11);
  font.setWeight(QFont::Normal);
  font.setItalic(false);
  return font;
}

void CTransparentGroupBox::OnSubclassed() {
  font_ = CaptionFont();
  Control()->setAutoFillBackground(false);
}

QPainterPath CTransparentGroupBox::RoundRectPath(QPointF a, QPointF b) {
  const qreal left = std::min(a.x(), b.x()), right = std::max(a.x(), b.x());
  const qreal top = std::min(a.y(), b.y()), bottom = std::max(a.y(), b.y());
  constexpr qreal kCorner = 18;
  // The corners' angles run clockwise on the screen from the right; Qt
  // counts them the other way round.
  const QRectF topRight(right - kCorner, top, kCorner, kCorner);
  const QRectF bottomRight(right - kCorner, bottom - kCorner, kCorner, kCorner);
  const QRectF bottomLeft(left, bottom - kCorner, kCorner, kCorner);
  const QRectF topLeft(left, top, kCorner, kCorner);
  QPainterPath path;
  // -270 is the top of the circle, just as +90 is. Each arc sweeps 90 degrees clockwise, and arcTo
  // itself adds the straight side from the end of the arc before.
  path.arcMoveTo(topRight, -270);
  path.arcTo(topRight, -270, -90);
  path.arcTo(bottomRight, 0, -90);
  path.arcTo(bottomLeft, -90, -90);
  path.arcTo(topLeft, -180, -90);
  path.lineTo(left + kCorner, top);
  path.lineTo(right - kCorner / 2, top);
  path.closeSubpath();
  return path;
}

void CTransparentGroupBox::Paint(QPainter& painter) {
  QWidget* box = Control();
  const int w = box->width(), h = box->height();
  const QString text = QString::fromStdWString(GetWindowText(box)).left(1000);
  const QFontMetrics metrics(font_);
  const QRect bounds(7, 0, metrics.horizontalAdvance(text), metrics.height());
  painter.setFont(font_);
  painter.setPen(QColor(0, 0, 0));
  painter.drawText(bounds, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);

  // The frame never crosses the caption.
  if (!text.isEmpty())
    painter.setClipRegion(
        QRegion(box->rect()).subtracted(QRegion(bounds.x(), bounds.y(), bounds.width() + 4, bounds.height())));
  painter.setRenderHint(QPainter::Antialiasing, true);
  // Lines on whole pixels, as the frame's coordinates name pixels.
  painter.translate(0.5, 0.5);
  // The top edge runs through the caption's middle: a height of 13 gives 6, so the white line lies
  // at y = 7 and the grey one at y = 8.
  const int half = bounds.height() / 2;
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor(255, 255, 255), 1));
  painter.drawPath(RoundRectPath(QPointF(0, half + 1), QPointF(w - 2, h - 2)));
  painter.setPen(QPen(QColor(169, 169, 169), 1));
  painter.drawPath(RoundRectPath(QPointF(0, half + 2), QPointF(w - 3, h - 3)));
}
