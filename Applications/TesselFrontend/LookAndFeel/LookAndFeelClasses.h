#pragma once
// Makes the window classes of the look and feel's public controls known to
// the dialog templates: first the image static ("WTL_CxStatic"), then the
// range slider ("WTL_RangeSlider"). The program calls it once at start.
void RegisterLookAndFeelWindowClasses();
