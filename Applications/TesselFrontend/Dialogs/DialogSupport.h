#pragma once
// What the program's dialogs do alike: their texts and tooltips in the
// configured language, texts by number in the dialog's language, and the
// confirmation and error boxes.
#include <QWidget>
#include <string>

#include "Controls.h"
#include "MessageBox.h"
#include "MultiLangString.h"
#include "Options.h"

namespace DialogSupport {

// Centres the dialog, loads its caption, control texts, lists and tooltips
// in the configured language, switches the tooltips on (or not), sets the
// tip width of 300 pixels and, unless left out, the pop-up time of 20 s.
template <class Dialog>
void SetUpTexts(Dialog& dialog, bool tooltipsOn = true, bool autoPopDelay = true) {
  dialog.CenterWindow();
  dialog.SetLanguage(Options::GetLangID());
  dialog.Activate(tooltipsOn);
  dialog.SetMaxTipWidth(300);
  if (autoPopDelay) dialog.SetAutoPopDelay(20000);
}

// String id in the dialog's language.
template <class Dialog>
std::wstring Text(const Dialog& dialog, UINT id) {
  return CMultiLangString(dialog.GetLanguage(), id);
}

// The confirmation dialog with caption and question by number in language;
// true for Yes.
bool Confirm(QWidget* owner, LANGID language, UINT caption, UINT question);

// The error box: caption "Error", the text and, when there is one,
// the reason on a line of its own.
void ShowError(QWidget* owner, LANGID language, const std::wstring& text, const std::string& reason = {});

}  // namespace DialogSupport
