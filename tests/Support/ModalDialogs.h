#pragma once
// Driving the program's modal dialogs from a test on the window thread: the
// event loop served until a state holds, an action run on the dialog that
// shows next, and the user's click on one of its buttons.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>

#include "Dialog.h"

namespace testsupport {

// Processes events until done() holds; false after the deadline.
inline bool ProcessUntil(const std::function<bool()>& done, int milliseconds = 60000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > milliseconds) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Runs action once on the modal dialog that shows next, as soon as
// ready(dialog) holds while it shows.
inline void OnNextModal(
    std::function<void(CDialogBase&)> action,
    std::function<bool(CDialogBase&)> ready = [](CDialogBase&) { return true; }) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, action, ready] {
    auto* dialog = dynamic_cast<CDialogBase*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible() || !ready(*dialog)) return;
    timer->stop();
    timer->deleteLater();
    action(*dialog);
  });
  timer->start();
}

// What the user's click on a button of the dialog does; the button must be
// there and enabled for it.
inline void Click(CDialogBase& dialog, int id) {
  auto* button = dialog.Item<QAbstractButton>(id);
  ASSERT_NE(button, nullptr) << "control " << id;
  ASSERT_TRUE(button->isVisible() && button->isEnabled()) << "control " << id;
  button->click();
}

inline bool Enabled(CDialogBase& dialog, int id) {
  QWidget* control = dialog.Item(id);
  return control && control->isVisible() && control->isEnabled();
}

}  // namespace testsupport
