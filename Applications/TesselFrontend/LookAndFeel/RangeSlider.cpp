/*
 * Draws a two-thumb slider and turns mouse and keyboard input into a selected interval of doubles.
 * PositionOf and ValueAt convert between values and pixels over the same Track, so painting, hit
 * testing and dragging agree. User input ends in MoveUser, which stores the interval, repaints and
 * tells the parent, while SetMinMax and SetRange store and repaint without a message. A press
 * records the drag mode and the starting interval, which later mouse moves rely on until the
 * release.
 */
#include "RangeSlider.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "ControlAttachment.h"
#include "RegisteredMessages.h"
#include "WindowHandles.h"

namespace {
constexpr int kThumbWidth = 9;
constexpr int kThumbHeight = 16;
}  // namespace

CRangeSlider::CRangeSlider(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QWidget* CRangeSlider::Create(const ControlTemplate&, QWidget* parent) { return new CRangeSlider(parent); }

QSize CRangeSlider::sizeHint() const { return QSize(120, kThumbHeight + 6); }
QSize CRangeSlider::minimumSizeHint() const { return QSize(4 * kThumbWidth, kThumbHeight + 6); }

// Accepts the limits in either order and pulls the selection inside them. Widening the limits
// later does not bring back a selection that was cut.
void CRangeSlider::SetMinMax(double minimum, double maximum) {
  min_ = std::min(minimum, maximum);
  max_ = std::max(minimum, maximum);
  left_ = std::clamp(left_, min_, max_);
  right_ = std::clamp(right_, min_, max_);
  update();
}

void CRangeSlider::GetMinMax(double& minimum, double& maximum) const {
  minimum = min_;
  maximum = max_;
}

// Clamps to the current limits, so SetMinMax has to come first. With the initial limits 0 to 1,
// SetRange(40, 60) would store 1 and 1.
void CRangeSlider::SetRange(double left, double right) {
  left_ = std::clamp(std::min(left, right), min_, max_);
  right_ = std::clamp(std::max(left, right), min_, max_);
  update();
}

void CRangeSlider::GetRange(double& left, double& right) const {
  left = left_;
  right = right_;
}

// Leaves room at both ends so that a thumb centred on the first or last track pixel still fits in
// the widget. At a width of 120 the track covers x 5 to 113, and the thumbs reach from 1 to 117.
QRect CRangeSlider::Track() const {
  return QRect(kThumbWidth / 2 + 1, 0, std::max(1, width() - kThumbWidth - 2), height());
}

int CRangeSlider::PositionOf(double value) const {
  const QRect track = Track();
  // An empty range would divide by zero below; both thumbs then sit at the left end.
  if (max_ <= min_) return track.left();
  return track.left() + static_cast<int>(std::lround((value - min_) / (max_ - min_) * (track.width() - 1)));
}

double CRangeSlider::ValueAt(int x) const {
  const QRect track = Track();
  if (track.width() <= 1) return min_;
  // Pixels outside the track count as its ends, so a drag beyond the widget stops at a limit. With
  // the track from 5 to 113 and limits 0 to 1, x = 59 gives 54 / 108 = 0.5.
  const double share = std::clamp(static_cast<double>(x - track.left()) / (track.width() - 1), 0.0, 1.0);
  return min_ + share * (max_ - min_);
}

QRect CRangeSlider::ThumbRect(Thumb thumb) const {
  const int x = PositionOf(thumb == Thumb::Left ? left_ : right_);
  return QRect(x - kThumbWidth / 2, (height() - kThumbHeight) / 2, kThumbWidth, kThumbHeight);
}

void CRangeSlider::MoveUser(double left, double right) {
  left = std::clamp(left, min_, max_);
  right = std::clamp(right, min_, max_);
  if (left > right) std::swap(left, right);
  // An unchanged interval ends here, so holding a thumb against its stop sends no repeated
  // messages.
  if (left == left_ && right == right_) return;
  // Stored before the message goes out, so a parent that calls GetRange while handling it reads
  // the new values.
  left_ = left;
  right_ = right;
  update();
  if (QWidget* parent = parentWidget())
    ::SendMessage(WindowLayer::HandleOf(parent), UWM_RANGE_CHANGED, 0,
                  reinterpret_cast<LPARAM>(WindowLayer::HandleOf(this)));
}

// Stops the active thumb at the other one. Without this, MoveUser would swap the two values and
// the thumb that was not active would move.
void CRangeSlider::MoveActive(double value) {
  if (active_ == Thumb::Left) MoveUser(std::min(value, right_), right_);
  else MoveUser(left_, std::max(value, left_));
}

// Home with the right thumb active goes only as far as the left thumb, and End with the left one
// as far as the right, because MoveActive limits both. Unhandled keys go to QWidget and are not
// accepted here.
void CRangeSlider::keyPressEvent(QKeyEvent* event) {
  const double step = (max_ - min_) / 100.0;
  const double at = active_ == Thumb::Left ? left_ : right_;
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down: MoveActive(at - step); break;
    case Qt::Key_Right:
    case Qt::Key_Up: MoveActive(at + step); break;
    case Qt::Key_PageDown: MoveActive(at - 10 * step); break;
    case Qt::Key_PageUp: MoveActive(at + 10 * step); break;
    case Qt::Key_Home: MoveActive(min_); break;
    case Qt::Key_End: MoveActive(max_); break;
    case Qt::Key_Space:
      active_ = active_ == Thumb::Left ? Thumb::Right : Thumb::Left;
      update();
      break;
    default: QWidget::keyPressEvent(event); return;
  }
  event->accept();
}

