#pragma once
// The dialog that switches to another logger: its template id (IDD), control ids and the strings only it uses. A
// caption and a control text come from the strings numbered like them.

namespace SwitchLoggerIds {

inline constexpr int IDD = 223;
inline constexpr int IDC_PROGRESS = 1411;
inline constexpr int IDC_MINIMUM = 1384;  // the progress's start
inline constexpr int IDC_MAXIMUM = 1382;  // the progress's end
inline constexpr int IDC_TEXT = 1414;
inline constexpr int IDC_YES = 1006;
inline constexpr int IDC_NO = 1007;

// The caption while a logger is selected, the question while data are
// still transferred, and the text while selecting.
inline constexpr unsigned IDS_CAPTION = 51;
inline constexpr unsigned IDS_STILL_TRANSFERRING = 47;
inline constexpr unsigned IDS_SELECTING = 48;

}  // namespace SwitchLoggerIds
