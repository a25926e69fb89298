#pragma once
// The dialogs' one look: a light blue-grey background, static texts and
// group boxes without a background over it, rounded group frames and
// raised push buttons. Two mixins of the dialog class T (a CDialogBase):
// the gradient skin and the plain one of the chart properties panel.
#include <QColor>
#include <QObject>
#include <QPainter>
#include <functional>
#include <memory>
#include <vector>

#include "ButtonST.h"
#include "Dialog.h"
#include "MessageMap.h"
#include "TransparentGroupBox.h"
#include "TransparentLabel.h"

namespace LookAndFeel {

inline const QColor kSkinStart(207, 218, 231);  // top edge, plain background
inline const QColor kSkinEnd(231, 237, 245);    // 200 pixels down and below
constexpr int kGradientHeight = 200;

// The gradient from the top edge of client over 200 pixels, the end colour
// below; a client lower than that shows the top of the gradient only.
void PaintGradientBackground(QPainter& painter, const QRect& client);
void PaintPlainBackground(QPainter& painter, const QRect& client);

// Paints a dialog's background before the dialog and its controls paint.
class SkinBackground : public QObject {
 public:
  using Painter = std::function<void(QPainter&, const QRect&)>;
  SkinBackground(QWidget* dialog, Painter paint);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* dialog_;
  Painter paint_;
};

// Static texts (opaque in the plain skin) and check boxes take the plain
// background colour.
void MakeOpaque(QWidget* control, const QColor& color);

}  // namespace LookAndFeel

using LabelList = std::vector<std::shared_ptr<CTransparentLabel>>;
using GroupBoxList = std::vector<std::shared_ptr<CTransparentGroupBox>>;
using ButtonList = std::vector<std::shared_ptr<CButtonST>>;

// Skins the direct children of parent by class name (any case) and style:
// statics become transparent labels, group boxes rounded frames, push
// buttons (and any other button but automatic check boxes and owner-drawn
// ones) raised skinned buttons; other classes are left alone.
void SkinChildControls(QWidget* parent, LabelList& labels, GroupBoxList& groupBoxes, ButtonList& buttons);

template <class T, class Derived>
class CSkinHandlerBase {
 public:
  // Once, from WM_INITDIALOG after the language texts.
  void SkinControls() {
    QWidget* dialog = Owner();
    if (!background_)
      background_ = std::make_unique<LookAndFeel::SkinBackground>(
          dialog, [](QPainter& painter, const QRect& client) { Derived::DoPaint(painter, client); });
    SkinChildControls(dialog, labels_, groupBoxes_, buttons_);
    static_cast<Derived*>(this)->AfterSkin();
    dialog->update();
  }

  // Chained by the dialog after its own entries. WM_PAINT paints into the
  // QPainter of wParam, or repaints the dialog; WM_ERASEBKGND never paints.
  bool ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD mapId = 0) {
    using Map = MessageMap<CSkinHandlerBase>;
    static const Map map{
        Map::On(WM_PAINT).Do([](CSkinHandlerBase& self, const MessageParams& m) {
          if (QPainter* painter = m.PainterParam()) {
            LookAndFeel::GuardedPaint("Skin", [&] { Derived::DoPaint(*painter, self.Owner()->rect()); });
          } else {
            self.Owner()->repaint();
          }
        }),
        Map::On(WM_ERASEBKGND).Returns([](CSkinHandlerBase&) { return LRESULT(1); }),
    };
    if (mapId != 0) return false;
    return map.Process(*this, message, wParam, lParam, result);
  }

  const LabelList& Labels() const { return labels_; }
  const GroupBoxList& GroupBoxes() const { return groupBoxes_; }
  const ButtonList& Buttons() const { return buttons_; }

 protected:
  void AfterSkin() {}

 private:
  CDialogBase* Owner() { return static_cast<T*>(this); }

  std::unique_ptr<LookAndFeel::SkinBackground> background_;
  // Released in the order buttons, group boxes, labels.
  LabelList labels_;
  GroupBoxList groupBoxes_;
  ButtonList buttons_;
};

template <class T>
class CSkinHandlerGradient : public CSkinHandlerBase<T, CSkinHandlerGradient<T>> {
 public:
  static void DoPaint(QPainter& painter, const QRect& client) { LookAndFeel::PaintGradientBackground(painter, client); }
};

template <class T>
class CSkinHandler : public CSkinHandlerBase<T, CSkinHandler<T>> {
  friend class CSkinHandlerBase<T, CSkinHandler<T>>;

 public:
  static void DoPaint(QPainter& painter, const QRect& client) { LookAndFeel::PaintPlainBackground(painter, client); }

 protected:
  // Static texts and check boxes get the background colour of their own.
  void AfterSkin() {
    for (QWidget* control : static_cast<T*>(this)->Controls())
      LookAndFeel::MakeOpaque(control, LookAndFeel::kSkinStart);
  }
};
