/*
 * Loads eight device flags into check boxes when the dialog opens and writes them back on OK. Both
 * loops walk kOverviewChannelChecks, whose entries pair a control id with a getter and a setter of
 * Device. OnInitDialog has to run first, because it stores the button pointers that OnOK reads.
 */
#include "DeviceOverviewChannelsDlg.h"

#include "MessageMap.h"
#include "Options.h"
#include "OverviewChannelChecks.h"

using namespace OverviewChannelsIds;

CDeviceOverviewChannelsDlg::CDeviceOverviewChannelsDlg(Device& device) : m_Device(device) {}

bool CDeviceOverviewChannelsDlg::ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam,
                                                      LRESULT& result, DWORD mapId) {
  using Map = MessageMap<CDeviceOverviewChannelsDlg>;
  static const Map map{
      Map::On(WM_INITDIALOG).Returns(&CDeviceOverviewChannelsDlg::OnInitDialog),
      Map::On(WM_CLOSE).Call([](CDeviceOverviewChannelsDlg& dialog) { dialog.EndDialog(IDCANCEL); }),
      Map::OnCommand(IDC_CANCEL).Call([](CDeviceOverviewChannelsDlg& dialog) { dialog.EndDialog(IDCANCEL); }),
      Map::OnCommand(IDC_OK).Call(&CDeviceOverviewChannelsDlg::OnOK),
  };
  // Only map 0 is looked up here; other map ids and messages the map leaves unhandled go on to the
  // skin handler.
  if (mapId == 0 && map.Process(*this, message, wParam, lParam, result)) return true;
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
    const OverviewChannelCheck& flag = kOverviewChannelChecks[i];
    m_Checks[i] = &Bind<QAbstractButton>(flag.checkId);
    m_Checks[i]->setChecked((m_Device.*flag.get)());
  }
  return 1;
}

void CDeviceOverviewChannelsDlg::OnOK() {
  for (int i = 0; i < 8; ++i) {
    const OverviewChannelCheck& flag = kOverviewChannelChecks[i];
    const bool on = m_Checks[i]->isChecked();
    // The comparison has to come before the setter, which would make both sides equal. One
    // differing flag is enough, and later equal ones don't clear m_Changed.
    if (on != (m_Device.*flag.get)()) m_Changed = true;
    (m_Device.*flag.set)(on);
  }
  EndDialog(IDOK);
}
