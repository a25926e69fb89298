#pragma once
// The application object of the widget tests and benchmarks: Qt's offscreen
// platform (no X server) unless the environment names another, and the
// project's UI font, Liberation Sans 9 pt.
#include <stdlib.h>

#include <QApplication>
#include <QFont>

namespace testsupport {

class OffscreenApplication {
 public:
  OffscreenApplication(int& argc, char** argv) : app_((setenv("QT_QPA_PLATFORM", "offscreen", 0), argc), argv) {
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPointSize(9);
    QApplication::setFont(font);
  }

 private:
  QApplication app_;
};

}  // namespace testsupport
