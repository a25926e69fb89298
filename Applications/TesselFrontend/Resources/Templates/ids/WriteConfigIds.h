#pragma once
// The dialog that writes a configuration to the logger: its template id (IDD), control ids and the strings only it
// uses. A caption and a control text come from the strings numbered like them.

namespace WriteConfigIds {

inline constexpr int IDD = 10253;
inline constexpr int IDC_MESSAGE = 10253;
inline constexpr int IDC_TRY_AGAIN = 10252;
inline constexpr int IDC_CANCEL = 10264;

// A configuration that could not be written.
inline constexpr unsigned IDS_ERROR_SAVING = 39;
inline constexpr unsigned IDS_TRY_AGAIN = 36;

}  // namespace WriteConfigIds
