#include "DataDeleteDlg.h"

#include "Options.h"

using namespace DeleteIds;

bool CDataDeleteDlg::ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                          DWORD mapId) {
  if (mapId == 0) {
    if (message == WM_INITDIALOG) {
      result = OnInitDialog();
      return true;
    }
    if (message == WM_COMMAND && (LOWORD(wParam) == IDC_YES || LOWORD(wParam) == IDC_NO)) {
      EndDialog(LOWORD(wParam) == IDC_YES ? IDOK : IDCANCEL);
      result = 0;
      return true;
    }
  }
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
