/*
 * Ties two window class names to the functions that create their widgets.
 */
#include "LookAndFeelClasses.h"

#include "Controls.h"
#include "ImageStatic.h"
#include "RangeSlider.h"

void RegisterLookAndFeelWindowClasses() {
  RegisterWindowClass(L"WTL_CxStatic", CxStatic::Create);
  RegisterWindowClass(L"WTL_RangeSlider", CRangeSlider::Create);
}
