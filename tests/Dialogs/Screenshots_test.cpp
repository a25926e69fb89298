// Every dialog of this folder in the four languages, in the states it shows
// with a logger's data and without a service: the export while it runs, the
// switch-logger question and its loading, the logger settings of an
// unreachable logger, a failed configuration write, the synchronise dialog
// without the service (and, with the service's marker held, without a
// transceiver), the options (also while another process holds what they
// read), the overwrite question and About. The states
// that need the service are shot by EndToEnd_test.cpp. The pictures go to
// $VELDRANE_SCREENSHOT_DIR as "dlg-<dialog>-<state>-<language>".
#include <gtest/gtest.h>

#include <QProgressBar>

#include "AboutDlg.h"
#include "ConfirmDlg.h"
#include "DataExportDlg.h"
#include "DevicePropertiesDlg.h"
#include "DialogsTestSupport.h"
#include "FirstTimeConfigDlg.h"
#include "FirstTimeConfigIds.h"
#include "GlobalMutex.h"
#include "HWManager.h"
#include "OptionsDlg.h"
#include "OptionsIds.h"
#include "StringIds.h"
#include "StringUtils.h"
#include "Support/ScopedEnv.h"
#include "Support/StoreLockHolder.h"
#include "Support/TextFit.h"
#include "SwitchDeviceDlg.h"
#include "WriteConfigDlg.h"

namespace {

using namespace dlgtest;

QString Name(const char* dialog, const char* state, LANGID language) {
  return QStringLiteral("dlg-%1-%2-%3").arg(QLatin1String(dialog), QLatin1String(state)).arg(language);
}

// Shows the dialog, lets it settle and shoots it.
void Shoot(CDialogBase& dialog, const char* name, const char* state, LANGID language) {
  dialog.show();
  for (int round = 0; round < 3; ++round) QApplication::processEvents();
  Screenshot(&dialog, Name(name, state, language));
}

class ScreenshotsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("KAVRIX_SIMULATOR");
    ASSERT_TRUE(manager_->Start());
    RegisterStations({{0x010100, ConfigWithInterval(2)}, {0x010101, ConfigWithInterval(5)}},
                     L"/home/anna/Wetter/aktuell");
    Device kitchen = Logger(0, 0x010100, L"KÜCHE");
    Device garden = Logger(1, 0x010101, L"GARTEN");
    garden.SetOverviewChannel4(false);
    garden.SetOverviewChannel7(false);
    DeviceRepository devices(machine_.Db());
    devices.Insert(kitchen);
    devices.Insert(garden);
    std::vector<CAlarmEvent> events = {MakeEvent({At(2024, 3, 4, 9, 12), 1, 1, 1, 31.5f, 30.0f})};
    model_ = machine_.LoadModel(Records(2500), events, garden);
  }
  void TearDown() override {
    LoadQtTranslations(1033);
    manager_->Stop();
  }

  Machine machine_;
  std::unique_ptr<CHWManager> manager_ = std::make_unique<CHWManager>();
  boost::shared_ptr<Model> model_;
};

