#pragma once
// Numbers of strings in the language string tables (Resources/strings):
// the main frame's and those that several dialogs and forms share. The
// texts of dialogs and their controls are numbered like the template ids
// and control ids of their templates; a string only one dialog uses is
// named in that template's id header (Resources/Templates/ids).

namespace StringIds {

// The program's name: the main frame's caption; its menu and toolbar have
// the same number.
inline constexpr unsigned IDR_MAINFRAME = 128;

// Page titles.
inline constexpr unsigned IDS_CHART = 3;
inline constexpr unsigned IDS_OVERVIEW = 35;
// "LOGGER %u": a logger without a name in the logger selector.
inline constexpr unsigned IDS_LOGGER_NAME = 26;
// The logger selector when no logger is synchronised.
inline constexpr unsigned IDS_NONE_SYNCHRONIZED = 25;

// The status bar: the idle text, the sizing strings of the connection and
// datasets panes, the connection states (IDS_CONNECTION_STATE plus the
// store's connection code) and the datasets pane's texts.
inline constexpr unsigned IDS_IDLE_MESSAGE = 57345;
inline constexpr unsigned IDS_PANE_CONNECTION = 1192;
inline constexpr unsigned IDS_PANE_DATASETS = 214;
inline constexpr unsigned IDS_CONNECTION_STATE = 1282;
// The service not running where the terminal of a script runs it.
inline constexpr unsigned IDS_SERVICE_IN_TERMINAL_NOT_RUNNING = 110;
inline constexpr unsigned IDS_DATASETS_OUTSTANDING = 9;
inline constexpr unsigned IDS_ONE_DATASET = 11;
inline constexpr unsigned IDS_DATASETS = 12;

// History files that cannot be written: the status text, the message and
// its caption.
inline constexpr unsigned IDS_DATA_NOT_SAVED_STATUS = 72;
inline constexpr unsigned IDS_DATA_NOT_SAVED = 70;
inline constexpr unsigned IDS_DATA_NOT_SAVED_CAPTION = 71;
// Records of the service's store that a logger switch would cost: a
// logger's paragraph (some lost, or all kept), the two reasons, the question.
inline constexpr unsigned IDS_RECORDS_WAITING_LOST = 84;
inline constexpr unsigned IDS_RECORDS_WAITING_KEPT = 85;
inline constexpr unsigned IDS_RECORDS_WAITING_FILE = 86;
inline constexpr unsigned IDS_RECORDS_WAITING_STORE = 87;
inline constexpr unsigned IDS_RECORDS_WAITING_QUESTION = 88;
// The store could not be read: what waits there and what a change would
// cost is not known (the reason: IDS_RECORDS_WAITING_STORE).
inline constexpr unsigned IDS_RECORDS_WAITING_UNREAD = 91;
// The service's store cannot be read yet and the program waits for it: the
// status bar while the start or a logger's hand-over waits, and the
// first-time configuration while it cannot tell the free channels.
inline constexpr unsigned IDS_STORE_NOT_READ_YET = 93;

// A logger file that cannot be read when the logger is loaded: the message
// and its caption.
inline constexpr unsigned IDS_DATA_NOT_READ = 80;
inline constexpr unsigned IDS_DATA_NOT_READ_CAPTION = 81;

// Removing a logger: the question and its caption.
inline constexpr unsigned IDS_DELETE_LOGGER_CAPTION = 54;
inline constexpr unsigned IDS_DELETE_LOGGER = 55;

// Start: a second instance, an instance lock that cannot be had for another
// reason, a data folder that cannot be used, and a database that cannot be
// used.
inline constexpr unsigned IDS_ALREADY_RUNNING_CAPTION = 52;
inline constexpr unsigned IDS_ALREADY_RUNNING = 53;
inline constexpr unsigned IDS_INSTANCE_LOCK_FAILED = 89;
inline constexpr unsigned IDS_DATA_FOLDER_REFUSED = 92;
inline constexpr unsigned IDS_DATABASE_CAPTION = 75;
inline constexpr unsigned IDS_DATABASE_REPLACED = 76;
inline constexpr unsigned IDS_DATABASE_REFUSED = 77;
// Why IDS_DATABASE_REPLACED: an empty database beside the files of loggers.
inline constexpr unsigned IDS_DATABASE_EMPTIED = 82;
// Entries of the data folder that were not the user's own, moved aside.
inline constexpr unsigned IDS_DATA_FOLDER_SET_ASIDE = 95;
inline constexpr unsigned IDS_DATA_FOLDER_SET_ASIDE_CAPTION = 96;

// Shared by dialogs and forms.
inline constexpr unsigned IDS_ERROR_CAPTION = 10266;
// A file, folder or web page the desktop could not open.
inline constexpr unsigned IDS_OPEN_FAILED = 90;
inline constexpr unsigned IDS_CANCEL = 1257;
// The hardware worker is busy with another request.
inline constexpr unsigned IDS_BUSY = 1270;
// Why a hardware request failed, by the store's error code.
inline constexpr unsigned IDS_REQUEST_TIMED_OUT = 19;
inline constexpr unsigned IDS_REQUEST_NO_SERVICE = 20;
inline constexpr unsigned IDS_REQUEST_NO_TRANSCEIVER = 21;
inline constexpr unsigned IDS_REQUEST_NOT_SYNCHRONIZED = 22;
// Writing a configuration to the logger: the message and its caption.
inline constexpr unsigned IDS_WRITING_CONFIG = 40;
inline constexpr unsigned IDS_WRITING_CONFIG_CAPTION = 41;
inline constexpr unsigned IDS_INTERNAL_SENSOR = 27;
// "Channel %d": a sensor channel without a name.
inline constexpr unsigned IDS_CHANNEL_NAME = 28;
// An alarm limit switched on or off.
inline constexpr unsigned IDS_ENABLED = 1324;
inline constexpr unsigned IDS_DISABLED = 1325;
// A sensor's battery state in the sensor settings and the sensor form.
inline constexpr unsigned IDS_BATTERY_LOW = 61;
inline constexpr unsigned IDS_BATTERY_OK = 10232;
// The measured quantities' names.
inline constexpr unsigned IDS_TEMPERATURE = 1201;
inline constexpr unsigned IDS_HUMIDITY = 1202;

}  // namespace StringIds
