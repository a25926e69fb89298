#pragma once
// Clicking a colour button in a test: the click waits in the popup's own
// loop, so the test's action on the popup runs from a timer as soon as the
// popup is open.
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "ColorButton.h"

namespace testsupport {

// Runs action on the popup as soon as it is open, while the button's click
// waits in the popup's loop.
inline void ClickAndThen(QWidget* button, std::function<void(ColorPickerPopup&)> action) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, poll, [poll, action] {
    if (ColorPickerPopup* popup = CColorButton::ActivePicker()) {
      poll->stop();
      poll->deleteLater();
      action(*popup);
    }
  });
  poll->start(5);
  static_cast<QPushButton*>(button)->click();
}

}  // namespace testsupport
