#pragma once
// The chart page's dialog that holds the chart: its template id (IDD) and control ids. A caption and
// a control text come from the strings numbered like them.

namespace ChartDialogIds {

inline constexpr int IDD = 230;
inline constexpr int IDC_CHART = 1428;

}  // namespace ChartDialogIds
