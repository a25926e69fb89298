// The write-configuration and first-time configuration dialogs against the
// real hardware worker without a service or transceiver: their texts, the
// busy worker, a failed request, the channel list, what keeps synchronising
// from being offered, and what Escape, Enter and the close box do. The service end to end is in EndToEnd_test.cpp.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <atomic>
#include <boost/make_shared.hpp>

#include "DialogsTestSupport.h"
#include "FirstTimeConfigDlg.h"
#include "FirstTimeConfigIds.h"
#include "GlobalMutex.h"
#include "HWManager.h"
#include "HWRequest.h"
#include "RegisteredMessages.h"
#include "SimServer.h"
#include "StringIds.h"
#include "StringUtils.h"
#include "Support/LogCapture.h"
#include "Support/ScopedEnv.h"
#include "Support/StoreLockHolder.h"
#include "TransceiverModel.h"
#include "Window.h"
#include "WriteConfigDlg.h"
#include "WriteConfigIds.h"

namespace {

using namespace dlgtest;

void PressKey(QWidget* target, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
}

class ConfigDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("KAVRIX_SIMULATOR");
    ASSERT_TRUE(manager_.Start());
  }
  void TearDown() override { manager_.Stop(); }

  Machine machine_;
  testsupport::LogCapture log_;
  // Held by pointer: its events' destructors may throw.
  std::unique_ptr<CHWManager> owned_ = std::make_unique<CHWManager>();
  CHWManager& manager_ = *owned_;
};

// Neither service nor transceiver here: the service is named, without it
// the transceiver is nobody's.
std::wstring NoServiceText() { return CMultiLangString(1033, StringIds::IDS_REQUEST_NO_SERVICE); }

TEST_F(ConfigDialogsTest, WriteConfigShowsTheReasonOfAFailureAndOffersBothButtons) {
  CDeviceConfig config = ConfigWithInterval(3);
  CWriteConfigDlg dialog(manager_, L"Updating logger...", L"The new settings are being transferred to the logger.",
                         &config, 0x010100);
  ASSERT_TRUE(dialog.Create(nullptr, false));
  dialog.show();
  EXPECT_EQ(GetWindowText(&dialog), L"Updating logger...");
  EXPECT_FALSE(dialog.Item(WriteConfigIds::IDC_TRY_AGAIN)->isVisible());
  EXPECT_FALSE(dialog.Item(WriteConfigIds::IDC_CANCEL)->isVisible());
  EXPECT_EQ(TextOf(dialog, WriteConfigIds::IDC_TRY_AGAIN), L"Try again");
  EXPECT_EQ(TextOf(dialog, WriteConfigIds::IDC_CANCEL), L"Cancel");
  ASSERT_TRUE(ProcessUntil([&] { return dialog.Item(WriteConfigIds::IDC_CANCEL)->isVisible(); }));
  CMultiLangString expected;
  expected.Format(1033, WriteConfigIds::IDS_ERROR_SAVING, NoServiceText());
  EXPECT_EQ(TextOf(dialog, WriteConfigIds::IDC_MESSAGE), expected);
  EXPECT_TRUE(dialog.Item(WriteConfigIds::IDC_TRY_AGAIN)->isEnabled());
  EXPECT_TRUE(log_.Has("ERROR CHWRequestWriteConfig: " + WideToUtf8(NoServiceText())));
  // Escape does nothing; Cancel (or the close box) ends it.
  PressKey(&dialog, Qt::Key_Escape);
  EXPECT_FALSE(dialog.IsEnded());
  dialog.close();
  EXPECT_TRUE(dialog.IsEnded());
  EXPECT_EQ(dialog.Result(), IDCANCEL);
  EXPECT_TRUE(log_.Has("CWriteConfigDlg, Cancel not progress"));
  dialog.DestroyWindow();
}

