// The main of the widget tests: Qt's offscreen platform (no X server), the
// project's UI font, then every test on the one window thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <cstdlib>

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("VELDRANE_SCREENSHOT_DIR", VELDRANE_DEFAULT_SCREENSHOT_DIR, 0);
  QApplication app(argc, argv);
  QFont font(QStringLiteral("Liberation Sans"));
  font.setPointSize(9);
  QApplication::setFont(font);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
