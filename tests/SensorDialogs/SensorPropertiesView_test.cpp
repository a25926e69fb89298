// The sensor form: following the current model, its header and values from
// the store, its refresh by UWM_UPDATEVIEW_MSG bits, the battery state per
// page, and the settings button's conversation with the main window.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <thread>

#include "HWManager.h"
#include "RegisteredMessages.h"
#include "SensorDialogsTestSupport.h"
#include "SensorPropertiesView.h"
#include "StringIds.h"
#include "Window.h"

using namespace sensortest;

namespace {

using namespace SensorFormIds;

// Stands in for the main frame (top level) or another page (a child): notes
// the messages of the settings button's conversation.
class Recorder : public CWindowImpl<QWidget> {
 public:
  using CWindowImpl::CWindowImpl;
  std::vector<std::pair<std::string, WPARAM>> seen;
  // When set, every message noted also goes here with the window's name in front, so the messages
  // of several recorders end up in one list in the order they arrived. The list belongs to the
  // fixture, not to the recorder.
  std::vector<std::pair<std::string, WPARAM>>* shared = nullptr;
  std::string name;

  // Claims only the five messages in the table and answers them with 0. For any other message it
  // returns false and leaves the result untouched, so that message counts as not handled here.
  bool ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM, LRESULT& result, DWORD) override {
    const std::pair<UINT, const char*> names[] = {{UWM_STOPTIMERS, "stop"},
                                                  {UWM_CLEARSTATUS, "clear"},
                                                  {UWM_UPDATEVIEW_MSG, "update"},
                                                  {UWM_SHOWSTATUS, "show"},
                                                  {UWM_STARTTIMERS, "start"}};
    for (const auto& [number, text] : names) {
      if (message != number) continue;
      seen.emplace_back(text, wParam);
      if (shared) shared->emplace_back(name + " " + text, wParam);
      result = 0;
      return true;
    }
    return false;
  }
};

// Keeps the recorders, the forms and the hardware manager for one test. The forms are children of
// frame_, and page_ is a sibling of theirs, so one conversation shows what the frame got and what
// a neighbouring page got.
class SensorFormTest : public SensorTest {
 protected:
  void SetUp() override {
    SensorTest::SetUp();
    frame_.name = "frame";
    frame_.shared = &conversation_;
    // Handed to the frame as its parent, which is why no test deletes it.
    page_ = new Recorder(&frame_);
    page_->name = "page";
    page_->shared = &conversation_;
    frame_.resize(360, 560);
  }
  // The forms go first, while the hardware manager they were built with still exists. Only then is
  // the model cleared, so that change finds no form left to follow it, and the base class cleans
  // up last.
  void TearDown() override {
    for (auto& form : forms_) form->DestroyWindow();
    forms_.clear();
    SetCurrentModel(boost::shared_ptr<Model>());
    SensorTest::TearDown();
  }

  // Creates a form for the channel inside the frame and keeps it in forms_. The reference returned
  // stays good when the vector grows, because the vector holds pointers. A failed Create is
  // reported with EXPECT, since ASSERT cannot be used in a function that returns a value.
  CSensorPropertiesView& Form(int channel) {
    forms_.push_back(std::make_unique<CSensorPropertiesView>(*hardware_, channel));
    CSensorPropertiesView& form = *forms_.back();
    EXPECT_TRUE(form.Create(&frame_, true));
    // All forms of a test lie on the same spot of the frame, the later over the earlier, so a
    // picture of the frame is only meaningful for a form that is not covered.
    form.move(0, 0);
    return form;
  }

  // Held by pointer: its destructor may throw.
  std::unique_ptr<CHWManager> hardware_ = std::make_unique<CHWManager>();
  Recorder frame_;
  Recorder* page_ = nullptr;
  std::vector<std::pair<std::string, WPARAM>> conversation_;
  std::vector<std::unique_ptr<CSensorPropertiesView>> forms_;
};

