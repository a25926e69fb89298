#pragma once
// Qt's own texts (message box buttons, pickers, the colour dialog) and its
// locale follow the program's language.
#include <QLocale>

#include "WindowTypes.h"

// 1031 German, 1033 English, 1036 French, 2070 Portuguese (Portugal).
QLocale LocaleOfLangId(LANGID language);
// The program's language of a locale; 1033 for any other language.
LANGID LangIdOfLocale(const QLocale& locale);

// Installs Qt's translations for the language (replacing those of an
// earlier call) and makes its locale the default for widgets created from
// now on. English needs no translation. False when Qt's translation file of
// the language could not be loaded; the locale is set all the same.
bool LoadQtTranslations(LANGID language);
