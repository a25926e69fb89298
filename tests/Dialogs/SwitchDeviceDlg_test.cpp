// The switch-logger dialog loading a logger's files: the question first or
// not, the progress bar and its labels, a million records, No while loading,
// and that Escape and the close box do nothing.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QProgressBar>

#include "DialogsTestSupport.h"
#include "SwitchDeviceDlg.h"
#include "SwitchLoggerIds.h"

namespace {

using namespace dlgtest;
using namespace SwitchLoggerIds;

// Each test first writes the logger's files to disk, since the dialog loads from them, then
// creates and shows the dialog and pumps events until IsEnded. Only after that are Result and
// GetModel read for the outcome and the loaded records.
class SwitchDeviceTest : public ::testing::Test {
 protected:
  Machine machine_;
};

TEST_F(SwitchDeviceTest, LoadsAtOnceWithItsProgressWhenNotAsked) {
  const Device logger = Logger(2, 0x010102, L"GARTEN");
  Machine::WriteFiles(logger, Records(2500), {MakeEvent({At(2024, 3, 4, 9), 1, 1, 1})});
  CSwitchDeviceDlg dialog(logger, false);
  ASSERT_TRUE(dialog.Create(nullptr, false));
  auto* bar = dialog.Item<QProgressBar>(IDC_PROGRESS);
  std::vector<int> values;
  // Connected before show, so no step of the bar is missed. The lambda only appends; the order of
  // the values is checked after the end.
  QObject::connect(bar, &QProgressBar::valueChanged, bar, [&values](int v) { values.push_back(v); });
  EXPECT_EQ(GetWindowText(&dialog), L"Switch logger...");
  EXPECT_EQ(TextOf(dialog, IDC_TEXT), L"Selecting datasets");
  EXPECT_EQ(TextOf(dialog, IDC_MAXIMUM), L"");
  EXPECT_EQ(TextOf(dialog, IDC_MINIMUM), L"");
  // isVisibleTo asks whether the bar would show if the dialog did, so it can be checked here
  // although the dialog itself is still hidden.
  EXPECT_FALSE(bar->isVisibleTo(&dialog));
  dialog.show();
  ASSERT_TRUE(ProcessUntil([&] { return dialog.IsEnded(); }));
  EXPECT_EQ(dialog.Result(), IDOK);
  EXPECT_TRUE(bar->isVisibleTo(&dialog));
  EXPECT_FALSE(dialog.Item(IDC_YES)->isEnabled());
  EXPECT_EQ(bar->maximum(), 2500);
  EXPECT_EQ(TextOf(dialog, IDC_MINIMUM), L"0");
  EXPECT_EQ(TextOf(dialog, IDC_MAXIMUM), L"2500");
  // A leading 0 is dropped, because the bar may or may not signal its start value: {0, 1000, 2000}
  // and {1000, 2000} both become {1000, 2000}. The empty test comes first so that front() is not
  // called on an empty list.
  const std::vector<int> moved(values.begin() + (values.empty() || values.front() != 0 ? 0 : 1), values.end());
  EXPECT_EQ(moved, (std::vector<int>{1000, 2000}));
  ASSERT_TRUE(dialog.GetModel());
  EXPECT_EQ(dialog.GetModel()->AllHistoryCount(), 2500u);
  EXPECT_EQ(dialog.GetModel()->AlarmEventCount(), 1u);
  EXPECT_EQ(dialog.GetModel()->CurrentDevice().Name(), L"GARTEN");
  dialog.DestroyWindow();
}

TEST_F(SwitchDeviceTest, AsksFirstAndNoKeepsTheCurrentLogger) {
  const Device logger = Logger(1, 0x010101);
  Machine::WriteFiles(logger, Records(10), {});
  CSwitchDeviceDlg dialog(logger, true);
  ASSERT_TRUE(dialog.Create(nullptr, false));
  dialog.show();
  // Nothing signals that a load did not start, so a few rounds of events give a wrongly started
  // one the chance to show itself.
  for (int round = 0; round < 5; ++round) QApplication::processEvents();
  EXPECT_EQ(TextOf(dialog, IDC_TEXT), CMultiLangString(1033, IDS_STILL_TRANSFERRING));
  EXPECT_FALSE(dialog.IsEnded()) << "nothing loads before Yes";
  EXPECT_EQ(dialog.GetModel()->AllHistoryCount(), 0u);
  // Escape and the close box do nothing.
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&dialog, &escape);
  dialog.close();
  EXPECT_FALSE(dialog.IsEnded());
  Click(&dialog, IDC_NO);
  EXPECT_TRUE(dialog.IsEnded());
  EXPECT_EQ(dialog.Result(), IDCANCEL);
  dialog.DestroyWindow();

