#pragma once
// The dialogs the history lists open: the alarm event dialog on a double
// click and the delete dialog before records are deleted. The real dialogs
// are installed from the start; tests answer in their place. Window thread
// only.
#include <functional>

#include "AlarmEvent.h"
#include "WindowTypes.h"

class QWidget;

struct ViewDialogs {
  // Shows CAlarmEventDlg with the event, modal over parent.
  std::function<void(QWidget* parent, const CAlarmEvent& event)> alarmEvent;
  // Runs CDataDeleteDlg over parent; IDOK means delete.
  std::function<int(QWidget* parent)> dataDelete;
};

// Installs the dialogs; returns those installed before.
ViewDialogs SetViewDialogs(ViewDialogs dialogs);

// Nothing happens while an empty alarm event dialog is installed.
void ShowAlarmEventDialog(QWidget* parent, const CAlarmEvent& event);
// IDCANCEL while an empty delete dialog is installed: nothing is deleted
// unasked.
int AskDeleteDatasets(QWidget* parent);
