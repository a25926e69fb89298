#pragma once
// The chart dialog's template as the tests and benchmarks build it: one
// chart control that fills the dialog; the program's other templates as
// they are.
#include "ChartWidget.h"
#include "DialogTemplate.h"
#include "GraphViewDlg.h"

namespace chartviewtest {

inline const DialogTemplate& GraphTemplate() {
  static const DialogTemplate graph = [] {
    using namespace Tpl;
    DialogTemplate t = Dialog(CGraphViewDlg::IDD, L"",
                              Column({Control(ChartDialogIds::IDC_CHART, kChartWindowClass, 309, 176).Expand()}));
    t.marginDlu = 0;
    return t;
  }();
  return graph;
}

// A template source with the chart dialog.
inline const DialogTemplate* Templates(int id) {
  return id == CGraphViewDlg::IDD ? &GraphTemplate() : ProgramDialogTemplate(id);
}

}  // namespace chartviewtest
