// The colour button: the popup's keyboard walk and mouse, the order of the
// notifications, the light highlight, where the popup opens, and the custom
// colours kept in the registry file across a restart.
#include <gtest/gtest.h>

#include <QColorDialog>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "ColorButton.h"
#include "Dialog.h"
#include "LookAndFeelTestSupport.h"
#include "RegistryFile.h"
#include "Support/ColorPicking.h"
#include "Support/ScopedEnv.h"
#include "Support/TempFolder.h"
#include "registry_value.h"

namespace {

using testsupport::ClickAndThen;

// Control 1430 is the push button that the tests pass to SubclassWindow. The notification handler
// below expects the same id, so both have to change together.
DialogTemplate ColorTemplate() {
  using namespace Tpl;
  return Dialog(740, L"Colours", Column({Grid(2, {Label(741, L"Background"), Push(1430).Width(30)})}));
}

// Stands in as the button's parent and logs each WM_NOTIFY: codes and colors grow by one entry
// together, so equal indexes belong to the same notification.
class ColorDialog : public CDialogBase {
 public:
  ColorDialog() : CDialogBase(ColorTemplate()) {}
  std::vector<UINT> codes;
  std::vector<COLORREF> colors;

  bool ProcessWindowMessage(HWND, UINT message, WPARAM, LPARAM l, LRESULT&, DWORD) override {
    if (message == WM_NOTIFY) {
      // Each WM_NOTIFY is read as an NMCOLORBTN, which holds more than the plain header. This is
      // valid only while the colour button is the sole control here that notifies.
      auto* notification = reinterpret_cast<NMCOLORBTN*>(l);
      EXPECT_EQ(notification->hdr.idFrom, 1430u);
      EXPECT_TRUE(notification->colorValid);
      codes.push_back(notification->hdr.code);
      colors.push_back(notification->color);
      return true;
    }
    return message == WM_INITDIALOG;
  }
};

// Members are destroyed in reverse order, so button goes before the dialog whose control it
// subclasses. Keep the declarations in this order.
class ColorButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dialog.Create(nullptr, false));
    ASSERT_TRUE(button.SubclassWindow(dialog.Item(1430)));
    // This value comes back from GetEffectiveColor once the default entry has been picked.
    button.SetDefaultColor(RGB(207, 218, 231));
    dialog.show();
    QApplication::processEvents();
  }

  ColorDialog dialog;
  CColorButton button;
};

