#pragma once
// The dialog of the channels the device overview shows: its template id (IDD) and control ids. A caption and
// a control text come from the strings numbered like them.

#include "ChannelCheckIds.h"

namespace OverviewChannelsIds {

using namespace ChannelCheckIds;

inline constexpr int IDD = 217;
inline constexpr int IDC_OK = 1377;
inline constexpr int IDC_CANCEL = 1378;

}  // namespace OverviewChannelsIds
