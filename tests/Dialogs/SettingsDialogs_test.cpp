// The options dialog and the logger settings dialog driven through their
// controls, with the shared store but no service: what OK, Cancel, the close
// box and Escape keep, the restart message, the current-data path written
// to the store, the interval list (an unknown code is left alone), the
// write-configuration dialog they open, and the file manager calls.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include "BackEndComu.h"
#include "ConfirmIds.h"
#include "DataStore.h"
#include "DesktopOpen.h"
#include "DevicePropertiesDlg.h"
#include "DialogsTestSupport.h"
#include "GlobalMutex.h"
#include "HWManager.h"
#include "OptionsDlg.h"
#include "OptionsIds.h"
#include "QtTranslations.h"
#include "Shell.h"
#include "StringIds.h"
#include "StringUtils.h"
#include "Support/StoreLockHolder.h"
#include "Support/TextFit.h"
#include "TooltipHandler.h"
#include "WriteConfigIds.h"

namespace {

using namespace dlgtest;

void PressEscape(QWidget* dialog) {
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(dialog, &escape);
}

void Choose(CDialogBase& dialog, int id, int index) {
  auto* combo = dialog.Item<QComboBox>(id);
  combo->setCurrentIndex(index);
  NotifyCommand(combo, CBN_SELCHANGE);
}

// What the file manager was asked to show; `opens` false plays a desktop
// without a launcher.
struct ShellCalls {
  ShellCalls() {
    SetShellHook([this](const QUrl& url, bool select) {
      urls.push_back(url);
      selected.push_back(select);
      return opens;
    });
  }
  ~ShellCalls() { SetShellHook({}); }
  std::vector<QUrl> urls;
  std::vector<bool> selected;
  bool opens = true;
};

class OptionsDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterStations({}, L"/var/tmp/veldrane/current");
    ::unsetenv("KAVRIX_SIMULATOR");
  }
  void TearDown() override {
    if (dialog_) dialog_->DestroyWindow();
  }
  COptionsDlg& Open() {
    dialog_ = std::make_unique<COptionsDlg>(manager_, nullptr);
    EXPECT_TRUE(dialog_->Create(nullptr, false));
    dialog_->show();
    return *dialog_;
  }

  Machine machine_;
  // Held by pointer: its events' destructors may throw.
  std::unique_ptr<CHWManager> owned_ = std::make_unique<CHWManager>();
  CHWManager& manager_ = *owned_;
  MessageBoxes boxes_;
  std::unique_ptr<COptionsDlg> dialog_;
};

TEST_F(OptionsDialogTest, ShowsTheOptionsAndTheStoresPath) {
  Options::SetDateFormat(4);
  Options::SetTimeFormat(1);
  Options::SetLangID(1031);
  Options::SetWorkAsService(true);
  COptionsDlg& dialog = Open();
  auto* languages = dialog.Item<QComboBox>(OptionsIds::IDC_LANGUAGE);
  ASSERT_EQ(languages->count(), 4);
  const int ids[] = {1033, 1031, 1036, 2070};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(languages->itemData(i).toInt(), ids[i]);
  EXPECT_EQ(languages->currentIndex(), 1);
  EXPECT_EQ(GetWindowText(&dialog), CMultiLangString(1031, OptionsIds::IDD));
  EXPECT_EQ(dialog.Item<QComboBox>(OptionsIds::IDC_DATE_FORMAT)->currentIndex(), 4);
  EXPECT_EQ(dialog.Item<QComboBox>(OptionsIds::IDC_TIME_FORMAT)->currentIndex(), 1);
  EXPECT_EQ(dialog.Item<QComboBox>(OptionsIds::IDC_TEMPERATURE)->currentIndex(), 0);
  EXPECT_TRUE(dialog.Item<QCheckBox>(OptionsIds::IDC_WORK_AS_SERVICE)->isChecked());
  EXPECT_EQ(TextOf(dialog, OptionsIds::IDC_CURRENT_DATA_FILE), L"/var/tmp/veldrane/current");
  EXPECT_EQ(TextOf(dialog, OptionsIds::IDC_STATUS), L"") << "no service answers";
}

