#pragma once
// A label that paints its own text: colour, font attributes, raised or
// sunken 3-D text, rotation, flashing text or background, and link
// behaviour. The dialogs use it for values shown in red and bold.
#include <QColor>
#include <QFont>
#include <QString>

#include "ControlAttachment.h"

class CLabel : public CControlAttachment {
 public:
  // Notification codes sent to the parent when notify-parent is on.
  static constexpr UINT NM_LINKCLICK = 0x8200;
  static constexpr UINT NM_LINKDBLCLICK = 0x8201;

  CLabel();
  ~CLabel() override;

  CLabel& SetBkColor(COLORREF low, COLORREF high = 0, int mode = 0);
  CLabel& SetTextColor(COLORREF color);
  CLabel& SetText(const std::wstring& text);
  CLabel& SetFontBold(bool bold);
  CLabel& SetFontName(const std::wstring& face, unsigned char charset = 0);
  CLabel& SetFontUnderline(bool on);
  CLabel& SetFontItalic(bool on);
  CLabel& SetFontSize(int points);
  CLabel& SetSunken(bool on);
  CLabel& SetBorder(bool on);
  CLabel& SetTransparent(bool on);
  CLabel& FlashText(bool on);
  CLabel& FlashBackground(bool on);
  CLabel& SetLink(bool link, bool notifyParent);
  CLabel& SetLinkCursor();
  CLabel& SetFont3D(bool on, int type = 0);
  CLabel& SetRotationAngle(unsigned degrees, bool rotate);
  CLabel& SetText3DHiliteColor(COLORREF color);

  COLORREF TextColor() const { return textColor_; }
  const QFont& Font() const { return font_; }
  // False for statics that show no text (icons, frames, pictures): the
  // control paints those itself.
  bool PaintsLabel() const { return paintLabel_; }

 protected:
  void OnSubclassed() override;
  bool ControlEvent(QEvent* event) override;
  bool ReplacesPainting() const override { return paintLabel_; }
  void Paint(QPainter& painter) override;
  const char* PainterName() const override { return "CLabel"; }
  void timerEvent(QTimerEvent* event) override;

 private:
  void UpdateSurface();
  void RebuildFont();
  void StopFlashing();

  COLORREF textColor_;
  COLORREF hiliteColor_ = 0x00FFFFFF;
  bool hasBackground_ = false;
  COLORREF backgroundColor_ = 0;
  QFont font_;
  bool flashPhase_ = false;
  int flashTimer_ = 0;
  bool link_ = true;
  bool transparent_ = false;
  bool font3D_ = false;
  bool notifyParent_ = false;
  bool rotate_ = false;
  unsigned rotation_ = 0;
  bool paintLabel_ = true;
  int flashType_ = 0;  // 0 none, 1 text, 2 background
  bool linkCursor_ = false;
  int type3D_ = 0;  // 0 raised, any other sunken
  int fillMode_ = 0;
  COLORREF lowColor_ = 0, highColor_ = 0;
};