TEST(ColorPicker, KeyboardWalk) {
  const int kDefault = CColorButton::kDefaultCell, kMore = CColorButton::kMoreCell, kNone = CColorButton::kNoCell;
  // Colour cells run from 0 to 39 in rows of eight, so a step of 1 moves sideways and 8 moves a
  // row. Leaving the colours upwards (5 - 8 = -3) lands on the default entry, leaving them
  // downwards (35 + 8 = 43) on the more entry, and those two entries wrap round to each other.
  struct Case {
    int from, step;
    bool hasDefault, hasMore;
    int to;
  } cases[] = {
      {kNone, 1, true, true, kDefault},
      {kNone, -1, true, true, kMore},
      {kDefault, 1, true, true, 0},
      {kDefault, 8, true, true, 0},
      {kDefault, -1, true, true, kMore},
      {kMore, 1, true, true, kDefault},
      {kMore, -8, true, true, 39},
      {0, -1, true, true, kDefault},
      {5, -8, true, true, kDefault},
      {39, 1, true, true, kMore},
      {35, 8, true, true, kMore},
      {9, 8, true, true, 17},
      {9, -1, true, true, 8},
      // Entries without a text are passed over in the same direction.
      {0, -1, false, true, kMore},
      {39, 1, true, false, kDefault},
      {kNone, 1, false, true, 0},
      {kNone, -1, true, false, 39},
      {kMore, 1, false, true, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CColorButton::StepCell(c.from, c.step, c.hasDefault, c.hasMore), c.to)
        << c.from << " step " << c.step << " default " << c.hasDefault << " more " << c.hasMore;
}

TEST(ColorPicker, LightHighlightDividesBy256) {
  // The weights 207 and 48 add up to 255 while the divisor is 256, so even white loses a step: 255
  // * 207 / 256 = 206 and 255 * 255 / 256 = 254. Dividing by 255 would give 207 and 255.
  EXPECT_EQ(CColorButton::MixLightHighlight(QColor(255, 255, 255), QColor(0, 0, 255)), QColor(206, 206, 254));
  // Truncated, the three channels come to 203, 220 and 231.
  EXPECT_EQ(CColorButton::MixLightHighlight(QColor(240, 240, 240), QColor(48, 140, 198)),
            QColor((240 * 207 + 48 * 48) / 256, (240 * 207 + 140 * 48) / 256, (240 * 207 + 198 * 48) / 256));
}

TEST(ColorPicker, OpensBelowTheButtonInsideTheWorkAreaOrAboveItNearTheBottom) {
  const QRect work(0, 0, 800, 600);
  // With this size, a button at x 700 would push the popup to 850, so its left edge becomes 800 -
  // 150 = 650. A button ending at y 520 would need room down to 650, more than the 600 there is,
  // so the top becomes 500 - 130 = 370.
  const QSize size(150, 130);
  struct Case {
    QRect button;
    QPoint topLeft;
  } cases[] = {
      {QRect(100, 100, 40, 20), QPoint(100, 120)},
      {QRect(700, 100, 40, 20), QPoint(650, 120)},  // moved left to stay inside
      {QRect(-20, 100, 40, 20), QPoint(0, 120)},    // moved right
      {QRect(100, 500, 40, 20), QPoint(100, 370)},  // above: its bottom at the button's top
  };
  for (const Case& c : cases) EXPECT_EQ(CColorButton::PlacePicker(c.button, size, work).topLeft(), c.topLeft);
}

TEST_F(ColorButtonTest, KeysPickAColourAndTheParentHearsItInOrder) {
  ClickAndThen(dialog.Item(1430), [](ColorPickerPopup& popup) {
    QTest::keyClick(&popup, Qt::Key_Right);  // the default entry
    EXPECT_EQ(popup.Selection(), CColorButton::kDefaultCell);
    QTest::keyClick(&popup, Qt::Key_Right);  // colour 0
    QTest::keyClick(&popup, Qt::Key_Down);   // colour 8
    EXPECT_EQ(popup.Selection(), 8);
    QTest::keyClick(&popup, Qt::Key_Return);
  });
  EXPECT_EQ(button.GetColor(), RGB(139, 0, 0));
  // Three cells were visited, yet there is one COLORBTN_SELCHANGE, and it comes before the popup
  // closes. The final verdict, OK or cancel, is the last code.
  EXPECT_EQ(dialog.codes,
            (std::vector<UINT>{COLORBTN_DROPDOWN, COLORBTN_SELCHANGE, COLORBTN_CLOSEUP, COLORBTN_SELENDOK}));
  EXPECT_EQ(dialog.colors.back(), RGB(139, 0, 0));
  EXPECT_FALSE(button.IsPopupActive());

  // The same colour again: no change notification.
  dialog.codes.clear();
  ClickAndThen(dialog.Item(1430), [](ColorPickerPopup& popup) {
    // The reopened popup finds the cell that matches the button's present colour.
    EXPECT_EQ(popup.CurrentCell(), 8);
    popup.ChangeSelection(8);
    QTest::keyClick(&popup, Qt::Key_Space);
  });
  EXPECT_EQ(dialog.codes, (std::vector<UINT>{COLORBTN_DROPDOWN, COLORBTN_CLOSEUP, COLORBTN_SELENDOK}));
}

TEST_F(ColorButtonTest, EscapeRightButtonAndClicksOutsideCancel) {
  button.SetColor(RGB(255, 0, 0));
  // Each entry is one way to cancel. The right click lands on a real colour cell and still must
  // not pick it; the last press is outside, as popup coordinates start at (0, 0).
  const std::vector<std::function<void(ColorPickerPopup&)>> cancels = {
      [](ColorPickerPopup& popup) {
        // Moves the selection first, so that Escape has something to discard.
        QTest::keyClick(&popup, Qt::Key_Down);
        QTest::keyClick(&popup, Qt::Key_Escape);
      },
      [](ColorPickerPopup& popup) { QTest::mouseClick(&popup, Qt::RightButton, {}, popup.CellRect(3).center()); },
      [](ColorPickerPopup& popup) { QTest::mousePress(&popup, Qt::LeftButton, {}, QPoint(-30, -30)); },
  };
  for (const auto& cancel : cancels) {
    dialog.codes.clear();
    ClickAndThen(dialog.Item(1430), cancel);
    // No COLORBTN_SELCHANGE appears, even in the run where the selection had moved.
    EXPECT_EQ(dialog.codes, (std::vector<UINT>{COLORBTN_DROPDOWN, COLORBTN_CLOSEUP, COLORBTN_SELENDCANCEL}));
    EXPECT_EQ(button.GetColor(), RGB(255, 0, 0));
  }
}

TEST_F(ColorButtonTest, MouseAndTheDefaultEntry) {
  ClickAndThen(dialog.Item(1430), [](ColorPickerPopup& popup) {
    const QPoint at = popup.CellRect(13).center();
    // No press is sent: moving onto the cell and releasing there is enough to pick it.
    QTest::mouseMove(&popup, at);
    QTest::mouseRelease(&popup, Qt::LeftButton, {}, at);
  });
  EXPECT_EQ(button.GetColor(), RGB(0, 0, 255));

  ClickAndThen(dialog.Item(1430), [this](ColorPickerPopup& popup) {
    // The expected colour is mixed from the popup's own palette, so the check does not depend on
    // the desktop theme.
    EXPECT_EQ(popup.LightHighlightColor(),
              CColorButton::MixLightHighlight(popup.MenuColor(), popup.palette().color(QPalette::Highlight)));
    lftest::SaveScreenshot(popup.grab().toImage(), QStringLiteral("color-picker"));
    lftest::SaveScreenshot(dialog.grab().toImage(), QStringLiteral("color-button-open"));
    const QPoint at = popup.CellRect(CColorButton::kDefaultCell).center();
    QTest::mouseMove(&popup, at);
    QTest::mouseRelease(&popup, Qt::LeftButton, {}, at);
  });
  // The button keeps the CLR_DEFAULT marker, not a copy of the colour; only GetEffectiveColor
  // resolves it to the value given in SetUp.
  EXPECT_EQ(button.GetColor(), CLR_DEFAULT);
  EXPECT_EQ(button.GetEffectiveColor(), RGB(207, 218, 231));
  lftest::SaveScreenshot(dialog.grab().toImage(), QStringLiteral("color-button"));
}

TEST_F(ColorButtonTest, NearTheBottomOfTheScreenThePopupOpensAbove) {
  const QRect screen = dialog.screen()->availableGeometry();
  // Leaves about two pixels under the dialog, too few for the popup to open downwards.
  dialog.move(screen.left() + 20, screen.bottom() - dialog.height() - 2);
  QApplication::processEvents();
  QWidget* control = dialog.Item(1430);
  const int buttonTop = control->mapToGlobal(QPoint(0, 0)).y();
  ClickAndThen(control, [buttonTop](ColorPickerPopup& popup) {
    // QRect::bottom() is the last row inside the rectangle, so one more is the first row below the
    // popup, which must be the button's top row.
    EXPECT_EQ(popup.geometry().bottom() + 1, buttonTop);
    QTest::keyClick(&popup, Qt::Key_Escape);
  });
}

// The colour dialog as soon as it is open.
void WithColorDialog(std::function<void(QColorDialog&)> action) {
  // Call this before the step that opens the dialog: a modal dialog blocks its caller, and the
  // timer still fires inside the dialog's own event loop.
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, poll, [poll, action] {
    if (auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget())) {
      poll->stop();
      // The timer is still emitting its signal here, so it cannot be deleted directly. Stopping it
      // first keeps action from running twice.
      poll->deleteLater();
      action(*dialog);
    }
  });
  poll->start(5);
}

