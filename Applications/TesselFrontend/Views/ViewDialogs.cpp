#include "ViewDialogs.h"

#include <utility>

namespace {

ViewDialogs& Installed() {
  static ViewDialogs dialogs;
  return dialogs;
}

}  // namespace

ViewDialogs SetViewDialogs(ViewDialogs dialogs) { return std::exchange(Installed(), std::move(dialogs)); }

void ShowAlarmEventDialog(QWidget* parent, const CAlarmEvent& event) {
  // A copy: the dialog may install others while it runs.
  const auto show = Installed().alarmEvent;
  if (show) show(parent, event);
}

int AskDeleteDatasets(QWidget* parent) {
  const auto ask = Installed().dataDelete;
  return ask ? ask(parent) : IDCANCEL;
}
