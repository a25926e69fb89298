// The skins: the gradient and the plain background pixel by pixel, which
// controls become labels, group frames and skinned buttons, the rounded
// group frame with its clipped caption, and a painter that throws.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <stdexcept>

#include "Controls.h"
#include "Dialog.h"
#include "LookAndFeelTestSupport.h"
#include "SkinHandler.h"
#include "Support/LogCapture.h"

namespace {

// Builds dialogs from templates, lets a skin take over their controls when they are initialised,
// and compares grabbed images with colours computed here. A dialog must be created before its size
// limits can be lifted and its picture taken. The later cases work without a dialog: a group frame
// and a painter that throws are attached directly to widgets. Controls 712 to 714 and the two
// buttons are looked up by the ids given in this template.
DialogTemplate SkinTemplate() {
  using namespace Tpl;
  return Dialog(710, L"Skin",
                Column({
                    Group(711, Column({Label(712, L"First label"), Label(713, L"Second")}), L"Frame"),
                    Check(714, L"Automatic check box"),
                    Buttons({DefPush(IDOK, L"OK"), Push(IDCANCEL, L"Cancel")}),
                }));
}

// One dialog for both skins: the skin is a template parameter and receives the dialog as its own
// argument, so that it can call back into the finished class.
template <template <class> class Skin>
class SkinDialog : public CDialogBase, public Skin<SkinDialog<Skin>> {
 public:
  explicit SkinDialog(DialogTemplate t = SkinTemplate()) : CDialogBase(std::move(t)) {}

