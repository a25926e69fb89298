// The sensor settings dialog against a store that holds a connected logger:
// what it shows, which entries it refuses, what it writes and when, the
// connection state and the interval request it keeps up while open.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "HWManager.h"
#include "SensorDialogsTestSupport.h"
#include "StringIds.h"
#include "Support/StoreLockHolder.h"
#include "Support/TextFit.h"

using namespace sensortest;

namespace {

using namespace SensorSettingsIds;

// Each test opens a dialog with Open, edits it with Type or button clicks and ends it with
// PressOk, a key or a close. It then reads writes_ and boxes_, which the hooks installed by the
// base SetUp fill in place of the real write dialog and message box. The dialogs stay in dialogs_
// after they have ended, so Result and IsChanged can still be asked and one test can use several.
class SensorSettingsTest : public SensorTest {
 protected:
  // The dialogs go before the base TearDown, which takes away the hooks and releases the model and
  // the connection they were opened with. Each window is destroyed while its dialog object still
  // exists; clearing the vector then deletes the objects.
  void TearDown() override {
    for (auto& dialog : dialogs_) dialog->DestroyWindow();
    dialogs_.clear();
    SensorTest::TearDown();
  }

  // Opened over no parent and waited on until the first connection check
  // has enabled OK.
  CSensorPropertiesDlg& Open(int channel, bool waitForConnection = true) {
    // The vector holds pointers, so when it grows it moves only those. A reference from an earlier
    // Open stays valid when the same test opens another dialog.
    dialogs_.push_back(std::make_unique<CSensorPropertiesDlg>(*hardware_, model_, channel));
    CSensorPropertiesDlg& dialog = *dialogs_.back();
    EXPECT_TRUE(dialog.Create(nullptr, false));
    dialog.show();
    // A test passes false when it wants the state right after creation or when OK cannot become
    // enabled, as while the configuration is locked. With true the wait would then run its full 30
    // s and fail.
    if (waitForConnection) {
      // EXPECT and not ASSERT: the fatal macros of GoogleTest return without a value, which a
      // function returning a reference cannot do. After a failed wait the test therefore goes on
      // with OK disabled.
      EXPECT_TRUE(ProcessUntil([&] { return Button(dialog, IDC_OK)->isEnabled(); }));
    }
    return dialog;
  }

  // Empties the field, then sends one key event per character, so the line edit's own filtering
  // and length limit apply as they do for a user. An empty text sends no keys and leaves the field
  // empty.
  static void Type(CSensorPropertiesDlg& dialog, int id, const QString& text) {
    QLineEdit* edit = dialog.Item<QLineEdit>(id);
    edit->clear();
    QTest::keyClicks(edit, text);
  }

  // Qt ignores click() on a disabled button, so OK has to be enabled first or nothing happens. The
  // click is handled before this returns, which is why the tests check the outcome on the next
  // line without serving events.
  static void PressOk(CSensorPropertiesDlg& dialog) { Button(dialog, IDC_OK)->click(); }