TEST_F(ScreenshotsTest, EveryDialogInEveryLanguage) {
  if (ScreenshotFolder().isEmpty()) GTEST_SKIP() << "VELDRANE_SCREENSHOT_DIR is not set";
  for (LANGID language : kLanguages) {
    SCOPED_TRACE(language);
    Options::SetLangID(language);
    Options::SetUseCommaAsDecimalSeparator(language != 1033);
    Options::SetExportFile(L"/home/anna/Dokumente/Garten-2024.csv");
    LoadQtTranslations(language);

    {  // The export, idle and then running.
      CDataExportDlg idle(model_);
      ASSERT_TRUE(idle.Create(nullptr, false));
      Shoot(idle, "export", "idle", language);
      idle.DestroyWindow();

      // Held when both files are written: the progress stands at 2000 of 2500.
      const fs::path file = machine_.Dir() / "Küche.csv";
      std::error_code ignored;
      fs::remove(file, ignored);
      HeldCommit held(file);
      CDataExportDlg running(model_);
      ASSERT_TRUE(running.Create(nullptr, false));
      running.show();
      SetWindowText(running.Item(ExportIds::IDC_TARGET), PathToWide(file));
      Click(&running, ExportIds::IDC_OK);
      auto* bar = running.Item<QProgressBar>(ExportIds::IDC_PROGRESS);
      ASSERT_TRUE(ProcessUntil([&] { return held.Reached() && bar->value() == 2000; }));
      EXPECT_FALSE(running.Item(ExportIds::IDC_OK)->isEnabled());
      EXPECT_FALSE(running.Item(ExportIds::IDC_CANCEL)->isEnabled());
      Screenshot(&running, Name("export", "running", language));
      held.Release();
      ASSERT_TRUE(ProcessUntil([&] { return running.IsEnded(); }));
      EXPECT_EQ(running.Result(), IDOK);
      running.DestroyWindow();
    }
    {  // Switching loggers: the question, then loading.
      CSwitchDeviceDlg ask(Logger(0, 0x010100, L"KÜCHE"), true);
      ASSERT_TRUE(ask.Create(nullptr, false));
      Shoot(ask, "switch", "ask", language);
      Click(&ask, SwitchLoggerIds::IDC_YES);
      auto* bar = ask.Item<QProgressBar>(SwitchLoggerIds::IDC_PROGRESS);
      ProcessUntil([&] { return bar->value() >= bar->maximum() / 3 || ask.IsEnded(); });
      Screenshot(&ask, Name("switch", "loading", language));
      Click(&ask, SwitchLoggerIds::IDC_NO);
      ask.DestroyWindow();
    }
    {  // The logger settings of a logger that cannot be reached.
      DevicePropertiesDlg settings(*manager_, model_);
      ASSERT_TRUE(settings.Create(nullptr, false));
      settings.show();
      ProcessUntil([&] { return !settings.Item(LoggerSettingsIds::IDC_INTERVAL)->isEnabled(); });
      Shoot(settings, "loggersettings", "unreachable", language);
      settings.DestroyWindow();
    }
    {  // A configuration write that failed.
      CDeviceConfig config = ConfigWithInterval(3);
      CWriteConfigDlg write(*manager_, CMultiLangString(language, StringIds::IDS_WRITING_CONFIG_CAPTION),
                            CMultiLangString(language, StringIds::IDS_WRITING_CONFIG), &config, 0x010101);
      ASSERT_TRUE(write.Create(nullptr, false));
      write.show();
      ProcessUntil([&] { return write.Item(WriteConfigIds::IDC_CANCEL)->isVisible(); });
      Shoot(write, "writeconfig", "failed", language);
      write.DestroyWindow();
    }
    {  // Synchronising without the service, then with the service but
       // without a transceiver; two loggers known.
      unsigned deviceId = 0x010101;
      CDeviceConfig config;
      // It names the service and how it is started: the unit's command, or
      // the terminal of the scripts/run that runs it.
      for (const bool inTerminal : {false, true}) {
        testsupport::ScopedEnv terminal("VELDRANE_SERVICE_IN_TERMINAL", inTerminal ? "1" : nullptr);
        CFirstTimeConfigDlg synchronise(*manager_, deviceId, config);
        ASSERT_TRUE(synchronise.Create(nullptr, false));
        EXPECT_EQ(TextOf(synchronise, FirstTimeConfigIds::IDC_STATUS),
                  CMultiLangString(language, inTerminal ? StringIds::IDS_SERVICE_IN_TERMINAL_NOT_RUNNING
                                                        : FirstTimeConfigIds::IDS_NO_SERVICE));
        Shoot(synchronise, "synchronize", inTerminal ? "no-service-in-terminal" : "no-service", language);
        synchronise.DestroyWindow();
      }
      CGlobalMutex service(CDataStore::STORE_NAME_W);
      CFirstTimeConfigDlg noTransceiver(*manager_, deviceId, config);
      ASSERT_TRUE(noTransceiver.Create(nullptr, false));
      EXPECT_EQ(TextOf(noTransceiver, FirstTimeConfigIds::IDC_STATUS),
                CMultiLangString(language, FirstTimeConfigIds::IDS_NO_TRANSCEIVER));
      Shoot(noTransceiver, "synchronize", "no-transceiver", language);
      noTransceiver.DestroyWindow();
    }
    {  // The options.
      Options::SetWorkAsService(true);
      COptionsDlg options(*manager_, model_);
      ASSERT_TRUE(options.Create(nullptr, false));
      Shoot(options, "options", "no-service", language);
      options.DestroyWindow();
      // What the store cannot give while another process holds it: the
      // path (the settings), or the service's answer about it (the check).
      CGlobalMutex service(CDataStore::STORE_NAME_W);
      struct Held {
        CDataStore::ELock lock;
        const char* state;
      };
      for (const Held held : {Held{CDataStore::LOCK_SETTINGS, "path-not-read"},
                              Held{CDataStore::LOCK_CUR_LAST_CHECK, "status-not-read"}}) {
        testsupport::StoreLockHolder holder(held.lock, machine_.Dir() / "lock-holder.out");
        ASSERT_TRUE(holder.Holds()) << holder.Said();
        COptionsDlg waiting(*manager_, model_);
        ASSERT_TRUE(waiting.Create(nullptr, false));
        EXPECT_EQ(TextOf(waiting, OptionsIds::IDC_STATUS),
                  CMultiLangString(language, StringIds::IDS_STORE_NOT_READ_YET));
        Shoot(waiting, "options", held.state, language);
        const std::string cut = testsupport::CutText(waiting.Item(OptionsIds::IDC_STATUS));
        EXPECT_TRUE(cut.empty()) << cut;
        waiting.DestroyWindow();
        EXPECT_EQ(holder.Release(), 0);
      }
    }
    {  // The overwrite question and About.
      CConfirmDlg confirm(CMultiLangString(language, ConfirmIds::IDD),
                          CMultiLangString(language, ConfirmIds::IDC_QUESTION));
      ASSERT_TRUE(confirm.Create(nullptr, false));
      Shoot(confirm, "confirm", "overwrite", language);
      confirm.DestroyWindow();
      CConfirmDlg remove(CMultiLangString(language, StringIds::IDS_DELETE_LOGGER_CAPTION),
                         CMultiLangString(language, StringIds::IDS_DELETE_LOGGER));
      ASSERT_TRUE(remove.Create(nullptr, false));
      Shoot(remove, "confirm", "delete-logger", language);
      remove.DestroyWindow();
      CAboutDlg about;
      ASSERT_TRUE(about.Create(nullptr, false));
      Shoot(about, "about", "shown", language);
      about.DestroyWindow();
    }
  }
}

}  // namespace
