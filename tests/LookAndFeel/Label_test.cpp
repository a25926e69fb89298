// Transparent labels over the painted background, and the label that paints
// its own text: colours, weight, what a click opens and what it notifies.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QUrl>
#include <QWindow>

#include "Controls.h"
#include "Dialog.h"
#include "Label.h"
#include "LookAndFeelTestSupport.h"
#include "Shell.h"
#include "SkinHandler.h"

namespace {

// 721 is wide, so its long first text covers pixels that a short one leaves free. 722 serves the
// CLabel tests, and 723 is a static with an icon style.
DialogTemplate LabelTemplate() {
  using namespace Tpl;
  return Dialog(720, L"Labels",
                Column({Label(721, L"A long text that the next one replaces").Width(200),
                        Label(722, L"21.5 \u00b0C").Width(80), Control(723, L"Static", 16, 16, SS_ICON)}));
}

// Notifications are logged and end here; other messages, apart from WM_INITDIALOG, go on to the
// gradient handler, which paints the background that the tests compare with.
class LabelDialog : public CDialogBase, public CSkinHandlerGradient<LabelDialog> {
 public:
  LabelDialog() : CDialogBase(LabelTemplate()) {}
  std::vector<UINT> notifications;

  bool ProcessWindowMessage(HWND h, UINT message, WPARAM w, LPARAM l, LRESULT& result, DWORD id) override {
    if (message == WM_INITDIALOG) {
      SkinControls();
      return true;
    }
    if (message == WM_NOTIFY) {
      notifications.push_back(reinterpret_cast<NMHDR*>(l)->code);
      return true;
    }
    return CSkinHandlerGradient::ProcessWindowMessage(h, message, w, l, result, id);
  }
};

// Recomputes the expected background in whole numbers. Row 100 gives 207 + 12, 218 + 9 and 231 +
// 7, that is (219, 227, 238); from row 200 on the end colour stays constant.
QColor GradientAt(int y) {
  if (y >= 200) return QColor(231, 237, 245);
  return QColor(207 + 24 * y / 200, 218 + 19 * y / 200, 231 + 14 * y / 200);
}

// What the window shows now: the backing store, old pixels included.
QImage OnScreen(QWidget* window) { return window->screen()->grabWindow(window->winId()).toImage(); }

// The pixels of the part of label where the old, longer text stood and the
// new one does not reach.
void ExpectOnlyBackground(const QImage& image, QWidget* label, int from, QPoint offset) {
  // offset is the form's position inside the grabbed window. It is added to find the pixels and
  // subtracted again for the gradient, which starts at the form's own top: with an offset of 10,
  // image row 60 is compared with GradientAt(50).
  const QRect area = label->geometry().translated(offset);
  // Counting gives one failure with a total instead of one per pixel.
  int wrong = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left() + from; x <= area.right(); ++x)
      if (image.pixelColor(x, y) != GradientAt(y - offset.y())) ++wrong;
  EXPECT_EQ(wrong, 0);
}

TEST(TransparentLabel, AShorterTextLeavesNoRemainsOfTheOldOne) {
  LabelDialog dialog;
  ASSERT_TRUE(dialog.Create(nullptr, false));
  dialog.show();
  // The grab reads the real window, so it has to be exposed first.
  ASSERT_TRUE(lftest::ProcessUntil([&] { return dialog.isVisible() && dialog.windowHandle()->isExposed(); }));
  QApplication::processEvents();
  QWidget* label = dialog.Item(721);
  SetWindowText(label, L"x");
  // Lets the repaint for the new text happen before the grab.
  QApplication::processEvents();
  // The check starts two pixels past the new text's width, so its glyph edges are not taken for
  // remains.
  ExpectOnlyBackground(OnScreen(&dialog), label, label->fontMetrics().horizontalAdvance(QStringLiteral("x")) + 2,
                       QPoint());
}

TEST(TransparentLabel, AlsoInAChildFormInsideAnotherWindow) {
  QWidget host;
  host.resize(400, 300);
  LabelDialog form;
  ASSERT_TRUE(form.Create(&host, true));
  // A position other than (0, 0) shows whether the label's background is aligned to the form or to
  // the host.
  form.move(10, 10);
  host.show();
  ASSERT_TRUE(lftest::ProcessUntil([&] { return host.windowHandle() && host.windowHandle()->isExposed(); }));
  QApplication::processEvents();
  QWidget* label = form.Item(721);
  SetWindowText(label, L"x");
  QApplication::processEvents();
  ExpectOnlyBackground(OnScreen(&host), label, label->fontMetrics().horizontalAdvance(QStringLiteral("x")) + 2,
                       form.pos());
}

class CLabelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dialog.Create(nullptr, false));
    // The hook records the address instead of opening it. It captures this, so TearDown must
    // remove it before the fixture is destroyed.
    SetShellHook([this](const QUrl& url, bool) {
      opened.push_back(url.toString());
      return true;
    });
  }
  void TearDown() override { SetShellHook({}); }

  void Click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(3, 3)); }

  LabelDialog dialog;
  std::vector<QString> opened;
};

TEST_F(CLabelTest, RedBoldThenBackToBlackAndNormalWeight) {
  QFont bold = dialog.font();
  // The dialog font is neither normal nor bold, so the later check can tell a reset to Normal from
  // a return to the inherited weight.
  bold.setWeight(QFont::DemiBold);
  dialog.setFont(bold);
  CLabel label;
  ASSERT_TRUE(label.SubclassWindow(dialog.Item(722)));
  EXPECT_TRUE(label.PaintsLabel());
  label.SetTextColor(RGB(255, 0, 0)).SetFontBold(true);
  EXPECT_EQ(label.Font().weight(), QFont::Bold);
  dialog.show();
  QApplication::processEvents();
  QImage image = dialog.grab().toImage();
  const QRect r = dialog.Item(722)->geometry();
  int red = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Only nearly pure red counts; smoothed glyph edges blend with the background and are left
      // out.
      if (c.red() > 200 && c.green() < 60 && c.blue() < 60) ++red;
    }
  EXPECT_GT(red, 10);
  // No background of its own: the gradient shows at its right end.
  EXPECT_EQ(image.pixelColor(r.right(), r.top()), GradientAt(r.top()));
  lftest::SaveScreenshot(image, QStringLiteral("label-red-bold"));

  label.SetTextColor(RGB(0, 0, 0)).SetFontBold(false);
  EXPECT_EQ(label.Font().weight(), QFont::Normal);  // not the dialog font's weight
  EXPECT_EQ(label.TextColor(), RGB(0, 0, 0));
}

TEST_F(CLabelTest, AnIconStaticKeepsItsOwnPainting) {
  CLabel label;
  // With SS_ICON the control can still be subclassed, but CLabel leaves the painting to it.
  ASSERT_TRUE(label.SubclassWindow(dialog.Item(723)));
  EXPECT_FALSE(label.PaintsLabel());
}

TEST_F(CLabelTest, AClickOpensOnlyWebAndMailAddresses) {
  CLabel label;
  ASSERT_TRUE(label.SubclassWindow(dialog.Item(722)));
  dialog.show();
  struct Case {
    const wchar_t* text;
    const char* opens;
  } cases[] = {
      {L"21.5 \u00b0C", nullptr},
      {L"Low", nullptr},
      {L"/usr/bin/xterm", nullptr},
      {L"file:///etc/passwd", nullptr},
      {L"calc.exe", nullptr},
      {L"www.example.org", nullptr},
      {L"javascript:alert(1)", nullptr},
      {L"https://www.example.org/help", "https://www.example.org/help"},
      {L"mailto:service@example.org", "mailto:service@example.org"},
  };
  for (const Case& c : cases) {
    opened.clear();
    SetWindowText(dialog.Item(722), c.text);
    Click(dialog.Item(722));
    if (c.opens) {
      // Has to be an ASSERT, since the next line reads opened[0].
      ASSERT_EQ(opened.size(), 1u) << QString::fromWCharArray(c.text).toStdString();
      EXPECT_EQ(opened[0], QString::fromLatin1(c.opens));
    } else {
      EXPECT_TRUE(opened.empty()) << QString::fromWCharArray(c.text).toStdString();
    }
  }
  // Without SetLink the parent hears nothing, even for the two texts that were opened.
  EXPECT_TRUE(dialog.notifications.empty());
}

TEST_F(CLabelTest, WithNotifyParentClicksBecomeNotifications) {
  CLabel label;
  ASSERT_TRUE(label.SubclassWindow(dialog.Item(722)));
  // With these flags a click on a web address goes to the parent and no longer reaches the shell
  // hook.
  label.SetLink(true, true);
  dialog.show();
  SetWindowText(dialog.Item(722), L"https://www.example.org");
  Click(dialog.Item(722));
  QTest::mouseDClick(dialog.Item(722), Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_TRUE(opened.empty());
  // A simulated double click also sends ordinary presses and releases, which may add link clicks
  // in between. So only a minimum count and the first and last codes are checked.
  ASSERT_GE(dialog.notifications.size(), 2u);
  EXPECT_EQ(dialog.notifications.front(), CLabel::NM_LINKCLICK);
  EXPECT_EQ(dialog.notifications.back(), CLabel::NM_LINKDBLCLICK);
}

}  // namespace
