/*
 * Holds one shared set of dialog functions, built with the real modal dialogs on first use, and
 * runs the installed one when asked. SetViewDialogs swaps the whole set, while each caller looks
 * its function up afresh.
 */
#include "ViewDialogs.h"

#include <utility>

#include "AlarmEventDlg.h"
#include "DataDeleteDlg.h"

namespace {

ViewDialogs& Installed() {
  static ViewDialogs dialogs{[](QWidget* parent, const CAlarmEvent& event) {
                               CAlarmEventDlg dialog(event);
                               dialog.DoModal(parent);
                             },
                             [](QWidget* parent) {
                               CDataDeleteDlg dialog;
                               return dialog.DoModal(parent);
                             }};
  return dialogs;
}

}  // namespace

// The old set is moved out to the caller, who can pass it back later to restore it.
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
