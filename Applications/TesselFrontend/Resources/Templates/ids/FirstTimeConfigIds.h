#pragma once
// The first-time configuration (synchronise) dialog: its template id (IDD) and control ids. A caption and
// a control text come from the strings numbered like them.

namespace FirstTimeConfigIds {

inline constexpr int IDD = 361;
inline constexpr int IDC_STATUS = 10245;
inline constexpr int IDC_CHANNELS_LABEL = 1426;
inline constexpr int IDC_CHANNELS = 1425;
inline constexpr int IDC_SYNCHRONIZE = 10244;
inline constexpr int IDC_CANCEL = 10267;

}  // namespace FirstTimeConfigIds
