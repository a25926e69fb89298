#pragma once
// The check boxes of sensor channels 1 to 8 that the overview-channels and
// logger settings dialogs share, and the Device flags behind them.
#include "Device.h"

struct OverviewChannelCheck {
  int checkId;
  bool (Device::*get)() const;
  void (Device::*set)(bool);
};

inline constexpr OverviewChannelCheck kOverviewChannelChecks[8] = {
    {1362, &Device::OverviewChannel1, &Device::SetOverviewChannel1},
    {1370, &Device::OverviewChannel2, &Device::SetOverviewChannel2},
    {1423, &Device::OverviewChannel3, &Device::SetOverviewChannel3},
    {1419, &Device::OverviewChannel4, &Device::SetOverviewChannel4},
    {1422, &Device::OverviewChannel5, &Device::SetOverviewChannel5},
    {1418, &Device::OverviewChannel6, &Device::SetOverviewChannel6},
    {1421, &Device::OverviewChannel7, &Device::SetOverviewChannel7},
    {1376, &Device::OverviewChannel8, &Device::SetOverviewChannel8},
};
