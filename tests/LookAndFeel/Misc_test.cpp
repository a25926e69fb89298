// Qt's own texts in the program's language, the delayed wait cursor and
// the image static.
#include <gtest/gtest.h>

#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <thread>

#include "Controls.h"
#include "DelayedWaitCursor.h"
#include "ImageStatic.h"
#include "LookAndFeelClasses.h"
#include "LookAndFeelTestSupport.h"
#include "QtTranslations.h"
#include "Support/TempFolder.h"

namespace {

// Loads Qt's translations for four languages and reads back message box buttons and locale, drives
// the wait cursor through a short and a long wait, and loads pictures into an image control and
// grabs it. The cases touch state of the whole process: the default locale, the override cursor
// and the registered window classes. Button texts are compared without their '&', which marks the
// shortcut letter and is not part of the word.
QString ButtonText(QMessageBox& box, QMessageBox::StandardButton which) {
  return box.button(which)->text().remove(QLatin1Char('&'));
}

TEST(QtTranslations, MessageBoxButtonsSpeakTheProgramsLanguage) {
  struct Case {
    LANGID language;
    const char* cancel;
    const char* no;
    QLocale::Language locale;
  } cases[] = {
      {1031, "Abbrechen", "Nein", QLocale::German},
      {1036, "Annuler", "Non", QLocale::French},
      {2070, "Cancelar", "N\u00e3o", QLocale::Portuguese},
      {1033, "Cancel", "No", QLocale::English},
  };
  // The box is built after the load in each pass, because Qt looks up the standard buttons' texts
  // when it creates them. English comes last, so the loop ends with English as the default locale.
  for (const Case& c : cases) {
    EXPECT_TRUE(LoadQtTranslations(c.language)) << c.language;
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_EQ(ButtonText(box, QMessageBox::Cancel), QString::fromUtf8(c.cancel)) << c.language;
    EXPECT_EQ(ButtonText(box, QMessageBox::No), QString::fromUtf8(c.no)) << c.language;
    EXPECT_EQ(QLocale().language(), c.locale) << c.language;
    // A round trip: 2070 is the Portuguese of Portugal and must come back as 2070, not as another
    // variant of the language.
    EXPECT_EQ(LangIdOfLocale(LocaleOfLangId(c.language)), c.language);
  }
}

TEST(DelayedWaitCursor, ShowsOnlyAfterTheWindowThreadWasBusy) {
  QApplication::processEvents();
  { DelayedWaitCursor quick; }
  // The quick object is already destroyed. The sleep and the event round give a countdown left
  // behind by it the time to show the cursor.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  QApplication::processEvents();
  EXPECT_FALSE(DelayedWaitCursor::IsShowing());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

  {
    DelayedWaitCursor busy;
    // Busy: no event handled until the countdown has run out.
    for (int i = 0; i < 1200 && !DelayedWaitCursor::IsDue(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(DelayedWaitCursor::IsDue());
    // The countdown runs out without the event loop, as the wait above shows. The cursor itself is
    // awaited with events running.
    ASSERT_TRUE(lftest::ProcessUntil([] { return DelayedWaitCursor::IsShowing(); }));
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  }
  // Leaving the block destroyed the object, which has to take its override cursor back.
  EXPECT_FALSE(DelayedWaitCursor::IsShowing());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(ImageStatic, ShowsAPictureFromAFileOrTheResources) {
  RegisterLookAndFeelWindowClasses();
  testsupport::TempFolder folder("image-static");
  const QString file = QString::fromStdString((folder.Path() / "logo.png").string());
  QImage logo(40, 20, QImage::Format_ARGB32);
  logo.fill(QColor(200, 30, 40));
  ASSERT_TRUE(logo.save(file));

  QWidget host;
  host.setAutoFillBackground(true);
  host.setPalette(QPalette(QColor(255, 255, 255)));
  ControlTemplate t;
  t.id = 1357;
  t.className = L"WTL_CxStatic";
  auto* image = dynamic_cast<CxStatic*>(CreateControl(t, &host));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(GetClassName(image), L"WTL_CxStatic");
  ASSERT_TRUE(image->LoadImage(file));
  EXPECT_EQ(image->sizeHint(), QSize(40, 20));
  // The control is 60 wide and the picture 40, so centring leaves (60 - 40) / 2 = 10 pixels on
  // either side: x 30 lies in the picture, x 2 beside it on the white host.
  image->setGeometry(0, 0, 60, 20);
  host.resize(60, 20);
  const QImage shot = host.grab().toImage();
  EXPECT_EQ(shot.pixelColor(30, 10), QColor(200, 30, 40));
  EXPECT_EQ(shot.pixelColor(2, 10), QColor(255, 255, 255));  // centred, no background

  const QString resource = QStringLiteral(":/qt-project.org/styles/commonstyle/images/standardbutton-ok-16.png");
  // Whether this picture is there depends on how Qt was built, so its absence is no failure.
  if (QFile::exists(resource)) {
    EXPECT_TRUE(image->LoadImage(resource));
  }
  // A failed load also drops the picture shown before, so the image is null afterwards.
  EXPECT_FALSE(image->LoadImage(QString::fromStdString((folder.Path() / "missing.png").string())));
  EXPECT_TRUE(image->Image().isNull());
}

}  // namespace