TEST_F(OptionsDialogTest, ALanguageShowsAtOnceButOnlyOkKeepsIt) {
  COptionsDlg& dialog = Open();
  Choose(dialog, OptionsIds::IDC_LANGUAGE, 2);
  EXPECT_EQ(GetWindowText(&dialog), CMultiLangString(1036, OptionsIds::IDD));
  std::wstring okText, okTip;
  LookAndFeel::SplitTextAndTip(CMultiLangString(1036, OptionsIds::IDC_OK), okText, okTip);
  EXPECT_EQ(TextOf(dialog, OptionsIds::IDC_OK), okText);
  EXPECT_EQ(dialog.Item<QComboBox>(OptionsIds::IDC_LANGUAGE)->currentIndex(), 2)
      << "the selection survives the new texts";
  Click(&dialog, OptionsIds::IDC_CANCEL);
  EXPECT_EQ(dialog.Result(), IDCANCEL);
  EXPECT_EQ(Options::GetLangID(), 1033);
  EXPECT_FALSE(dialog.LanguageChanged());
  EXPECT_TRUE(boxes_.shown.empty());
  dialog.DestroyWindow();

  COptionsDlg& again = Open();
  Choose(again, OptionsIds::IDC_LANGUAGE, 2);
  Click(&again, OptionsIds::IDC_OK);
  EXPECT_EQ(again.Result(), IDOK);
  EXPECT_EQ(Options::GetLangID(), 1036);
  EXPECT_TRUE(again.LanguageChanged());
  EXPECT_FALSE(again.FormatsChanged());
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text, CMultiLangString(1036, OptionsIds::IDS_RESTART));
  EXPECT_EQ(boxes_.shown[0].caption, L"Divuro Dized Uriduv");
  EXPECT_EQ(boxes_.shown[0].type, MB_ICONWARNING);
}

TEST_F(OptionsDialogTest, WorkAsServiceAloneNeedsNoRestart) {
  COptionsDlg& dialog = Open();
  dialog.Item<QCheckBox>(OptionsIds::IDC_WORK_AS_SERVICE)->click();
  Click(&dialog, OptionsIds::IDC_OK);
  EXPECT_EQ(dialog.Result(), IDOK);
  EXPECT_TRUE(Options::GetWorkAsService());
  EXPECT_TRUE(dialog.WorkAsServiceChanged());
  EXPECT_FALSE(dialog.LanguageChanged());
  EXPECT_FALSE(dialog.FormatsChanged());
  EXPECT_FALSE(dialog.CurrentDataFileChanged());
  EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(OptionsDialogTest, FahrenheitNeedsARestart) {
  COptionsDlg& dialog = Open();
  Choose(dialog, OptionsIds::IDC_TEMPERATURE, 1);
  Click(&dialog, OptionsIds::IDC_OK);
  EXPECT_EQ(Options::GetTemperatureFormat(), 1);
  EXPECT_TRUE(dialog.FormatsChanged());
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text, L"The program needs to be restarted to use your new settings.");
}

