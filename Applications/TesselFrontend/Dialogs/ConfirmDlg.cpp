#include "ConfirmDlg.h"

#include <QLabel>
#include <QPushButton>

#include "DialogSupport.h"

using namespace ConfirmIds;

CConfirmDlg::CConfirmDlg(const std::wstring& caption, const std::wstring& text) : caption_(caption), text_(text) {}

bool CConfirmDlg::ProcessDialogMessage(UINT message, WPARAM wParam, LPARAM, LRESULT&) {
  if (message == WM_COMMAND && LOWORD(wParam) == IDC_YES) {
    EndDialog(IDOK);
    return true;
  }
  if (message == WM_COMMAND && LOWORD(wParam) == IDC_NO) {
    EndDialog(IDCANCEL);
    return true;
  }
  return false;
}

LRESULT CConfirmDlg::OnInitDialog() {
  DialogSupport::SetUpTexts(*this);
  SkinControls();
  SetWindowText(this, caption_);
  SetWindowText(&Bind<QLabel>(IDC_QUESTION), text_);
  if (!yesText_.empty()) SetWindowText(&Bind<QPushButton>(IDC_YES), yesText_);
  if (!noText_.empty()) SetWindowText(&Bind<QPushButton>(IDC_NO), noText_);
  return 1;
}
