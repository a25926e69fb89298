#pragma once
// The chart page's dialog that holds the chart: its template id (IDD), control ids and the strings only it uses. A
// caption and a control text come from the strings numbered like them.

namespace ChartDialogIds {

inline constexpr int IDD = 230;
inline constexpr int IDC_CHART = 1428;

// The chart's events cannot be connected to.
inline constexpr unsigned IDS_NO_CHART_EVENTS = 1234;

}  // namespace ChartDialogIds