  // Held by pointer: its destructor may throw.
  std::unique_ptr<CHWManager> hardware_ = std::make_unique<CHWManager>();
  // Declared after hardware_, so destroyed before it: each dialog was constructed with the object
  // hardware_ points to.
  std::vector<std::unique_ptr<CSensorPropertiesDlg>> dialogs_;
};

// The two arrays of the configuration are indexed differently: the limits of channel 3 are at
// index 3, its name at Name[2]. The state texts read "enabled" beside all four switches, also
// beside the two that are off, so only isChecked tells whether an alarm is on.
TEST_F(SensorSettingsTest, ARadioChannelShowsItsNameLimitsSwitchesAndBattery) {
  CSensorPropertiesDlg& dialog = Open(3);
  EXPECT_EQ(dialog.windowTitle().toStdWString(), String(IDD));
  EXPECT_FALSE(dialog.Item(IDC_NAME)->isHidden());
  EXPECT_TRUE(dialog.Item(IDC_FIXED_NAME)->isHidden());
  EXPECT_EQ(Text(dialog, IDC_NAME), L"CELLAR");
  EXPECT_EQ(Text(dialog, IDC_CHANNEL), L"3");
  const std::pair<int, std::wstring> shown[] = {
      {IDC_TEMPERATURE_HIGH, L"30.0"},
      {IDC_TEMPERATURE_LOW, L"1.0"},
      {IDC_HUMIDITY_HIGH, L"80"},
      {IDC_HUMIDITY_LOW, L"20"},
      {IDC_TEMPERATURE_HIGH_UNIT, L"\u00b0C"},
      {IDC_TEMPERATURE_LOW_UNIT, L"\u00b0C"},
      {IDC_HUMIDITY_HIGH_UNIT, L"%"},
      {IDC_HUMIDITY_LOW_UNIT, L"%"},
      {IDC_TEMPERATURE_HIGH_STATE, String(StringIds::IDS_ENABLED)},
      {IDC_TEMPERATURE_LOW_STATE, String(StringIds::IDS_ENABLED)},
      {IDC_HUMIDITY_HIGH_STATE, String(StringIds::IDS_ENABLED)},
      {IDC_HUMIDITY_LOW_STATE, String(StringIds::IDS_ENABLED)},
      {IDC_STATUS, String(IDS_PRESS_OK)},
      {IDC_BATTERY, String(StringIds::IDS_BATTERY_OK)},
  };
  // The control's id goes into the failure message, as the loop gives every mismatch the same
  // source line.
  for (const auto& [id, text] : shown) EXPECT_EQ(Text(dialog, id), text) << id;
  EXPECT_FALSE(Button(dialog, IDC_TEMPERATURE_HIGH_ON)->isChecked());
  EXPECT_TRUE(Button(dialog, IDC_TEMPERATURE_LOW_ON)->isChecked());
  EXPECT_TRUE(Button(dialog, IDC_HUMIDITY_HIGH_ON)->isChecked());
  EXPECT_FALSE(Button(dialog, IDC_HUMIDITY_LOW_ON)->isChecked());
  EXPECT_EQ(dialog.Item<QLineEdit>(IDC_TEMPERATURE_HIGH)->maxLength(), 10);
}

// Channel 0 shows a fixed text in place of the name field. A changed limit forces a write, and
// comparing every stored name shows that this text got into none of them, in particular not into
// Name[0], which is GARDEN and belongs to channel 1.
TEST_F(SensorSettingsTest, ChannelZeroHidesTheNameAndNeverWritesItButItsLimits) {
  CSensorPropertiesDlg& dialog = Open(0);
  EXPECT_TRUE(dialog.Item(IDC_NAME)->isHidden());
  EXPECT_FALSE(dialog.Item(IDC_FIXED_NAME)->isHidden());
  EXPECT_EQ(Text(dialog, IDC_FIXED_NAME), String(StringIds::IDS_INTERNAL_SENSOR));
  EXPECT_EQ(Text(dialog, IDC_CHANNEL), L"0");
  Type(dialog, IDC_TEMPERATURE_HIGH, QStringLiteral("28.5"));
  PressOk(dialog);
  ASSERT_EQ(writes_.size(), 1u);
  const CDeviceConfig& written = writes_[0].config;
  EXPECT_EQ(written.TemperatureAlarm(0).HighLimit(), 28.5f);
  for (unsigned i = 0; i < CDeviceConfig::NAME_COUNT; ++i) EXPECT_EQ(written.GetName(i), LoggerConfig().GetName(i));
  EXPECT_TRUE(dialog.IsEnded());
  EXPECT_EQ(dialog.Result(), IDOK);
  EXPECT_TRUE(dialog.IsChanged());
}

// Each case spoils one field of an otherwise valid dialog. OK replaces the entry with a marker,
// shows one message box and leaves the dialog open. The lower temperature limit is refused at -41,
// while another test has -40 accepted.
TEST_F(SensorSettingsTest, InvalidEntriesRefuseOkWithTheMessageAndWriteNothing) {
  struct Case {
    const char* name;
    int id;
    QString typed;       // typed key by key
    std::wstring shown;  // what validation leaves in the field
  };
  const Case cases[] = {
      {"two decimals", IDC_TEMPERATURE_HIGH, QStringLiteral("25.37"), L"OFL"},
      {"above the range", IDC_TEMPERATURE_LOW, QStringLiteral("70"), L"OFL"},
      {"below the range", IDC_TEMPERATURE_LOW, QStringLiteral("-41"), L"OFL"},
      {"a minus inside", IDC_TEMPERATURE_HIGH, QStringLiteral("1-2"), L"---"},
      {"negative humidity", IDC_HUMIDITY_LOW, QStringLiteral("-5"), L"OFL"},
      {"humidity with a decimal", IDC_HUMIDITY_HIGH, QStringLiteral("5.0"), L"OFL"},
      {"empty humidity", IDC_HUMIDITY_HIGH, QString(), L"OFL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case adds one box, so the count has to start from zero. writes_ needs no clearing
    // here, since a single write would already have failed the test.
    boxes_.clear();
    // A fresh dialog for each case: the marker left in a field is itself refused at OK, so it
    // would spoil the next case.
    CSensorPropertiesDlg& dialog = Open(3);
    Type(dialog, c.id, c.typed);
    PressOk(dialog);
    EXPECT_EQ(Text(dialog, c.id), c.shown);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, String(IDS_INVALID_ALARMS));
    EXPECT_EQ(boxes_[0].caption, String(StringIds::IDS_ERROR_CAPTION));
    EXPECT_EQ(boxes_[0].type, MB_ICONERROR);
    EXPECT_FALSE(dialog.IsEnded()) << "the user can correct the entry";
    EXPECT_TRUE(writes_.empty());
  }
}

// OK checks the fields as they stand, not only those the user edited. A stored limit without a
// value shows as "---", and that text alone stops OK though nothing was typed.
TEST_F(SensorSettingsTest, AStoredLimitThatShowsAsAMarkerRefusesOk) {
  CDeviceConfig config = LoggerConfig();
  config.HumidityAlarm(3).SetLowLimit(CHumidity::NoValue());
  SetConfig(config);
  CSensorPropertiesDlg& dialog = Open(3);
  EXPECT_EQ(Text(dialog, IDC_HUMIDITY_LOW), L"---");
  PressOk(dialog);
  EXPECT_EQ(boxes_.size(), 1u);
  EXPECT_FALSE(dialog.IsEnded());
  EXPECT_TRUE(writes_.empty());
}

TEST_F(SensorSettingsTest, OkWithoutAChangeClosesWithoutTheWriteDialogInBothUnits) {
  // 1.0 °C shows as 33.8 °F, which reads back as 0.99999 °C: left alone it
  // must not count as a new limit of 0.9.
  for (int unit : {0, 1}) {
    SCOPED_TRACE(unit);
    // Set before Open, so that the dialog fills its fields in this unit. The options scope of the
    // base class puts the old unit back in TearDown.
    Options::SetTemperatureFormat(unit);
    CSensorPropertiesDlg& dialog = Open(3);
    EXPECT_EQ(Text(dialog, IDC_TEMPERATURE_LOW), unit == 1 ? L"33.8" : L"1.0");
    EXPECT_EQ(Text(dialog, IDC_TEMPERATURE_LOW_UNIT), unit == 1 ? L"\u00b0F" : L"\u00b0C");
    PressOk(dialog);
    EXPECT_TRUE(writes_.empty());
    EXPECT_TRUE(boxes_.empty());
    // Closing with IDOK does not mean that something was written; IsChanged is what tells the two
    // outcomes apart.
    EXPECT_EQ(dialog.Result(), IDOK);
    EXPECT_FALSE(dialog.IsChanged());
  }
}

// The value is converted first and then cut, not rounded: 100.0 °F is 37.777 °C and is stored as
// 37.7, where rounding would give 37.8. 33.9 °F is 1.0555 °C, which cuts to 1.0, equals the stored
// limit and so causes no write.
TEST_F(SensorSettingsTest, EntriesAreConvertedFromTheUnitAndCutToOneDecimal) {
  struct Case {
    int unit;
    int id;
    QString typed;
    float stored;
  };
  // The one-decimal entries guard the cut against float error. 25.3 is held as about 25.299999, so
  // cutting that value directly would give 25.2; likewise -39.8 would become -39.7.
  const Case cases[] = {
      {1, IDC_TEMPERATURE_HIGH, QStringLiteral("100.0"), 37.7f},  // 37.777...
      {1, IDC_TEMPERATURE_LOW, QStringLiteral("-40"), -40.0f},
      {1, IDC_TEMPERATURE_LOW, QStringLiteral("33.9"), 1.0f},     // 1.0555... is the stored limit again
      {0, IDC_TEMPERATURE_LOW, QStringLiteral("-39.8"), -39.8f},  // entries of one decimal stay as typed
      {0, IDC_TEMPERATURE_HIGH, QStringLiteral("25.3"), 25.3f},
      {0, IDC_HUMIDITY_LOW, QStringLiteral("35"), 35.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    writes_.clear();
    Options::SetTemperatureFormat(c.unit);
    CSensorPropertiesDlg& dialog = Open(3);
    Type(dialog, c.id, c.typed);
    PressOk(dialog);
    const CDeviceConfig before = LoggerConfig();
    const CHighLowAlarm& stored = before.TemperatureAlarm(3);
    // True only for the 33.9 °F case, whose result is the 1.0 already stored. The other lower
    // limits, -40 and -39.8, differ from it.
    const bool unchanged = c.id == IDC_TEMPERATURE_LOW && c.stored == stored.LowLimit();
    ASSERT_EQ(writes_.size(), unchanged ? 0u : 1u);
    // Without a write there is no writes_[0] to look at.
    if (unchanged) continue;
    const CDeviceConfig& written = writes_[0].config;
    const float value = c.id == IDC_TEMPERATURE_HIGH  ? written.TemperatureAlarm(3).HighLimit()
                        : c.id == IDC_TEMPERATURE_LOW ? written.TemperatureAlarm(3).LowLimit()
                                                      : written.HumidityAlarm(3).LowLimit();
    // An exact comparison of floats on purpose: the written limit has to be the very float that
    // the decimal literal gives, not one close to it.
    EXPECT_EQ(value, c.stored);
  }
}

// Both switches start on, so a click turns each off. The limits beside them and the alarms of
// channel 2 must reach the write dialog unchanged, since what is handed over is the whole
// configuration and not just the changed fields.
TEST_F(SensorSettingsTest, ChangingOnlyASwitchWritesTheConfiguration) {
  CSensorPropertiesDlg& dialog = Open(3);
  Button(dialog, IDC_TEMPERATURE_LOW_ON)->click();
  Button(dialog, IDC_HUMIDITY_HIGH_ON)->click();
  PressOk(dialog);
  ASSERT_EQ(writes_.size(), 1u);
  const WriteCall& call = writes_[0];
  EXPECT_EQ(call.caption, String(StringIds::IDS_WRITING_CONFIG_CAPTION));
  EXPECT_EQ(call.message, String(StringIds::IDS_WRITING_CONFIG));
  EXPECT_EQ(call.deviceId, kLoggerId);
  const CDeviceConfig before = LoggerConfig();
  EXPECT_FALSE(call.config.TemperatureAlarm(3).LowAlarmOn());
  EXPECT_FALSE(call.config.HumidityAlarm(3).HighAlarmOn());
  EXPECT_EQ(call.config.TemperatureAlarm(3).LowLimit(), before.TemperatureAlarm(3).LowLimit());
  EXPECT_EQ(call.config.HumidityAlarm(3).HighLimit(), before.HumidityAlarm(3).HighLimit());
  EXPECT_EQ(call.config.TemperatureAlarm(2).LowAlarmOn(), true) << "other channels stay";
  EXPECT_EQ(dialog.Result(), IDOK);
  EXPECT_TRUE(dialog.IsChanged());
}

// The store's configuration changes while the dialog is open (the station
// sent another): OK writes only what the user changed of what the dialog
// showed, into the configuration read at OK. Nothing touched writes
// nothing, never the name and switches shown over the new ones.
TEST_F(SensorSettingsTest, OkComparesWithWhatWasShownNotWithTheStoreAtOk) {
  // In the second case the result has to mix both sources: the name WINE and the two alarms
  // switched off come from the store, the low humidity alarm from the user. Writing back what the
  // dialog showed would bring back CELLAR and switch those two alarms on again.
  struct Case {
    const char* name;
    // What the user does before OK.
    std::function<void(CSensorPropertiesDlg&)> touch;
    bool written;
  };
  const Case cases[] = {
      {"nothing", [](CSensorPropertiesDlg&) {}, false},
      {"one switch", [](CSensorPropertiesDlg& dialog) { Button(dialog, IDC_HUMIDITY_LOW_ON)->click(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The round before left the changed configuration in the store; the dialog has to open on
    // CELLAR again.
    SetConfig(LoggerConfig());
    writes_.clear();
    CSensorPropertiesDlg& dialog = Open(3);
    ASSERT_EQ(Text(dialog, IDC_NAME), L"CELLAR");
    CDeviceConfig changed = LoggerConfig();
    changed.Name[2] = "WINE";
    changed.TemperatureAlarm(3).SetLowAlarmOn(false);
    changed.HumidityAlarm(3).SetHighAlarmOn(false);
    changed.GetCheckSum();
    // Replaced after the dialog has filled its fields. The test serves no events between here and
    // OK, so the dialog gets no timer tick in which to notice the new configuration.
    SetConfig(changed);
    c.touch(dialog);
    PressOk(dialog);
    EXPECT_EQ(dialog.Result(), IDOK);
    EXPECT_EQ(dialog.IsChanged(), c.written);
    ASSERT_EQ(writes_.size(), c.written ? 1u : 0u);
    if (!c.written) continue;
    const CDeviceConfig& written = writes_[0].config;
    EXPECT_EQ(CDeviceConfig::NameToWide(written.GetName(2)), L"WINE");
    EXPECT_FALSE(written.TemperatureAlarm(3).LowAlarmOn());
    EXPECT_FALSE(written.HumidityAlarm(3).HighAlarmOn());
    EXPECT_TRUE(written.HumidityAlarm(3).LowAlarmOn()) << "the switch the user turned";
  }
  SetConfig(LoggerConfig());
}

TEST_F(SensorSettingsTest, AFailedTransferClosesWithCancel) {
  writeResult_ = IDCANCEL;
  CSensorPropertiesDlg& dialog = Open(3);
  Button(dialog, IDC_TEMPERATURE_LOW_ON)->click();
  PressOk(dialog);
  EXPECT_EQ(writes_.size(), 1u);
  EXPECT_EQ(dialog.Result(), IDCANCEL);
  EXPECT_FALSE(dialog.IsChanged());
}

// An empty runner replaces the recording one, so writes_ could show nothing here. The changed
// switch makes a write necessary, and the dialog treats the lack of a runner like a failed
// transfer.
TEST_F(SensorSettingsTest, WithoutAWriteDialogNothingIsWritten) {
  SetWriteConfigDialogRunner({});
  CSensorPropertiesDlg& dialog = Open(3);
  Button(dialog, IDC_TEMPERATURE_LOW_ON)->click();
  PressOk(dialog);
  EXPECT_EQ(dialog.Result(), IDCANCEL);
  EXPECT_FALSE(dialog.IsChanged());
}

// Unlike a bad limit, a bad name does not hold up OK: the dialog closes with IDOK, the entry is
// dropped and the stored name stays. "wine cave" differs from CELLAR and is valid, so it is
// written as WINE CAVE.
TEST_F(SensorSettingsTest, NamesAreStoredUpperCaseAndInvalidOnesIgnored) {
  struct Case {
    const char* name;
    std::wstring entry;  // put in as a paste would
    std::string stored;  // empty: no write at all
  };
  // The degree sign is one wide character in the field and the single byte b0 in the stored name.
  // In the narrow literal the space ends the hex escape; a hex digit directly after it would be
  // read as part of the escape.
  const Case cases[] = {
      {"lower case", L"wine cave", "WINE CAVE"},
      {"eleven characters", L"WINE CELLAR", ""},
      {"degree sign", L"25\u00b0 room", "25\xb0 ROOM"},
      {"outside the character set", L"K\u00fcche", ""},
      {"emptied", L"", ""},
      {"unchanged", L"CELLAR", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writes_.clear();
    CSensorPropertiesDlg& dialog = Open(3);
    SetWindowText(dialog.Item(IDC_NAME), c.entry);
    PressOk(dialog);
    EXPECT_EQ(dialog.Result(), IDOK);
    if (c.stored.empty()) {
      EXPECT_TRUE(writes_.empty());
    } else {
      ASSERT_EQ(writes_.size(), 1u);
      EXPECT_EQ(writes_[0].config.GetName(2), c.stored);
    }
  }
}

// Channel 5 has no stored name, so the field starts empty, and its name goes to index 4. The field
// keeps the letters as typed; the upper-case form appears only in the configuration written at OK.
TEST_F(SensorSettingsTest, TypedLowerCaseLettersAreTakenAndUpperCased) {
  CSensorPropertiesDlg& dialog = Open(5);
  EXPECT_EQ(Text(dialog, IDC_NAME), L"");
  Type(dialog, IDC_NAME, QStringLiteral("attic"));
  EXPECT_EQ(Text(dialog, IDC_NAME), L"attic");
  PressOk(dialog);
  ASSERT_EQ(writes_.size(), 1u);
  EXPECT_EQ(writes_[0].config.GetName(4), "ATTIC");
}

// The dialog checks the connection again and again while open, so each step changes the
// surroundings and waits for the dialog to follow. The status text is found by adding the error
// code to IDS_CONNECTION_STATE, so those strings have to be numbered in the order of the codes.
TEST_F(SensorSettingsTest, OkFollowsTheConnection) {
  CSensorPropertiesDlg& dialog = Open(3);
  EXPECT_EQ(Text(dialog, IDC_STATUS), String(IDS_PRESS_OK));

  connection_->UnplugTransceiver();
  ASSERT_TRUE(ProcessUntil([&] { return !Button(dialog, IDC_OK)->isEnabled(); }));
  EXPECT_EQ(Text(dialog, IDC_STATUS), String(StringIds::IDS_CONNECTION_STATE + CDataStore::ERR_NO_TRANSCEIVER));
  Shot(&dialog, "SensorPropertiesDlg-no-transceiver-1033");

  // Plug brings back the transceiver as well as the service marker, and StopService then drops
  // only the marker. Otherwise the missing transceiver would still be there as a second error.
  connection_->Plug();
  connection_->StopService();
  // Waits for the text and not for the button: OK is still disabled from the step before, so a
  // wait on it could end before the dialog has seen the new state.
  ASSERT_TRUE(ProcessUntil([&] {
    return Text(dialog, IDC_STATUS) == String(StringIds::IDS_CONNECTION_STATE + CDataStore::ERR_SERVICE_NOT_RUNNING);
  }));
  EXPECT_FALSE(Button(dialog, IDC_OK)->isEnabled());

  // Enter goes to OK only while it is enabled.
  QTest::keyClick(&dialog, Qt::Key_Return);
  EXPECT_FALSE(dialog.IsEnded());

  connection_->Plug();
  ASSERT_TRUE(ProcessUntil([&] { return Button(dialog, IDC_OK)->isEnabled(); }));
  EXPECT_EQ(Text(dialog, IDC_STATUS), String(IDS_PRESS_OK));
  QTest::keyClick(&dialog, Qt::Key_Return);
  EXPECT_TRUE(dialog.IsEnded());
  EXPECT_EQ(dialog.Result(), IDOK);
}

// SetUp asks for an interval of 4. After a request for 60 the open dialog's timer has to bring it
// back to 4 by itself, with nothing but events being served.
TEST_F(SensorSettingsTest, WhileOpenTheIntervalRequestReturnsToFour) {
  CBackEndComu& link = CBackEndComu::Instance();
  CSensorPropertiesDlg& dialog = Open(3);
  EXPECT_TRUE(dialog.HasTimer(CSensorPropertiesDlg::kConnectionTimer));
  // The program was left: the main frame asks for the long interval.
  link.SetCommModeInterval(60);
  EXPECT_TRUE(ProcessUntil([&] { return link.ReadCommModeInterval().Value() == 4; }));

  // A logger the store does not know leaves the interval to the main frame.
  SetRegistered(false);
  link.SetCommModeInterval(60);
  // One tick is sent by hand, because an interval that is expected to stay at 60 gives no change
  // to wait for.
  dialog.Dispatch(WM_TIMER, CSensorPropertiesDlg::kConnectionTimer, 0);
  EXPECT_EQ(link.ReadCommModeInterval().Value(), 60u);
}

// A logger missing from the store differs from one whose configuration cannot be read: here the
// dialog fills its fields from a default configuration, with an empty name and limits of zero,
// where a locked one leaves them blank. SetUp registers the logger again for the next test.
TEST_F(SensorSettingsTest, AnUnknownLoggerStartsFromADefaultConfiguration) {
  SetRegistered(false);
  CSensorPropertiesDlg& dialog = Open(3, false);
  EXPECT_EQ(Text(dialog, IDC_NAME), L"");
  EXPECT_EQ(Text(dialog, IDC_TEMPERATURE_HIGH), L"0.0");
  EXPECT_EQ(Text(dialog, IDC_HUMIDITY_HIGH), L"0");
  EXPECT_EQ(Text(dialog, IDC_BATTERY), String(StringIds::IDS_BATTERY_OK));
}

// A switch is turned first in both dialogs, so that a wrongly accepted change would show up in
// writes_. Closing the window and pressing Cancel both drop it.
TEST_F(SensorSettingsTest, EscapeDoesNothingClosingAndCancelEndWithCancel) {
  CSensorPropertiesDlg& escaped = Open(3);
  Button(escaped, IDC_TEMPERATURE_LOW_ON)->click();
  QTest::keyClick(&escaped, Qt::Key_Escape);
  EXPECT_FALSE(escaped.IsEnded());
  escaped.close();
  EXPECT_TRUE(escaped.IsEnded());
  EXPECT_EQ(escaped.Result(), IDCANCEL);

  CSensorPropertiesDlg& cancelled = Open(3);
  Button(cancelled, IDC_TEMPERATURE_LOW_ON)->click();
  Button(cancelled, IDC_CANCEL)->click();
  EXPECT_EQ(cancelled.Result(), IDCANCEL);
  EXPECT_TRUE(writes_.empty());
}

// Only channel 3 has its battery flag set, so channel 4, opened with the same data, serves as the
// counter-check. RedPixels counts pure red alone and misses the blended edges of the letters, so
// the test asks for more than none and not for a number.
TEST_F(SensorSettingsTest, AWeakBatteryShowsLowInRedAndBold) {
  CCurrentData data = LoggerCurrentData();
  SetBatteryLow(data, 3);
  SetCurrentData(data);
  CSensorPropertiesDlg& weak = Open(3);
  EXPECT_EQ(Text(weak, IDC_BATTERY), String(StringIds::IDS_BATTERY_LOW));
  EXPECT_GT(RedPixels(Shot(&weak, "SensorPropertiesDlg-low-battery-1033"), weak.Item(IDC_BATTERY), &weak), 0);

  CSensorPropertiesDlg& good = Open(4);
  EXPECT_EQ(Text(good, IDC_BATTERY), String(StringIds::IDS_BATTERY_OK));
  EXPECT_EQ(RedPixels(good.grab().toImage(), good.Item(IDC_BATTERY), &good), 0);
}

// Uses the label without a dialog. The good state comes after the weak one on the same label, so
// colour and weight must be set back and not merely left alone. parent is declared first and
// therefore outlives the label attached to its child.
TEST_F(SensorSettingsTest, TheBatteryStateSwitchesColourAndWeightBothWays) {
  QWidget parent;
  auto* text = new StaticControl(&parent);
  CLabel label;
  ASSERT_TRUE(label.SubclassWindow(text));
  for (LANGID language : {1033, 1031}) {
    ShowBatteryState(label, true, language);
    EXPECT_EQ(GetWindowText(text), String(StringIds::IDS_BATTERY_LOW, language));
    EXPECT_EQ(label.TextColor(), RGB(255, 0, 0));
    EXPECT_TRUE(label.Font().bold());
    ShowBatteryState(label, false, language);
    EXPECT_EQ(GetWindowText(text), String(StringIds::IDS_BATTERY_OK, language));
    EXPECT_EQ(label.TextColor(), RGB(0, 0, 0));
    EXPECT_FALSE(label.Font().bold());
  }
}

// Another process holds the logger's configuration in the store when the
// dialog opens: name, limits and switches show nothing of an empty
// configuration and stay disabled, OK too, and the status says that the
// service's data cannot be read yet, in every language. Once it can be
// read they show the logger's settings, and OK without a change writes
// nothing. A configuration that cannot be read again at OK takes no entry.
TEST_F(SensorSettingsTest, AConfigurationNotReadIsNeitherShownNorWritten) {
  const int entries[] = {IDC_NAME, IDC_TEMPERATURE_HIGH, IDC_TEMPERATURE_LOW, IDC_HUMIDITY_HIGH, IDC_HUMIDITY_LOW};
  const int switches[] = {IDC_TEMPERATURE_HIGH_ON, IDC_TEMPERATURE_LOW_ON, IDC_HUMIDITY_HIGH_ON, IDC_HUMIDITY_LOW_ON};
  // The checksum before anything is opened. Every round compares with it at its end, to show that
  // neither the failed nor the successful OK altered the stored configuration.
  const unsigned stored = StoredConfig().GetCheckSum();
  for (const LANGID language : {1031, 1033, 1036, 2070}) {
    SCOPED_TRACE(language);
    Options::SetLangID(language);
    // Optional so that the lock can be taken, released and taken again within one round.
    std::optional<testsupport::StoreLockHolder> holder;
    holder.emplace(CDataStore::LOCK_DEVICE_CONFIG, Machine::Get().Folder() / "lock-holder.out");
    ASSERT_TRUE(holder->Holds()) << holder->Said();
    CSensorPropertiesDlg& dialog = Open(3, false);
    // The first pass checks the dialog as created, the second checks it after the tick sent at the
    // end of the first.
    for (int round = 0; round < 2; ++round) {
      for (const int id : entries) {
        EXPECT_FALSE(dialog.Item(id)->isEnabled()) << id;
        EXPECT_EQ(Text(dialog, id), L"") << id;
      }
      for (const int id : switches) {
        EXPECT_FALSE(Button(dialog, id)->isEnabled()) << id;
        EXPECT_FALSE(Button(dialog, id)->isChecked()) << id;
      }
      EXPECT_FALSE(Button(dialog, IDC_OK)->isEnabled());
      EXPECT_EQ(Text(dialog, IDC_STATUS), String(StringIds::IDS_STORE_NOT_READ_YET, language));
      // The next tick, the lock still held, changes nothing of that.
      dialog.Dispatch(WM_TIMER, CSensorPropertiesDlg::kConnectionTimer, 0);
    }
    // CutText names the text that does not fit its control; the status line has to hold this
    // message in each of the four languages.
    const std::string cut = testsupport::CutText(dialog.Item(IDC_STATUS));
    EXPECT_TRUE(cut.empty()) << cut;
    Shot(&dialog, "SensorPropertiesDlg-storenotread-" + std::to_string(language));

    EXPECT_EQ(holder->Release(), 0);
    // The dialog is not opened again: one of its own later ticks reads the configuration, fills
    // the fields and enables them and OK.
    ASSERT_TRUE(ProcessUntil([&] { return Button(dialog, IDC_OK)->isEnabled(); }));
    EXPECT_EQ(Text(dialog, IDC_NAME), L"CELLAR");
    EXPECT_EQ(Text(dialog, IDC_TEMPERATURE_HIGH), L"30.0");
    EXPECT_TRUE(Button(dialog, IDC_TEMPERATURE_LOW_ON)->isChecked());
    for (const int id : entries) EXPECT_TRUE(dialog.Item(id)->isEnabled()) << id;

    // Held again when OK is pressed: nothing is taken, the dialog says why.
    holder.emplace(CDataStore::LOCK_DEVICE_CONFIG, Machine::Get().Folder() / "lock-holder.out");
    ASSERT_TRUE(holder->Holds()) << holder->Said();
    // Turns the alarm off, so that this OK has a real change to write and is stopped only by the
    // configuration that cannot be read.
    Button(dialog, IDC_TEMPERATURE_LOW_ON)->click();
    PressOk(dialog);
    EXPECT_FALSE(dialog.IsEnded());
    EXPECT_EQ(Text(dialog, IDC_STATUS), String(StringIds::IDS_STORE_NOT_READ_YET, language));
    EXPECT_EQ(holder->Release(), 0);
    holder.reset();
    // The second click turns the alarm back on. The dialog then matches what it showed after
    // loading, so OK closes with IDOK and writes nothing.
    Button(dialog, IDC_TEMPERATURE_LOW_ON)->click();
    ASSERT_TRUE(ProcessUntil([&] { return Button(dialog, IDC_OK)->isEnabled(); }));
    PressOk(dialog);
    EXPECT_TRUE(dialog.IsEnded());
    EXPECT_EQ(dialog.Result(), IDOK);
    EXPECT_FALSE(dialog.IsChanged());
    EXPECT_TRUE(writes_.empty()) << "nothing the user chose";
    EXPECT_EQ(StoredConfig().GetCheckSum(), stored);
  }
}

// Takes a radio channel and the internal one in each language, because they show different name
// controls. The language is set before Open, so the dialog builds its texts in it.
TEST_F(SensorSettingsTest, Screenshots) {
  for (LANGID language : {1033, 1031}) {
    Options::SetLangID(language);
    CSensorPropertiesDlg& radio = Open(3);
    EXPECT_EQ(radio.windowTitle().toStdWString(), String(IDD, language));
    EXPECT_EQ(Text(radio, IDC_STATUS), String(IDS_PRESS_OK, language));
    Shot(&radio, "SensorPropertiesDlg-" + std::to_string(language));
    CSensorPropertiesDlg& internal = Open(0);
    Shot(&internal, "SensorPropertiesDlg-internal-" + std::to_string(language));
  }
}

}  // namespace
