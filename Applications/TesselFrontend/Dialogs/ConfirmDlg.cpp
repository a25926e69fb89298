#include "ConfirmDlg.h"

#include "DialogSupport.h"
#include "MessageMap.h"

namespace {

constexpr int IDC_YES = 1006;
constexpr int IDC_NO = 1007;
constexpr int IDC_QUESTION = 10265;

}  // namespace

CConfirmDlg::CConfirmDlg(const std::wstring& caption, const std::wstring& text) : caption_(caption), text_(text) {}

bool CConfirmDlg::ProcessDialogMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  using Map = MessageMap<CConfirmDlg>;
  static const Map map{
      Map::OnCommand(IDC_YES).Call([](CConfirmDlg& dialog) { dialog.EndDialog(IDOK); }),
      Map::OnCommand(IDC_NO).Call([](CConfirmDlg& dialog) { dialog.EndDialog(IDCANCEL); }),
  };
  return map.Process(*this, message, wParam, lParam, result);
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