TEST_F(OptionsDialogTest, ThePathGoesToTheStoreAtOnceAndCancelPutsItBack) {
  COptionsDlg& dialog = Open();
  auto* edit = dialog.Item<QLineEdit>(OptionsIds::IDC_CURRENT_DATA_FILE);
  edit->selectAll();
  QTest::keyClicks(edit, QStringLiteral("/srv/weather/now"));
  EXPECT_EQ(CBackEndComu::Instance().ReadCurrDatPath().Value(), L"/srv/weather/now") << "written with every key";
  EXPECT_TRUE(dialog.CurrentDataFileChanged());
  EXPECT_TRUE(dialog.HasTimer(2)) << "the status waits until typing rests";
  ASSERT_TRUE(ProcessUntil([&] { return !dialog.HasTimer(2); }));
  PressEscape(&dialog);
  EXPECT_FALSE(dialog.IsEnded()) << "Escape does nothing";
  Click(&dialog, OptionsIds::IDC_CANCEL);
  EXPECT_EQ(CBackEndComu::Instance().ReadCurrDatPath().Value(), L"/var/tmp/veldrane/current");
  EXPECT_FALSE(dialog.CurrentDataFileChanged());
  dialog.DestroyWindow();

  // The close box keeps the path and applies the rest, as OK does.
  COptionsDlg& closed = Open();
  SetWindowText(closed.Item(OptionsIds::IDC_CURRENT_DATA_FILE), L"/srv/weather/kept");
  Choose(closed, OptionsIds::IDC_DATE_FORMAT, 2);
  closed.close();
  EXPECT_EQ(closed.Result(), IDOK);
  EXPECT_EQ(CBackEndComu::Instance().ReadCurrDatPath().Value(), L"/srv/weather/kept");
  EXPECT_EQ(Options::GetDateFormat(), 2);
  EXPECT_TRUE(closed.CurrentDataFileChanged());
}

// Another process holds a lock when the dialog opens: the dialog is built
// whole all the same. The path the settings lock keeps is not shown (the
// field waits, disabled, empty); the service's answer the check lock keeps
// is not given; either way the status says that the service's data cannot
// be read yet until a later read succeeds. OK and Cancel with nothing
// changed write no path, whether the lock was let go before or not.
TEST_F(OptionsDialogTest, WhatCouldNotBeReadIsShownAsSuchAndNeverWrittenBack) {
  const std::wstring path = L"/var/tmp/veldrane/current";
  const std::wstring notRead = CMultiLangString(1033, StringIds::IDS_STORE_NOT_READ_YET);
  struct Case {
    CDataStore::ELock lock;
    bool pathShown;  // while the lock is held
  };
  for (const Case& c : {Case{CDataStore::LOCK_SETTINGS, false}, Case{CDataStore::LOCK_CUR_LAST_CHECK, true}}) {
    for (const int end : {OptionsIds::IDC_CANCEL, OptionsIds::IDC_OK}) {
      for (const bool releasedBeforeEnd : {true, false}) {
        SCOPED_TRACE(CDataStore::LockName(c.lock));
        SCOPED_TRACE(end == OptionsIds::IDC_OK ? "OK" : "Cancel");
        SCOPED_TRACE(releasedBeforeEnd ? "let go before" : "held at the end");
        // The service's marker: the question about the path gets as far as the lock.
        CGlobalMutex service(CDataStore::STORE_NAME_W);
        std::optional<testsupport::StoreLockHolder> holder;
        holder.emplace(c.lock, machine_.Dir() / "lock-holder.out");
        ASSERT_TRUE(holder->Holds()) << holder->Said();
        Options::SetDateFormat(4);
        COptionsDlg& dialog = Open();
        auto* edit = dialog.Item<QLineEdit>(OptionsIds::IDC_CURRENT_DATA_FILE);
        EXPECT_EQ(edit->isEnabled(), c.pathShown);
        EXPECT_EQ(TextOf(dialog, OptionsIds::IDC_CURRENT_DATA_FILE), c.pathShown ? path : L"");
        EXPECT_EQ(TextOf(dialog, OptionsIds::IDC_STATUS), notRead);
        EXPECT_EQ(dialog.Item<QComboBox>(OptionsIds::IDC_DATE_FORMAT)->currentIndex(), 4) << "built whole";
        EXPECT_EQ(dialog.Item<QComboBox>(OptionsIds::IDC_TIME_FORMAT)->currentIndex(), 0);
        EXPECT_EQ(dialog.Item<QComboBox>(OptionsIds::IDC_TEMPERATURE)->currentIndex(), 0);
        // A later read is due: of the path, or of the answer about it.
        EXPECT_TRUE(dialog.HasTimer(c.pathShown ? 2 : 3));
        if (releasedBeforeEnd) {
          EXPECT_EQ(holder->Release(), 0);
          holder.reset();
          // No probe answers here: the question times out, which shows nothing.
          ASSERT_TRUE(ProcessUntil([&] { return !dialog.HasTimer(2) && !dialog.HasTimer(3); }));
          EXPECT_TRUE(edit->isEnabled());
          EXPECT_EQ(TextOf(dialog, OptionsIds::IDC_CURRENT_DATA_FILE), path);
          EXPECT_EQ(TextOf(dialog, OptionsIds::IDC_STATUS), L"");
        }
        Click(&dialog, end);
        EXPECT_TRUE(dialog.IsEnded());
        EXPECT_FALSE(dialog.CurrentDataFileChanged());
        if (holder) {
          EXPECT_EQ(holder->Release(), 0);
        }
        holder.reset();
        const StoreAnswer<std::wstring> stored = CBackEndComu::Instance().ReadCurrDatPath();
        ASSERT_TRUE(stored.Read());
        EXPECT_EQ(stored.Value(), path);
        dialog.DestroyWindow();
        dialog_.reset();
      }
    }
  }
  Options::SetDateFormat(0);
}

