#include "DeviceOverviewChannelsDlg.h"

#include "Options.h"

namespace {

constexpr int kOk = 1377;
constexpr int kCancel = 1378;

// The check box and the Device flag of sensor channels 1 to 8.
struct ChannelFlag {
  int checkId;
  bool (Device::*get)() const;
  void (Device::*set)(bool);
};

constexpr ChannelFlag kChannels[8] = {
    {1362, &Device::OverviewChannel1, &Device::SetOverviewChannel1},
    {1370, &Device::OverviewChannel2, &Device::SetOverviewChannel2},
    {1423, &Device::OverviewChannel3, &Device::SetOverviewChannel3},
    {1419, &Device::OverviewChannel4, &Device::SetOverviewChannel4},
    {1422, &Device::OverviewChannel5, &Device::SetOverviewChannel5},
    {1418, &Device::OverviewChannel6, &Device::SetOverviewChannel6},
    {1421, &Device::OverviewChannel7, &Device::SetOverviewChannel7},
    {1376, &Device::OverviewChannel8, &Device::SetOverviewChannel8},
};

}  // namespace

CDeviceOverviewChannelsDlg::CDeviceOverviewChannelsDlg(Device& device) : m_Device(device) {}

bool CDeviceOverviewChannelsDlg::ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam,
                                                      LRESULT& result, DWORD mapId) {
  if (mapId == 0) {
    if (message == WM_INITDIALOG) {
      result = OnInitDialog();
      return true;
    }
    if (message == WM_CLOSE || (message == WM_COMMAND && LOWORD(wParam) == kCancel)) {
      EndDialog(IDCANCEL);
      result = 0;
      return true;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == kOk) {
      OnOK();
      result = 0;
      return true;
    }
  }
  return CSkinHandlerGradient::ProcessWindowMessage(hWnd, message, wParam, lParam, result, mapId);
}

LRESULT CDeviceOverviewChannelsDlg::OnInitDialog() {
  CenterWindow();
  SetLanguage(Options::GetLangID());
  Activate(true);
  SetMaxTipWidth(300);
  SetAutoPopDelay(20000);
  SkinControls();
  for (int i = 0; i < 8; ++i) {
    const ChannelFlag& flag = kChannels[i];
    m_Checks[i] = Item<QAbstractButton>(flag.checkId);
    m_Checks[i]->setChecked((m_Device.*flag.get)());
  }
  return 1;
}

void CDeviceOverviewChannelsDlg::OnOK() {
  for (int i = 0; i < 8; ++i) {
    const ChannelFlag& flag = kChannels[i];
    const bool on = m_Checks[i]->isChecked();
    if (on != (m_Device.*flag.get)()) m_Changed = true;
    (m_Device.*flag.set)(on);
  }
  EndDialog(IDOK);
}
