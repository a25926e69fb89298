// The range slider by keyboard and mouse, and what it tells its parent.
#include <gtest/gtest.h>

#include <QTest>

#include "Controls.h"
#include "LookAndFeelClasses.h"
#include "LookAndFeelTestSupport.h"
#include "RangeSlider.h"
#include "RegisteredMessages.h"
#include "Window.h"

namespace {

// Sends keys and mouse events to a range slider and compares the two ends of its selection with
// the expected values. The slider is a child of a host window that records the lParam of the range
// messages it receives. The fixture starts with the limits 0 to 100, the selection 20 to 80 and no
// reports, and the tests count from there.
class Host : public CWindowImpl<QWidget> {
 public:
  std::vector<LPARAM> reports;
  bool ProcessWindowMessage(HWND, UINT message, WPARAM, LPARAM l, LRESULT& result, DWORD) override {
    if (message == UWM_RANGE_CHANGED) {
      reports.push_back(l);
      result = 0;
      return true;
    }
    return false;
  }
};

class RangeSliderTest : public ::testing::Test {
 protected:
  // The classes are registered first, since CreateControl finds the slider by its class name. The
  // calls to SetMinMax and SetRange must not report anything, or the counts in the tests would
  // start too high.
  void SetUp() override {
    RegisterLookAndFeelWindowClasses();
    ControlTemplate t;
    t.id = 1108;
    t.className = L"WTL_RangeSlider";
    slider = dynamic_cast<CRangeSlider*>(CreateControl(t, &host));
    ASSERT_NE(slider, nullptr);
    host.resize(240, 40);
    slider->setGeometry(10, 10, 210, 22);
    slider->SetMinMax(0, 100);
    slider->SetRange(20, 80);
    host.show();
    QApplication::processEvents();
  }

  // A report carries the slider's own window handle in lParam, so a parent with several sliders
  // can tell them apart.
  LPARAM Self() const { return reinterpret_cast<LPARAM>(WindowLayer::HandleOf(slider)); }
  // Positions are in the slider's coordinates. What gets dragged depends on what lies under the
  // starting point: a thumb or the bar between the thumbs.
  void Drag(QPoint from, QPoint to) {
    QTest::mousePress(slider, Qt::LeftButton, {}, from);
    QTest::mouseMove(slider, to);
    QTest::mouseRelease(slider, Qt::LeftButton, {}, to);
  }

  Host host;
  CRangeSlider* slider = nullptr;
};

// Ends given in the wrong order are swapped, 90 and 10 becoming 10 and 90, and ends outside the
// limits are cut to them, -5 and 500 becoming 0 and 100.
TEST_F(RangeSliderTest, ProgrammaticChangesSendNothing) {
  slider->SetRange(90, 10);
  EXPECT_DOUBLE_EQ(slider->Left(), 10);
  EXPECT_DOUBLE_EQ(slider->Right(), 90);
  slider->SetRange(-5, 500);
  EXPECT_DOUBLE_EQ(slider->Left(), 0);
  EXPECT_DOUBLE_EQ(slider->Right(), 100);
  EXPECT_TRUE(host.reports.empty());
}

// The steps build on each other. The left thumb starts active: an arrow key moves it by 1, PageUp
// by 10, Home and End to the limit. Space hands the keys to the other thumb, so the next Left
// turns 80 into 79.
TEST_F(RangeSliderTest, Keyboard) {
  struct Step {
    Qt::Key key;
    double left, right;
  } steps[] = {
      {Qt::Key_Right, 21, 80}, {Qt::Key_Left, 20, 80},    {Qt::Key_PageUp, 30, 80}, {Qt::Key_Home, 0, 80},
      {Qt::Key_Space, 0, 80},  {Qt::Key_Left, 0, 79},     {Qt::Key_End, 0, 100},    {Qt::Key_Space, 0, 100},
      {Qt::Key_End, 100, 100}, {Qt::Key_Right, 100, 100},
  };
  slider->setFocus();
  std::size_t reports = 0;
  for (const Step& step : steps) {
    const double left = slider->Left(), right = slider->Right();
    QTest::keyClick(slider, step.key);
    EXPECT_NEAR(slider->Left(), step.left, 1e-9) << step.key;
    EXPECT_NEAR(slider->Right(), step.right, 1e-9) << step.key;
    // A report is expected just when the step changes a value. The two Space steps and the last
    // Right, with the thumb already at 100, add none, which makes 7 reports for 10 keys.
    if (left != step.left || right != step.right) ++reports;
    EXPECT_EQ(host.reports.size(), reports) << step.key;
  }
  for (LPARAM l : host.reports) EXPECT_EQ(l, Self());
  lftest::SaveScreenshot(host.grab().toImage(), QStringLiteral("range-slider-keys"));
}

TEST_F(RangeSliderTest, MouseMovesAThumbOrTheWholeSelection) {
  // The left thumb to the middle.
  Drag(slider->ThumbRect(CRangeSlider::Thumb::Left).center(), QPoint(slider->PositionOf(50), 11));
  // The slider is 210 pixels wide for 100 units, so one pixel is worth about half a unit. The
  // tolerance of 1.0 covers that rounding.
  EXPECT_NEAR(slider->Left(), 50, 1.0);
  EXPECT_DOUBLE_EQ(slider->Right(), 80);
  EXPECT_EQ(slider->ActiveThumb(), CRangeSlider::Thumb::Left);
  ASSERT_FALSE(host.reports.empty());
  EXPECT_EQ(host.reports.back(), Self());

  // The right thumb cannot pass the left one.
  Drag(slider->ThumbRect(CRangeSlider::Thumb::Right).center(), QPoint(slider->PositionOf(10), 11));
  EXPECT_NEAR(slider->Right(), slider->Left(), 1e-9);

  // The bar between the thumbs moves both, keeping the span, up to the end.
  slider->SetRange(20, 40);
  // 30 is the middle of 20 to 40, so the press lands on the bar. Moving on to 50 shifts both ends
  // by 20, to 40 and 60.
  const int middle = slider->PositionOf(30);
  Drag(QPoint(middle, 11), QPoint(slider->PositionOf(50), 11));
  EXPECT_NEAR(slider->Left(), 40, 1.0);
  EXPECT_NEAR(slider->Right() - slider->Left(), 20, 1e-9);
  // The press at 50 is again the middle of the bar. The pointer ends 50 pixels beyond the slider,
  // but the right end stops at 100 and the left one at 80, because the span of 20 is kept.
  Drag(QPoint(slider->PositionOf(50), 11), QPoint(slider->width() + 50, 11));
  EXPECT_DOUBLE_EQ(slider->Right(), 100);
  EXPECT_NEAR(slider->Left(), 80, 1e-9);

  // A click beside the selection brings the nearer thumb there.
  QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->PositionOf(10), 11));
  // The selection is 80 to 100 here, so the left thumb is the nearer one to 10.
  EXPECT_NEAR(slider->Left(), 10, 1.0);
  lftest::SaveScreenshot(host.grab().toImage(), QStringLiteral("range-slider-mouse"));
}

}  // namespace
