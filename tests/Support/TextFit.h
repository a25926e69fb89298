/*
 * The Qt class of a control picks how its text is measured: font metrics for captions, labels and
 * push buttons, Qt's own size hint for check boxes, combo boxes and pickers. Each branch writes
 * into one stream, and an empty stream means the text fits, so a control with no branch here
 * passes as well. Sizes are read as they are now, so the window must be laid out before the call.
 */
#pragma once
// Whether a dialog control shows its whole text: group box captions, static
// texts (one line or wrapped), check boxes, push buttons, combo boxes and
// pickers, each measured in its own font against its size.
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <sstream>
#include <string>

#include "Controls.h"
#include "TransparentGroupBox.h"

namespace testsupport {

// Problems of one control's text with its size; empty when it fits.
inline std::string CutText(QWidget* control) {
  std::ostringstream problem;
  const QString text = QString::fromStdWString(GetWindowText(control));
  if (auto* box = dynamic_cast<GroupBoxControl*>(control)) {
    // Seven pixels before the caption and four after it count as needed: a caption 90 pixels wide
    // needs 101.
    const int need = 7 + QFontMetrics(CTransparentGroupBox::CaptionFont()).horizontalAdvance(box->Text()) + 4;
    if (need > box->width()) problem << "caption needs " << need << " of " << box->width();
  } else if (auto* label = qobject_cast<QLabel*>(control)) {
    const QFontMetrics metrics(label->font());
    const QRect room = label->contentsRect();
    if (label->wordWrap()) {
      if (label->heightForWidth(label->width()) > label->height())
        problem << "needs height " << label->heightForWidth(label->width()) << " of " << label->height();
      // Wrapping breaks between words, so the height can fit while one long word still sticks out;
      // each word is therefore measured alone.
      for (const QString& word : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        if (metrics.horizontalAdvance(word) > room.width()) problem << " word '" << word.toStdString() << "' too wide";
    } else {
      // With flags 0 a newline starts a new line, so the height covers several lines.
      const QSize need = metrics.size(0, text);
      if (need.width() > room.width() || need.height() > room.height())
        problem << "needs " << need.width() << "x" << need.height() << " of " << room.width() << "x" << room.height();
    }
  } else if (auto* check = qobject_cast<QCheckBox*>(control)) {
    if (check->sizeHint().width() > check->width())
      problem << "needs " << check->sizeHint().width() << " of " << check->width();
  } else if (auto* button = qobject_cast<QPushButton*>(control)) {
    // Eight pixels are kept for the button's edges: a text of 60 needs 68.
    const int need = button->fontMetrics().horizontalAdvance(button->text()) + 8;
    if (need > button->width()) problem << "needs " << need << " of " << button->width();
  } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
    if (combo->sizeHint().width() > combo->width())
      problem << "items need " << combo->sizeHint().width() << " of " << combo->width();
  } else if (auto* picker = qobject_cast<QDateTimeEdit*>(control)) {
    if (picker->sizeHint().width() > picker->width())
      problem << "needs " << picker->sizeHint().width() << " of " << picker->width();
  }
  if (problem.str().empty()) return {};
  return "control " + std::to_string(GetDlgCtrlID(control)) + " \"" + text.toStdString() + "\": " + problem.str();
}

}  // namespace testsupport
