/*
 * Switches Qt's own texts and default locale to one of four languages. The language number picks a
 * locale and a list of translation files; the first file that loads is installed application-wide.
 * One translator at most is held between calls, and each call drops the previous one first.
 */
#include "QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

#include "Tracer.h"

QLocale LocaleOfLangId(LANGID language) {
  switch (language) {
    case 1031: return QLocale(QLocale::German, QLocale::Germany);
    case 1036: return QLocale(QLocale::French, QLocale::France);
    case 2070: return QLocale(QLocale::Portuguese, QLocale::Portugal);
    default: return QLocale(QLocale::English, QLocale::UnitedStates);
  }
}

// Looks at the language alone, so a Brazilian locale also gives 2070.
LANGID LangIdOfLocale(const QLocale& locale) {
  switch (locale.language()) {
    case QLocale::German: return 1031;
    case QLocale::French: return 1036;
    case QLocale::Portuguese: return 2070;
    default: return 1033;
  }
}

namespace {

// Owns the installed translator: Qt keeps just the pointer, so the object has to live on after the
// call that loaded it.
std::unique_ptr<QTranslator>& Installed() {
  static std::unique_ptr<QTranslator> translator;
  return translator;
}

// Qt's file names to try, most specific first; Debian ships Portuguese
// only as Brazilian, which is the nearest there is for Portugal.
QStringList QtFileNames(LANGID language) {
  switch (language) {
    case 1031: return {QStringLiteral("qtbase_de")};
    case 1036: return {QStringLiteral("qtbase_fr")};
    case 2070: return {QStringLiteral("qtbase_pt_PT"), QStringLiteral("qtbase_pt"), QStringLiteral("qtbase_pt_BR")};
    default: return {};
  }
}

}  // namespace

bool LoadQtTranslations(LANGID language) {
  QLocale::setDefault(LocaleOfLangId(language));
  if (auto& old = Installed()) {
    QCoreApplication::removeTranslator(old.get());
    old.reset();
  }
  const QStringList names = QtFileNames(language);
  // English has no files to try and ends here, with the old translator already gone.
  if (names.isEmpty()) return true;
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  auto translator = std::make_unique<QTranslator>();
  for (const QString& name : names) {
    if (translator->load(name, folder)) {
      QCoreApplication::installTranslator(translator.get());
      Installed() = std::move(translator);
      return true;
    }
  }
  Tracer::Instance().Log(Tracer::LEVEL_WARNING, "Qt's translation for language %u not found in %s",
                         static_cast<unsigned>(language), folder.toLocal8Bit().constData());
  return false;
}
