#pragma once
// The program's logo, name, version and rights notice. OK, Escape and the
// close box end it with the id of their command.
#include "Dialog.h"
#include "SkinHandler.h"
#include "TooltipHandler.h"

class CxStatic;

class CAboutDlg : public CDialogImpl<CAboutDlg>,
                  public CTooltipHandlerImpl<CAboutDlg>,
                  public CSkinHandlerGradient<CAboutDlg> {
 public:
  enum { IDD = 100 };

  CAboutDlg() = default;

  bool ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD mapId = 0) override;

  CxStatic* Picture() const { return picture_; }

 private:
  LRESULT OnInitDialog();

  CxStatic* picture_ = nullptr;
};
