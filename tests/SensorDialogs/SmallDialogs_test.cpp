// The alarm event, delete and overview-channels dialogs: what they show,
// which values are red and bold, what their buttons, Escape and the close
// box do, and their screenshots.
#include <gtest/gtest.h>

#include <QTest>
#include <bitset>
#include <cstring>

#include "AlarmEventDlg.h"
#include "DataDeleteDlg.h"
#include "DeviceOverviewChannelsDlg.h"
#include "DisplayTexts.h"
#include "Formatting.h"
#include "SensorDialogsTestSupport.h"
#include "StringIds.h"
#include "Support/RecordFiles.h"

using namespace sensortest;

namespace {

// How a dialog's window can be ended.
enum class Way { Escape, Close, Enter };

// The keys are sent to the dialog itself and not to a control in it, so what happens is the
// dialog's own handling of Escape and of its default button. Whether the dialog has ended is left
// to the caller to check.
void End(CDialogBase& dialog, Way way) {
  switch (way) {
    case Way::Escape: QTest::keyClick(&dialog, Qt::Key_Escape); break;
    case Way::Close: dialog.close(); break;
    case Way::Enter: QTest::keyClick(&dialog, Qt::Key_Return); break;
  }
}

// Builds the dialog, creates its window without a parent and shows it; the caller owns it.
// Arguments are forwarded as they come, so a Device variable reaches the constructor as that same
// object and not as a copy. It must then live longer than the dialog.
template <class T, class... Args>
std::unique_ptr<T> Open(Args&&... args) {
  auto dialog = std::make_unique<T>(std::forward<Args>(args)...);
  EXPECT_TRUE(dialog->Create(nullptr, false));
  dialog->show();
  return dialog;
}

// ---- alarm event ----

struct EventValues {
  unsigned alarms;  // bit 0 temperature high, 1 low, 2 humidity high, 3 low
  // Independent of the alarm bits: a limit can be off here while its alarm bit is set, and a limit
  // that is off may still carry a number.
  unsigned active;  // limits switched on, same bits
  float temperature, temperatureHigh, temperatureLow;
  float humidity, humidityHigh, humidityLow;
};

// Makes an event with chosen values by way of its file record: a default event is written out, the
// fields are overwritten in place and the record is read back. The offsets are 0 for the time, 8
// for the channel, 12 for the alarms, 16 for the active limits and 20 for the six numbers, which
// end at 44.
CAlarmEvent MakeEvent(const EventValues& v) {
  CAlarmEvent event;
  unsigned char record[CAlarmEvent::kFileRecordSize];
  // Fills the whole record first, so that no byte is left undefined when it is read back.
  event.ToFileRecord(record);
  const std::int64_t ticks = testsupport::Ticks(42);
  std::memcpy(record, &ticks, 8);
  const std::uint32_t channel = 2;
  std::memcpy(record + 8, &channel, 4);
  std::memcpy(record + 12, &v.alarms, 4);
  std::memcpy(record + 16, &v.active, 4);
  // The order is that of the record: value, high limit, low limit, first for the temperature and
  // then for the humidity.
  const float values[] = {v.temperature, v.temperatureHigh, v.temperatureLow,
                          v.humidity,    v.humidityHigh,    v.humidityLow};
  std::memcpy(record + 20, values, sizeof values);
  event.FromFileRecord(record);
  return event;
}

class AlarmEventTest : public SensorTest {};

TEST_F(AlarmEventTest, AlarmValuesAreRedAndBoldAndSwitchedOffLimitsDisabled) {
  struct Case {
    const char* name;
    EventValues event;
    // Temperature, its high and low limits, humidity, its high and low
    // limits: text and whether it is in alarm.
    std::pair<std::wstring, bool> shown[6];
  };
  const std::wstring off = String(StringIds::IDS_DISABLED);
  // A measured value is red when either of its two alarm bits is set, a limit only when its own
  // bit is set and the limit is on. In the second case, alarms 0b0010 with active 0b0001 turn the
  // temperature red, while the low limit reads "Disabled" and stays plain. In the third, the
  // temperature limits hold 30 and 1 but are off, so the numbers are not shown.
  const Case cases[] = {
      {"temperature high, humidity limits off",
       {0b0001, 0b0011, 31.5f, 30.0f, 1.0f, 55.0f, CHumidity::NoValue(), CHumidity::NoValue()},
       {{L"31.5 \u00b0C", true},
        {L"30.0 \u00b0C", true},
        {L"1.0 \u00b0C", false},
        {L"55 %", false},
        {off, false},
        {off, false}}},
      {"temperature low limit off though its alarm bit is set",
       {0b0010, 0b0001, -3.5f, 30.0f, CTemperature::NoValue(), 55.0f, 80.0f, 20.0f},
       {{L"-3.5 \u00b0C", true}, {L"30.0 \u00b0C", false}, {off, false}, {L"55 %", false}, {off, false}, {off, false}}},
      {"humidity low",
       {0b1000, 0b1100, 21.0f, 30.0f, 1.0f, 15.0f, 80.0f, 20.0f},
       {{L"21.0 \u00b0C", false}, {off, false}, {off, false}, {L"15 %", true}, {L"80 %", false}, {L"20 %", true}}},
      {"no value and overflow",
       {0b0101, 0b0101, CTemperature::NoValue(), 30.0f, 1.0f, CHumidity::OverflowValue(), 80.0f, 20.0f},
       {{L"--- \u00b0C", true},
        {L"30.0 \u00b0C", true},
        {off, false},
        {L"OFL %", true},
        {L"80 %", true},
        {off, false}}},
  };
  const int ids[] = {AlarmEventIds::IDC_TEMPERATURE,     AlarmEventIds::IDC_TEMPERATURE_HIGH,
                     AlarmEventIds::IDC_TEMPERATURE_LOW, AlarmEventIds::IDC_HUMIDITY,
                     AlarmEventIds::IDC_HUMIDITY_HIGH,   AlarmEventIds::IDC_HUMIDITY_LOW};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dialog = Open<CAlarmEventDlg>(MakeEvent(c.event));
    // One picture serves all the colour checks of a case. The distance from the start of the array
    // gives the case's number, 0 to 3, so each case has a picture name of its own.
    const QImage image = Shot(dialog.get(), std::string("AlarmEventDlg-case-") + std::to_string(&c - cases));
    for (int i = 0; i < 6; ++i) {
      SCOPED_TRACE(ids[i]);
      EXPECT_EQ(Text(*dialog, ids[i]), c.shown[i].first);
      // Compares in both directions: a field that should be red and is not fails just like one
      // that is red without an alarm.
      EXPECT_EQ(RedPixels(image, dialog->Item(ids[i]), dialog.get()) > 0, c.shown[i].second);
    }
    // The captions never turn red.
    for (int caption : {AlarmEventIds::IDC_TEMPERATURE_CAPTION, AlarmEventIds::IDC_TEMPERATURE_HIGH_CAPTION,
                        AlarmEventIds::IDC_TEMPERATURE_LOW_CAPTION, AlarmEventIds::IDC_HUMIDITY_CAPTION,
                        AlarmEventIds::IDC_HUMIDITY_HIGH_CAPTION, AlarmEventIds::IDC_HUMIDITY_LOW_CAPTION})
      EXPECT_EQ(RedPixels(image, dialog->Item(caption), dialog.get()), 0) << caption;
    dialog->DestroyWindow();
  }
}

