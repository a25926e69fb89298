#pragma once
// The chart page's properties panel: its template id (IDD) and control ids. A caption and
// a control text come from the strings numbered like them.

namespace ChartPropertiesIds {

inline constexpr int IDD = 229;
inline constexpr int IDC_PERIOD_GROUP = 1444;
inline constexpr int IDC_PERIOD_LIST = 1446;
inline constexpr int IDC_START_CAPTION = 1447;
inline constexpr int IDC_END_CAPTION = 1093;
inline constexpr int IDC_START_DATE = 1109;
inline constexpr int IDC_START_TIME = 1110;
inline constexpr int IDC_END_DATE = 1111;
inline constexpr int IDC_END_TIME = 1112;
inline constexpr int IDC_SLIDER_CAPTION = 1448;
inline constexpr int IDC_SLIDER = 1108;
inline constexpr int IDC_DATA_INTERVAL_CAPTION = 1449;
inline constexpr int IDC_DATA_INTERVAL = 1450;
inline constexpr int IDC_BREAK_INTERVAL_CAPTION = 1453;
inline constexpr int IDC_BREAK_INTERVAL = 1454;
inline constexpr int IDC_SENSORS_GROUP = 1457;
inline constexpr int IDC_GENERAL_GROUP = 1429;
inline constexpr int IDC_BACKGROUND_CAPTION = 1433;
inline constexpr int IDC_BACKGROUND = 1430;
inline constexpr int IDC_GRID_CAPTION = 1432;
inline constexpr int IDC_SHOW_GRID = 1431;
inline constexpr int IDC_LEGEND_CAPTION = 1459;
inline constexpr int IDC_SHOW_LEGEND = 1445;
inline constexpr int IDC_LEFT_AXIS_CAPTION = 1434;
inline constexpr int IDC_LEFT_MIN_CHECK = 1436;
inline constexpr int IDC_LEFT_MIN = 1437;
inline constexpr int IDC_LEFT_MAX_CHECK = 1438;
inline constexpr int IDC_LEFT_MAX = 1439;
inline constexpr int IDC_RIGHT_AXIS_CAPTION = 1435;
inline constexpr int IDC_RIGHT_MIN_CHECK = 1440;
inline constexpr int IDC_RIGHT_MIN = 1441;
inline constexpr int IDC_RIGHT_MAX_CHECK = 1442;
inline constexpr int IDC_RIGHT_MAX = 1443;

// One row of the sensor group, one per channel (0 indoor, 1 to 8 the
// sensors): its name, then temperature and humidity each as a check box
// with its colour button.
struct SensorRow {
  int label, temperatureCheck, temperatureColor, humidityCheck, humidityColor;
};
inline constexpr SensorRow kSensorRows[] = {
    {1458, 1070, 1069, 1072, 1071}, {1461, 1074, 1073, 1076, 1075}, {1463, 1078, 1077, 1080, 1079},
    {1465, 1082, 1081, 1084, 1083}, {1467, 1086, 1085, 1088, 1087}, {1469, 1090, 1089, 1092, 1091},
    {1471, 1095, 1094, 1097, 1096}, {1473, 1099, 1098, 1101, 1100}, {1475, 1103, 1102, 1105, 1104},
};

}  // namespace ChartPropertiesIds
