#pragma once
// The image static (window class "WTL_CxStatic"): shows a picture, such as
// a PNG from the program's resources (":/...") or a file, scaled down to
// its size keeping the proportions, centred, without a background.
#include <QImage>
#include <QWidget>

#include "DialogTemplate.h"

class CxStatic : public QWidget {
 public:
  explicit CxStatic(QWidget* parent = nullptr);

  // False (and no picture) when the resource or file cannot be read.
  bool LoadImage(const QString& path);
  void SetImage(const QImage& image);
  const QImage& Image() const { return image_; }

  QSize sizeHint() const override;

  static QWidget* Create(const ControlTemplate& control, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage image_;
};
