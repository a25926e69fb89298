/*
 * Paints dialog backgrounds and gives child controls their skinned look. SkinBackground paints
 * from an event filter, which runs ahead of the dialog's own paint handling. SkinChildControls
 * attaches a wrapper object to each suitable child and hands the wrappers to the caller's lists,
 * which keep them alive.
 */
#include "SkinHandler.h"

#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QPalette>

#include "Controls.h"

namespace LookAndFeel {

void PaintGradientBackground(QPainter& painter, const QRect& client) {
  // Row by row, so that every row has exactly its share of the way.
  const int rows = std::min(kGradientHeight, client.height());
  for (int y = 0; y < rows; ++y) {
    // Multiplies before dividing, since integer division first would give 0 for every row. Red in
    // row 100 is 207 + 24 * 100 / 200 = 219. The divisor is the full height, not rows, so a low
    // client does not squeeze the gradient.
    const auto mix = [y](int from, int to) { return from + (to - from) * y / kGradientHeight; };
    painter.fillRect(QRect(client.left(), client.top() + y, client.width(), 1),
                     QColor(mix(kSkinStart.red(), kSkinEnd.red()), mix(kSkinStart.green(), kSkinEnd.green()),
                            mix(kSkinStart.blue(), kSkinEnd.blue())));
  }
  if (client.height() > kGradientHeight)
    painter.fillRect(
        QRect(client.left(), client.top() + kGradientHeight, client.width(), client.height() - kGradientHeight),
        kSkinEnd);
}

void PaintPlainBackground(QPainter& painter, const QRect& client) { painter.fillRect(client, kSkinStart); }

SkinBackground::SkinBackground(QWidget* dialog, Painter paint) : dialog_(dialog), paint_(std::move(paint)) {
  dialog_->installEventFilter(this);
}

bool SkinBackground::eventFilter(QObject* watched, QEvent* event) {
  if (watched == dialog_ && event->type() == QEvent::Paint) {
    GuardedPaint("Skin", [&] {
      // This painter ends with the lambda, before the dialog opens its own; a widget takes one
      // active painter at a time.
      QPainter painter(dialog_);
      paint_(painter, dialog_->rect());
    });
  }
  return false;  // the dialog's own painting follows
}

void MakeOpaque(QWidget* control, const QColor& color) {
  const std::wstring className = GetClassName(control);
  const bool isStatic = QString::fromStdWString(className).compare(QLatin1String("Static"), Qt::CaseInsensitive) == 0;
  if (!isStatic && !qobject_cast<QCheckBox*>(control)) return;
  QPalette palette = control->palette();
  palette.setColor(QPalette::Window, color);
  control->setPalette(palette);
  control->setBackgroundRole(QPalette::Window);
  // Qt fills a child widget's background by itself only with this flag on, using the palette
  // colour of the role set above.
  control->setAutoFillBackground(true);
}

}  // namespace LookAndFeel

void SkinChildControls(QWidget* parent, LabelList& labels, GroupBoxList& groupBoxes, ButtonList& buttons) {
  if (!parent) return;
  for (QObject* child : parent->children()) {
    if (!child->isWidgetType()) continue;
    auto* control = static_cast<QWidget*>(child);
    const QString className = QString::fromStdWString(GetClassName(control)).left(255);
    const DWORD style = GetStyle(control);
    if (className.compare(QLatin1String("Static"), Qt::CaseInsensitive) == 0) {
      auto label = std::make_shared<CTransparentLabel>();
      label->SubclassWindow(control);
      labels.push_back(std::move(label));
    } else if (className.compare(QLatin1String("Button"), Qt::CaseInsensitive) == 0) {
      // The group box test has to come first, because a type of 7 also passes the test for 3
      // below. An owner-drawn button, type 11, gives 11 & 7 = 3 and 11 & 3 = 3, so it is left
      // alone; type 9 gives 9 & 3 = 1 and is skinned as a button.
      if ((style & 7) == 7) {
        auto box = std::make_shared<CTransparentGroupBox>();
        box->SubclassWindow(control);
        groupBoxes.push_back(std::move(box));
      } else if ((style & 3) == 3) {
        // Automatic check boxes and owner-drawn buttons keep their look.
      } else {
        auto button = std::make_shared<CButtonST>();
        button->SubclassWindow(control);
        button->SetFlat(false);
        buttons.push_back(std::move(button));
      }
    }
  }
}
