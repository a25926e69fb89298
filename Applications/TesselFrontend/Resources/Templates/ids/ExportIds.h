#pragma once
// The export dialog: its template id (IDD), control ids and the strings only it uses. A caption and
// a control text come from the strings numbered like them.

#include "ConfirmIds.h"

namespace ExportIds {

inline constexpr int IDD = 224;
inline constexpr int IDC_PERIOD_CAPTION = 1394;
inline constexpr int IDC_PERIOD = 1387;
inline constexpr int IDC_START_CAPTION = 1395;
inline constexpr int IDC_START_DATE = 1389;
inline constexpr int IDC_START_TIME = 1390;
inline constexpr int IDC_END_CAPTION = 1396;
inline constexpr int IDC_END_DATE = 1391;
inline constexpr int IDC_END_TIME = 1392;
inline constexpr int IDC_TARGET_CAPTION = 1397;
inline constexpr int IDC_TARGET = 1393;
inline constexpr int IDC_COMMA = 1461;  // comma as decimal separator
inline constexpr int IDC_PROGRESS = 1412;
inline constexpr int IDC_OK = 1398;
inline constexpr int IDC_CANCEL = 1399;

// Replacing an existing file: the question shares its numbers with the
// yes/no question's template.
inline constexpr unsigned IDS_OVERWRITE_CAPTION = ConfirmIds::IDD;
inline constexpr unsigned IDS_OVERWRITE = ConfirmIds::IDC_QUESTION;
// The export file cannot be opened or written.
inline constexpr unsigned IDS_OPEN_FAILED = 49;
inline constexpr unsigned IDS_WRITE_FAILED = 15;

}  // namespace ExportIds
