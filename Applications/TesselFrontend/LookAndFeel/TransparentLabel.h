#pragma once
// A static text without a background of its own: the dialog's painted
// background shows through, also where a longer old text was.
#include "ControlAttachment.h"

class CTransparentLabel : public CControlAttachment {
 protected:
  void OnSubclassed() override;
  const char* PainterName() const override { return "CTransparentLabel"; }
};
