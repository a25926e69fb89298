#pragma once
// The first-time configuration (synchronise) dialog: its template id (IDD), control ids and the strings only it uses. A
// caption and a control text come from the strings numbered like them.

namespace FirstTimeConfigIds {

inline constexpr int IDD = 361;
inline constexpr int IDC_STATUS = 10245;
inline constexpr int IDC_CHANNELS_LABEL = 1426;
inline constexpr int IDC_CHANNELS = 1425;
inline constexpr int IDC_SYNCHRONIZE = 10244;
inline constexpr int IDC_CANCEL = 10267;

// The status texts while synchronising.
inline constexpr unsigned IDS_ERROR = 16;
inline constexpr unsigned IDS_SYNCHRONIZED = 17;
inline constexpr unsigned IDS_SYNCHRONIZE = 18;
inline constexpr unsigned IDS_SEARCHING = 33;
inline constexpr unsigned IDS_ALREADY_SYNCHRONIZED = 34;
inline constexpr unsigned IDS_HOW_TO_SYNCHRONIZE = IDC_STATUS;  // the status's own string
inline constexpr unsigned IDS_HOW_TO_REPLACE = 58;
inline constexpr unsigned IDS_MAXIMUM_REACHED = 59;
inline constexpr unsigned IDS_NO_SERVICE = 1284;
inline constexpr unsigned IDS_NO_TRANSCEIVER = 1286;
// Why a registration did not start: what it would cost could not be saved
// (the reason in IDS_ERROR).
inline constexpr unsigned IDS_STORE_NOT_READ = 94;
// The channel list's entries: this text and the channel number.
inline constexpr unsigned IDS_LOGGER_CHANNEL = 1403;

}  // namespace FirstTimeConfigIds
