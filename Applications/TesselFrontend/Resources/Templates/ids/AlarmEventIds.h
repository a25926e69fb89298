#pragma once
// The alarm event dialog: its template id (IDD) and control ids. A caption and
// a control text come from the strings numbered like them.

namespace AlarmEventIds {

inline constexpr int IDD = 207;
inline constexpr int IDC_TIME_GROUP = 1345;
inline constexpr int IDC_TIME = 1349;
inline constexpr int IDC_TEMPERATURE_GROUP = 1342;
inline constexpr int IDC_TEMPERATURE_CAPTION = 1346;
inline constexpr int IDC_TEMPERATURE = 1030;
inline constexpr int IDC_TEMPERATURE_HIGH_CAPTION = 1348;
inline constexpr int IDC_TEMPERATURE_HIGH = 1014;
inline constexpr int IDC_TEMPERATURE_LOW_CAPTION = 1347;
inline constexpr int IDC_TEMPERATURE_LOW = 1017;
inline constexpr int IDC_HUMIDITY_GROUP = 1343;
inline constexpr int IDC_HUMIDITY_CAPTION = 1350;
inline constexpr int IDC_HUMIDITY = 1032;
inline constexpr int IDC_HUMIDITY_HIGH_CAPTION = 1353;
inline constexpr int IDC_HUMIDITY_HIGH = 1038;
inline constexpr int IDC_HUMIDITY_LOW_CAPTION = 1351;
inline constexpr int IDC_HUMIDITY_LOW = 1035;
inline constexpr int IDC_OK = 1344;

}  // namespace AlarmEventIds
