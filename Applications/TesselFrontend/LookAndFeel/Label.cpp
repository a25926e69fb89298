/*
 * Takes over the look and the clicks of a text control. The setters store colours, fonts and
 * effects and, for most of them, repaint at once; Paint then combines these with the control's
 * current text and window style. A timer flips a phase that Paint turns into flashing text, and a
 * left click either notifies the parent or opens the text as an address. Font setters belong after
 * attaching, because attaching starts again from the parent's font.
 */
#include "Label.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTimerEvent>
#include <QUrl>

#include "Controls.h"
#include "DesktopOpen.h"
#include "MultiLangString.h"

namespace {

using LookAndFeel::FromQColor;
using LookAndFeel::ToQColor;

// Only a web page or a mail address is ever handed to the desktop; a label
// that shows a value or a name opens nothing.
void OpenIfWebAddress(QWidget* owner, const QString& text) {
  const QUrl url(text.trimmed(), QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || url.isRelative()) return;
  if (scheme == QLatin1String("mailto") ||
      ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty()))
    OpenWebPageOrSayWhy(owner, GetUiLanguage(), url);
}

}  // namespace

CLabel::CLabel() : textColor_(FromQColor(QApplication::palette().color(QPalette::WindowText))) {}

CLabel::~CLabel() { StopFlashing(); }

void CLabel::OnSubclassed() {
  QWidget* control = Control();
  // Seven characters are one more than "static" has, so a longer class name that merely begins
  // with it does not match.
  const std::wstring className = GetClassName(control).substr(0, 7);
  if (QString::fromStdWString(className).compare(QLatin1String("static"), Qt::CaseInsensitive) == 0) {
    SetStyle(control, GetStyle(control) | SS_NOTIFY);
    const DWORD type = GetStyle(control) & 0xFF;
    // For these static types the flag goes off, and the control then keeps its own font: neither
    // the block below nor RebuildFont touches it.
    if ((type >= 3 && type <= 9) || (type >= 13 && type <= 15)) paintLabel_ = false;
  }
  if (paintLabel_) {
    font_ = control->parentWidget() ? control->parentWidget()->font() : control->font();
    RebuildFont();
  }
}

void CLabel::RebuildFont() {
  // The control takes the font as well, so that the layout sizes it.
  if (Control() && paintLabel_) Control()->setFont(font_);
}

void CLabel::UpdateSurface() {
  QWidget* control = Control();
  if (!control) return;
  // Draws immediately rather than waiting for the event loop; the parent's area behind the control
  // follows with the next regular update.
  control->repaint();
  if (QWidget* parent = control->parentWidget()) parent->update(control->geometry());
}

CLabel& CLabel::SetBkColor(COLORREF low, COLORREF high, int mode) {
  lowColor_ = low;
  highColor_ = high;
  fillMode_ = mode;
  // Only mode 0 counts as having a background; Paint then uses the low colour to hide text in the
  // off phase of flashing.
  hasBackground_ = mode == 0;
  backgroundColor_ = low;
  UpdateSurface();
  return *this;
}

CLabel& CLabel::SetTextColor(COLORREF color) {
  textColor_ = color;
  UpdateSurface();
  return *this;
}

CLabel& CLabel::SetText(const std::wstring& text) {
  SetWindowText(Control(), text);
  UpdateSurface();
  return *this;
}

CLabel& CLabel::SetFontBold(bool bold) {
  font_.setWeight(bold ? QFont::Bold : QFont::Normal);
  RebuildFont();
  UpdateSurface();
  return *this;
}

CLabel& CLabel::SetFontName(const std::wstring& face, unsigned char) {
  font_.setFamily(QString::fromStdWString(face));
  RebuildFont();
  UpdateSurface();
  return *this;
}

CLabel& CLabel::SetFontUnderline(bool on) {
  font_.setUnderline(on);
  RebuildFont();
  UpdateSurface();
  return *this;
}

CLabel& CLabel::SetFontItalic(bool on) {
  font_.setItalic(on);
  RebuildFont();
  UpdateSurface();
  return *this;
}

CLabel& CLabel::SetFontSize(int points) {
  // Zero and negative sizes leave the size as it was, since Qt accepts only positive point sizes.
  if (points > 0) font_.setPointSize(points);
  RebuildFont();
  UpdateSurface();
  return *this;
}

CLabel& CLabel::SetSunken(bool on) {
  if (auto* label = qobject_cast<QLabel*>(Control()))
    label->setFrameStyle(on ? QFrame::Panel | QFrame::Sunken : QFrame::NoFrame);
  return *this;
}

CLabel& CLabel::SetBorder(bool on) {
  // Shares the one frame style with SetSunken, so the later call wins: switching the border off
  // removes a sunken frame as well.
  if (auto* label = qobject_cast<QLabel*>(Control()))
    label->setFrameStyle(on ? QFrame::Box | QFrame::Plain : QFrame::NoFrame);
  return *this;
}

CLabel& CLabel::SetTransparent(bool on) {
  transparent_ = on;
  if (Control()) Control()->setAutoFillBackground(false);
  return *this;
}

// Text and background flashing share this one timer, so starting either ends the other. Zero means
// that no timer runs.
void CLabel::StopFlashing() {
  if (flashTimer_ != 0) killTimer(flashTimer_);
  flashTimer_ = 0;
}

CLabel& CLabel::FlashText(bool on) {
  StopFlashing();
  if (on) {
    flashPhase_ = false;
    // Each phase lasts 500 ms, so a full cycle takes one second. The phase starts false and the
    // first tick makes it true, which shows the text in its own colour.
    flashTimer_ = startTimer(500);
    flashType_ = 1;
  } else {
    flashType_ = 0;
  }
  return *this;
}