// A path typed while another process holds the settings is not taken by
// the store: the status says so, and OK or Cancel wait, the dialog open,
// until the path (OK) or the opening path (Cancel) could be written; the
// dialog then ends by itself.
TEST_F(OptionsDialogTest, APathTheStoreDidNotTakeIsWrittenOnceItCanBe) {
  const std::wstring opening = L"/var/tmp/veldrane/current";
  const std::wstring notRead = CMultiLangString(1033, StringIds::IDS_STORE_NOT_READ_YET);
  struct Case {
    int end;
    int result;
    std::wstring stored;
  };
  for (const Case& c : {Case{OptionsIds::IDC_OK, IDOK, L"/srv/weather/nowX"},
                        Case{OptionsIds::IDC_CANCEL, IDCANCEL, L"/var/tmp/veldrane/current"}}) {
    SCOPED_TRACE(c.end == OptionsIds::IDC_OK ? "OK" : "Cancel");
    ASSERT_TRUE(CBackEndComu::Instance().SetCurrDatName(opening));
    COptionsDlg& dialog = Open();
    auto* edit = dialog.Item<QLineEdit>(OptionsIds::IDC_CURRENT_DATA_FILE);
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("/srv/weather/now"));
    ASSERT_EQ(CBackEndComu::Instance().ReadCurrDatPath().Value(), L"/srv/weather/now");
    std::optional<testsupport::StoreLockHolder> holder;
    holder.emplace(CDataStore::LOCK_SETTINGS, machine_.Dir() / "lock-holder.out");
    ASSERT_TRUE(holder->Holds()) << holder->Said();
    QTest::keyClicks(edit, QStringLiteral("X"));
    EXPECT_EQ(TextOf(dialog, OptionsIds::IDC_STATUS), notRead);
    Click(&dialog, c.end);
    EXPECT_FALSE(dialog.IsEnded()) << "waits for the store";
    EXPECT_EQ(TextOf(dialog, OptionsIds::IDC_STATUS), notRead);
    EXPECT_EQ(holder->Release(), 0);
    holder.reset();
    ASSERT_TRUE(ProcessUntil([&] { return dialog.IsEnded(); }));
    EXPECT_EQ(dialog.Result(), c.result);
    EXPECT_FALSE(dialog.HasTimer(3));
    EXPECT_EQ(CBackEndComu::Instance().ReadCurrDatPath().Value(), c.stored);
    dialog.DestroyWindow();
    dialog_.reset();
  }
}

TEST_F(OptionsDialogTest, TheDataFolderOpensAsAFileUrl) {
  ShellCalls shell;
  std::filesystem::create_directories(Options::GetDataFolder());
  COptionsDlg& dialog = Open();
  Click(&dialog, OptionsIds::IDC_OPEN_DATA_FOLDER);
  ASSERT_EQ(shell.urls.size(), 1u);
  EXPECT_EQ(shell.urls[0], QUrl::fromLocalFile(QString::fromStdString(Options::GetDataFolder().string())));
  EXPECT_TRUE(boxes_.shown.empty());
  EXPECT_FALSE(dialog.IsEnded());
}

