#include "TransparentLabel.h"

void CTransparentLabel::OnSubclassed() {
  // Qt repaints what lies under a widget without a background of its own
  // whenever the widget changes, in the dialog and in a hosting window.
  Control()->setAutoFillBackground(false);
  Control()->setAttribute(Qt::WA_OpaquePaintEvent, false);
  Control()->setAttribute(Qt::WA_NoSystemBackground, false);
}
