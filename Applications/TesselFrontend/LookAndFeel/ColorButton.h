#pragma once
// A push button of a dialog turned colour chooser: it shows its colour with
// a drop-down arrow; a click opens a popup with a default entry, a grid of
// 40 colours and a more-colours entry that opens the colour dialog, whose
// 16 custom colours are kept in the current user's registry. The parent
// learns of the choice through WM_NOTIFY.
#include <QColor>
#include <QEventLoop>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <array>
#include <string>

#include "ControlAttachment.h"

constexpr UINT COLORBTN_SELCHANGE = 0x8000;
constexpr UINT COLORBTN_DROPDOWN = 0x8001;
constexpr UINT COLORBTN_CLOSEUP = 0x8002;
constexpr UINT COLORBTN_SELENDOK = 0x8003;
constexpr UINT COLORBTN_SELENDCANCEL = 0x8004;

struct NMCOLORBTN {
  NMHDR hdr;
  bool colorValid = true;
  COLORREF color = 0;
};

class ColorPickerPopup;

class CColorButton : public CControlAttachment {
 public:
  // Cells of the popup: 0..39 the colours, these for the entries and none.
  static constexpr int kDefaultCell = -3;
  static constexpr int kMoreCell = -2;
  static constexpr int kNoCell = -1;
  static constexpr int kColumns = 8;
  static constexpr int kColorCount = 40;
  static const std::array<COLORREF, kColorCount> kColors;

  CColorButton();
  ~CColorButton() override;

  void SetColor(COLORREF color);
  COLORREF GetColor() const { return color_; }
  void SetDefaultColor(COLORREF color);
  COLORREF GetDefaultColor() const { return defaultColor_; }
  // The default colour while the colour is CLR_DEFAULT, else the colour.
  COLORREF GetEffectiveColor() const { return color_ == CLR_DEFAULT ? defaultColor_ : color_; }

  const std::wstring& DefaultText() const { return defaultText_; }
  const std::wstring& MoreText() const { return moreText_; }
  bool IsPopupActive() const { return popupActive_; }

  // The popup while it is open (tests drive it).
  static ColorPickerPopup* ActivePicker();

  // The light highlight: menu and highlight colour mixed per channel as
  // (menu x 207 + highlight x 48) / 256.
  static QColor MixLightHighlight(const QColor& menu, const QColor& highlight);
  // Where the popup of that size opens for a button at buttonRect (both in
  // screen coordinates) inside the work area: at the button's lower left,
  // moved sideways to stay inside, above the button when it would leave the
  // bottom.
  static QRect PlacePicker(const QRect& buttonRect, const QSize& size, const QRect& workArea);
  // The next cell of the keyboard walk from cell by step (+-1, +-8).
  static int StepCell(int cell, int step, bool hasDefault, bool hasMore);

  // The custom colours of the colour dialog, from and to the registry.
  static void LoadCustomColors();
  static void SaveCustomColors();

 protected:
  void OnSubclassed() override;
  bool TracksMouseOver() const override { return true; }
  bool ReplacesPainting() const override { return true; }
  void Paint(QPainter& painter) override;
  const char* PainterName() const override { return "CColorButton"; }

 private:
  friend class ColorPickerPopup;
  void OnClicked();
  bool PickColor();
  void SendNotification(UINT code, COLORREF color);

  COLORREF color_ = CLR_DEFAULT;
  COLORREF defaultColor_;
  std::wstring defaultText_;
  std::wstring moreText_;
  bool popupActive_ = false;
  bool trackSelection_ = false;
  QMetaObject::Connection clicked_;
};

// The popup window of a colour button, with its own event loop while open.
class ColorPickerPopup : public QWidget {
 public:
  ColorPickerPopup(CColorButton& button, QWidget* owner);

  // Shows it and waits until it ends; true when a cell was chosen.
  bool Run();

  int Selection() const { return selection_; }
  int CurrentCell() const { return current_; }
  COLORREF Picked() const { return picked_; }
  // The cell under a point of the popup.
  int HitTest(const QPoint& point) const;
  QRect CellRect(int cell) const;
  // Ends the popup, chosen or not.
  void End(bool chosen);
  void ChangeSelection(int cell);

  QColor MenuColor() const { return menu_; }
  QColor LightHighlightColor() const { return lightHighlight_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void Layout();
  void DrawCell(QPainter& painter, int cell);

  CColorButton& button_;
  QRect defaultRect_, gridRect_, moreRect_;
  QSize box_{18, 18};
  int rows_ = 0;
  int selection_ = CColorButton::kNoCell;
  int current_ = CColorButton::kNoCell;
  COLORREF picked_ = CLR_DEFAULT;
  bool chosen_ = false;
  bool ended_ = false;
  bool flatMenus_ = true;
  int edge_ = 2;
  QColor menu_, highlight_, highlightBorder_, lightHighlight_, highlightText_, menuText_;
  QEventLoop* loop_ = nullptr;
};
