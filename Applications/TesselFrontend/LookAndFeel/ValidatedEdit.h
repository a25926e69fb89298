#pragma once
// An edit field that filters keystrokes, checks its text on Enter and when
// it loses the focus, replaces an unusable entry by "---" and a number of
// the wrong form or out of range by "OFL", upper-cases the text and tells
// its parent that the edit is done.
#include <string>
#include <vector>

#include "ControlAttachment.h"

constexpr UINT VK_RETURN = 0x0D;
constexpr UINT VK_ESCAPE = 0x1B;

// The item part of the edit-done notification.
struct LVITEM {
  UINT mask = 0;
  int iItem = 0;
  int iSubItem = 0;
  UINT state = 0;
  UINT stateMask = 0;
  wchar_t* pszText = nullptr;
  int cchTextMax = 0;
  int iImage = 0;
  LPARAM lParam = 0;
};

// WM_NOTIFY's payload of the edit-done (item 0, the text) and the cancel
// (item -1, no text) notifications, code LVN_ENDLABELEDIT.
struct NMLVDISPINFO {
  NMHDR hdr;
  LVITEM item;
};

// The system's default beep; tests count the beeps instead.
void MessageBeep(UINT type);
void SetMessageBeepHook(std::function<void(UINT)> hook);

class CValidatedEdit : public CControlAttachment {
 public:
  CValidatedEdit() = default;

  void SetNameCheck(bool on) { nameCheck_ = on; }
  void SetPlainNumberCheck(bool on) { plainNumberCheck_ = on; }
  void SetAllowNegative(bool on) { allowNegative_ = on; }
  void SetCheckFormat(bool on) { checkFormat_ = on; }
  void SetCheckRange(bool on) { checkRange_ = on; }
  void SetDecimals(int decimals) { decimals_ = decimals; }
  void SetMinimum(int minimum) { minimum_ = minimum; }
  void SetMaximum(int maximum) { maximum_ = maximum; }

  // Enter validates and notifies; Escape notifies the cancel. True when the
  // key was handled (the edit does not see it).
  bool OnKeyDown(UINT key);
  // False when the character is refused (after a beep).
  bool OnChar(wchar_t ch);

  virtual bool MatchSpecialValue();
  virtual bool IsValidText();
  virtual bool Validate();
  virtual bool CheckFormat();
  virtual bool CheckRange();
  virtual bool CheckCustom() { return true; }

  // Digits, "-" and "." only; at most one "."; "-" only once, in front.
  static bool IsPlainNumber(const std::wstring& text);

  std::wstring Text() const;
  void SetText(const std::wstring& text);

 protected:
  bool ControlEvent(QEvent* event) override;
  const char* PainterName() const override { return "CValidatedEdit"; }

 private:
  void NotifyEditDone();
  void NotifyEditCancelled();

  bool nameCheck_ = false;
  bool plainNumberCheck_ = false;
  bool allowNegative_ = true;
  bool checkFormat_ = true;
  bool checkRange_ = true;
  int decimals_ = 0;
  int minimum_ = -32768;
  int maximum_ = 32768;
  std::wstring invalidText_ = L"---";
  std::wstring overflowText_ = L"OFL";
  wchar_t buffer_[256] = {};
  std::vector<std::wstring> specialValues_;
};
