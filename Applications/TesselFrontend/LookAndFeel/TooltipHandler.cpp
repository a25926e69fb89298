/*
 * Splits language strings into control texts and tooltips and applies them by window class.
 * SetControlText is the entry for one control: it cuts the string, fills the caption or combo list
 * and passes the tip to ToolTipControl. That object remembers the unwrapped tips, so they can be
 * wrapped again when the width changes, and it filters the controls' events to hold tips back
 * while inactive.
 */
#include "TooltipHandler.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QStringList>
#include <QToolTip>

#include "QtTranslations.h"

LANGID GetUserDefaultLangID() { return LangIdOfLocale(QLocale::system()); }

namespace LookAndFeel {

ToolTipControl::ToolTipControl(QWidget* dialog) : QObject(dialog) {
  // Tips show also while the dialog is not the active window.
  dialog->setAttribute(Qt::WA_AlwaysShowToolTips, true);
}

// The widgets hold text that is already wrapped, so each living tool is wrapped anew from its
// stored tip.
void ToolTipControl::SetMaxTipWidth(int pixels) {
  maxWidth_ = pixels;
  for (auto& [key, tool] : tools_)
    if (tool.first) Apply(tool.first, tool.second);
}

void ToolTipControl::SetAutoPopDelay(int milliseconds) {
  autoPop_ = milliseconds;
  for (auto& [key, tool] : tools_)
    if (tool.first) tool.first->setToolTipDuration(autoPop_);
}

void ToolTipControl::AddTool(QWidget* control, const std::wstring& tip) {
  if (!control) return;
  auto found = tools_.find(control);
  // The map is keyed by address, and a new widget may get the address of a deleted one. The empty
  // QPointer reveals that case; the entry is then replaced and the filter installed on the new
  // widget.
  if (found == tools_.end() || !found->second.first) {
    control->installEventFilter(this);
    found = tools_.insert_or_assign(control, std::make_pair(QPointer<QWidget>(control), tip)).first;
  } else {
    found->second.second = tip;
  }
  Apply(control, tip);
}

int ToolTipControl::ToolCount() const {
  int count = 0;
  for (const auto& [key, tool] : tools_)
    if (tool.first) ++count;
  return count;
}

std::wstring ToolTipControl::TipOf(const QWidget* control) const {
  auto found = tools_.find(control);
  return found != tools_.end() && found->second.first ? found->second.second : std::wstring();
}

void ToolTipControl::Apply(QWidget* control, const std::wstring& tip) const {
  const QString text = QString::fromStdWString(tip);
  control->setToolTip(maxWidth_ > 0 ? WrapToolTip(text, maxWidth_, QToolTip::font()) : text.toHtmlEscaped());
  control->setToolTipDuration(autoPop_);
}

bool ToolTipControl::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ToolTip && !active_) {
    auto found = watched->isWidgetType() ? tools_.find(static_cast<QWidget*>(watched)) : tools_.end();
    if (found != tools_.end()) {
      QToolTip::hideText();
      event->ignore();
      // Returning true keeps the event from the control, which would otherwise show its tip.
      return true;
    }
  }
  return false;
}

// A real newline wins even when a backslash-n stands before it, and later separators stay in the
// tip. The source must not be the same object as text, which is overwritten before the tip is cut
// out.
bool SplitTextAndTip(const std::wstring& source, std::wstring& text, std::wstring& tip) {
  std::size_t separator = 1;
  std::size_t pos = source.find(L'\n');
  if (pos == std::wstring::npos) {
    pos = source.find(L"\\n");
    separator = 2;
  }
  if (pos == std::wstring::npos) {
    text = source;
    tip.clear();
    return false;
  }
  text = source.substr(0, pos);
  tip = source.substr(pos + separator);
  return true;
}

void FillComboItems(QComboBox* combo, const std::wstring& list) {
  if (!combo) return;
  const int selected = combo->currentIndex();
  // Keeps the combo box from reporting selection changes while it is refilled. The earlier state
  // is put back at the end, so a box that was already blocked stays blocked.
  const bool blocked = combo->blockSignals(true);
  int index = 0;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(L';', start);
    if (end == std::wstring::npos) end = list.size();
    // Empty parts use up no index: "A;;B" sets items 0 and 1. Items beyond the end of the list
    // keep their old text.
    if (end > start) {
      const QString token = QString::fromStdWString(list.substr(start, end - start));
      if (index >= combo->count()) combo->insertItem(index, token);
      else combo->setItemText(index, token);  // keeps the item's data
      ++index;
    }
    start = end + 1;
  }
  // Inserting into an empty box selects its first item; the old selection
  // (none included) is what counts.
  combo->setCurrentIndex(selected);
  combo->blockSignals(blocked);
}

QString WrapToolTip(const QString& tip, int maxWidth, const QFont& font) {
  const QFontMetrics metrics(font);
  QStringList lines;
  for (const QString& paragraph : tip.split(QLatin1Char('\n'))) {
    QString line;
    for (const QString& word : paragraph.split(QLatin1Char(' '))) {
      const QString candidate = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
      // Fills lines greedily. At a maximum of 300, a line of 290 that the next word would bring to
      // 340 is closed, and the word starts a new one. An empty line takes any word, so an overlong
      // word cannot cause an endless run of blank lines.
      if (!line.isEmpty() && metrics.horizontalAdvance(candidate) > maxWidth) {
        lines << line;
        line = word;
      } else {
        line = candidate;
      }
    }
    lines << line;
  }
  // Escaped only after measuring, so an entity such as &lt; counts with the width of the one
  // character shown.
  for (QString& line : lines) line = line.toHtmlEscaped();
  return QStringLiteral("<p style='white-space:pre'>") + lines.join(QStringLiteral("<br>")) + QStringLiteral("</p>");
}

// Class names must match in case here. A static takes the whole string as text, and a class not
// named here takes all of it as its tip. For buttons and combo boxes, a string without a separator
// leaves the present tip alone.
void SetControlText(ToolTipControl* tooltips, QWidget* control, const std::wstring& string) {
  const std::wstring className = GetClassName(control);
  std::wstring text, tip;
  if (className == L"Static") {
    SetWindowText(control, string);
  } else if (className == L"Button") {
    const bool split = SplitTextAndTip(string, text, tip);
    SetWindowText(control, text);
    if (split && tooltips) tooltips->AddTool(control, tip);
  } else if (className == L"ComboBox" || className == L"ComboBoxEx32") {
    const bool split = SplitTextAndTip(string, text, tip);
    FillComboItems(qobject_cast<QComboBox*>(control), text);
    if (split && tooltips) tooltips->AddTool(control, tip);
  } else if (tooltips) {
    tooltips->AddTool(control, string);
  }
}

// Replaces each item's data with its index, so value is in effect an index: 2 selects the third
// item. A value outside the list leaves the selection as it is.
void InitComboItemData(QComboBox* combo, int value) {
  if (!combo) return;
  for (int i = 0; i < combo->count(); ++i) {
    combo->setItemData(i, i);
    if (combo->itemData(i).toInt() == value) combo->setCurrentIndex(i);
  }
}

void SelectComboItemByData(QComboBox* combo, int value) {
  if (!combo) return;
  for (int i = 0; i < combo->count(); ++i) {
    // The first match wins. An item without data reads as 0 and so matches a value of 0.
    if (combo->itemData(i).toInt() == value) {
      combo->setCurrentIndex(i);
      return;
    }
  }
}

}  // namespace LookAndFeel
