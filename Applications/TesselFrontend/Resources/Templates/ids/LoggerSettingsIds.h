#pragma once
// The logger settings dialog: its template id (IDD), control ids and the strings only it uses. A caption and
// a control text come from the strings numbered like them.

#include "ChannelCheckIds.h"

namespace LoggerSettingsIds {

using namespace ChannelCheckIds;

inline constexpr int IDD = 226;
inline constexpr int IDC_GENERAL_GROUP = 1354;
inline constexpr int IDC_NAME_CAPTION = 1401;
inline constexpr int IDC_NAME = 1402;
inline constexpr int IDC_CHANNEL_CAPTION = 1403;
inline constexpr int IDC_CHANNEL = 1404;
inline constexpr int IDC_CONNECTION = 1033;  // the connection state
inline constexpr int IDC_REREAD = 10255;
inline constexpr int IDC_SHOW_EXPORT_FILE = 32815;
inline constexpr int IDC_INTERVAL_GROUP = 1405;
inline constexpr int IDC_INTERVAL = 1266;
inline constexpr int IDC_RESET = 1416;  // resets the minimum and maximum values
inline constexpr int IDC_OVERVIEW_GROUP = 1406;
inline constexpr int IDC_DEWPOINT = 1410;
inline constexpr int IDC_ALARM_EVENTS_ONLY = 1413;
inline constexpr int IDC_OK = 1003;
inline constexpr int IDC_CANCEL = 1004;

// Reading the logger's settings again, and resetting the logger: the
// questions and their captions.
inline constexpr unsigned IDS_REREAD_QUESTION = 56;
inline constexpr unsigned IDS_REREAD_CAPTION = 57;
inline constexpr unsigned IDS_RESET_CAPTION = 60;
inline constexpr unsigned IDS_RESET_QUESTION = 1415;

}  // namespace LoggerSettingsIds
