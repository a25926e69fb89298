#pragma once
// Asks whether the selected history records are to be deleted: "Yes" ends
// it with IDOK, "No" with IDCANCEL; Escape and the close box do nothing.
#include "DeleteIds.h"
#include "Dialog.h"
#include "SkinHandler.h"
#include "TooltipHandler.h"

class CDataDeleteDlg : public CDialogImpl<CDataDeleteDlg>,
                       public CTooltipHandlerImpl<CDataDeleteDlg>,
                       public CSkinHandlerGradient<CDataDeleteDlg> {
 public:
  enum { IDD = DeleteIds::IDD };

  bool ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD mapId = 0) override;

 private:
  LRESULT OnInitDialog();
};