TEST_F(AlarmEventTest, TheTimeInTheOptionsFormatAndTheTemperatureUnit) {
  Options::SetDateFormat(4);
  Options::SetTimeFormat(0);
  Options::SetTemperatureFormat(1);
  // Kept in a variable because its timestamp is needed again below for the expected text.
  CAlarmEvent event = MakeEvent({0b0001, 0b0001, 37.0f, 30.0f, 1.0f, 50.0f, 80.0f, 20.0f});
  auto dialog = Open<CAlarmEventDlg>(event);
  EXPECT_EQ(Text(*dialog, AlarmEventIds::IDC_TIME), FormatDateTime(ToOleDateTime(event.Timestamp())));
  // 37.0 x 9 / 5 + 32 = 98.6.
  EXPECT_EQ(Text(*dialog, AlarmEventIds::IDC_TEMPERATURE), L"98.6 \u00b0F");
  EXPECT_EQ(dialog->windowTitle().toStdWString(), String(AlarmEventIds::IDD));
  dialog->DestroyWindow();
}

TEST_F(AlarmEventTest, OnlyItsButtonAndTheCloseBoxEndItWithOk) {
  const EventValues values{0b0001, 0b0011, 31.5f, 30.0f, 1.0f, 55.0f, 80.0f, 20.0f};
  auto escaped = Open<CAlarmEventDlg>(MakeEvent(values));
  End(*escaped, Way::Escape);
  EXPECT_FALSE(escaped->IsEnded());
  // Closing the window and pressing Enter give the same result as the button: there is nothing to
  // cancel in this dialog.
  for (Way way : {Way::Close, Way::Enter}) {
    auto dialog = Open<CAlarmEventDlg>(MakeEvent(values));
    End(*dialog, way);
    EXPECT_TRUE(dialog->IsEnded());
    EXPECT_EQ(dialog->Result(), IDOK);
  }
  auto clicked = Open<CAlarmEventDlg>(MakeEvent(values));
  Button(*clicked, AlarmEventIds::IDC_OK)->click();
  EXPECT_EQ(clicked->Result(), IDOK);
}

