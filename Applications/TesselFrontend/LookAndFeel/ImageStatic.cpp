/*
 * Holds one image and paints it centred, shrinking it when the widget is too small but never
 * enlarging it.
 */
#include "ImageStatic.h"

#include <QPainter>

#include "ControlAttachment.h"

CxStatic::CxStatic(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
}

QWidget* CxStatic::Create(const ControlTemplate& control, QWidget* parent) {
  auto* image = new CxStatic(parent);
  if (!control.text.empty()) image->LoadImage(QString::fromStdWString(control.text));
  return image;
}

bool CxStatic::LoadImage(const QString& path) {
  QImage image;
  const bool loaded = image.load(path);
  // A failed load clears the previous picture too, so no outdated one stays visible.
  SetImage(loaded ? image : QImage());
  return loaded;
}

void CxStatic::SetImage(const QImage& image) {
  image_ = image;
  updateGeometry();
  update();
}

// Dividing by the device pixel ratio gives logical size: 64 pixels at ratio 2 take 32 units.
QSize CxStatic::sizeHint() const { return image_.isNull() ? QSize(16, 16) : image_.size() / image_.devicePixelRatio(); }

void CxStatic::paintEvent(QPaintEvent*) {
  LookAndFeel::GuardedPaint("CxStatic", [this] {
    if (image_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    QSize size = image_.size() / image_.devicePixelRatio();
    // An image of 400 x 200 in a widget of 100 x 100 becomes 100 x 50.
    if (size.width() > width() || size.height() > height()) size.scale(this->size(), Qt::KeepAspectRatio);
    QRect target(QPoint(0, 0), size);
    target.moveCenter(rect().center());
    painter.drawImage(target, image_);
  });
}
