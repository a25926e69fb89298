#pragma once
// A group box drawn by the program: an etched frame with rounded corners
// and its caption at the top left, without a background.
#include <QFont>
#include <QPainterPath>
#include <QPointF>

#include "ControlAttachment.h"

class CTransparentGroupBox : public CControlAttachment {
 public:
  // The frame's rounded outline through the corners a and b: corner arcs of
  // an 18 x 18 square, figure closed along the top edge.
  static QPainterPath RoundRectPath(QPointF a, QPointF b);
  // Arial, 11 pixels, regular.
  static QFont CaptionFont();

 protected:
  void OnSubclassed() override;
  bool ReplacesPainting() const override { return true; }
  void Paint(QPainter& painter) override;
  const char* PainterName() const override { return "CTransparentGroupBox"; }

 private:
  QFont font_;
};
