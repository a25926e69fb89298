#pragma once
// The program's logo, name, version and rights notice. OK, Escape and the
// close box end it with the id of their command.
#include "AboutIds.h"
#include "GradientDialog.h"

class CxStatic;

class CAboutDlg : public CGradientDialog<CAboutDlg> {
 public:
  enum { IDD = AboutIds::IDD };

  CAboutDlg() = default;

  CxStatic* Picture() const { return picture_; }

 private:
  friend class CGradientDialog<CAboutDlg>;
  bool ProcessDialogMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
  LRESULT OnInitDialog();

  CxStatic* picture_ = nullptr;
};
