#pragma once
// The skinned push button: painted by the program as a raised 3-D button
// (or, in flat mode, one that shows its frame only under the mouse), with
// the default button marked, a pressed state and a focus mark.
#include <QRect>

#include "ControlAttachment.h"

namespace LookAndFeel {

// The skinned button's face: frame, raised (or pressed) surface and the
// default button's mark; shared by the buttons that paint themselves.
void PaintButtonFace(QPainter& painter, const QRect& rect, bool enabled, bool pressed, bool hover, bool isDefault);

}  // namespace LookAndFeel

class CButtonST : public CControlAttachment {
 public:
  void SetFlat(bool flat);
  bool IsFlat() const { return flat_; }

 protected:
  void OnSubclassed() override;
  bool TracksMouseOver() const override { return true; }
  bool ReplacesPainting() const override { return true; }
  void Paint(QPainter& painter) override;
  const char* PainterName() const override { return "CButtonST"; }

 private:
  bool flat_ = true;
};