// Before a logger is shown (the start waits for the store, say) the form
// shows nothing of one: "---" where its values and alarms would be, never
// the template's "Enabled" and "Disabled", and nothing to edit.
TEST_F(SensorFormTest, BeforeTheFirstLoggerItShowsNothingOfALogger) {
  // Channel 0 has a fixed name from the string table, channel 3 takes its name from the logger's
  // configuration: the two differ in what can be shown without a logger.
  for (const int channel : {0, 3}) {
    SCOPED_TRACE(channel);
    CSensorPropertiesView& form = Form(channel);
    EXPECT_EQ(Text(form, IDC_NAME), channel == 0 ? String(StringIds::IDS_INTERNAL_SENSOR) : L"---");
    EXPECT_EQ(Text(form, IDC_CHANNEL), std::to_wstring(channel));
    for (const int id : {IDC_TEMPERATURE_MAX, IDC_HUMIDITY_MIN_TIME, IDC_BATTERY, IDC_TEMPERATURE_HIGH_STATE,
                         IDC_TEMPERATURE_LOW_STATE, IDC_HUMIDITY_HIGH_STATE, IDC_HUMIDITY_LOW_STATE})
      EXPECT_EQ(Text(form, id), L"---") << id;
    // A caption does not depend on a logger, so it keeps its text while the value beside it is
    // "---".
    EXPECT_EQ(Text(form, IDC_TEMPERATURE_MAX_CAPTION), String(IDC_TEMPERATURE_MAX_CAPTION));
    EXPECT_FALSE(Button(form, IDC_EDIT_SETTINGS)->isEnabled());
    // The logger shown, what it reads is shown and can be edited.
    SetCurrentModel(model_);
    EXPECT_TRUE(Button(form, IDC_EDIT_SETTINGS)->isEnabled());
    EXPECT_NE(Text(form, IDC_TEMPERATURE_HIGH_STATE), L"---");
    // None again: nothing of the logger before stays.
    SetCurrentModel(boost::shared_ptr<Model>());
    // Clearing the model also prepares the next pass, whose form must again be created with no
    // logger shown.
    EXPECT_EQ(Text(form, IDC_TEMPERATURE_HIGH_STATE), L"---");
    EXPECT_FALSE(Button(form, IDC_EDIT_SETTINGS)->isEnabled());
  }
}

TEST_F(SensorFormTest, TheHeaderOfEachKindOfChannel) {
  struct Case {
    int channel;
    std::wstring name;
    bool editable;
  };
  // Channel 0 uses the fixed name, channel 3 the name in the store's configuration. Channel 5
  // falls back to its number, and its settings cannot be edited.
  const Case cases[] = {
      {0, String(StringIds::IDS_INTERNAL_SENSOR), true},
      {3, L"CELLAR", true},
      {5, L"Channel 5", false},
  };
  // From the second pass on, the model is already set when the form is created, so the header is
  // checked for forms made before and after a logger is shown.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    CSensorPropertiesView& form = Form(c.channel);
    SetCurrentModel(model_);
    EXPECT_EQ(Text(form, IDC_NAME), c.name);
    EXPECT_EQ(Text(form, IDC_CHANNEL), std::to_wstring(c.channel));
    EXPECT_EQ(Button(form, IDC_EDIT_SETTINGS)->isEnabled(), c.editable);
  }
}

