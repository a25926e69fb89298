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

// nullptr for an id the program has no template for.
const DialogTemplate* ProgramDialogTemplate(int id);

// The ids of all of them, in increasing order.
const std::vector<int>& ProgramDialogTemplateIds();