// A desktop without a launcher: a box in the dialog's language names the folder.
TEST_F(OptionsDialogTest, ADataFolderTheDesktopCannotOpenIsNamedInABox) {
  ShellCalls shell;
  shell.opens = false;
  std::filesystem::create_directories(Options::GetDataFolder());
  Options::SetLangID(2070);
  COptionsDlg& portuguese = Open();
  Click(&portuguese, OptionsIds::IDC_OPEN_DATA_FOLDER);
  ASSERT_EQ(shell.urls.size(), 1u);
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].caption, L"Erro");
  EXPECT_EQ(boxes_.shown[0].type, MB_ICONERROR);
  EXPECT_EQ(boxes_.shown[0].text, OpenFailedText(2070, Options::GetDataFolder().wstring()));
  EXPECT_EQ(boxes_.shown[0].text.rfind(L"O Veldrane Pro não conseguiu abrir " + Options::GetDataFolder().wstring(), 0),
            0u);
  EXPECT_FALSE(portuguese.IsEnded());
  Options::SetLangID(1033);
}

class LoggerSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("KAVRIX_SIMULATOR");
    ASSERT_TRUE(manager_.Start());
  }
  void TearDown() override {
    if (dialog_) dialog_->DestroyWindow();
    dialog_.reset();
    manager_.Stop();
  }

  // A registered logger of channel 2 whose station reports interval code.
  boost::shared_ptr<Model> Logger2(int code) {
    RegisterStations({{0x010102, ConfigWithInterval(code)}}, L"/srv/weather/current");
    Device device = Logger(2, 0x010102, L"GARTEN");
    for (auto set : {&Device::SetOverviewChannel1, &Device::SetOverviewChannel2, &Device::SetOverviewChannel3,
                     &Device::SetOverviewChannel4, &Device::SetOverviewChannel5, &Device::SetOverviewChannel6,
                     &Device::SetOverviewChannel7, &Device::SetOverviewChannel8})
      (device.*set)(false);
    device.SetOverviewChannel1(true);
    device.SetOverviewChannel3(true);
    DeviceRepository(machine_.Db()).Insert(device);
    return machine_.LoadModel(Records(5), {}, device);
  }

  DevicePropertiesDlg& Open(boost::shared_ptr<Model> model) {
    dialog_ = std::make_unique<DevicePropertiesDlg>(manager_, std::move(model));
    EXPECT_TRUE(dialog_->Create(nullptr, false));
    dialog_->show();
    return *dialog_;
  }

  Machine machine_;
  // Held by pointer: its events' destructors may throw.
  std::unique_ptr<CHWManager> owned_ = std::make_unique<CHWManager>();
  CHWManager& manager_ = *owned_;
  std::unique_ptr<DevicePropertiesDlg> dialog_;
};

