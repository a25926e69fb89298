// The main window's placement kept as "MainFrm": stored on destruction,
// used at the first show only when it fits a screen.
#include <QGuiApplication>
#include <QScreen>

#include "FrameTestUtil.h"
#include "Property.h"
#include "WindowPlacement.h"

namespace {

using namespace frametest;

// Right and bottom are exclusive edges: left 10 and right 300 give a width of 290. That differs
// from QRect, whose right() is the last column inside.
std::vector<unsigned char> Placement(std::uint32_t showCmd, int left, int top, int right, int bottom) {
  WindowPlacement p;
  p.showCmd = showCmd;
  p.left = left;
  p.top = top;
  p.right = right;
  p.bottom = bottom;
  return p.Encode();
}

class PlacementTest : public FrameTest {
 protected:
  // Writes the bytes as they are, without decoding them, so a test can also store an empty value
  // or one of the wrong length.
  void Store(const std::vector<unsigned char>& bytes) {
    Property(Database::Connect(Options::GetDatabasePath())).SetBinary(L"MainFrm", bytes);
  }
  QRect Screen() const { return QGuiApplication::primaryScreen()->availableGeometry(); }
};

TEST(WindowPlacementLayout, FortyFourLittleEndianBytes) {
  const std::vector<unsigned char> bytes = Placement(3, 10, -20, 300, 400);
  ASSERT_EQ(bytes.size(), 44u);
  // The first 32-bit field holds the total length, 44, and showCmd follows at offset 8, here 3.
  const std::vector<unsigned char> head = {44, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
  EXPECT_EQ(bytes[28], 10);
  // As a 32-bit value -20 is 0xFFFFFFEC, so the low byte EC comes first, at 32, and the sign fills
  // the rest up to 35.
  EXPECT_EQ(bytes[32], 0xEC);  // -20
  EXPECT_EQ(bytes[35], 0xFF);
  const auto back = WindowPlacement::Decode(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->top, -20);
  EXPECT_EQ(back->Normal(), QRect(10, -20, 290, 420));
  // Only the exact length decodes: one byte fewer or one more gives nothing.
  EXPECT_FALSE(WindowPlacement::Decode(std::vector<unsigned char>(43, 0)));
  EXPECT_FALSE(WindowPlacement::Decode(std::vector<unsigned char>(45, 0)));
}

TEST_F(PlacementTest, StoredRectangleIsUsedOnlyWhenItFits) {
  const QRect screen = Screen();
  // The rectangles expected to fit are 400x300, so a smaller screen could not hold them.
  ASSERT_GT(screen.width(), 400);
  ASSERT_GT(screen.height(), 300);
  const int x = screen.left() + 20, y = screen.top() + 30;
  struct Case {
    const char* what;
    std::vector<unsigned char> stored;
    bool maximised;
    // A null rectangle means that the geometry is not compared, as in the cases that open
    // maximised.
    QRect normal;
  };
  // Every rejected placement falls back to a maximised window. QRect's right() is left + width -
  // 1, so right() + 100 as an exclusive edge reaches 99 pixels past the screen. In the last case
  // right - left is 4294967295, more than a 32-bit int holds.
  const std::vector<Case> cases = {
      {"nothing stored", {}, true, {}},
      {"another length", std::vector<unsigned char>(43, 1), true, {}},
      {"fits", Placement(1, x, y, x + 400, y + 300), false, QRect(x, y, 400, 300)},
      {"stored minimised opens normal", Placement(2, x, y, x + 400, y + 300), false, QRect(x, y, 400, 300)},
      {"stored maximised", Placement(3, x, y, x + 400, y + 300), true, {}},
      {"empty", Placement(1, x, y, x, y + 300), true, {}},
      {"inverted", Placement(1, x + 400, y + 300, x, y), true, {}},
      {"off every screen", Placement(1, -5000, -5000, -4600, -4700), true, {}},
      {"larger than the screen",
       Placement(1, screen.left(), screen.top(), screen.right() + 100, screen.bottom()),
       true,
       {}},
      {"absurd values", Placement(1, -2147483647 - 1, 0, 2147483647, 100), true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Closing the previous frame stores its own placement under the same name, so each case has to
    // write its bytes anew before opening.
    Store(c.stored);
    CMainFrame& frame = OpenFrame();
    EXPECT_TRUE(frame.isVisible());
    EXPECT_EQ(frame.isMaximized(), c.maximised);
    if (!c.normal.isNull()) {
      EXPECT_EQ(frame.geometry(), c.normal);
    }
    CloseFrame();
  }
}

// The program's show: the first one of a frame applies the stored placement,
// a later one shows the window where it was put.
TEST_F(PlacementTest, OnlyTheFirstShowOfAFrameAppliesThePlacement) {
  const QRect screen = Screen();
  const int x = screen.left() + 20, y = screen.top() + 30;
  const QRect stored(x, y, 400, 300), moved(x + 10, y + 10, 380, 280);
  // The second round shows that "first show" counts per frame and not per process.
  for (const char* frameName : {"first frame", "second frame"}) {
    SCOPED_TRACE(frameName);
    // The + 1 turns QRect's inclusive edges into exclusive ones: left 20 and width 400 give
    // right() 419, stored as 420.
    Store(Placement(1, stored.left(), stored.top(), stored.right() + 1, stored.bottom() + 1));
    frame_ = std::make_unique<CMainFrame>();
    ASSERT_TRUE(frame_->CreateWindowMessages());
    frame_->ShowWindow();
    EXPECT_TRUE(frame_->isVisible());
    EXPECT_EQ(frame_->geometry(), stored);
    frame_->hide();
    // Position and size both differ from the stored rectangle, so applying it again at the second
    // show would be noticed.
    frame_->setGeometry(moved);
    frame_->ShowWindow();
    EXPECT_TRUE(frame_->isVisible());
    EXPECT_FALSE(frame_->isMaximized());
    EXPECT_EQ(frame_->geometry(), moved);
    CloseFrame();
  }
}

TEST_F(PlacementTest, DestructionStoresTheNormalRectangle) {
  const QRect screen = Screen();
  const int x = screen.left() + 40, y = screen.top() + 50;
  Store(Placement(1, x, y, x + 420, y + 330));
  OpenFrame();
  CloseFrame();
  std::vector<unsigned char> stored;
  // Read only after CloseFrame, since the frame writes its placement when it is destroyed.
  Property(Database::Connect(Options::GetDatabasePath())).GetBinary(L"MainFrm", stored);
  const auto placement = WindowPlacement::Decode(stored);
  ASSERT_TRUE(placement);
  EXPECT_EQ(placement->showCmd, 1u);
  EXPECT_EQ(placement->Normal(), QRect(x, y, 420, 330));
}

}  // namespace
