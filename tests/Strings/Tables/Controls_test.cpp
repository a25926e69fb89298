// Every dialog takes its caption and the texts and tooltips of its controls
// from the string table by number. These tests hold the table of the
// dialogs' controls against the four languages: a control that should carry
// a text or a tooltip has a string of the right form in each of them, and a
// control that the dialog fills at run time has none (which would flash a
// wrong text before the dialog's own value replaces it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AboutIds.h"
#include "AlarmEventIds.h"
#include "ChannelCheckIds.h"
#include "ChartPropertiesIds.h"
#include "ConfirmIds.h"
#include "DeleteIds.h"
#include "ExportIds.h"
#include "FirstTimeConfigIds.h"
#include "LoggerSettingsIds.h"
#include "MultiLangString.h"
#include "OptionsIds.h"
#include "OverviewChannelsIds.h"
#include "SensorFormIds.h"
#include "SensorSettingsIds.h"
#include "StringIds.h"
#include "StringUtils.h"
#include "SwitchLoggerIds.h"
#include "WriteConfigIds.h"

namespace {

// German, US English, French and European Portuguese by their Windows language numbers. Every test
// below walks this list, so a language added here is at once required to have all the strings. The
// loader does not fall back to another language, so a gap shows up as an empty string in that
// language alone.
const LANGID kLanguages[] = {1031, 1033, 1036, 2070};

// How a control uses its string.
enum class Use {
  Label,      // "Static": the whole string is the text, one line
  Button,     // "Button": a text, no tooltip required
  ButtonTip,  // "Button": "text\ntooltip", both filled
  TipOnly,    // check box or colour button beside its own label: "\ntooltip"
  Combo,      // "ComboBox": "item;item;..." (optionally "\ntooltip")
  Tooltip,    // edit, picker, slider, progress bar: the whole string is the tooltip
  RunTime,    // filled by the dialog at run time: no string
};

// Pairs a control with the form its string must have. The control's number is also the number of
// its string, so two controls that share a number share the string too, and their uses must then
// agree.
struct Control {
  UINT id;
  Use use;
};

// One dialog as the first test sees it. The name only labels failures, and the controls are listed
// by hand in the functions below, so a control that is not listed is not checked.
struct Dialog {
  const char* name;
  UINT templateId;  // also the number of its caption
  std::vector<Control> controls;
};

// Gives one use to a list of numbers. The cast is needed because braces do not allow an int
// variable to be narrowed to UINT.
std::vector<Control> Many(Use use, std::initializer_list<int> ids) {
  std::vector<Control> out;
  for (int id : ids) out.push_back({static_cast<UINT>(id), use});
  return out;
}

// Appends the lists in the order given and keeps duplicates, so a number listed twice is simply
// checked twice. The lists are copied, as the elements of an initializer_list are const and cannot
// be moved from.
std::vector<Control> Join(std::initializer_list<std::vector<Control>> parts) {
  std::vector<Control> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Does for a constant array what Many does for a braced list, since an array does not convert to
// an initializer_list. The length N is deduced from the array, so entries added to it are picked
// up here.
template <std::size_t N>
std::vector<Control> ManyOf(Use use, const int (&ids)[N]) {
  std::vector<Control> out;
  for (int id : ids) out.push_back({static_cast<UINT>(id), use});
  return out;
}

// As in the other functions of this kind, the using directive stays inside the body. Names such as
// IDD and IDC_OK occur in several of these namespaces and would be ambiguous if all were opened at
// file level.
Dialog About() {
  using namespace AboutIds;
  return {"About", IDD, Join({Many(Use::Button, {IDC_OK}), Many(Use::RunTime, {IDC_PICTURE})})};
}

// The two halves are not alike: the temperature state fields must have a string, while the
// humidity state fields are among the run-time ones and must have none.
Dialog SensorForm() {
  using namespace SensorFormIds;
  return {"Sensor form", IDD,
          Join({Many(Use::Label, {IDC_GENERAL_GROUP, IDC_TEMPERATURE_GROUP, IDC_HUMIDITY_GROUP, IDC_NAME_CAPTION,
                                  IDC_CHANNEL_CAPTION, IDC_BATTERY_CAPTION, IDC_TEMPERATURE_MAX_CAPTION,
                                  IDC_TEMPERATURE_MIN_CAPTION, IDC_TEMPERATURE_HIGH_CAPTION,
                                  IDC_TEMPERATURE_LOW_CAPTION, IDC_HUMIDITY_MAX_CAPTION, IDC_HUMIDITY_MIN_CAPTION,
                                  IDC_HUMIDITY_HIGH_CAPTION, IDC_HUMIDITY_LOW_CAPTION}),
                // The alarm state fields start with the words they show.
                Many(Use::Label, {IDC_TEMPERATURE_HIGH_STATE, IDC_TEMPERATURE_LOW_STATE}),
                Many(Use::ButtonTip, {IDC_EDIT_SETTINGS}),
                Many(Use::RunTime,
                     {IDC_NAME, IDC_CHANNEL, IDC_BATTERY, IDC_TEMPERATURE_MAX, IDC_TEMPERATURE_MAX_TIME,
                      IDC_TEMPERATURE_MIN, IDC_TEMPERATURE_MIN_TIME, IDC_TEMPERATURE_HIGH, IDC_TEMPERATURE_LOW,
                      IDC_HUMIDITY_MAX, IDC_HUMIDITY_MAX_TIME, IDC_HUMIDITY_MIN, IDC_HUMIDITY_MIN_TIME,
                      IDC_HUMIDITY_HIGH, IDC_HUMIDITY_HIGH_STATE, IDC_HUMIDITY_LOW, IDC_HUMIDITY_LOW_STATE})})};
}

// The data file field has a caption control of its own, so its string is the tooltip alone. The
// work-as-service control carries its own words and therefore needs both text and tooltip.
Dialog Options() {
  using namespace OptionsIds;
  return {"Options", IDD,
          Join({Many(Use::Combo, {IDC_LANGUAGE, IDC_DATE_FORMAT, IDC_TIME_FORMAT, IDC_TEMPERATURE}),
                Many(Use::Tooltip, {IDC_CURRENT_DATA_FILE}), Many(Use::ButtonTip, {IDC_WORK_AS_SERVICE}),
                Many(Use::ButtonTip, {IDC_OK, IDC_CANCEL, IDC_OPEN_DATA_FOLDER}),
                Many(Use::Label,
                     {IDC_LANGUAGE_CAPTION, IDC_DATE_FORMAT_CAPTION, IDC_TIME_FORMAT_CAPTION, IDC_TEMPERATURE_CAPTION,
                      IDC_CURRENT_DATA_FILE_CAPTION, IDC_GENERAL_GROUP, IDC_PC_SOFTWARE_GROUP}),
                Many(Use::RunTime, {IDC_STATUS})})};
}

// Each of the four limits is spread over five controls: a caption with text, the value with a
// tooltip, an _ON box with only a tooltip, and a unit and a state without strings. A further limit
// would need an entry in each of those lists.
Dialog SensorSettings() {
  using namespace SensorSettingsIds;
  return {
      "Sensor settings", IDD,
      Join({Many(Use::Label, {IDC_NAME_CAPTION, IDC_CHANNEL_CAPTION, IDC_BATTERY_CAPTION, IDC_TEMPERATURE_HIGH_CAPTION,
                              IDC_TEMPERATURE_LOW_CAPTION, IDC_HUMIDITY_HIGH_CAPTION, IDC_HUMIDITY_LOW_CAPTION,
                              IDC_GENERAL_GROUP, IDC_TEMPERATURE_GROUP, IDC_HUMIDITY_GROUP}),
            Many(Use::Tooltip,
                 {IDC_NAME, IDC_TEMPERATURE_HIGH, IDC_TEMPERATURE_LOW, IDC_HUMIDITY_HIGH, IDC_HUMIDITY_LOW}),
            Many(Use::TipOnly,
                 {IDC_TEMPERATURE_HIGH_ON, IDC_TEMPERATURE_LOW_ON, IDC_HUMIDITY_HIGH_ON, IDC_HUMIDITY_LOW_ON}),
            Many(Use::ButtonTip, {IDC_OK, IDC_CANCEL}),
            Many(Use::RunTime,
                 {IDC_FIXED_NAME, IDC_CHANNEL, IDC_BATTERY, IDC_TEMPERATURE_HIGH_UNIT, IDC_TEMPERATURE_HIGH_STATE,
                  IDC_TEMPERATURE_LOW_UNIT, IDC_TEMPERATURE_LOW_STATE, IDC_HUMIDITY_HIGH_UNIT, IDC_HUMIDITY_HIGH_STATE,
                  IDC_HUMIDITY_LOW_UNIT, IDC_HUMIDITY_LOW_STATE, IDC_STATUS})})};
}

// The captions and group titles come from the table, while the fields with the measured values and
// limits have to start empty.
Dialog AlarmEvent() {
  using namespace AlarmEventIds;
  return {"Alarm event", IDD,
          Join({Many(Use::Label, {IDC_TIME_GROUP, IDC_TEMPERATURE_GROUP, IDC_HUMIDITY_GROUP, IDC_TEMPERATURE_CAPTION,
                                  IDC_TEMPERATURE_HIGH_CAPTION, IDC_TEMPERATURE_LOW_CAPTION, IDC_HUMIDITY_CAPTION,
                                  IDC_HUMIDITY_HIGH_CAPTION, IDC_HUMIDITY_LOW_CAPTION}),
                Many(Use::ButtonTip, {IDC_OK}),
                Many(Use::RunTime, {IDC_TIME, IDC_TEMPERATURE, IDC_TEMPERATURE_HIGH, IDC_TEMPERATURE_LOW, IDC_HUMIDITY,
                                    IDC_HUMIDITY_HIGH, IDC_HUMIDITY_LOW})})};
}

// The eight channel check boxes of the overview-channels and logger
// settings dialogs, and their labels.
std::vector<Control> ChannelChecks() {
  return Join({ManyOf(Use::TipOnly, ChannelCheckIds::kChecks), ManyOf(Use::Label, ChannelCheckIds::kLabels)});
}

Dialog OverviewChannels() {
  using namespace OverviewChannelsIds;
  return {"Overview channels", IDD, Join({ChannelChecks(), Many(Use::ButtonTip, {IDC_OK, IDC_CANCEL})})};
}

Dialog SwitchLogger() {
  using namespace SwitchLoggerIds;
  return {"Switch logger", IDD,
          Join({Many(Use::Button, {IDC_YES, IDC_NO}), Many(Use::Tooltip, {IDC_PROGRESS}),
                Many(Use::RunTime, {IDC_TEXT, IDC_MAXIMUM, IDC_MINIMUM})})};
}

// IDC_COMMA must have text and tooltip here. ChartProperties meets the same number again and has
// to leave it out of its run-time controls.
Dialog Export() {
  using namespace ExportIds;
  return {
      "Export", IDD,
      Join({Many(Use::Combo, {IDC_PERIOD}),
            Many(Use::Tooltip, {IDC_START_DATE, IDC_START_TIME, IDC_END_DATE, IDC_END_TIME, IDC_TARGET, IDC_PROGRESS}),
            Many(Use::ButtonTip, {IDC_COMMA, IDC_OK, IDC_CANCEL}),
            Many(Use::Label, {IDC_PERIOD_CAPTION, IDC_START_CAPTION, IDC_END_CAPTION, IDC_TARGET_CAPTION})})};
}

// The channel boxes come from ChannelChecks, so they are held to the same rules as in the
// overview-channels dialog.
Dialog LoggerSettings() {
  using namespace LoggerSettingsIds;
  return {"Logger settings", IDD,
          Join({Many(Use::Combo, {IDC_INTERVAL}), ChannelChecks(),
                Many(Use::ButtonTip, {IDC_DEWPOINT, IDC_ALARM_EVENTS_ONLY, IDC_RESET, IDC_OK, IDC_CANCEL, IDC_REREAD,
                                      IDC_SHOW_EXPORT_FILE}),
                Many(Use::Label, {IDC_NAME_CAPTION, IDC_CHANNEL_CAPTION, IDC_GENERAL_GROUP, IDC_INTERVAL_GROUP,
                                  IDC_OVERVIEW_GROUP}),
                Many(Use::RunTime, {IDC_NAME, IDC_CONNECTION, IDC_CHANNEL})})};
}

Dialog ChartProperties() {
  using namespace ChartPropertiesIds;
  std::vector<Control> rows;
  // A sensor row adds five controls: two check boxes with text and tooltip, two colour buttons
  // with only a tooltip, and a label without a string. The row whose label equals IDC_COMMA adds
  // four, because one string cannot be both empty for the label and filled for the export dialog.
  for (const SensorRow& row : kSensorRows) {
    rows.push_back({static_cast<UINT>(row.temperatureCheck), Use::ButtonTip});
    rows.push_back({static_cast<UINT>(row.temperatureColor), Use::TipOnly});
    rows.push_back({static_cast<UINT>(row.humidityCheck), Use::ButtonTip});
    rows.push_back({static_cast<UINT>(row.humidityColor), Use::TipOnly});
    // Row 1's label shares its number with the export dialog's decimal-comma
    // check box; the panel names every row from the logger at its first update.
    if (row.label != ExportIds::IDC_COMMA) rows.push_back({static_cast<UINT>(row.label), Use::RunTime});
  }
  // Each axis limit has a check box, which needs text and tooltip, and a value field, whose whole
  // string is the tooltip. The sensor rows collected above are joined on at the end.
  return {"Chart properties", IDD,
          Join({Many(Use::Label, {IDC_PERIOD_GROUP, IDC_START_CAPTION, IDC_END_CAPTION, IDC_SLIDER_CAPTION,
                                  IDC_DATA_INTERVAL_CAPTION, IDC_BREAK_INTERVAL_CAPTION, IDC_SENSORS_GROUP,
                                  IDC_GENERAL_GROUP, IDC_BACKGROUND_CAPTION, IDC_GRID_CAPTION, IDC_LEGEND_CAPTION,
                                  IDC_LEFT_AXIS_CAPTION, IDC_RIGHT_AXIS_CAPTION}),
                Many(Use::Combo, {IDC_PERIOD_LIST, IDC_DATA_INTERVAL, IDC_BREAK_INTERVAL}),
                Many(Use::Tooltip, {IDC_START_DATE, IDC_START_TIME, IDC_END_DATE, IDC_END_TIME, IDC_SLIDER,
                                    IDC_LEFT_MIN, IDC_LEFT_MAX, IDC_RIGHT_MIN, IDC_RIGHT_MAX}),
                Many(Use::ButtonTip, {IDC_SHOW_GRID, IDC_SHOW_LEGEND, IDC_LEFT_MIN_CHECK, IDC_LEFT_MAX_CHECK,
                                      IDC_RIGHT_MIN_CHECK, IDC_RIGHT_MAX_CHECK}),
                Many(Use::TipOnly, {IDC_BACKGROUND}), rows})};
}

Dialog Delete() {
  using namespace DeleteIds;
  return {"Delete", IDD, Join({Many(Use::Label, {IDC_QUESTION}), Many(Use::Button, {IDC_YES, IDC_NO})})};
}

// Unlike in Options and SensorSettings, IDC_STATUS is a label here and has to start with a text
// from the table.
Dialog Synchronize() {
  using namespace FirstTimeConfigIds;
  return {"Synchronize", IDD,
          Join({Many(Use::ButtonTip, {IDC_SYNCHRONIZE, IDC_CANCEL}), Many(Use::Label, {IDC_STATUS, IDC_CHANNELS_LABEL}),
                Many(Use::Combo, {IDC_CHANNELS})})};
}

// The answer buttons need a text only; a tooltip would be accepted but is not asked for.
Dialog Confirm() {
  using namespace ConfirmIds;
  return {"Confirm", IDD, Join({Many(Use::Button, {IDC_YES, IDC_NO}), Many(Use::Label, {IDC_QUESTION})})};
}

Dialog WriteConfig() {
  using namespace WriteConfigIds;
  return {"Write configuration", IDD,
          Join({Many(Use::Label, {IDC_MESSAGE}), Many(Use::ButtonTip, {IDC_TRY_AGAIN, IDC_CANCEL})})};
}

// The list that the first test walks. A new dialog function has no effect until it is called here.
// With 14 dialogs and four languages, 56 captions are checked besides the controls.
std::vector<Dialog> Dialogs() {
  return {About(),        SensorForm(), Options(),        SensorSettings(),  AlarmEvent(), OverviewChannels(),
          SwitchLogger(), Export(),     LoggerSettings(), ChartProperties(), Delete(),     Synchronize(),
          Confirm(),      WriteConfig()};
}

// Returns the part before the first line break. Without a break, find gives npos and substr
// returns the whole string, so plain texts pass through unchanged; "\ntooltip" gives an empty
// text.
std::wstring Text(const std::wstring& s) { return s.substr(0, s.find(L'\n')); }
// Returns everything after the first line break, so "a\nb\nc" gives "b\nc". The result is empty
// both when there is no break and when nothing follows it; a caller that must tell these apart has
// to look for the break itself.
std::wstring Tip(const std::wstring& s) {
  std::size_t brk = s.find(L'\n');
  return brk == std::wstring::npos ? std::wstring() : s.substr(brk + 1);
}

// Uses EXPECT throughout, so that one run reports every wrong string instead of stopping at the
// first.
TEST(DialogStrings, EveryControlHasAStringOfItsKindInEveryLanguage) {
  for (const Dialog& dialog : Dialogs()) {
    for (LANGID language : kLanguages) {
      // Adds a line such as "Export in 1036" to each failure below, as most messages name only the
      // control number.
      SCOPED_TRACE(std::string(dialog.name) + " in " + std::to_string(language));
      EXPECT_FALSE(CMultiLangString(language, dialog.templateId).empty()) << "caption " << dialog.templateId;
      for (const Control& c : dialog.controls) {
        CMultiLangString s(language, c.id);
        // Kept apart from Text and Tip because an empty result from those does not show whether a
        // break was present.
        const bool split = s.find(L'\n') != std::wstring::npos;
        switch (c.use) {
          case Use::Label:
            EXPECT_FALSE(s.empty()) << c.id;
            EXPECT_FALSE(split) << c.id << " would show its tooltip as a second line";
            break;
          // A tooltip may follow the text, but its absence is no failure.
          case Use::Button: EXPECT_FALSE(Text(s).empty()) << c.id; break;
          // "Save" alone fails on the tooltip and "\nSave the file" on the text; only a string
          // with both halves filled passes.
          case Use::ButtonTip:
            EXPECT_FALSE(Text(s).empty()) << c.id;
            EXPECT_FALSE(Tip(s).empty()) << c.id;
            break;
          // A missing string has an empty text as well, so the break itself is required before the
          // empty text counts as intended.
          case Use::TipOnly:
            EXPECT_TRUE(split && Text(s).empty()) << c.id << ": its label is a control of its own";
            EXPECT_FALSE(Tip(s).empty()) << c.id;
            break;
          // Only presence is checked, so a language with fewer items than the others still passes
          // here.
          case Use::Combo: EXPECT_FALSE(s.empty()) << c.id; break;
          // The whole string is shown as the tooltip, so a leading break, right for TipOnly, would
          // put an empty line at its top.
          case Use::Tooltip:
            EXPECT_FALSE(s.empty()) << c.id;
            EXPECT_NE(s.front(), L'\n') << c.id;
            break;
          case Use::RunTime:
            // The unexpected string goes through WideToUtf8 because the failure message is a
            // narrow stream.
            EXPECT_TRUE(s.empty()) << c.id << " is filled at run time but has the string \"" << WideToUtf8(s) << "\"";
            break;
        }
      }
    }
  }
}

// The panel sets the sensor rows' check boxes to strings 1201 and 1202; the
// texts that the language pass gives them first must not differ.
TEST(DialogStrings, ChartRowCheckBoxesReadLikeTheCategoryNames) {
  // Two missing strings would compare as equal here. That case is caught by the first test, which
  // lists the same check boxes as ButtonTip and so requires a text.
  for (LANGID language : kLanguages)
    for (int r = 0; r < 9; ++r) {
      const ChartPropertiesIds::SensorRow& row = ChartPropertiesIds::kSensorRows[r];
      // Only the check box string is cut at its break, as it carries a tooltip too. The category
      // name is compared whole, so a tooltip added to it would make the two differ.
      EXPECT_EQ(Text(CMultiLangString(language, row.temperatureCheck)),
                CMultiLangString(language, StringIds::IDS_TEMPERATURE))
          << "row " << r << " in " << language;
      EXPECT_EQ(Text(CMultiLangString(language, row.humidityCheck)),
                CMultiLangString(language, StringIds::IDS_HUMIDITY))
          << "row " << r << " in " << language;
    }
}

// Menu and toolbar commands: "menu text\nhelp text"; the status bar shows the
// help text while the item is highlighted and the toolbar shows it as tooltip.
TEST(DialogStrings, CommandsCarryMenuTextAndHelp) {
  // A command's number is also its string number, so these 14 commands stand for 56 strings over
  // the four languages. A new command has to be added here by hand to be checked.
  const UINT commands[] = {57665, 32816, 32794, 32798, 32814, 32810, 32786,
                           10257, 32776, 233,   232,   57664, 32785, 32775};
  for (LANGID language : kLanguages)
    for (UINT id : commands) {
      CMultiLangString s(language, id);
      EXPECT_FALSE(Text(s).empty()) << id << " in " << language;
      EXPECT_FALSE(Tip(s).empty()) << id << " in " << language;
      // Tip cuts at the first break only, so a further one would still be in the result:
      // "Menu\nHelp\nMore" leaves "Help\nMore" and fails.
      EXPECT_EQ(Tip(s).find(L'\n'), std::wstring::npos) << id << " in " << language;
    }
}

TEST(DialogStrings, MainWindowAndPageTexts) {
  struct Case {
    UINT id;
    // For a semicolon list, the exact number of parts that each language must give.
    std::size_t parts;  // 0: a plain text
  } cases[] = {{StringIds::IDR_MAINFRAME, 0},
               {StringIds::IDS_IDLE_MESSAGE, 0},
               {StringIds::IDS_OVERVIEW, 0},
               {StringIds::IDS_CHART, 0},
               {StringIds::IDS_NONE_SYNCHRONIZED, 0},
               {StringIds::IDS_LOGGER_NAME, 0},
               {StringIds::IDS_INTERNAL_SENSOR, 0},
               {StringIds::IDS_CHANNEL_NAME, 0},
               {2, 5},
               {42, 29}};
  for (LANGID language : kLanguages)
    for (const auto& c : cases) {
      CMultiLangString s(language, c.id);
      EXPECT_FALSE(s.empty()) << c.id << " in " << language;
      if (c.parts) {
        // Empty parts are not counted, so "a;;b" gives 2. An item left blank in one translation
        // lowers the count, and a stray semicolon inside an item raises it; either would shift the
        // items after it.
        EXPECT_EQ(CMultiLangStringParts(language, c.id).PartCount(), c.parts) << c.id << " in " << language;
      }
    }
}

}  // namespace