TEST_F(ConfigDialogsTest, ABusyWorkerIsShownAndTryAgainTriesAgain) {
  TakingWindow other(manager_);
  std::atomic<bool> go{false};
  ASSERT_TRUE(manager_.AddRequest(boost::make_shared<BlockingRequest>(other, go)));
  CDeviceConfig config = ConfigWithInterval(3);
  CWriteConfigDlg dialog(manager_, L"Updating logger...", L"...", &config, 0x010100);
  ASSERT_TRUE(dialog.Create(nullptr, false));
  dialog.show();
  ASSERT_TRUE(ProcessUntil([&] { return dialog.Item(WriteConfigIds::IDC_TRY_AGAIN)->isVisible(); }));
  EXPECT_EQ(TextOf(dialog, WriteConfigIds::IDC_MESSAGE), CMultiLangString(1033, StringIds::IDS_BUSY));
  EXPECT_FALSE(dialog.InProgress());
  EXPECT_TRUE(log_.Has("Write config, hardware is busy"));
  go = true;
  ASSERT_TRUE(ProcessUntil([&] { return other.taken == 1; }));
  Click(&dialog, WriteConfigIds::IDC_TRY_AGAIN);
  EXPECT_TRUE(log_.Has("CWriteConfigDlg, OK not in progress"));
  ASSERT_TRUE(
      ProcessUntil([&] { return !dialog.InProgress() && dialog.Item(WriteConfigIds::IDC_TRY_AGAIN)->isVisible(); }));
  CMultiLangString expected;
  expected.Format(1033, WriteConfigIds::IDS_ERROR_SAVING, NoServiceText());
  EXPECT_EQ(TextOf(dialog, WriteConfigIds::IDC_MESSAGE), expected);
  dialog.DestroyWindow();
}

TEST_F(ConfigDialogsTest, FirstTimeConfigListsTheTenChannelsWithTheirLoggers) {
  RegisterStations({{0x010100, ConfigWithInterval(2)}, {0x010101, ConfigWithInterval(2)}});
  DeviceRepository devices(machine_.Db());
  devices.Insert(Logger(0, 0x010100, L"KELLER"));
  devices.Insert(Logger(3, 0x010101, L"GARTEN"));
  devices.Insert(Logger(5, 0x010166, L"ALT"));  // not registered
  unsigned deviceId = 0xFFFFFFFF;
  CDeviceConfig config;
  CFirstTimeConfigDlg dialog(manager_, deviceId, config);
  ASSERT_TRUE(dialog.Create(nullptr, false));
  dialog.show();
  auto* channels = dialog.Item<QComboBox>(FirstTimeConfigIds::IDC_CHANNELS);
  ASSERT_EQ(channels->count(), 10);
  EXPECT_EQ(channels->itemText(0), QStringLiteral("Logger Channel 1 (KELLER)"));
  EXPECT_EQ(channels->itemText(3), QStringLiteral("Logger Channel 4 (GARTEN)"));
  EXPECT_EQ(channels->itemText(5), QStringLiteral("Logger Channel 6"));
  EXPECT_EQ(channels->itemText(9), QStringLiteral("Logger Channel 10"));
  EXPECT_EQ(channels->itemData(9).toInt(), 9);
  EXPECT_EQ(channels->currentData().toInt(), 2) << "the store's first free slot";
  EXPECT_EQ(TextOf(dialog, FirstTimeConfigIds::IDC_SYNCHRONIZE), L"Synchronize");
  EXPECT_EQ(TextOf(dialog, FirstTimeConfigIds::IDC_CANCEL), L"Cancel");
  // No service: said so, and synchronising is not possible.
  EXPECT_EQ(TextOf(dialog, FirstTimeConfigIds::IDC_STATUS), CMultiLangString(1033, FirstTimeConfigIds::IDS_NO_SERVICE));
  EXPECT_FALSE(dialog.Item(FirstTimeConfigIds::IDC_SYNCHRONIZE)->isEnabled());
  EXPECT_FALSE(channels->isEnabled());
  EXPECT_TRUE(dialog.Item(FirstTimeConfigIds::IDC_CANCEL)->isEnabled());
  // Escape does nothing; the close box cancels.
  PressKey(&dialog, Qt::Key_Escape);
  EXPECT_FALSE(dialog.IsEnded());
  dialog.close();
  EXPECT_EQ(dialog.Result(), IDCANCEL);
  EXPECT_EQ(deviceId, 0xFFFFFFFFu);
  dialog.DestroyWindow();
}