CLabel& CLabel::FlashBackground(bool on) {
  StopFlashing();
  if (on) {
    flashPhase_ = false;
    flashTimer_ = startTimer(500);
    flashType_ = 2;
  }
  return *this;
}

CLabel& CLabel::SetLink(bool link, bool notifyParent) {
  link_ = link;
  notifyParent_ = notifyParent;
  if (Control()) SetStyle(Control(), link ? (GetStyle(Control()) | SS_NOTIFY) : (GetStyle(Control()) & ~SS_NOTIFY));
  return *this;
}

CLabel& CLabel::SetLinkCursor() {
  linkCursor_ = true;
  if (Control()) Control()->setCursor(Qt::PointingHandCursor);
  return *this;
}

CLabel& CLabel::SetFont3D(bool on, int type) {
  font3D_ = on;
  type3D_ = type;
  UpdateSurface();
  return *this;
}

CLabel& CLabel::SetRotationAngle(unsigned degrees, bool rotate) {
  rotation_ = degrees;
  rotate_ = rotate;
  RebuildFont();
  UpdateSurface();
  return *this;
}

CLabel& CLabel::SetText3DHiliteColor(COLORREF color) {
  hiliteColor_ = color;
  UpdateSurface();
  return *this;
}

void CLabel::timerEvent(QTimerEvent* event) {
  if (event->timerId() != flashTimer_) return;
  flashPhase_ = !flashPhase_;
  UpdateSurface();
}

bool CLabel::ControlEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
      if (notifyParent_) {
        NMHDR header;
        header.code = NM_LINKCLICK;
        NotifyParent(Control(), header);
      } else {
        OpenIfWebAddress(Control(), QString::fromStdWString(GetWindowText(Control())));
      }
      return true;
    case QEvent::MouseButtonDblClick:
      if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
      if (notifyParent_) {
        NMHDR header;
        header.code = NM_LINKDBLCLICK;
        NotifyParent(Control(), header);
      }
      // Consumed even without a notification: the first press of the pair has already dealt with
      // the address, so the double click must not open it again.
      return true;
    default: return false;
  }
}

void CLabel::Paint(QPainter& painter) {
  QWidget* control = Control();
  QRect r = control->rect();
  if (auto* frame = qobject_cast<QFrame*>(control); frame && frame->frameStyle() != QFrame::NoFrame) {
    // The frame is the control's own; the text goes inside it.
    QStyleOptionFrame option;
    option.initFrom(frame);
    option.rect = r;
    option.lineWidth = frame->lineWidth();
    option.state |= (frame->frameShadow() == QFrame::Sunken ? QStyle::State_Sunken : QStyle::State_Raised);
    option.frameShape = frame->frameShape();
    control->style()->drawControl(QStyle::CE_ShapedFrame, &option, &painter, control);
    // Text is laid out in what the frame leaves free, so it does not run over the border.
    r = frame->contentsRect();
  }
  const QString text = QString::fromStdWString(GetWindowText(control)).left(2000);
  QColor color = ToQColor(textColor_);
  // In the off phase the text takes the background colour and vanishes, or turns black when no
  // solid background was set.
  if (flashType_ == 1 && !flashPhase_) color = hasBackground_ ? ToQColor(backgroundColor_) : QColor(0, 0, 0);
  painter.setFont(font_);

  const DWORD style = GetStyle(control);
  const DWORD type = style & 0x1F;
  // Wrapped and left-aligned is the fallback for types not named below; only SS_LEFTNOWORDWRAP
  // drops the wrapping.
  int flags = Qt::TextWordWrap | Qt::AlignLeft;
  if (type == SS_CENTER) flags = Qt::TextWordWrap | Qt::AlignHCenter;
  else if (type == SS_RIGHT) flags = Qt::TextWordWrap | Qt::AlignRight;
  else if (type == SS_LEFTNOWORDWRAP) flags = Qt::AlignLeft;
  if (style & SS_CENTERIMAGE) {
    // Replaces the alignment chosen above, so even a right-aligned type is centred here. Text
    // containing a line break stays at the top, because vertical centring comes together with the
    // single-line flag.
    flags = Qt::AlignHCenter;
    if (!text.contains(QLatin1String("\r\n"))) flags |= Qt::AlignVCenter | Qt::TextSingleLine;
  } else if (auto* label = qobject_cast<QLabel*>(control)) {
    // Beside the fields the dialogs lay out, the text sits where the
    // control's own alignment puts it.
    flags |= static_cast<int>(label->alignment() & Qt::AlignVertical_Mask);
  }

  if (rotate_) {
    painter.setPen(color);
    painter.translate(r.center());
    // Qt turns clockwise for positive angles, so the minus makes the angle counterclockwise: 90
    // lets the text run upwards. It starts at the centre of the rectangle, and returning here
    // leaves out alignment, wrapping and the 3D copy.
    painter.rotate(-static_cast<qreal>(rotation_));
    painter.drawText(QPointF(0, 0), text);
    return;
  }
  painter.setPen(color);
  painter.drawText(r, flags, text);
  if (font3D_) {
    painter.setPen(ToQColor(hiliteColor_));
    // The second copy goes over the first, one pixel up and left for type 0 and one pixel down and
    // right otherwise, with the same flags so that both wrap alike.
    painter.drawText(r.translated(type3D_ == 0 ? QPoint(-1, -1) : QPoint(1, 1)), flags, text);
  }
}