void CRangeSlider::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint at = event->position().toPoint();
  dragOrigin_ = at.x();
  dragLeft_ = left_;
  dragRight_ = right_;
  // The thumb nearer to the click wins where they overlap.
  const bool onLeft = ThumbRect(Thumb::Left).adjusted(-2, -4, 2, 4).contains(at);
  // The hit area is larger than the drawn thumb: 2 pixels more at each side and 4 above and below,
  // so 13 by 24 instead of 9 by 16.
  const bool onRight = ThumbRect(Thumb::Right).adjusted(-2, -4, 2, 4).contains(at);
  if (onLeft || onRight) {
    // The left thumb must be strictly nearer; a tie goes to the right one. When both thumbs share
    // one value the distances are equal, so a press left of their centre takes the left thumb and
    // any other the right, which lets the user pull them apart.
    const bool left =
        onLeft && (!onRight || std::abs(at.x() - PositionOf(left_)) < std::abs(at.x() - PositionOf(right_)) ||
                   (left_ == right_ && at.x() < PositionOf(left_)));
    drag_ = left ? Drag::Left : Drag::Right;
    active_ = left ? Thumb::Left : Thumb::Right;
  } else if (at.x() > PositionOf(left_) && at.x() < PositionOf(right_)) {
    drag_ = Drag::Both;
  } else {
    // A click beside the selection brings the nearer thumb there.
    active_ = at.x() <= PositionOf(left_) ? Thumb::Left : Thumb::Right;
    drag_ = active_ == Thumb::Left ? Drag::Left : Drag::Right;
    MoveActive(ValueAt(at.x()));
  }
  update();
}

void CRangeSlider::mouseMoveEvent(QMouseEvent* event) {
  const int x = event->position().toPoint().x();
  switch (drag_) {
    case Drag::Left: MoveUser(std::min(ValueAt(x), right_), right_); break;
    case Drag::Right: MoveUser(left_, std::max(ValueAt(x), left_)); break;
    // Works from the interval at the press, not the current one, so steps do not add up errors and
    // moving the pointer back restores the selection. The upper bound keeps the width: with limits
    // 0 to 10, a selection 2 to 5 and a shift of 6, left becomes 7 instead of 8 and right 10.
    case Drag::Both: {
      const double shift = ValueAt(x) - ValueAt(dragOrigin_);
      const double span = dragRight_ - dragLeft_;
      const double left = std::clamp(dragLeft_ + shift, min_, max_ - span);
      MoveUser(left, left + span);
      break;
    }
    case Drag::None: break;
  }
}

void CRangeSlider::mouseReleaseEvent(QMouseEvent*) { drag_ = Drag::None; }

void CRangeSlider::paintEvent(QPaintEvent*) {
  LookAndFeel::GuardedPaint("CRangeSlider", [this] {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRect track = Track();
    const int middle = height() / 2;
    const QRectF groove(track.left(), middle - 3, track.width(), 6);
    painter.setPen(QPen(QColor(130, 145, 165), 1));
    painter.setBrush(QColor(245, 247, 250));
    painter.drawRoundedRect(groove.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);

    const QColor selection = isEnabled() ? palette().color(QPalette::Highlight) : QColor(170, 178, 190);
    const QRectF chosen(PositionOf(left_), middle - 3, PositionOf(right_) - PositionOf(left_), 6);
    painter.setPen(Qt::NoPen);
    painter.setBrush(selection);
    painter.drawRect(chosen.adjusted(0, 1, 0, -1));

    // The right thumb is drawn last and lies on top where the two overlap.
    for (Thumb thumb : {Thumb::Left, Thumb::Right}) {
      const QRectF r = QRectF(ThumbRect(thumb)).adjusted(0.5, 0.5, -0.5, -0.5);
      QLinearGradient face(r.topLeft(), r.bottomLeft());
      face.setColorAt(0, QColor(255, 255, 255));
      face.setColorAt(1, QColor(214, 224, 237));
      const bool active = thumb == active_ && hasFocus();
      painter.setPen(QPen(active ? selection.darker(130) : QColor(100, 116, 140), active ? 1.5 : 1));
      painter.setBrush(face);
      painter.drawRoundedRect(r, 2.5, 2.5);
      // A grip in the middle of the thumb.
      painter.setPen(QPen(QColor(120, 134, 156), 1));
      // The half pixel puts the thin line on the centre of a pixel column; with antialiasing it
      // would otherwise blur over two.
      const qreal x = std::floor(r.center().x()) + 0.5;
      painter.drawLine(QPointF(x, r.top() + 4), QPointF(x, r.bottom() - 4));
    }
  });
}
