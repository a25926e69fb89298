#pragma once
// A yes/no question whose caption and text the caller gives: the overwrite
// question of the export, the questions of the logger settings and the
// removal of a logger. Only Yes (IDOK) and No (IDCANCEL) end it; Escape and
// the close box do nothing.
#include <string>

#include "Dialog.h"
#include "SkinHandler.h"
#include "TooltipHandler.h"

class CConfirmDlg : public CDialogImpl<CConfirmDlg>,
                    public CTooltipHandlerImpl<CConfirmDlg>,
                    public CSkinHandlerGradient<CConfirmDlg> {
 public:
  enum { IDD = 363 };

  CConfirmDlg(const std::wstring& caption, const std::wstring& text);

  bool ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD mapId = 0) override;

 private:
  LRESULT OnInitDialog();

  std::wstring caption_;
  std::wstring text_;
  // Empty: the buttons keep their language texts.
  std::wstring yesText_;
  std::wstring noText_;
};