TEST_F(SensorFormTest, ValuesTimesAndAlarmsOfTheChannel) {
  CSensorPropertiesView& form = Form(3);
  SetCurrentModel(model_);
  // No two values or times are alike, and the alarm states run disabled, enabled, enabled,
  // disabled. A maximum in the minimum's place, or a high state taken for the low one, would
  // therefore show up as a wrong text.
  const std::pair<int, std::wstring> shown[] = {
      {IDC_TEMPERATURE_MAX, L"23.0 \u00b0C"},
      {IDC_TEMPERATURE_MAX_TIME, L"04.05.2024 02:03"},
      {IDC_TEMPERATURE_MIN, L"13.0 \u00b0C"},
      {IDC_TEMPERATURE_MIN_TIME, L"04.05.2024 01:03"},
      {IDC_HUMIDITY_MAX, L"63 %"},
      {IDC_HUMIDITY_MAX_TIME, L"04.05.2024 04:03"},
      {IDC_HUMIDITY_MIN, L"43 %"},
      {IDC_HUMIDITY_MIN_TIME, L"04.05.2024 03:03"},
      {IDC_TEMPERATURE_HIGH, L"30.0 \u00b0C"},
      {IDC_TEMPERATURE_HIGH_STATE, String(StringIds::IDS_DISABLED)},
      {IDC_TEMPERATURE_LOW, L"1.0 \u00b0C"},
      {IDC_TEMPERATURE_LOW_STATE, String(StringIds::IDS_ENABLED)},
      {IDC_HUMIDITY_HIGH, L"80 %"},
      {IDC_HUMIDITY_HIGH_STATE, String(StringIds::IDS_ENABLED)},
      {IDC_HUMIDITY_LOW, L"20 %"},
      {IDC_HUMIDITY_LOW_STATE, String(StringIds::IDS_DISABLED)},
      {IDC_BATTERY, String(StringIds::IDS_BATTERY_OK)},
  };
  for (const auto& [id, text] : shown) EXPECT_EQ(Text(form, id), text) << id;
}

TEST_F(SensorFormTest, AModelSetOnAnotherThreadReachesTheFormOnItsOwnThread) {
  CSensorPropertiesView& form = Form(3);
  std::thread worker([this] { SetCurrentModel(model_); });
  // The wait comes before the join, so this thread keeps processing its messages while the worker
  // may still be setting the model. The form's text is read on this thread only.
  EXPECT_TRUE(ProcessUntil([&] { return Text(form, IDC_NAME) == L"CELLAR"; }));
  worker.join();
}

TEST_F(SensorFormTest, AWeakBatteryOnChannelThreeShowsOnPageThreeOnly) {
  // The low battery is in the store before the form exists and before the model is set, so the
  // first reading already has to show it; no update message is sent.
  CCurrentData data = LoggerCurrentData();
  SetBatteryLow(data, 3);
  SetCurrentData(data);
  CSensorPropertiesView& three = Form(3);
  SetCurrentModel(model_);
  EXPECT_EQ(Text(three, IDC_BATTERY), String(StringIds::IDS_BATTERY_LOW));
  const QImage image = Shot(&frame_, "SensorPropertiesView-low-battery-1033");
  // The text alone would not prove the warning colour, so red pixels are counted within the
  // battery field's area of the frame's picture.
  EXPECT_GT(RedPixels(image, three.Item(IDC_BATTERY), &frame_), 0);
  // Channel 4 would reveal a battery bit read one place too high, channel 0 one that is applied to
  // the internal sensor as well.
  for (int other : {0, 4}) {
    CSensorPropertiesView& form = Form(other);
    SetCurrentModel(model_);
    EXPECT_EQ(Text(form, IDC_BATTERY), String(StringIds::IDS_BATTERY_OK)) << other;
    // Taken from the form's own picture and not the frame's, because the form for channel 3 with
    // its red text lies at the same place in the frame.
    EXPECT_EQ(RedPixels(form.grab().toImage(), form.Item(IDC_BATTERY), &form), 0) << other;
  }
}