// What keeps the dialog from synchronising, the service first: before the
// service's install this program cannot open the transceiver either. The
// text follows each change by itself, in every language.
TEST_F(ConfigDialogsTest, FirstTimeConfigNamesAMissingServiceBeforeAMissingTransceiver) {
  // The store's records as a service that ran leaves them: without them its
  // registry cannot be read, and the dialog says so instead.
  RegisterStations({});
  kavrixsim::CTransceiverModel transceiver;
  kavrixsim::CSimServer server(transceiver, (machine_.Dir() / "transceiver.sock").string());
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  const std::string absent = (machine_.Dir() / "absent.sock").string();
  struct Step {
    const char* name;
    bool service, transceiver;
    unsigned status;
    bool synchronizable;
  };
  const Step steps[] = {
      {"neither", false, false, FirstTimeConfigIds::IDS_NO_SERVICE, false},
      {"the transceiver alone", false, true, FirstTimeConfigIds::IDS_NO_SERVICE, false},
      {"the service alone", true, false, FirstTimeConfigIds::IDS_NO_TRANSCEIVER, false},
      {"both", true, true, FirstTimeConfigIds::IDS_HOW_TO_SYNCHRONIZE, true},
      {"the service stopped", false, true, FirstTimeConfigIds::IDS_NO_SERVICE, false},
  };
  for (const LANGID language : kLanguages) {
    SCOPED_TRACE(language);
    Options::SetLangID(language);
    std::unique_ptr<CGlobalMutex> service;
    std::optional<testsupport::ScopedEnv> simulator;
    unsigned deviceId = 0xFFFFFFFF;
    CDeviceConfig config;
    CFirstTimeConfigDlg dialog(manager_, deviceId, config);
    bool created = false;
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      if (!step.service) service.reset();
      else if (!service) service = std::make_unique<CGlobalMutex>(CDataStore::STORE_NAME_W);
      simulator.emplace("KAVRIX_SIMULATOR", step.transceiver ? server.SocketPath() : absent);
      if (!created) {
        ASSERT_TRUE(dialog.Create(nullptr, false));
        dialog.show();
        created = true;
      }
      const std::wstring expected = CMultiLangString(language, step.status);
      ASSERT_TRUE(ProcessUntil([&] { return TextOf(dialog, FirstTimeConfigIds::IDC_STATUS) == expected; }))
          << WideToUtf8(TextOf(dialog, FirstTimeConfigIds::IDC_STATUS));
      EXPECT_EQ(dialog.Item(FirstTimeConfigIds::IDC_SYNCHRONIZE)->isEnabled(), step.synchronizable);
      EXPECT_EQ(dialog.Item(FirstTimeConfigIds::IDC_CHANNELS)->isEnabled(), step.synchronizable);
      EXPECT_TRUE(dialog.Item(FirstTimeConfigIds::IDC_CANCEL)->isEnabled());
    }
    Click(&dialog, FirstTimeConfigIds::IDC_CANCEL);
    EXPECT_EQ(dialog.Result(), IDCANCEL);
    dialog.DestroyWindow();
  }
  Options::SetLangID(1033);
}

