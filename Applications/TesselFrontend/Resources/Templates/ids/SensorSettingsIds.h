#pragma once
// The sensor settings dialog: its template id (IDD), control ids and the strings only it uses. A caption and
// a control text come from the strings numbered like them.

namespace SensorSettingsIds {

inline constexpr int IDD = 206;
inline constexpr int IDC_GENERAL_GROUP = 1354;
inline constexpr int IDC_NAME_CAPTION = 1002;
inline constexpr int IDC_NAME = 1303;        // the name of a radio sensor
inline constexpr int IDC_FIXED_NAME = 1341;  // the internal sensor's name in its place
inline constexpr int IDC_CHANNEL_CAPTION = 1053;
inline constexpr int IDC_CHANNEL = 1317;
inline constexpr int IDC_BATTERY_CAPTION = 1062;
inline constexpr int IDC_BATTERY = 1016;
inline constexpr int IDC_TEMPERATURE_GROUP = 1355;
inline constexpr int IDC_TEMPERATURE_HIGH_CAPTION = 1012;
inline constexpr int IDC_TEMPERATURE_HIGH = 1306;
inline constexpr int IDC_TEMPERATURE_HIGH_UNIT = 1332;
inline constexpr int IDC_TEMPERATURE_HIGH_ON = 1328;
inline constexpr int IDC_TEMPERATURE_HIGH_STATE = 1333;
inline constexpr int IDC_TEMPERATURE_LOW_CAPTION = 1059;
inline constexpr int IDC_TEMPERATURE_LOW = 1307;
inline constexpr int IDC_TEMPERATURE_LOW_UNIT = 1334;
inline constexpr int IDC_TEMPERATURE_LOW_ON = 1329;
inline constexpr int IDC_TEMPERATURE_LOW_STATE = 1335;
inline constexpr int IDC_HUMIDITY_GROUP = 1356;
inline constexpr int IDC_HUMIDITY_HIGH_CAPTION = 1058;
inline constexpr int IDC_HUMIDITY_HIGH = 1308;
inline constexpr int IDC_HUMIDITY_HIGH_UNIT = 1336;
inline constexpr int IDC_HUMIDITY_HIGH_ON = 1330;
inline constexpr int IDC_HUMIDITY_HIGH_STATE = 1337;
inline constexpr int IDC_HUMIDITY_LOW_CAPTION = 1057;
inline constexpr int IDC_HUMIDITY_LOW = 1309;
inline constexpr int IDC_HUMIDITY_LOW_UNIT = 1338;
inline constexpr int IDC_HUMIDITY_LOW_ON = 1331;
inline constexpr int IDC_HUMIDITY_LOW_STATE = 1339;
inline constexpr int IDC_STATUS = 1340;
inline constexpr int IDC_OK = 1318;
inline constexpr int IDC_CANCEL = 1319;

// The status while the settings are not yet written, and alarm limits that
// cannot be saved.
inline constexpr unsigned IDS_PRESS_OK = 37;
inline constexpr unsigned IDS_INVALID_ALARMS = 50;

}  // namespace SensorSettingsIds