TEST_F(LoggerSettingsTest, ShowsTheLoggerAndItsConnection) {
  DevicePropertiesDlg& dialog = Open(Logger2(3));
  EXPECT_EQ(GetWindowText(&dialog), L"Logger Settings...");
  EXPECT_EQ(TextOf(dialog, LoggerSettingsIds::IDC_NAME), L"GARTEN");
  EXPECT_EQ(TextOf(dialog, LoggerSettingsIds::IDC_CHANNEL), L"3");
  auto* interval = dialog.Item<QComboBox>(LoggerSettingsIds::IDC_INTERVAL);
  ASSERT_EQ(interval->count(), 9);
  EXPECT_EQ(interval->currentIndex(), 3);
  EXPECT_EQ(interval->itemData(8).toInt(), 8);
  EXPECT_TRUE(dialog.Item<QCheckBox>(LoggerSettingsIds::IDC_CHANNEL1_CHECK)->isChecked());
  EXPECT_FALSE(dialog.Item<QCheckBox>(LoggerSettingsIds::IDC_CHANNEL2_CHECK)->isChecked());
  EXPECT_TRUE(dialog.Item<QCheckBox>(LoggerSettingsIds::IDC_CHANNEL3_CHECK)->isChecked());
  // The first tick: no service (and no transceiver, which only the service
  // would use), so the interval cannot be changed; the service is asked for
  // the fast interval.
  ASSERT_TRUE(ProcessUntil([&] { return !interval->isEnabled(); }));
  EXPECT_EQ(TextOf(dialog, LoggerSettingsIds::IDC_CONNECTION),
            CMultiLangString(1033, StringIds::IDS_CONNECTION_STATE + CDataStore::ERR_SERVICE_NOT_RUNNING));
  EXPECT_TRUE(dialog.Item(LoggerSettingsIds::IDC_CONNECTION)->isVisible());
  EXPECT_FALSE(dialog.Item(LoggerSettingsIds::IDC_RESET)->isEnabled());
  EXPECT_EQ(CBackEndComu::Instance().ReadCommModeInterval().Value(), 4u);
  // Escape does nothing; the close box cancels.
  PressEscape(&dialog);
  EXPECT_FALSE(dialog.IsEnded());
  dialog.close();
  EXPECT_EQ(dialog.Result(), IDCANCEL);
}

// Another process holds the logger's configuration in the store when the
// dialog opens: the interval list shows no interval (none the logger
// reported), stays disabled and the dialog says that the service's data
// cannot be read yet, in every language. Once it can be read the logger's
// interval is shown. OK without a change writes nothing, also when it is
// pressed while the configuration still cannot be read.
TEST_F(LoggerSettingsTest, AConfigurationNotReadIsNeitherShownNorWritten) {
  auto model = Logger2(5);
  for (const bool releasedBeforeOk : {true, false}) {
    for (const LANGID language : kLanguages) {
      SCOPED_TRACE(language);
      SCOPED_TRACE(releasedBeforeOk ? "let go before OK" : "held at OK");
      Options::SetLangID(language);
      LoadQtTranslations(language);
      std::optional<testsupport::StoreLockHolder> holder;
      holder.emplace(CDataStore::LOCK_DEVICE_CONFIG, machine_.Dir() / "lock-holder.out");
      ASSERT_TRUE(holder->Holds()) << holder->Said();
      DevicePropertiesDlg& dialog = Open(model);
      auto* interval = dialog.Item<QComboBox>(LoggerSettingsIds::IDC_INTERVAL);
      const std::wstring notRead = CMultiLangString(language, StringIds::IDS_STORE_NOT_READ_YET);
      EXPECT_EQ(interval->currentIndex(), -1) << "no interval the logger did not report";
      EXPECT_FALSE(interval->isEnabled());
      EXPECT_FALSE(dialog.Item(LoggerSettingsIds::IDC_RESET)->isEnabled());
      EXPECT_EQ(TextOf(dialog, LoggerSettingsIds::IDC_CONNECTION), notRead);
      EXPECT_TRUE(dialog.Item(LoggerSettingsIds::IDC_CONNECTION)->isVisible());
      // A tick while it is still held changes nothing of that.
      ASSERT_TRUE(ProcessUntil([&] { return dialog.HasTimer(1); }));
      dialog.Dispatch(WM_TIMER, 1, 0);
      EXPECT_EQ(interval->currentIndex(), -1);
      EXPECT_EQ(TextOf(dialog, LoggerSettingsIds::IDC_CONNECTION), notRead);
      if (releasedBeforeOk) {
        for (int round = 0; round < 3; ++round) QApplication::processEvents();
        const std::string cut = testsupport::CutText(dialog.Item(LoggerSettingsIds::IDC_CONNECTION));
        EXPECT_TRUE(cut.empty()) << cut;
        Screenshot(&dialog, QStringLiteral("dlg-loggersettings-storenotread-%1").arg(language));
        EXPECT_EQ(holder->Release(), 0);
        holder.reset();
        ASSERT_TRUE(ProcessUntil([&] { return interval->currentIndex() == 5; }));
        // No service here: the logger cannot be reached, and the list stays disabled.
        EXPECT_TRUE(ProcessUntil([&] {
          return TextOf(dialog, LoggerSettingsIds::IDC_CONNECTION) ==
                 std::wstring(
                     CMultiLangString(language, StringIds::IDS_CONNECTION_STATE + CDataStore::ERR_SERVICE_NOT_RUNNING));
        }));
        EXPECT_FALSE(interval->isEnabled());
      }
      bool writeOpened = false;
      auto watch = OnNextModal(
          [&](QWidget* shown) {
            writeOpened = true;
            shown->close();
          },
          &dialog);
      Click(&dialog, LoggerSettingsIds::IDC_OK);
      EXPECT_EQ(dialog.Result(), IDOK);
      EXPECT_FALSE(writeOpened) << "the user chose no interval";
      if (holder) {
        EXPECT_EQ(holder->Release(), 0);
      }
      holder.reset();
      EXPECT_EQ(CBackEndComu::Instance().ReadConfiguration(0x010102).Value().HistoryInterval(), 5);
      dialog.DestroyWindow();
      dialog_.reset();
    }
  }
  Options::SetLangID(1033);
  LoadQtTranslations(1033);
}

