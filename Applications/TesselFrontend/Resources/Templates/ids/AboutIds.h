#pragma once
// The About dialog: its template id (IDD) and control ids. A caption and
// a control text come from the strings numbered like them.

namespace AboutIds {

inline constexpr int IDD = 100;
inline constexpr int IDC_PICTURE = 1357;  // the logo
inline constexpr int IDC_OK = 1358;

}  // namespace AboutIds