TEST_F(SensorFormTest, UpdateBitsRefreshValuesOrEverything) {
  CSensorPropertiesView& form = Form(3);
  SetCurrentModel(model_);
  // New readings and a new name in the store.
  CCurrentData data = LoggerCurrentData();
  // Only the maximum of channel 3 changes, from 23.0 to 25.5 degrees, so one field is enough to
  // tell whether the values were read again.
  data.TemperatureMinMax(3).Max.Set(25.5f, false, false, COleDateTime(2024, 6, 1, 12, 0, 0));
  SetCurrentData(data);
  CDeviceConfig config = LoggerConfig();
  // The names are counted from 0 for the first outside channel: index 2 is channel 3, the one this
  // form shows.
  config.Name[2] = "BASEMENT";
  SetConfig(config);

  struct Step {
    WPARAM bits;
    std::wstring maximum;
    std::wstring name;
  };
  // The order of the rows counts, as each starts from what the row before left in the form. The
  // first row also shows that writing to the store does not refresh the form by itself: the old
  // maximum and the old name are still there.
  const Step steps[] = {
      {WPARAM(1) << 1, L"23.0 \u00b0C", L"CELLAR"},  // no bit of the form's
      {UPDATEVIEW_VALUES, L"25.5 \u00b0C", L"CELLAR"},
      {UPDATEVIEW_NAMES, L"25.5 \u00b0C", L"BASEMENT"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.bits);
    ::SendMessage(form, UWM_UPDATEVIEW_MSG, s.bits);
    EXPECT_EQ(Text(form, IDC_TEMPERATURE_MAX), s.maximum);
    EXPECT_EQ(Text(form, IDC_NAME), s.name);
  }

  // Bit 0: the display formats changed.
  Options::SetTemperatureFormat(1);
  ::SendMessage(form, UWM_UPDATEVIEW_MSG, UPDATEVIEW_FORMATS);
  // The 25.5 degrees from the store in the other unit: 25.5 x 9 / 5 + 32 = 77.9.
  EXPECT_EQ(Text(form, IDC_TEMPERATURE_MAX), L"77.9 \u00b0F");

  // Bit 3 translates the form anew.
  Options::SetLangID(1031);
  ::SendMessage(form, UWM_UPDATEVIEW_MSG, UPDATEVIEW_NAMES);
  EXPECT_EQ(form.windowTitle().toStdWString(), String(IDD, 1031));
  EXPECT_EQ(Text(form, IDC_TEMPERATURE_MAX_CAPTION), String(IDC_TEMPERATURE_MAX_CAPTION, 1031));
  // The battery text is chosen by state and is not a fixed caption, so it has to be looked up
  // again in the new language too.
  EXPECT_EQ(Text(form, IDC_BATTERY), String(StringIds::IDS_BATTERY_OK, 1031));
}

TEST_F(SensorFormTest, ALoggerTheStoreDoesNotKnowLeavesTheValues) {
  CSensorPropertiesView& form = Form(3);
  SetCurrentModel(model_);
  SetRegistered(false);
  // Empties the readings as well, so that the 23.0 still shown below can only be what the form had
  // before. The name, in contrast, falls back to the channel number, and the button is switched
  // off.
  SetCurrentData(CCurrentData());
  ::SendMessage(form, UWM_UPDATEVIEW_MSG, UPDATEVIEW_NAMES | UPDATEVIEW_VALUES);
  EXPECT_EQ(Text(form, IDC_NAME), L"Channel 3");
  EXPECT_FALSE(Button(form, IDC_EDIT_SETTINGS)->isEnabled());
  EXPECT_EQ(Text(form, IDC_TEMPERATURE_MAX), L"23.0 \u00b0C");
}

// Opens the settings from the form; step drives the dialog until it says so.
void EditSettings(CSensorPropertiesView& form, std::function<bool(CSensorPropertiesDlg&)> step) {
  // Holds what the step returned last. It stays false when no dialog was ever found, which makes
  // the check at the end fail instead of passing without a dialog.
  bool driven = false;
  // Has to be set up before the click, because the step works on the dialog while the click is
  // still being handled. As long as there is no dialog, or the step returns false, it asks to be
  // called again.
  DriveWhile([&] {
    CSensorPropertiesDlg* dialog = FindOpenWindow<CSensorPropertiesDlg>();
    return dialog && (driven = step(*dialog));
  });
  Button(form, IDC_EDIT_SETTINGS)->click();
  EXPECT_TRUE(driven);
}

TEST_F(SensorFormTest, TheSettingsButtonStopsTheTimersAroundTheDialog) {
  CSensorPropertiesView& form = Form(3);
  SetCurrentModel(model_);
  EditSettings(form, [](CSensorPropertiesDlg& dialog) {
    EXPECT_EQ(Text(dialog, SensorSettingsIds::IDC_NAME), L"CELLAR");
    Button(dialog, SensorSettingsIds::IDC_CANCEL)->click();
    return true;
  });
  using Seen = std::vector<std::pair<std::string, WPARAM>>;
  // Stop and clear come before the dialog, show and start after it, even when it is cancelled.
  // There is no update in between, and the page hears nothing.
  EXPECT_EQ(conversation_, (Seen{{"frame stop", 0}, {"frame clear", 0}, {"frame show", 0}, {"frame start", 0}}));
}