// The registry held by another process when the dialog opens: no channel
// is named or offered as free from a registry it could not read, and the
// dialog says why; once it can be read, the loggers are named and the
// store's first free slot is offered, from that one read.
TEST_F(ConfigDialogsTest, FirstTimeConfigTakesNothingFromARegistryItCouldNotRead) {
  RegisterStations({{0x010100, ConfigWithInterval(2)}, {0x010101, ConfigWithInterval(2)}});
  DeviceRepository devices(machine_.Db());
  devices.Insert(Logger(0, 0x010100, L"KELLER"));
  devices.Insert(Logger(1, 0x010101, L"GARTEN"));
  kavrixsim::CTransceiverModel transceiver;
  kavrixsim::CSimServer server(transceiver, (machine_.Dir() / "transceiver.sock").string());
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  const testsupport::ScopedEnv simulator("KAVRIX_SIMULATOR", server.SocketPath().c_str());
  const CGlobalMutex service(CDataStore::STORE_NAME_W);
  testsupport::StoreLockHolder holder(CDataStore::LOCK_SETTINGS, machine_.Dir() / "lock-holder.out");
  ASSERT_TRUE(holder.Holds()) << holder.Said();
  unsigned deviceId = 0xFFFFFFFF;
  CDeviceConfig config;
  CFirstTimeConfigDlg dialog(manager_, deviceId, config);
  ASSERT_TRUE(dialog.Create(nullptr, false));
  dialog.show();
  auto* channels = dialog.Item<QComboBox>(FirstTimeConfigIds::IDC_CHANNELS);
  ASSERT_EQ(channels->count(), 10);
  EXPECT_EQ(channels->itemText(0), QStringLiteral("Logger Channel 1"));
  EXPECT_EQ(channels->currentData().toInt(), 0);
  EXPECT_EQ(TextOf(dialog, FirstTimeConfigIds::IDC_STATUS), CMultiLangString(1033, StringIds::IDS_STORE_NOT_READ_YET));
  EXPECT_FALSE(dialog.Item(FirstTimeConfigIds::IDC_SYNCHRONIZE)->isEnabled());
  EXPECT_EQ(holder.Release(), 0);
  ASSERT_TRUE(ProcessUntil([&] { return dialog.Item(FirstTimeConfigIds::IDC_SYNCHRONIZE)->isEnabled(); }))
      << WideToUtf8(TextOf(dialog, FirstTimeConfigIds::IDC_STATUS));
  EXPECT_EQ(channels->itemText(0), QStringLiteral("Logger Channel 1 (KELLER)"));
  EXPECT_EQ(channels->itemText(1), QStringLiteral("Logger Channel 2 (GARTEN)"));
  EXPECT_EQ(channels->currentData().toInt(), 2) << "the store's first free slot";
  EXPECT_EQ(TextOf(dialog, FirstTimeConfigIds::IDC_STATUS),
            CMultiLangString(1033, FirstTimeConfigIds::IDS_HOW_TO_REPLACE));
  dialog.DestroyWindow();
}

TEST_F(ConfigDialogsTest, EnterOnTheCancelButtonCancels) {
  unsigned deviceId = 0xFFFFFFFF;
  CDeviceConfig config;
  CFirstTimeConfigDlg dialog(manager_, deviceId, config);
  ASSERT_TRUE(dialog.Create(nullptr, false));
  dialog.show();
  dialog.activateWindow();
  dialog.Item(FirstTimeConfigIds::IDC_CANCEL)->setFocus();
  ASSERT_TRUE(ProcessUntil([&] { return QApplication::focusWidget() == dialog.Item(FirstTimeConfigIds::IDC_CANCEL); }));
  // Enter is the default button's (synchronise) command, taken as cancel.
  dialog.Dispatch(WM_COMMAND, MAKEWPARAM(FirstTimeConfigIds::IDC_SYNCHRONIZE, BN_CLICKED), 0);
  EXPECT_TRUE(dialog.IsEnded());
  EXPECT_EQ(dialog.Result(), IDCANCEL);
  EXPECT_FALSE(dialog.Running()) << "no request was started";
  dialog.DestroyWindow();
}

}  // namespace
