#pragma once
// The range slider (window class "WTL_RangeSlider"): two thumbs that choose
// a part [left, right] of a range [min, max] of doubles (OLE dates in the
// chart panel). The user moves them with the mouse (a thumb, or the bar
// between them to move both) or the keyboard (arrows move the active thumb
// by a hundredth of the range, Page Up/Down by a tenth, Home/End to the
// ends, Space switches the active thumb). Every change the user makes is
// sent to the parent as UWM_RANGE_CHANGED with lParam = the slider's handle.
#include <QWidget>

#include "DialogTemplate.h"
#include "WindowTypes.h"

class CRangeSlider : public QWidget {
 public:
  enum class Thumb { Left, Right };

  explicit CRangeSlider(QWidget* parent = nullptr);

  // Programmatic changes send nothing.
  void SetMinMax(double minimum, double maximum);
  void GetMinMax(double& minimum, double& maximum) const;
  void SetRange(double left, double right);
  void GetRange(double& left, double& right) const;
  double Left() const { return left_; }
  double Right() const { return right_; }
  Thumb ActiveThumb() const { return active_; }

  // Pixel x of a value and the value of a pixel x (inside the track).
  int PositionOf(double value) const;
  double ValueAt(int x) const;
  QRect ThumbRect(Thumb thumb) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  static QWidget* Create(const ControlTemplate& control, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  enum class Drag { None, Left, Right, Both };

  QRect Track() const;
  // Moves by the user: clamped, kept in order, and reported when changed.
  void MoveUser(double left, double right);
  void MoveActive(double value);

  double min_ = 0, max_ = 1, left_ = 0, right_ = 1;
  Thumb active_ = Thumb::Left;
  Drag drag_ = Drag::None;
  int dragOrigin_ = 0;
  double dragLeft_ = 0, dragRight_ = 0;
};
