/*
 * Builds the shared confirmation and error boxes from string ids looked up in the caller's
 * language.
 */
#include "DialogSupport.h"

#include "ConfirmDlg.h"
#include "StringIds.h"
#include "StringUtils.h"

namespace DialogSupport {

bool Confirm(QWidget* owner, LANGID language, UINT caption, UINT question) {
  CConfirmDlg dialog(CMultiLangString(language, caption), CMultiLangString(language, question));
  return dialog.DoModal(owner) == IDOK;
}

void ShowError(QWidget* owner, LANGID language, const std::wstring& text, const std::string& reason) {
  std::wstring message = text;
  // The reason is converted from UTF-8 and set off by an empty line; without one the text stands
  // alone.
  if (!reason.empty()) message += L"\n\n" + Utf8ToWide(reason);
  MessageBox(owner, message, CMultiLangString(language, StringIds::IDS_ERROR_CAPTION), MB_ICONERROR);
}

}  // namespace DialogSupport
