#pragma once
// The templates of the program's dialogs and forms, by id: 100 About, 201
// sensor properties form, 203 Options, 206 Sensor settings, 207 Alarm event,
// 217 overview channels, 223 switch logger, 224 export, 226 logger settings,
// 229 chart properties panel, 230 chart dialog, 360 delete, 361 first-time
// configuration (synchronise), 363 confirm, 10253 write configuration.
// Template texts stand in until the language strings replace them; controls
// that the dialogs fill at run time start empty. The program hands
// ProgramDialogTemplate to SetDialogTemplateSource at start.
#include <vector>

#include "DialogTemplate.h"

// The id of controls that keep their template text (never translated).
constexpr int IDC_STATIC = -1;

// The window class of the chart control (control 1428 of template 230),
// registered by the chart page's code.
inline constexpr wchar_t kChartWindowClass[] = L"VeldraneChart";

// One row of the chart panel's sensor group, one per channel (0 indoor,
// 1 to 8 the sensors): its name, then temperature and humidity each as a
// check box with its colour button.
struct ChartSensorRow {
  int label, temperatureCheck, temperatureColor, humidityCheck, humidityColor;
};
inline constexpr ChartSensorRow kChartSensorRows[] = {
    {1458, 1070, 1069, 1072, 1071}, {1461, 1074, 1073, 1076, 1075}, {1463, 1078, 1077, 1080, 1079},
    {1465, 1082, 1081, 1084, 1083}, {1467, 1086, 1085, 1088, 1087}, {1469, 1090, 1089, 1092, 1091},
    {1471, 1095, 1094, 1097, 1096}, {1473, 1099, 1098, 1101, 1100}, {1475, 1103, 1102, 1105, 1104},
};

// nullptr for an id the program has no template for.
const DialogTemplate* ProgramDialogTemplate(int id);

// The ids of all of them, in increasing order.
const std::vector<int>& ProgramDialogTemplateIds();
