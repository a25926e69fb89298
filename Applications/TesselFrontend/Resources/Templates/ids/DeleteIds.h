#pragma once
// The question before history records are deleted: its template id (IDD) and control ids. A caption and
// a control text come from the strings numbered like them.

namespace DeleteIds {

inline constexpr int IDD = 360;
inline constexpr int IDC_QUESTION = 1008;
inline constexpr int IDC_YES = 1006;
inline constexpr int IDC_NO = 1007;

}  // namespace DeleteIds
