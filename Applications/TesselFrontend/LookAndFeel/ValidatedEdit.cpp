/*
 * Filters typed characters one by one and judges the whole text only when the edit is committed,
 * by Enter or by losing the focus. ControlEvent turns Qt events into calls of OnChar and
 * OnKeyDown. A commit runs IsValidText, then Validate, puts a marker in place of a failed entry,
 * upper-cases the field and notifies the parent. The field's text is the shared state: each step
 * reads it afresh, so their order matters.
 */
#include "ValidatedEdit.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <algorithm>
#include <cstdint>
#include <limits>

#include "Controls.h"
#include "DeviceConfig.h"

namespace {

std::function<void(UINT)>& BeepHook() {
  static std::function<void(UINT)> hook;
  return hook;
}

std::wstring Upper(const std::wstring& text) { return QString::fromStdWString(text).toUpper().toStdWString(); }

// Reads a leading signed decimal number as far as it goes; an empty text
// reads 0. Saturates instead of overflowing, so that any digit string
// compares correctly with a range.
std::int64_t ReadSaturated(const std::wstring& text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    const int digit = text[i] - L'0';
    // Tests before multiplying, so nothing overflows. The largest value ends in 807: with 7 as
    // last digit the limit is 922337203685477580 and the number is still exact, with 8 it is one
    // less and the result sticks at the maximum.
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return negative ? -value : value;
}

}  // namespace

void MessageBeep(UINT type) {
  if (BeepHook()) BeepHook()(type);
  else QApplication::beep();
}

void SetMessageBeepHook(std::function<void(UINT)> hook) { BeepHook() = std::move(hook); }

std::wstring CValidatedEdit::Text() const { return GetWindowText(Control()); }

void CValidatedEdit::SetText(const std::wstring& text) {
  if (Control()) SetWindowText(Control(), text);
}

bool CValidatedEdit::ControlEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress: {
      auto* key = static_cast<QKeyEvent*>(event);
      const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
      if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier)
        return OnKeyDown(VK_RETURN);
      if (key->key() == Qt::Key_Escape && modifiers == Qt::NoModifier) return OnKeyDown(VK_ESCAPE);
      if (key->key() == Qt::Key_Backspace) return false;
      // Shortcuts reach the edit unfiltered, so pasted text is first checked at the commit.
      if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
      const QString text = key->text();
      if (text.isEmpty() || !text.at(0).isPrint()) return false;
      for (QChar ch : text)
        if (!OnChar(ch.unicode())) return true;
      return false;
    }
    case QEvent::FocusOut:
      // A context menu of the field keeps the edit under way.
      if (static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) OnKeyDown(VK_RETURN);
      // The edit must still see the focus leave, even after a commit.
      return false;
    default: return false;
  }
}

bool CValidatedEdit::OnChar(wchar_t ch) {
  if (ch == 8) return true;
  if (nameCheck_) {
    if (CDeviceConfig::IsValidName(Upper(Text() + ch))) return true;
    MessageBeep(0);
    return false;
  }
  // Looks at the character alone: "1-2" can be typed and is refused by IsPlainNumber at the
  // commit.
  if (ch == L'+' || ch == L'-' || ch == L'.' || (ch >= L'0' && ch <= L'9')) return true;
  MessageBeep(0);
  return false;
}

bool CValidatedEdit::OnKeyDown(UINT key) {
  if (key == VK_RETURN) {
    // Form comes before value: with the plain number check and the default range, "abc" becomes
    // "---" and "40000" becomes "OFL". The parent is notified in either case.
    if (!IsValidText()) SetText(invalidText_);
    else if (!Validate()) SetText(overflowText_);
    SetText(Upper(Text()));
    NotifyEditDone();
    return true;
  }
  if (key == VK_ESCAPE) {
    NotifyEditCancelled();
    return true;
  }
  return false;
}

// An empty text, "-" and "." pass here too; CheckRange reads them as 0.
bool CValidatedEdit::IsPlainNumber(const std::wstring& text) {
  int points = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c == L'.') {
      if (++points > 1) return false;
    } else if (c == L'-') {
      if (i != 0) return false;
    } else if (c < L'0' || c > L'9') {
      return false;
    }
  }
  return true;
}

bool CValidatedEdit::IsValidText() {
  const std::wstring text = Text();
  // The marker has to stay valid, or losing the focus after Enter would turn "OFL" into "---".
  if (Upper(text) == overflowText_) return true;
  if (plainNumberCheck_) return IsPlainNumber(text);
  if (nameCheck_) return CDeviceConfig::IsValidName(Upper(text));
  return false;
}

bool CValidatedEdit::Validate() {
  if (Upper(Text()) == overflowText_) {
    SetText(overflowText_);
    return true;
  }
  bool ok = true;
  if (checkFormat_) ok = CheckFormat();
  if (ok && checkRange_) ok = CheckRange();
  return ok;
}

bool CValidatedEdit::CheckFormat() {
  const std::wstring text = Text();
  if (!allowNegative_ && text.find(L'-') != std::wstring::npos) return false;
  const std::size_t point = text.find(L'.');
  if (point != std::wstring::npos && decimals_ < 1) return false;
  // With two decimals "1.234" fails, as three digits follow the point, while "1.5" passes.
  if (point != std::wstring::npos && text.size() - point - 1 > static_cast<std::size_t>(std::max(decimals_, 0)))
    return false;
  return true;
}

// Compares without the point, so the limits count in units of the last decimal: with one decimal
// "12.5" reads as 125 and "12" as 120. A fraction longer than CheckFormat allows would scale the
// number too high.
bool CValidatedEdit::CheckRange() {
  const std::wstring text = Text();
  const std::size_t point = text.find(L'.');
  const std::wstring integer = point == std::wstring::npos ? text : text.substr(0, point);
  std::wstring fraction = point == std::wstring::npos ? std::wstring() : text.substr(point + 1);
  while (fraction.size() < static_cast<std::size_t>(std::max(decimals_, 0))) fraction += L'0';
  const std::int64_t value = ReadSaturated(integer + fraction);
  return minimum_ <= value && value <= maximum_;
}

bool CValidatedEdit::MatchSpecialValue() {
  const std::wstring text = Upper(Text());
  for (std::wstring& special : specialValues_) {
    if (special.empty()) continue;
    special = Upper(special);
    if (special == text) {
      SetText(special);
      return true;
    }
  }
  return false;
}

void CValidatedEdit::NotifyEditDone() {
  const std::wstring text = Text();
  // Leaves room for the terminator: of 300 characters the first 255 are passed on. The buffer is a
  // member, so the pointer outlives this call, but the next commit overwrites the text.
  const std::size_t length = std::min<std::size_t>(text.size(), 255);
  std::copy_n(text.data(), length, buffer_);
  buffer_[length] = L'\0';
  NMLVDISPINFO info;
  info.hdr.code = LVN_ENDLABELEDIT;
  info.item.iItem = 0;
  info.item.pszText = buffer_;
  info.item.cchTextMax = 256;
  NotifyParent(Control(), info.hdr);
}

// Leaves the typed text in the field. The receiver has to test for item -1 before it reads the
// text, which is null here.
void CValidatedEdit::NotifyEditCancelled() {
  NMLVDISPINFO info;
  info.hdr.code = LVN_ENDLABELEDIT;
  info.item.iItem = -1;
  info.item.pszText = nullptr;
  info.item.cchTextMax = 0;
  NotifyParent(Control(), info.hdr);
}
