#pragma once
// The Options dialog: its template id (IDD), control ids and the strings only it uses. A caption and
// a control text come from the strings numbered like them.

namespace OptionsIds {

inline constexpr int IDD = 203;
inline constexpr int IDC_GENERAL_GROUP = 1354;
inline constexpr int IDC_LANGUAGE_CAPTION = 10212;
inline constexpr int IDC_LANGUAGE = 10213;
inline constexpr int IDC_DATE_FORMAT_CAPTION = 1166;
inline constexpr int IDC_DATE_FORMAT = 1168;
inline constexpr int IDC_TIME_FORMAT_CAPTION = 1169;
inline constexpr int IDC_TIME_FORMAT = 1170;
inline constexpr int IDC_TEMPERATURE_CAPTION = 1155;
inline constexpr int IDC_TEMPERATURE = 1156;
inline constexpr int IDC_PC_SOFTWARE_GROUP = 10214;
inline constexpr int IDC_WORK_AS_SERVICE = 10268;
inline constexpr int IDC_CURRENT_DATA_FILE_CAPTION = 1020;
inline constexpr int IDC_CURRENT_DATA_FILE = 1021;
inline constexpr int IDC_STATUS = 1379;  // the state of the file's path
inline constexpr int IDC_OPEN_DATA_FOLDER = 32807;
inline constexpr int IDC_OK = 1003;
inline constexpr int IDC_CANCEL = 1004;

// The state of the current data file's path, and the restart message.
inline constexpr unsigned IDS_PATH_UNUSABLE = 8;
inline constexpr unsigned IDS_PATH_VALID = 45;
inline constexpr unsigned IDS_RESTART = 1011;

}  // namespace OptionsIds
