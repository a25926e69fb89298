/*
 * Sets language, tooltips and skin when the dialog opens, and passes messages first through its
 * own map and then to the skin handler.
 */
#include "DataDeleteDlg.h"

#include "MessageMap.h"
#include "Options.h"

using namespace DeleteIds;

bool CDataDeleteDlg::ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                          DWORD mapId) {
  using Map = MessageMap<CDataDeleteDlg>;
  static const Map map{
      Map::On(WM_INITDIALOG).Returns(&CDataDeleteDlg::OnInitDialog),
      Map::OnCommand(IDC_YES).Call([](CDataDeleteDlg& dialog) { dialog.EndDialog(IDOK); }),
      Map::OnCommand(IDC_NO).Call([](CDataDeleteDlg& dialog) { dialog.EndDialog(IDCANCEL); }),
  };
  // Messages of another map id skip this map; those, and whatever the map leaves unhandled, get
  // their answer from the skin handler.
  if (mapId == 0 && map.Process(*this, message, wParam, lParam, result)) return true;
  return CSkinHandlerGradient::ProcessWindowMessage(hWnd, message, wParam, lParam, result, mapId);
}

LRESULT CDataDeleteDlg::OnInitDialog() {
  SetLanguage(Options::GetLangID());
  Activate(true);
  SetMaxTipWidth(300);
  SetAutoPopDelay(20000);
  CenterWindow();
  SkinControls();
  return 1;
}
