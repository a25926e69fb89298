/*
 * Keeps its own copies of the caption and question until the dialog is initialised, then writes
 * them into the window, and ends with IDOK or IDCANCEL depending on the button.
 */
#include "ConfirmDlg.h"

#include <QLabel>
#include <QPushButton>

#include "DialogSupport.h"
#include "MessageMap.h"

using namespace ConfirmIds;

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
  // Stays after SetUpTexts, so that the caller's words are the last ones written.
  SetWindowText(this, caption_);
  SetWindowText(&Bind<QLabel>(IDC_QUESTION), text_);
  if (!yesText_.empty()) SetWindowText(&Bind<QPushButton>(IDC_YES), yesText_);
  if (!noText_.empty()) SetWindowText(&Bind<QPushButton>(IDC_NO), noText_);
  return 1;
}
