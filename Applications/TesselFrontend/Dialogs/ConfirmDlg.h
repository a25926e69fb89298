#pragma once
// A yes/no question whose caption and text the caller gives: the overwrite
// question of the export, the questions of the logger settings and the
// removal of a logger. Only Yes (IDOK) and No (IDCANCEL) end it; Escape and
// the close box do nothing.
#include <string>

#include "ConfirmIds.h"
#include "GradientDialog.h"

class CConfirmDlg : public CGradientDialog<CConfirmDlg> {
 public:
  enum { IDD = ConfirmIds::IDD };

  CConfirmDlg(const std::wstring& caption, const std::wstring& text);

 private:
  friend class CGradientDialog<CConfirmDlg>;
  bool ProcessDialogMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
  LRESULT OnInitDialog();

  std::wstring caption_;
  std::wstring text_;
  // Empty: the buttons keep their language texts.
  std::wstring yesText_;
  std::wstring noText_;
};
