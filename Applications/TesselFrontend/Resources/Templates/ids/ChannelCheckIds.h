/*
 * Gives the channel check boxes and labels their control ids and lists both by channel, so that
 * code can loop over the channels instead of naming each control.
 */
#pragma once
// The check boxes of sensor channels 1 to 8 and their labels, shared by the
// overview channels and logger settings templates.

namespace ChannelCheckIds {

inline constexpr int IDC_CHANNEL1_CHECK = 1362;
inline constexpr int IDC_CHANNEL1_LABEL = 1361;
inline constexpr int IDC_CHANNEL2_CHECK = 1370;
inline constexpr int IDC_CHANNEL2_LABEL = 1369;
inline constexpr int IDC_CHANNEL3_CHECK = 1423;
inline constexpr int IDC_CHANNEL3_LABEL = 1363;
inline constexpr int IDC_CHANNEL4_CHECK = 1419;
inline constexpr int IDC_CHANNEL4_LABEL = 1371;
inline constexpr int IDC_CHANNEL5_CHECK = 1422;
inline constexpr int IDC_CHANNEL5_LABEL = 1365;
inline constexpr int IDC_CHANNEL6_CHECK = 1418;
inline constexpr int IDC_CHANNEL6_LABEL = 1373;
inline constexpr int IDC_CHANNEL7_CHECK = 1421;
inline constexpr int IDC_CHANNEL7_LABEL = 1367;
inline constexpr int IDC_CHANNEL8_CHECK = 1376;
inline constexpr int IDC_CHANNEL8_LABEL = 1375;

// Channels 1 to 8 in order.
inline constexpr int kChecks[8] = {IDC_CHANNEL1_CHECK, IDC_CHANNEL2_CHECK, IDC_CHANNEL3_CHECK, IDC_CHANNEL4_CHECK,
                                   IDC_CHANNEL5_CHECK, IDC_CHANNEL6_CHECK, IDC_CHANNEL7_CHECK, IDC_CHANNEL8_CHECK};
// Must keep the same order as kChecks, because index i stands for channel i + 1 in both: index 2
// is channel 3, with check box 1423 and label 1363. The ids do not rise evenly with the channel,
// so they have to be looked up here and cannot be calculated.
inline constexpr int kLabels[8] = {IDC_CHANNEL1_LABEL, IDC_CHANNEL2_LABEL, IDC_CHANNEL3_LABEL, IDC_CHANNEL4_LABEL,
                                   IDC_CHANNEL5_LABEL, IDC_CHANNEL6_LABEL, IDC_CHANNEL7_LABEL, IDC_CHANNEL8_LABEL};

}  // namespace ChannelCheckIds