  CSwitchDeviceDlg yes(logger, true);
  ASSERT_TRUE(yes.Create(nullptr, false));
  yes.show();
  Click(&yes, IDC_YES);
  // The text must have changed by the time Click returns, before ProcessUntil pumps events for the
  // load.
  EXPECT_EQ(TextOf(yes, IDC_TEXT), L"Selecting datasets");
  ASSERT_TRUE(ProcessUntil([&] { return yes.IsEnded(); }));
  EXPECT_EQ(yes.Result(), IDOK);
  EXPECT_EQ(yes.GetModel()->AllHistoryCount(), 10u);
  yes.DestroyWindow();
}

TEST_F(SwitchDeviceTest, AMillionRecordsLoadWithProgressAndNoStopsWaiting) {
  const Device logger = Logger(0, 0x010100);
  Machine::WriteFiles(logger, Records(1000000), {});
  // No while it loads: the dialog ends at once; its end waits for the
  // loader. A loader faster than the window is tried again.
  bool cancelledWhileLoading = false;
  for (int attempt = 0; attempt < 3 && !cancelledWhileLoading; ++attempt) {
    auto dialog = std::make_unique<CSwitchDeviceDlg>(logger, false);
    ASSERT_TRUE(dialog->Create(nullptr, false));
    dialog->show();
    auto* bar = dialog->Item<QProgressBar>(IDC_PROGRESS);
    // The maximum is the record count, so reaching it tells that the load has begun. IsEnded is
    // the second way out, for a loader that finishes before the test sees it running; that attempt
    // cancels nothing and the loop goes on.
    ASSERT_TRUE(ProcessUntil([&] { return bar->maximum() == 1000000 || dialog->IsEnded(); }));
    EXPECT_EQ(TextOf(*dialog, IDC_MAXIMUM), L"1000000");
    if (!dialog->IsEnded()) {
      Click(dialog.get(), IDC_NO);
      EXPECT_EQ(dialog->Result(), IDCANCEL);
      cancelledWhileLoading = true;
    }
    dialog->DestroyWindow();
    dialog.reset();
    QApplication::processEvents();  // a late finish finds no window
  }
  EXPECT_TRUE(cancelledWhileLoading);

  CSwitchDeviceDlg dialog(logger, false);
  ASSERT_TRUE(dialog.Create(nullptr, false));
  dialog.show();
  auto* bar = dialog.Item<QProgressBar>(IDC_PROGRESS);
  int steps = 0;
  QObject::connect(bar, &QProgressBar::valueChanged, bar, [&steps](int) { ++steps; });
  ASSERT_TRUE(ProcessUntil([&] { return dialog.IsEnded(); }, 300000));
  EXPECT_EQ(dialog.Result(), IDOK);
  EXPECT_EQ(bar->maximum(), 1000000);
  EXPECT_EQ(bar->value(), 1000000);
  // 1000000 records at one step per thousand make 1000 steps, and the last one lands on the
  // maximum. With 2500 records the bar stops at 2000 instead, as the last 500 fill no step.
  EXPECT_EQ(steps, 1000) << "once per thousand records";
  EXPECT_EQ(dialog.GetModel()->AllHistoryCount(), 1000000u);
  dialog.DestroyWindow();
}

}  // namespace