TEST_F(AlarmEventTest, Screenshots) {
  for (LANGID language : {1033, 1031}) {
    Options::SetLangID(language);
    auto dialog = Open<CAlarmEventDlg>(MakeEvent({0b0001, 0b0011, 31.5f, 30.0f, 1.0f, 55.0f, 80.0f, 20.0f}));
    // Active is 0b0011, so both humidity limits are off and this field shows a word instead of the
    // 20 it was given. That makes it a field whose text depends on the language.
    EXPECT_EQ(Text(*dialog, AlarmEventIds::IDC_HUMIDITY_LOW), String(StringIds::IDS_DISABLED, language));
    Shot(dialog.get(), "AlarmEventDlg-" + std::to_string(language));
    dialog->DestroyWindow();
  }
}

// ---- delete ----

class DataDeleteTest : public SensorTest {};

// The answer is the dialog's result alone, IDOK for Yes and IDCANCEL for No; the dialog is built
// without arguments and nothing is deleted in this test.
TEST_F(DataDeleteTest, YesDeletesNoKeepsEscapeAndCloseDoNothing) {
  auto yes = Open<CDataDeleteDlg>();
  EXPECT_EQ(yes->windowTitle().toStdWString(), String(DeleteIds::IDD));
  EXPECT_EQ(Text(*yes, DeleteIds::IDC_QUESTION), String(DeleteIds::IDC_QUESTION));
  Button(*yes, DeleteIds::IDC_YES)->click();
  EXPECT_EQ(yes->Result(), IDOK);

  auto no = Open<CDataDeleteDlg>();
  Button(*no, DeleteIds::IDC_NO)->click();
  EXPECT_EQ(no->Result(), IDCANCEL);

  // One dialog goes through all three in turn. Escape and the close box must leave it open and
  // visible, or the Enter that follows would have nothing to answer.
  auto stays = Open<CDataDeleteDlg>();
  End(*stays, Way::Escape);
  End(*stays, Way::Close);
  EXPECT_FALSE(stays->IsEnded());
  EXPECT_TRUE(stays->isVisible());
  End(*stays, Way::Enter);
  EXPECT_EQ(stays->Result(), IDOK) << "Enter is the default button, Yes";
}

TEST_F(DataDeleteTest, Screenshots) {
  for (LANGID language : {1033, 1031}) {
    Options::SetLangID(language);
    auto dialog = Open<CDataDeleteDlg>();
    EXPECT_EQ(Text(*dialog, DeleteIds::IDC_YES), String(DeleteIds::IDC_YES, language));
    Shot(dialog.get(), "DataDeleteDlg-" + std::to_string(language));
    dialog->DestroyWindow();
  }
}

// ---- overview channels ----

using ChannelCheckIds::kChecks;

// Bit 0 stands for channel 1 and bit 7 for channel 8. For example 0x25 is 1 + 4 + 32, which
// switches on channels 1, 3 and 6.
Device DeviceWith(unsigned flags) {
  Device device;
  device.SetOverviewChannel1(flags & 1);
  device.SetOverviewChannel2(flags & 2);
  device.SetOverviewChannel3(flags & 4);
  device.SetOverviewChannel4(flags & 8);
  device.SetOverviewChannel5(flags & 16);
  device.SetOverviewChannel6(flags & 32);
  device.SetOverviewChannel7(flags & 64);
  device.SetOverviewChannel8(flags & 128);
  return device;
}