TEST_F(LoggerSettingsTest, CheckBoxesAloneAreStoredWithoutWritingTheLogger) {
  auto model = Logger2(3);
  DevicePropertiesDlg& dialog = Open(model);
  dialog.Item<QCheckBox>(LoggerSettingsIds::IDC_CHANNEL2_CHECK)->click();  // channel 2 on
  dialog.Item<QCheckBox>(LoggerSettingsIds::IDC_DEWPOINT)->click();
  bool writeOpened = false;
  auto watch1 = OnNextModal(
      [&](QWidget* shown) {
        writeOpened = true;
        shown->close();
      },
      &dialog);
  Click(&dialog, LoggerSettingsIds::IDC_OK);
  EXPECT_EQ(dialog.Result(), IDOK);
  EXPECT_FALSE(writeOpened);
  EXPECT_TRUE(dialog.ChannelsChanged());
  EXPECT_TRUE(dialog.DewpointChanged());
  EXPECT_FALSE(dialog.AlarmEventsOnlyChanged());
  const Device row = DeviceRepository(machine_.Db()).GetByChannel(2);
  EXPECT_TRUE(row.OverviewChannel2());
  EXPECT_TRUE(row.ShowDewpointInOverview());
  EXPECT_TRUE(model->ShowDewpointInOverview());
}

TEST_F(LoggerSettingsTest, AnIntervalCodeWithoutAnItemIsLeftAlone) {
  DevicePropertiesDlg& dialog = Open(Logger2(12));
  EXPECT_EQ(dialog.Item<QComboBox>(LoggerSettingsIds::IDC_INTERVAL)->currentIndex(), -1);
  bool writeOpened = false;
  auto watch2 = OnNextModal(
      [&](QWidget* shown) {
        writeOpened = true;
        Click(shown, WriteConfigIds::IDC_CANCEL);
      },
      &dialog);
  Click(&dialog, LoggerSettingsIds::IDC_OK);
  EXPECT_EQ(dialog.Result(), IDOK);
  EXPECT_FALSE(writeOpened) << "no selection is no change";
  EXPECT_EQ(CBackEndComu::Instance().ReadConfiguration(0x010102).Value().HistoryInterval(), 12);
}

TEST_F(LoggerSettingsTest, AChangedIntervalIsWrittenAndAFailedWriteKeepsTheDialogOpen) {
  DevicePropertiesDlg& dialog = Open(Logger2(3));
  Choose(dialog, LoggerSettingsIds::IDC_INTERVAL, 5);
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::wstring caption, message;
    bool failedShown = false;
    auto watch3 = OnNextModal(
        [&](QWidget* shown) {
          auto* write = dynamic_cast<CDialogBase*>(shown);
          caption = GetWindowText(shown);
          // The request fails without a transceiver; then Cancel is offered.
          failedShown = ProcessUntil([&] { return write->Item(WriteConfigIds::IDC_CANCEL)->isVisible(); });
          message = TextOf(*write, WriteConfigIds::IDC_MESSAGE);
          Click(shown, WriteConfigIds::IDC_CANCEL);
        },
        &dialog);
    Click(&dialog, LoggerSettingsIds::IDC_OK);
    EXPECT_EQ(caption, L"Updating logger...");
    EXPECT_TRUE(failedShown);
    EXPECT_EQ(message.rfind(L"Error saving the configuration:", 0), 0u) << WideToUtf8(message);
    EXPECT_FALSE(dialog.IsEnded()) << "the logger settings stay open";
  }
}

