#pragma once
// The dialog that writes a configuration to the logger: its template id (IDD) and control ids. A caption and
// a control text come from the strings numbered like them.

namespace WriteConfigIds {

inline constexpr int IDD = 10253;
inline constexpr int IDC_MESSAGE = 10253;
inline constexpr int IDC_TRY_AGAIN = 10252;
inline constexpr int IDC_CANCEL = 10264;

}  // namespace WriteConfigIds
