#pragma once
// The templates of the program's dialogs and forms, by id: About, sensor
// properties form, Options, sensor settings, alarm event, overview channels,
// switch logger, export, logger settings, chart properties panel, chart
// dialog, delete, first-time configuration (synchronise), confirm and write
// configuration; their ids are in the headers of ids/, one per template.
// Template texts stand in until the language strings replace them; controls
// that the dialogs fill at run time start empty. The program hands
// ProgramDialogTemplate to SetDialogTemplateSource at start.
#include <vector>

#include "DialogTemplate.h"

// The id of controls that keep their template text (never translated).
constexpr int IDC_STATIC = -1;

// The window class of the chart control of the chart dialog, registered by
// the chart page's code.
inline constexpr wchar_t kChartWindowClass[] = L"VeldraneChart";

// nullptr for an id the program has no template for.
const DialogTemplate* ProgramDialogTemplate(int id);

// The ids of all of them, in increasing order.
const std::vector<int>& ProgramDialogTemplateIds();