  // WM_INITDIALOG arrives when the child controls exist, so they are skinned there. Other messages
  // go to the skin's own message map, which does the painting.
  bool ProcessWindowMessage(HWND h, UINT message, WPARAM w, LPARAM l, LRESULT& result, DWORD id) override {
    if (message == WM_INITDIALOG) {
      // The base class depends on a template parameter, so without "this->" the compiler would not
      // look for the name there.
      this->SkinControls();
      result = 1;
      return true;
    }
    return Skin<SkinDialog<Skin>>::ProcessWindowMessage(h, message, w, l, result, id);
  }
};

using GradientDialog = SkinDialog<CSkinHandlerGradient>;
using PlainDialog = SkinDialog<CSkinHandler>;

// The expected colour of row y, in whole numbers with the fraction dropped. Row 100 gives 207 + 24
// * 100 / 200 = 219, 218 + 19 * 100 / 200 = 227 and 231 + 14 * 100 / 200 = 238. At 200 the formula
// would reach the end colour exactly, so there is no jump.
QColor GradientAt(int y) {
  if (y >= 200) return QColor(231, 237, 245);
  return QColor(207 + (231 - 207) * y / 200, 218 + (237 - 218) * y / 200, 231 + (245 - 231) * y / 200);
}

// A skinned dialog of exactly that size, shown and grabbed.
template <class Dialog>
QImage GrabAtSize(Dialog& dialog, int width, int height) {
  // EXPECT instead of ASSERT, because a function that returns a value cannot use ASSERT.
  EXPECT_TRUE(dialog.Create(nullptr, false));
  // The layout's constraint and the minimum size would keep the dialog from taking a height such
  // as 150, so both are lifted before resizing.
  dialog.layout()->setSizeConstraint(QLayout::SetNoConstraint);
  dialog.setMinimumSize(0, 0);
  dialog.resize(width, height);
  dialog.show();
  QApplication::processEvents();
  return dialog.grab().toImage();
}

TEST(GradientSkin, FadesOverTheTop200PixelsThenStaysAtTheEndColour) {
  // At 400 the fade ends halfway down. At 150 it is cut off, not squeezed: the last row, 149,
  // still has red 207 + 24 * 149 / 200 = 224 and not the end value 231.
  for (int height : {400, 150}) {
    GradientDialog dialog;
    const QImage image = GrabAtSize(dialog, 320, height);
    // Rows are compared by pixel number, so an image scaled for a high-resolution screen would
    // make the loop below meaningless.
    ASSERT_EQ(image.height(), height);
    // The dialog's margin column holds nothing but the background.
    for (int y = 0; y < height; ++y) {
      for (int x : {0, 2}) {
        // ASSERT stops at the first wrong pixel. A wrong gradient could otherwise report up to 800
        // failures for the height of 400.
        ASSERT_EQ(lftest::Rgb(image.pixelColor(x, y)), lftest::Rgb(GradientAt(y)))
            << "x " << x << " y " << y << " of " << height;
      }
    }
    lftest::SaveScreenshot(image, QStringLiteral("skin-gradient-%1").arg(height));
  }
}

TEST(GradientSkin, LabelsAndCheckBoxesShowTheGradientThrough) {
  GradientDialog dialog;
  const QImage image = GrabAtSize(dialog, 320, 260);
  for (int id : {712, 714}) {
    QWidget* control = dialog.Item(id);
    EXPECT_FALSE(control->autoFillBackground()) << id;
    // The right end of a wide label has no text.
    const QPoint at = control->geometry().topRight() + QPoint(-1, 1);
    // The point comes from the control's geometry, which is relative to its parent, and is used in
    // the dialog's image. This holds while the controls are direct children of the dialog, even
    // those drawn inside the group frame.
    EXPECT_EQ(lftest::Rgb(image.pixelColor(at)), lftest::Rgb(GradientAt(at.y()))) << id;
  }
}

TEST(PlainSkin, FlatColourAndOpaqueLabels) {
  PlainDialog dialog;
  const QImage image = GrabAtSize(dialog, 320, 260);
  // The flat colour equals the gradient's colour in row 0.
  for (int y = 0; y < image.height(); ++y) ASSERT_EQ(lftest::Rgb(image.pixelColor(1, y)), "(207,218,231)") << y;
  for (int id : {712, 713, 714}) {
    QWidget* control = dialog.Item(id);
    // The opposite of the gradient skin, where the same controls leave their background unfilled
    // so that the dialog shows through.
    EXPECT_TRUE(control->autoFillBackground()) << id;
    const QImage own = control->grab().toImage();
    EXPECT_EQ(lftest::Rgb(own.pixelColor(own.width() - 1, 0)), "(207,218,231)") << id;
  }
  lftest::SaveScreenshot(image, QStringLiteral("skin-plain"));
}

// The lists are filled during Create, without showing the dialog, and follow the order of the
// template. The sizes are asserted first because the lines after them index into the lists. Check
// box 714 appears in none of the three.
TEST(SkinChildControls, TakesStaticsGroupBoxesAndPushButtonsButNotAutomaticCheckBoxes) {
  GradientDialog dialog;
  ASSERT_TRUE(dialog.Create(nullptr, false));
  ASSERT_EQ(dialog.Labels().size(), 2u);
  ASSERT_EQ(dialog.GroupBoxes().size(), 1u);
  ASSERT_EQ(dialog.Buttons().size(), 2u);
  EXPECT_EQ(dialog.Labels()[0]->Control(), dialog.Item(712));
  EXPECT_EQ(dialog.Labels()[1]->Control(), dialog.Item(713));
  EXPECT_EQ(dialog.GroupBoxes()[0]->Control(), dialog.Item(711));
  EXPECT_EQ(dialog.Buttons()[0]->Control(), dialog.Item(IDOK));
  EXPECT_EQ(dialog.Buttons()[1]->Control(), dialog.Item(IDCANCEL));
  EXPECT_FALSE(dialog.Buttons()[0]->IsFlat());
  // The controls keep what they are.
  EXPECT_EQ(GetDlgCtrlID(dialog.Item(IDOK)), IDOK);
  EXPECT_EQ(GetClassName(dialog.Item(IDOK)), L"Button");
  // The low four bits of a button's style hold its type. Skinning must leave the default button a
  // default button.
  EXPECT_EQ(GetStyle(dialog.Item(IDOK)) & 0xF, BS_DEFPUSHBUTTON);
}

// The same kinds of control are registered under names in unusual capitals. The skin must still
// take the first as a label and the second as a push button, while the edit control ends up in no
// list.
TEST(SkinChildControls, ClassNamesCompareWithoutCase) {
  RegisterWindowClass(L"STATIC", [](const ControlTemplate& t, QWidget* parent) -> QWidget* {
    auto* label = new StaticControl(parent);
    label->setText(QString::fromStdWString(t.text));
    return label;
  });
  RegisterWindowClass(L"bUtToN", [](const ControlTemplate& t, QWidget* parent) -> QWidget* {
    return new QPushButton(QString::fromStdWString(t.text), parent);
  });
  using namespace Tpl;
  GradientDialog dialog(Dialog(
      715, L"Capitals",
      Column({Control(716, L"STATIC", 40, 10), Control(717, L"bUtToN", 40, 14), Control(718, L"Edit", 40, 12)})));
  ASSERT_TRUE(dialog.Create(nullptr, false));
  EXPECT_EQ(dialog.Labels().size(), 1u);
  EXPECT_EQ(dialog.Buttons().size(), 1u);
  EXPECT_TRUE(dialog.GroupBoxes().empty());
}

// The dialog is never shown here. WM_PAINT is dispatched by hand with a pointer to a painter in
// wParam, and the skin has to draw through that painter.
TEST(SkinMessageMap, PaintsIntoAGivenPainterAndNeverOnErase) {
  GradientDialog dialog;
  ASSERT_TRUE(dialog.Create(nullptr, false));
  dialog.layout()->setSizeConstraint(QLayout::SetNoConstraint);
  dialog.setMinimumSize(0, 0);
  dialog.resize(60, 250);
  QImage target(60, 250, QImage::Format_RGB32);
  // Black occurs nowhere in the gradient, so a pixel left unpainted would be noticed.
  target.fill(Qt::black);
  {
    // The inner block ends the painter before the image is read.
    QPainter painter(&target);
    bool handled = false;
    EXPECT_EQ(dialog.Dispatch(WM_PAINT, reinterpret_cast<WPARAM>(&painter), 0, &handled), 0);
    EXPECT_TRUE(handled);
  }
  EXPECT_EQ(lftest::Rgb(target.pixelColor(10, 0)), "(207,218,231)");
  EXPECT_EQ(lftest::Rgb(target.pixelColor(10, 100)), lftest::Rgb(GradientAt(100)));
  // Row 249 lies below the 200 rows of the fade and has the end colour.
  EXPECT_EQ(lftest::Rgb(target.pixelColor(10, 249)), "(231,237,245)");
  bool handled = false;
  // The answer 1 tells the sender that the background needs no erasing. The painting is left to
  // WM_PAINT.
  EXPECT_EQ(dialog.Dispatch(WM_ERASEBKGND, 0, 0, &handled), 1);
  EXPECT_TRUE(handled);
  LRESULT result = 0;
  // The call goes straight to the skin, with message map 1 and no painter in wParam. The skin must
  // decline it.
  EXPECT_FALSE(
      dialog.CSkinHandlerGradient<GradientDialog>::ProcessWindowMessage(dialog.m_hWnd, WM_PAINT, 0, 0, result, 1));
}

// The group frame on a dark ground, so that its white and grey lines show.
class GroupFrame : public ::testing::Test {
 protected:
  // The box covers just 100 by 60 of the 140 by 90 ground. The frame is attached last, once the
  // box has its place.
  void SetUp() override {
    ground.setAutoFillBackground(true);
    QPalette palette = ground.palette();
    palette.setColor(QPalette::Window, QColor(40, 40, 40));
    ground.setPalette(palette);
    ground.resize(140, 90);
    box = new GroupBoxControl(&ground);
    box->setGeometry(0, 0, 100, 60);
    frame.SubclassWindow(box);
  }