// The reverse of DeviceWith, so a device's channels can be compared as one number.
unsigned FlagsOf(const Device& d) {
  const bool on[8] = {d.OverviewChannel1(), d.OverviewChannel2(), d.OverviewChannel3(), d.OverviewChannel4(),
                      d.OverviewChannel5(), d.OverviewChannel6(), d.OverviewChannel7(), d.OverviewChannel8()};
  unsigned flags = 0;
  for (int i = 0; i < 8; ++i) flags |= on[i] ? 1u << i : 0u;
  return flags;
}

class OverviewChannelsTest : public SensorTest {};

TEST_F(OverviewChannelsTest, TheChecksShowTheFlagsOfEachChannel) {
  // None, all, a mixed pattern and the last channel alone. The mixed pattern is not symmetrical,
  // so checks in reversed order would be noticed.
  for (unsigned flags : {0x00u, 0xFFu, 0x25u, 0x80u}) {
    Device device = DeviceWith(flags);
    auto dialog = Open<CDeviceOverviewChannelsDlg>(device);
    // The shift binds tighter than the mask, so this takes bit i of the flags: for 0x25 the checks
    // 0, 2 and 5 are on.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Button(*dialog, kChecks[i])->isChecked(), (flags >> i & 1) != 0) << i;
    dialog->DestroyWindow();
  }
}

TEST_F(OverviewChannelsTest, OkSetsTheFlagsAndTellsWhetherAnyChanged) {
  struct Case {
    const char* name;
    unsigned before;
    std::vector<int> clicks;  // channel indexes 0-7, in order
    unsigned after;
    bool changed;
  };
  // Clicking index 1 turns 0x25 into 0x27, and clicking index 7 turns 0x80 into 0. The last case
  // clicks the same check twice and ends where it began, so changed has to mean a different
  // outcome and not merely that something was clicked.
  const Case cases[] = {
      {"no change", 0x25, {}, 0x25, false},
      {"channel 2 on", 0x25, {1}, 0x27, true},
      {"channel 8 off", 0x80, {7}, 0x00, true},
      {"one channel clicked twice", 0x01, {0, 0}, 0x01, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device device = DeviceWith(c.before);
    auto dialog = Open<CDeviceOverviewChannelsDlg>(device);
    for (int i : c.clicks) Button(*dialog, kChecks[i])->click();
    Button(*dialog, OverviewChannelsIds::IDC_OK)->click();
    EXPECT_EQ(dialog->Result(), IDOK);
    EXPECT_EQ(dialog->IsChanged(), c.changed);
    // Read from the test's own device, which shows that the dialog writes to the object it was
    // given.
    EXPECT_EQ(FlagsOf(device), c.after);
    dialog->DestroyWindow();
  }
}

TEST_F(OverviewChannelsTest, CancelAndCloseLeaveTheFlagsEscapeDoesNothing) {
  for (bool viaClose : {false, true}) {
    SCOPED_TRACE(viaClose);
    Device device = DeviceWith(0x25);
    auto dialog = Open<CDeviceOverviewChannelsDlg>(device);
    // Index 1 switches channel 2 on and index 2 switches channel 3 off, which would make 0x23 if
    // it were kept. Both directions are tried, so the 0x25 expected below proves that neither was
    // written.
    Button(*dialog, kChecks[1])->click();
    Button(*dialog, kChecks[2])->click();
    End(*dialog, Way::Escape);
    // Escape must leave the dialog open, so that the result checked below really comes from the
    // close box or the Cancel button.
    EXPECT_FALSE(dialog->IsEnded());
    if (viaClose) End(*dialog, Way::Close);
    else Button(*dialog, OverviewChannelsIds::IDC_CANCEL)->click();
    EXPECT_EQ(dialog->Result(), IDCANCEL);
    EXPECT_FALSE(dialog->IsChanged());
    EXPECT_EQ(FlagsOf(device), 0x25u);
    dialog->DestroyWindow();
  }
}

TEST_F(OverviewChannelsTest, Screenshots) {
  for (LANGID language : {1033, 1031}) {
    Options::SetLangID(language);
    // Declared before the dialog and so destroyed after it, as the dialog works on this object.
    Device device = DeviceWith(0x25);
    auto dialog = Open<CDeviceOverviewChannelsDlg>(device);
    EXPECT_EQ(dialog->windowTitle().toStdWString(), String(OverviewChannelsIds::IDD, language));
    Shot(dialog.get(), "DeviceOverviewChannelsDlg-" + std::to_string(language));
    dialog->DestroyWindow();
  }
}

}  // namespace
