#pragma once
// The yes/no question: its template id (IDD) and control ids. A caption and
// a control text come from the strings numbered like them.

namespace ConfirmIds {

inline constexpr int IDD = 363;
inline constexpr int IDC_QUESTION = 10265;
inline constexpr int IDC_YES = 1006;
inline constexpr int IDC_NO = 1007;

}  // namespace ConfirmIds