  // The ground is grabbed, not the box, so that whatever the frame leaves unpainted shows the
  // ground's colour.
  QImage Grab(const QString& caption) {
    box->SetText(caption);
    return ground.grab().toImage();
  }

  // Members are destroyed in reverse order: the frame goes before the ground, which owns the box
  // the frame is attached to.
  QWidget ground;
  GroupBoxControl* box = nullptr;
  CTransparentGroupBox frame;
};

// The top line runs at half the caption's height. With a font 14 pixels high, half is 7, the white
// line is in row 8 and the grey one in row 9. The ranges of x and y start and stop short of the
// corners, where the lines are curved.
TEST_F(GroupFrame, EtchedRoundedFrameBesideTheCaption) {
  const QFontMetrics metrics(CTransparentGroupBox::CaptionFont());
  const QString caption = QStringLiteral("    ");  // blanks: a caption without ink
  const QImage image = Grab(caption);
  const int half = metrics.height() / 2;
  // The caption's text starts at x 7, and the line resumes 4 pixels after its end.
  const int captionEnd = 7 + metrics.horizontalAdvance(caption) + 4;
  // Within this test the name "ground" now means the colour string and hides the fixture's widget.
  const std::string white = "(255,255,255)", grey = "(169,169,169)", ground = "(40,40,40)";
  // Top: white at half + 1, grey below it, except across the caption.
  for (int x = 18; x <= 80; ++x) {
    EXPECT_EQ(lftest::Rgb(image.pixelColor(x, half + 1)), x < captionEnd ? ground : white) << x;
    EXPECT_EQ(lftest::Rgb(image.pixelColor(x, half + 2)), x < captionEnd ? ground : grey) << x;
  }
  // The box is 100 wide, so its last column is 99. The outer white line stays one pixel inside, at
  // 98, with the grey one at 97. The bottom edge below follows the same pattern with 58 and 57 of
  // 60 rows.
  for (int y = half + 12; y <= 45; ++y) {
    EXPECT_EQ(lftest::Rgb(image.pixelColor(98, y)), white) << y;
    EXPECT_EQ(lftest::Rgb(image.pixelColor(97, y)), grey) << y;
    EXPECT_EQ(lftest::Rgb(image.pixelColor(0, y)), grey) << y;  // the inner line lies over the outer
    EXPECT_EQ(lftest::Rgb(image.pixelColor(99, y)), ground) << y;
  }
  for (int x = 12; x <= 85; ++x) {
    EXPECT_EQ(lftest::Rgb(image.pixelColor(x, 58)), white) << x;
    EXPECT_EQ(lftest::Rgb(image.pixelColor(x, 57)), grey) << x;
    EXPECT_EQ(lftest::Rgb(image.pixelColor(x, 59)), ground) << x;
  }
  // Rounded: the corners themselves stay empty.
  EXPECT_EQ(lftest::Rgb(image.pixelColor(98, half + 1)), ground);
  EXPECT_EQ(lftest::Rgb(image.pixelColor(98, 58)), ground);
  EXPECT_EQ(lftest::Rgb(image.pixelColor(0, 58)), ground);
  // No background of its own inside.
  EXPECT_EQ(lftest::Rgb(image.pixelColor(50, 30)), ground);
}

TEST_F(GroupFrame, CaptionInBlackArial11AtTheTopLeft) {
  // White ground, so that a pixel's lightness tells directly how much ink it holds.
  QPalette palette = ground.palette();
  palette.setColor(QPalette::Window, Qt::white);
  ground.setPalette(palette);
  const QString caption = QStringLiteral("Temperature");
  const QImage image = Grab(caption);
  const QFontMetrics metrics(CTransparentGroupBox::CaptionFont());
  int ink = 0, darkest = 255;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 100; ++x) {
      // The area reserved for the text: from x 7, as wide as the text measures and one line high.
      // Outside it, rows from half that height on hold the frame's lines and are not checked.
      const bool inCaption = x >= 7 && x < 7 + metrics.horizontalAdvance(caption) && y < metrics.height();
      const int lightness = image.pixelColor(x, y).lightness();
      if (inCaption) {
        if (lightness < 128) ++ink;
        darkest = std::min(darkest, lightness);
      } else if (y < metrics.height() / 2) {
        // Above the frame's top line there is only the caption.
        EXPECT_EQ(lightness, 255) << x << "," << y;
      }
    }
  // Smoothed glyph edges are grey, so the test asks for more than 20 dark pixels and one nearly
  // black pixel instead of an exact colour.
  EXPECT_GT(ink, 20);
  EXPECT_LT(darkest, 40);
  lftest::SaveScreenshot(image, QStringLiteral("skin-group-frame"));
}

// Counts before it throws, so the counter shows attempts to paint, not finished paintings. Its
// name has to appear as the prefix of the log line.
class ThrowingPainter : public CControlAttachment {
 public:
  int paints = 0;

 protected:
  bool ReplacesPainting() const override { return true; }
  void Paint(QPainter&) override {
    ++paints;
    throw std::runtime_error("broken brush");
  }
  const char* PainterName() const override { return "ThrowingPainter"; }
};

// The exception must not travel out of grab() through Qt's event handling. The second grab calls
// Paint again, giving 2 attempts, but adds no second line to the log. The painter is declared
// after the widget and is therefore detached before the widget is destroyed.
TEST(PaintGuard, AnExceptionWhilePaintingIsLoggedOnceAndThatPaintSkipped) {
  testsupport::LogCapture log;
  QWidget widget;
  widget.resize(40, 20);
  ThrowingPainter painter;
  ASSERT_TRUE(painter.SubclassWindow(&widget));
  widget.grab();
  widget.grab();
  EXPECT_EQ(painter.paints, 2);
  EXPECT_EQ(log.Count("ThrowingPainter: unhandled exception while painting: broken brush"), 1u);
}

}  // namespace
