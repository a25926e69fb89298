// A dialog that fails while the reading timer is stopped for it: the
// exception ends at the window's boundary, which logs it, and the bracket
// around the dialog still starts reading again (and shows the status and
// restores whatever else the command had put aside).
#include <QComboBox>
#include <stdexcept>

#include "ConfirmIds.h"
#include "ExportIds.h"
#include "FrameTestUtil.h"
#include "LoggerSettingsIds.h"
#include "OptionsIds.h"
#include "RegisteredMessages.h"
#include "SensorFormIds.h"
#include "SensorSettingsIds.h"
#include "SensorView.h"
#include "Support/LogCapture.h"
#include "SwitchLoggerIds.h"
#include "TesselFrontendView.h"

namespace {

using namespace frametest;

constexpr unsigned kLogger3 = kTransceiverId << 8 | 3;

class BracketTest : public FrameTest {
 protected:
  void TearDown() override {
    SetModalDialogHook({});
    FrameTest::TearDown();
  }
};

TEST_F(BracketTest, ADialogThatThrowsLeavesReadingRunning) {
  AddLogger(3, kLogger3, L"CELLAR");
  CMainFrame& frame = StartWithLogger(3);
  ASSERT_TRUE(frame.IsReadingTimerSet());
  const boost::shared_ptr<Model> model = frame.GetModel();

  struct Case {
    const char* name;
    int templateId;
    std::function<void()> run;
    const char* boundary;  // the window whose message map catches it
  };
  const char* frameBoundary = "CMainFrame Unhandled exception in message map: ";
  auto command = [&frame](unsigned id) { return [&frame, id] { frame.SendMessage(WM_COMMAND, MAKEWPARAM(id, 0)); }; };
  const Case cases[] = {
      {"export", ExportIds::IDD, command(CMainFrame::ID_EXPORT), frameBoundary},
      {"logger settings", LoggerSettingsIds::IDD, command(CMainFrame::ID_LOGGER_SETTINGS), frameBoundary},
      {"options", OptionsIds::IDD, command(CMainFrame::ID_OPTIONS), frameBoundary},
      {"synchronise", FirstTimeConfigIds::IDD, command(CMainFrame::ID_SYNCHRONIZE), frameBoundary},
      {"remove logger", ConfirmIds::IDD, command(CMainFrame::ID_REMOVE_LOGGER), frameBoundary},
      {"switch logger", SwitchLoggerIds::IDD,
       [&frame] {
         QComboBox* selector = frame.LoggerSelector();
         const int entry = selector->findData(3);
         selector->setCurrentIndex(entry);
         emit selector->activated(entry);
       },
       frameBoundary},
      {"sensor settings", SensorSettingsIds::IDD,
       [&frame] {
         CSensorPropertiesView& form = frame.GetView()->GetSensorView(0)->GetPropertiesView();
         form.SendMessage(WM_COMMAND, MAKEWPARAM(SensorFormIds::IDC_EDIT_SETTINGS, BN_CLICKED));
       },
       "Unhandled exception in message map: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::LogCapture log;
    const std::string failure = std::string("dialog ") + std::to_string(c.templateId) + " failed";
    bool shown = false, stoppedMeanwhile = false;
    SetModalDialogHook([&](CDialogBase& dialog) {
      if (dialog.GetTemplateId() != c.templateId) return;
      shown = true;
      stoppedMeanwhile = !frame.IsReadingTimerSet();
      throw std::runtime_error(failure);
    });
    c.run();
    SetModalDialogHook({});
    ASSERT_TRUE(shown);
    EXPECT_TRUE(stoppedMeanwhile);
    EXPECT_TRUE(log.Has(c.boundary + failure)) << log.Text();

    EXPECT_TRUE(frame.IsReadingTimerSet());
    EXPECT_FALSE(frame.IsStatusSuppressed());
    EXPECT_TRUE(frame.GetView()->updatesEnabled());
    if (c.templateId == FirstTimeConfigIds::IDD) {
      EXPECT_EQ(Interval(), 4u) << "not left at the synchronisation's interval";
    }
    // Activation sets the interval again: no synchronisation is left running.
    frame.SendMessage(WM_ACTIVATEAPP, 1);
    frame.SendMessage(WM_ACTIVATEAPP, 0);
    EXPECT_EQ(Interval(), 60u);
    frame.SendMessage(WM_ACTIVATEAPP, 1);
    EXPECT_EQ(Interval(), 4u);
    EXPECT_EQ(frame.GetModel(), model);
    // Nothing was left open: the next bracket stops and starts reading.
    frame.SendMessage(UWM_STOPTIMERS);
    EXPECT_FALSE(frame.IsReadingTimerSet());
    frame.SendMessage(UWM_STARTTIMERS);
    EXPECT_TRUE(frame.IsReadingTimerSet());
  }
  // And the logger is read again: the configuration of the next reading
  // names a sensor tab.
  CDeviceConfig config;
  ASSERT_TRUE(config.SetName(0, "AFTER"));
  Machine::Get().SetConfig(kFirstLogger, config);
  EXPECT_TRUE(ProcessUntil([&] { return frame.GetView()->GetPageTitle(3) == L"[1] - AFTER"; }));
}

}  // namespace
