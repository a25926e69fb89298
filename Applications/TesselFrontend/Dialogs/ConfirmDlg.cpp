#include "ConfirmDlg.h"

#include "DialogSupport.h"

namespace {

constexpr int IDC_YES = 1006;
constexpr int IDC_NO = 1007;
constexpr int IDC_QUESTION = 10265;

}  // namespace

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
  DialogSupport::SetItemText(*this, IDC_QUESTION, text_);
  if (!yesText_.empty()) DialogSupport::SetItemText(*this, IDC_YES, yesText_);
  if (!noText_.empty()) DialogSupport::SetItemText(*this, IDC_NO, noText_);
  return 1;
}