TEST_F(LoggerSettingsTest, ResetRereadAndTheCurrentDataFile) {
  ShellCalls shell;
  DevicePropertiesDlg& dialog = Open(Logger2(3));
  Click(&dialog, LoggerSettingsIds::IDC_SHOW_EXPORT_FILE);
  ASSERT_EQ(shell.urls.size(), 1u);
  EXPECT_EQ(shell.urls[0], QUrl::fromLocalFile(QStringLiteral("/srv/weather/current3")));
  EXPECT_TRUE(shell.selected[0]);
  {
    // Neither file manager nor launcher: the file is named in a box.
    MessageBoxes boxes;
    shell.opens = false;
    Click(&dialog, LoggerSettingsIds::IDC_SHOW_EXPORT_FILE);
    shell.opens = true;
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, OpenFailedText(1033, L"/srv/weather/current3"));
    EXPECT_EQ(boxes.shown[0].caption, L"Error");
  }
  {
    // The path held by another process: no file is named, the line says why.
    testsupport::StoreLockHolder holder(CDataStore::LOCK_SETTINGS, machine_.Dir() / "lock-holder.out");
    ASSERT_TRUE(holder.Holds()) << holder.Said();
    const std::size_t opened = shell.urls.size();
    Click(&dialog, LoggerSettingsIds::IDC_SHOW_EXPORT_FILE);
    EXPECT_EQ(shell.urls.size(), opened);
    EXPECT_EQ(TextOf(dialog, LoggerSettingsIds::IDC_CONNECTION),
              CMultiLangString(1033, StringIds::IDS_STORE_NOT_READ_YET));
    EXPECT_EQ(holder.Release(), 0);
  }

  std::wstring caption, question;
  auto watch4 = OnNextModal(
      [&](QWidget* confirm) {
        caption = GetWindowText(confirm);
        question = TextOf(*dynamic_cast<CDialogBase*>(confirm), ConfirmIds::IDC_QUESTION);
        Click(confirm, ConfirmIds::IDC_NO);
      },
      &dialog);
  Click(&dialog, LoggerSettingsIds::IDC_REREAD);
  EXPECT_EQ(caption, L"Reread logger data...");
  EXPECT_EQ(question, L"Do you really want to reread all logger data?");

  // Reset: Yes opens the write dialog; its result leaves this dialog open.
  bool writeOpened = false;
  std::optional<ModalWatch> writeWatch;
  auto watch5 = OnNextModal(
      [&](QWidget* confirm) {
        caption = GetWindowText(confirm);
        writeWatch = OnNextModal(
            [&](QWidget* write) {
              writeOpened = GetWindowText(write) == L"Updating logger...";
              ProcessUntil(
                  [&] { return dynamic_cast<CDialogBase*>(write)->Item(WriteConfigIds::IDC_CANCEL)->isVisible(); });
              Click(write, WriteConfigIds::IDC_CANCEL);
            },
            confirm);
        Click(confirm, ConfirmIds::IDC_YES);
      },
      &dialog);
  dialog.Item(LoggerSettingsIds::IDC_RESET)->setEnabled(true);
  Click(&dialog, LoggerSettingsIds::IDC_RESET);
  EXPECT_EQ(caption, L"Reset Min/Max Values...");
  EXPECT_TRUE(writeOpened);
  EXPECT_FALSE(dialog.IsEnded());
}

}  // namespace