TEST(ColorButtonCustomColors, KeptInTheRegistryAcrossARestart) {
  testsupport::TempFolder home("color-test");
  testsupport::ScopedEnv config("XDG_CONFIG_HOME", home.Path() / "config");
  // Qt holds custom colours per process. White differs from the black expected later, so leftovers
  // cannot pass for values that were loaded.
  for (int i = 0; i < 16; ++i) QColorDialog::setCustomColor(i, Qt::white);

  ColorDialog dialog;
  ASSERT_TRUE(dialog.Create(nullptr, false));
  dialog.show();
  {
    CColorButton button;
    ASSERT_TRUE(button.SubclassWindow(dialog.Item(1430)));
    WithColorDialog([](QColorDialog& colors) {
      // Nothing is stored yet, and a missing value counts as 0, which is black.
      for (int i = 0; i < 16; ++i) EXPECT_EQ(QColorDialog::customColor(i), QColor(0, 0, 0)) << i;
      QColorDialog::setCustomColor(3, QColor(1, 2, 3));
      colors.setCurrentColor(QColor(10, 20, 30));
      colors.accept();
    });
    ClickAndThen(dialog.Item(1430), [](ColorPickerPopup& popup) {
      QTest::keyClick(&popup, Qt::Key_Left);  // the more-colours entry
      EXPECT_EQ(popup.Selection(), CColorButton::kMoreCell);
      QTest::keyClick(&popup, Qt::Key_Return);
    });
    EXPECT_EQ(button.GetColor(), RGB(10, 20, 30));
    EXPECT_EQ(dialog.codes.back(), COLORBTN_SELENDOK);
  }
  // All sixteen values exist now.
  Registry::Hive hive;
  ASSERT_TRUE(hive.Load(Registry::CurrentUserFile()));
  for (int i = 0; i < 16; ++i) {
    // Starts at a value that neither expectation uses, so a read that leaves it untouched fails
    // the comparison.
    std::uint32_t value = 0xFFFFFFFF;
    EXPECT_TRUE(hive.GetDword(L"Software\\brenholt\\VeldranePro\\CustomColors", L"Color" + std::to_wstring(i), value))
        << i;
    // RGB keeps red in the lowest byte, so slot 3 holds 0x00030201.
    EXPECT_EQ(value, i == 3 ? RGB(1, 2, 3) : 0u) << i;
  }

  // A restart: the process's colours are gone, the registry file is not.
  for (int i = 0; i < 16; ++i) QColorDialog::setCustomColor(i, Qt::white);
  dialog.codes.clear();
  CColorButton again;
  ASSERT_TRUE(again.SubclassWindow(dialog.Item(1430)));
  again.SetColor(RGB(10, 20, 30));
  WithColorDialog([](QColorDialog& colors) {
    EXPECT_EQ(QColorDialog::customColor(3), QColor(1, 2, 3));
    EXPECT_EQ(QColorDialog::customColor(4), QColor(0, 0, 0));
    // Changes a slot and then rejects the dialog; the stored value for slot 4 must remain 0, as
    // read back at the end.
    QColorDialog::setCustomColor(4, QColor(9, 9, 9));
    colors.reject();
  });
  ClickAndThen(dialog.Item(1430), [](ColorPickerPopup& popup) {
    QTest::keyClick(&popup, Qt::Key_Left);
    QTest::keyClick(&popup, Qt::Key_Return);
  });
  // Cancelled: colour and stored colours as they were.
  EXPECT_EQ(again.GetColor(), RGB(10, 20, 30));
  EXPECT_EQ(dialog.codes, (std::vector<UINT>{COLORBTN_DROPDOWN, COLORBTN_CLOSEUP, COLORBTN_SELENDCANCEL}));
  registry_int<unsigned long> four(L"Software\\brenholt\\VeldranePro\\CustomColors\\Color4", RegistryRoot::CurrentUser);
  EXPECT_EQ(static_cast<unsigned long>(four), 0ul);
}

}  // namespace
