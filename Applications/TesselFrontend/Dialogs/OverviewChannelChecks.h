#pragma once
// The check boxes of sensor channels 1 to 8 that the overview-channels and
// logger settings dialogs share, and the Device flags behind them.
#include "ChannelCheckIds.h"
#include "Device.h"

struct OverviewChannelCheck {
  int checkId;
  bool (Device::*get)() const;
  void (Device::*set)(bool);
};

inline constexpr OverviewChannelCheck kOverviewChannelChecks[8] = {
    {ChannelCheckIds::IDC_CHANNEL1_CHECK, &Device::OverviewChannel1, &Device::SetOverviewChannel1},
    {ChannelCheckIds::IDC_CHANNEL2_CHECK, &Device::OverviewChannel2, &Device::SetOverviewChannel2},
    {ChannelCheckIds::IDC_CHANNEL3_CHECK, &Device::OverviewChannel3, &Device::SetOverviewChannel3},
    {ChannelCheckIds::IDC_CHANNEL4_CHECK, &Device::OverviewChannel4, &Device::SetOverviewChannel4},
    {ChannelCheckIds::IDC_CHANNEL5_CHECK, &Device::OverviewChannel5, &Device::SetOverviewChannel5},
    {ChannelCheckIds::IDC_CHANNEL6_CHECK, &Device::OverviewChannel6, &Device::SetOverviewChannel6},
    {ChannelCheckIds::IDC_CHANNEL7_CHECK, &Device::OverviewChannel7, &Device::SetOverviewChannel7},
    {ChannelCheckIds::IDC_CHANNEL8_CHECK, &Device::OverviewChannel8, &Device::SetOverviewChannel8},
};