TEST_F(SensorFormTest, OkWithoutAChangeRefreshesNothing) {
  CSensorPropertiesView& form = Form(3);
  SetCurrentModel(model_);
  EditSettings(form, [](CSensorPropertiesDlg& dialog) {
    // The button may not be enabled yet when the dialog is first found. Returning false leaves the
    // dialog alone until the next call.
    if (!Button(dialog, SensorSettingsIds::IDC_OK)->isEnabled()) return false;
    Button(dialog, SensorSettingsIds::IDC_OK)->click();
    return true;
  });
  // With nothing edited, OK does not reach the writing step, so there is also nothing to refresh.
  EXPECT_TRUE(writes_.empty());
  using Seen = std::vector<std::pair<std::string, WPARAM>>;
  EXPECT_EQ(conversation_, (Seen{{"frame stop", 0}, {"frame clear", 0}, {"frame show", 0}, {"frame start", 0}}));
}

TEST_F(SensorFormTest, WrittenSettingsRefreshTheFrameAndEveryPage) {
  CSensorPropertiesView& form = Form(3);
  SetCurrentModel(model_);
  // The logger takes the configuration, and the store holds it then.
  SetWriteConfigDialogRunner([this](CHWManager&, const std::wstring& caption, const std::wstring& message,
                                    CDeviceConfig* config, unsigned deviceId) {
    writes_.push_back({caption, message, *config, deviceId});
    // Must happen before IDOK is returned: the refresh that follows reads the name from the store
    // and would otherwise bring back the old one.
    SetConfig(*config);
    return IDOK;
  });
  EditSettings(form, [](CSensorPropertiesDlg& dialog) {
    if (!Button(dialog, SensorSettingsIds::IDC_OK)->isEnabled()) return false;
    dialog.Item<QLineEdit>(SensorSettingsIds::IDC_NAME)->setText(QStringLiteral("WINE"));
    Button(dialog, SensorSettingsIds::IDC_OK)->click();
    return true;
  });
  ASSERT_EQ(writes_.size(), 1u);
  // Both bits travel in one message, so each window is told once and not once per bit.
  const WPARAM both = UPDATEVIEW_NAMES | UPDATEVIEW_VALUES;
  using Seen = std::vector<std::pair<std::string, WPARAM>>;
  // The update goes out after the dialog and before the status and the timers come back. The frame
  // gets it first, then the page as its child.
  EXPECT_EQ(conversation_, (Seen{{"frame stop", 0},
                                 {"frame clear", 0},
                                 {"frame update", both},
                                 {"page update", both},
                                 {"frame show", 0},
                                 {"frame start", 0}}));
  EXPECT_EQ(Text(form, IDC_NAME), L"WINE") << "the form is among the descendants";
}

TEST_F(SensorFormTest, Screenshots) {
  for (LANGID language : {1033, 1031}) {
    // Set before the form is created, so the form is built in this language and needs no update
    // message.
    Options::SetLangID(language);
    CSensorPropertiesView& form = Form(3);
    SetCurrentModel(model_);
    EXPECT_EQ(Text(form, IDC_TEMPERATURE_MAX_CAPTION), String(IDC_TEMPERATURE_MAX_CAPTION, language));
    // Fits the frame to the form so the picture shows it whole, with at least 200 pixels each way.
    frame_.resize(form.sizeHint().expandedTo(QSize(200, 200)));
    Shot(&frame_, "SensorPropertiesView-" + std::to_string(language));
    // Each pass removes its form from the frame and from the list, so the next picture holds one
    // form only and TearDown does not destroy this one a second time.
    form.DestroyWindow();
    forms_.pop_back();
  }
}

}  // namespace
