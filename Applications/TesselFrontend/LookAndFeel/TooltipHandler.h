#pragma once
// Captions, control texts, combo lists and tooltips of a dialog from the
// language strings: mixins of the dialog class T (a CDialogBase), which
// gives its window, its template id (the number of its caption string) and
// its own controls in template order.
#include <QComboBox>
#include <QObject>
#include <QPointer>
#include <map>
#include <string>

#include "Controls.h"
#include "Dialog.h"
#include "MultiLangString.h"
#include "WindowTypes.h"

// The user's own language from the system locale (1033 when it is none of
// the program's four).
LANGID GetUserDefaultLangID();

namespace LookAndFeel {

// The tooltip window of one dialog: a child of the dialog that goes with it.
// Its tools are controls; their tips are shown through Qt's tooltips,
// wrapped at the maximum tip width, for the auto-pop time, and only while
// the tooltip window is active.
class ToolTipControl : public QObject {
 public:
  explicit ToolTipControl(QWidget* dialog);

  void Activate(bool on) { active_ = on; }
  bool IsActive() const { return active_; }
  void SetMaxTipWidth(int pixels);
  int MaxTipWidth() const { return maxWidth_; }
  void SetAutoPopDelay(int milliseconds);
  int AutoPopDelay() const { return autoPop_; }

  // Registers the control once; later calls only replace its tip.
  void AddTool(QWidget* control, const std::wstring& tip);
  int ToolCount() const;
  // The tip as given, before wrapping; empty for a control that is no tool.
  std::wstring TipOf(const QWidget* control) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Apply(QWidget* control, const std::wstring& tip) const;

  bool active_ = true;
  int maxWidth_ = 0;
  int autoPop_ = -1;
  std::map<const QWidget*, std::pair<QPointer<QWidget>, std::wstring>> tools_;
};

// Text and tip of a control string: split at the first newline, else at the
// first backslash-n; false when neither is there (all of it is text).
bool SplitTextAndTip(const std::wstring& source, std::wstring& text, std::wstring& tip);

// Fills the combo box from a ";"-separated list (empty parts dropped): new
// items are added, existing ones get the new text and keep their data; the
// selection stays.
void FillComboItems(QComboBox* combo, const std::wstring& list);

// The tip wrapped so that no line is wider than maxWidth in font (words
// longer than that stay whole), as rich text that Qt shows unwrapped.
QString WrapToolTip(const QString& tip, int maxWidth, const QFont& font);

// A control's text and tip from its string, by its exact class name;
// tips go to tooltips (which may be null).
void SetControlText(ToolTipControl* tooltips, QWidget* control, const std::wstring& string);

void InitComboItemData(QComboBox* combo, int value);
void SelectComboItemByData(QComboBox* combo, int value);

}  // namespace LookAndFeel

// Holds the language and loads one string in it.
template <class TDerived>
class LoadMultiLangStringList {
 public:
  LoadMultiLangStringList() : language_(GetUserDefaultLangID()) {}

  void SetLangId(LANGID language) { language_ = language; }
  LANGID GetLangId() const { return language_; }

  // False (out unchanged) when the string is missing or empty.
  bool GetString(UINT id, std::wstring& out) const {
    CMultiLangString text;
    if (!text.LoadString(language_, id)) return false;
    out = text;
    return true;
  }

 private:
  LANGID language_;
};

template <class T, template <class> class StringPolicy = LoadMultiLangStringList>
class CTooltipHandlerImpl : public StringPolicy<CTooltipHandlerImpl<T, StringPolicy>> {
 public:
  // Translates the whole dialog into language; may be called at any time.
  void SetLanguage(LANGID language) {
    this->SetLangId(language);
    CreateToolTipOnce();
    LoadTexts(language);
  }

  void Activate(bool on) {
    CreateToolTipOnce();
    if (tooltip_) tooltip_->Activate(on);
  }

  void SetMaxTipWidth(int pixels) {
    maxTipWidth_ = pixels;
    if (tooltip_) tooltip_->SetMaxTipWidth(pixels);
  }

  void SetAutoPopDelay(int milliseconds) {
    // The delay travels in 16 bits.
    if (tooltip_) tooltip_->SetAutoPopDelay(static_cast<int>(static_cast<unsigned>(milliseconds) & 0xFFFFu));
  }

  LANGID GetLanguage() const { return this->GetLangId(); }

  static void InitComboItemData(QComboBox* combo, int value) { LookAndFeel::InitComboItemData(combo, value); }
  static void SelectComboItemByData(QComboBox* combo, int value) { LookAndFeel::SelectComboItemByData(combo, value); }
  static void InitComboItemData(HWND combo, int value) {
    InitComboItemData(qobject_cast<QComboBox*>(WidgetOf(combo)), value);
  }
  static void SelectComboItemByData(HWND combo, int value) {
    SelectComboItemByData(qobject_cast<QComboBox*>(WidgetOf(combo)), value);
  }

  // The tooltip window; null before the first SetLanguage or Activate.
  LookAndFeel::ToolTipControl* ToolTip() const { return tooltip_; }

 protected:
  void LoadTexts(LANGID language) {
    this->SetLangId(language);
    CDialogBase* dialog = Owner();
    std::wstring text;
    if (this->GetString(static_cast<UINT>(dialog->GetTemplateId()), text)) SetWindowText(dialog, text);
    for (QWidget* control : dialog->Controls()) {
      const int id = GetDlgCtrlID(control);
      if (id == 0) continue;
      SetControlText(control, static_cast<UINT>(id));
    }
  }

  bool SetControlText(QWidget* control, UINT id) {
    std::wstring string;
    if (!this->GetString(id, string) || string.empty()) return false;
    LookAndFeel::SetControlText(tooltip_, control, string);
    return true;
  }

 private:
  CDialogBase* Owner() { return static_cast<T*>(this); }

  void CreateToolTipOnce() {
    if (tooltip_) return;
    tooltip_ = new LookAndFeel::ToolTipControl(Owner());
    tooltip_->SetMaxTipWidth(300);
    tooltip_->SetAutoPopDelay(20000);
    if (maxTipWidth_ != 0) tooltip_->SetMaxTipWidth(maxTipWidth_);
  }

  QPointer<LookAndFeel::ToolTipControl> tooltip_;
  int maxTipWidth_ = 0;
};
