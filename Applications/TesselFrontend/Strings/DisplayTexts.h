#pragma once
// Display texts built from the string table: channel names and times.
#include <string>

#include "DeviceConfig.h"
#include "Platform/OleDateTime.h"

// Channel 0 is the indoor channel (string 27); channels 1 to 8 show
// "[channel] - name", or string 28 with the channel when the sensor has no
// name. Kept out of CDeviceConfig: the records know nothing of the desktop's
// string tables. A channel outside 0..8 throws the record's "Invalid Index".
std::wstring ChannelDisplayName(const CDeviceConfig& config, int channel);

// "---" for a time that is not valid, else the time in the date and time
// pattern of the options.
std::wstring FormatDateTime(const COleDateTime& time);
