/*
 * Fixes the numbers that tie the sensor form's template to its controls and their strings,
 * covering name, channel, battery, and the extremes and alarm limits of temperature and humidity.
 */
#pragma once
// The form beside a sensor page's list: its template id (IDD) and control ids. A caption and
// a control text come from the strings numbered like them.

namespace SensorFormIds {

inline constexpr int IDD = 201;
inline constexpr int IDC_GENERAL_GROUP = 1354;
// SensorSettingsIds uses 1002 for its name caption too, so one string captions both dialogs and
// rewording it changes both.
inline constexpr int IDC_NAME_CAPTION = 1002;
inline constexpr int IDC_NAME = 1013;
inline constexpr int IDC_CHANNEL_CAPTION = 1053;
inline constexpr int IDC_CHANNEL = 1015;
inline constexpr int IDC_BATTERY_CAPTION = 1062;
inline constexpr int IDC_BATTERY = 1016;
inline constexpr int IDC_TEMPERATURE_GROUP = 1355;
inline constexpr int IDC_TEMPERATURE_MAX_CAPTION = 1054;
inline constexpr int IDC_TEMPERATURE_MAX = 1289;
inline constexpr int IDC_TEMPERATURE_MAX_TIME = 1320;
inline constexpr int IDC_TEMPERATURE_MIN_CAPTION = 1005;
inline constexpr int IDC_TEMPERATURE_MIN = 1290;
inline constexpr int IDC_TEMPERATURE_MIN_TIME = 1321;
inline constexpr int IDC_TEMPERATURE_HIGH_CAPTION = 1012;
inline constexpr int IDC_TEMPERATURE_HIGH = 1292;
// 1324 is also StringIds::IDS_ENABLED, and 1325 below is IDS_DISABLED; control texts go by control
// id, so renumbering or rewording one side touches the other.
inline constexpr int IDC_TEMPERATURE_HIGH_STATE = 1324;
inline constexpr int IDC_TEMPERATURE_LOW_CAPTION = 1059;
inline constexpr int IDC_TEMPERATURE_LOW = 1293;
inline constexpr int IDC_TEMPERATURE_LOW_STATE = 1325;
inline constexpr int IDC_HUMIDITY_GROUP = 1356;
inline constexpr int IDC_HUMIDITY_MAX_CAPTION = 1055;
// No fixed offset leads from a temperature id to its humidity partner: the maximum is 1289 there
// and 1023 here, the minimum 1290 and 1291.
inline constexpr int IDC_HUMIDITY_MAX = 1023;
inline constexpr int IDC_HUMIDITY_MAX_TIME = 1322;
inline constexpr int IDC_HUMIDITY_MIN_CAPTION = 1056;
inline constexpr int IDC_HUMIDITY_MIN = 1291;
inline constexpr int IDC_HUMIDITY_MIN_TIME = 1323;
inline constexpr int IDC_HUMIDITY_HIGH_CAPTION = 1058;
inline constexpr int IDC_HUMIDITY_HIGH = 1027;
inline constexpr int IDC_HUMIDITY_HIGH_STATE = 1326;
inline constexpr int IDC_HUMIDITY_LOW_CAPTION = 1057;
inline constexpr int IDC_HUMIDITY_LOW = 1294;
inline constexpr int IDC_HUMIDITY_LOW_STATE = 1327;
inline constexpr int IDC_EDIT_SETTINGS = 1001;

}  // namespace SensorFormIds
