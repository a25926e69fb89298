/*
 * Describes the dialogs as trees of nodes built in code and hands them out by id. Each builder
 * opens its id namespace inside its own body, because names such as IDD and IDC_OK recur between
 * these namespaces and would be ambiguous if all were opened at file scope. Templates calls the
 * builders on first use and keeps the results in a map that nothing here changes afterwards. Both
 * public functions read that map, so a new dialog reaches callers only once its builder is added
 * to the list in Templates.
 */
#include "ProgramTemplates.h"

#include <map>

#include "AboutIds.h"
#include "AlarmEventIds.h"
#include "ChannelCheckIds.h"
#include "ChartDialogIds.h"
#include "ChartPropertiesIds.h"
#include "ConfirmIds.h"
#include "DeleteIds.h"
#include "ExportIds.h"
#include "FirstTimeConfigIds.h"
#include "LoggerSettingsIds.h"
#include "OptionsIds.h"
#include "OverviewChannelsIds.h"
#include "SensorFormIds.h"
#include "SensorSettingsIds.h"
#include "SwitchLoggerIds.h"
#include "WriteConfigIds.h"

namespace {

using namespace Tpl;

// Labels in front of fields share one width per group, so that the fields
// of a group line up.
Node Caption(int id, std::wstring text, int widthDlu) { return Label(id, std::move(text)).Width(widthDlu); }

DialogTemplate About() {
  using namespace AboutIds;
  return Dialog(IDD, L"About...",
                Column({
                    Centered({Control(IDC_PICTURE, L"WTL_CxStatic", 150, 50)}),
                    Group(IDC_STATIC, Column({CenteredLabel(IDC_STATIC,
                                                            L"Veldrane Pro\n\nV1.3.3\n\nCopyright \u00a9 brenholt\n"
                                                            L"All rights reserved.\nDistributed by Harlund")
                                                  .Width(150)})),
                    Buttons({DefPush(IDC_OK, L"OK").Width(50)}),
                }));
}

// The form beside a sensor page's list: name, channel and battery, then the
// extremes and alarm limits of both values with their times and states.
DialogTemplate SensorPropertiesForm() {
  using namespace SensorFormIds;
  // These widths are shared by the three groups so that their columns line up from one group to
  // the next. The name takes value + when, 40 + 66 = 106, and so covers the value and time columns
  // of the groups below it.
  const int caption = 64, value = 40, when = 66, state = 40;
  // The temperature and humidity grids have three cells to a row: caption, value, then a time for
  // the extremes or a state for the alarm limits. A cell left out would shift all later cells of
  // that grid by one column.
  return Dialog(
      IDD, L"Sensor Properties",
      Column({
          Group(IDC_GENERAL_GROUP,
                Row({Grid(2, {Caption(IDC_NAME_CAPTION, L"Name:", caption), Label(IDC_NAME).Width(value + when),
                              Caption(IDC_CHANNEL_CAPTION, L"Channel:", caption), Label(IDC_CHANNEL).Width(value),
                              Caption(IDC_BATTERY_CAPTION, L"Battery:", caption), Label(IDC_BATTERY).Width(value)}),
                     Stretch()}),
                L"General"),
          Group(IDC_TEMPERATURE_GROUP,
                Row({Grid(3, {Caption(IDC_TEMPERATURE_MAX_CAPTION, L"Maximum:", caption),
                              Label(IDC_TEMPERATURE_MAX).Width(value), Label(IDC_TEMPERATURE_MAX_TIME).Width(when),
                              Caption(IDC_TEMPERATURE_MIN_CAPTION, L"Minimum:", caption),
                              Label(IDC_TEMPERATURE_MIN).Width(value), Label(IDC_TEMPERATURE_MIN_TIME).Width(when),
                              Caption(IDC_TEMPERATURE_HIGH_CAPTION, L"High alarm:", caption),
                              Label(IDC_TEMPERATURE_HIGH).Width(value),
                              Label(IDC_TEMPERATURE_HIGH_STATE, L"Enabled").Width(state),
                              Caption(IDC_TEMPERATURE_LOW_CAPTION, L"Low alarm:", caption),
                              Label(IDC_TEMPERATURE_LOW).Width(value),
                              Label(IDC_TEMPERATURE_LOW_STATE, L"Disabled").Width(state)}),
                     Stretch()}),
                L"Temperature"),
          Group(IDC_HUMIDITY_GROUP,
                Row({Grid(3, {Caption(IDC_HUMIDITY_MAX_CAPTION, L"Maximum:", caption),
                              Label(IDC_HUMIDITY_MAX).Width(value), Label(IDC_HUMIDITY_MAX_TIME).Width(when),
                              Caption(IDC_HUMIDITY_MIN_CAPTION, L"Minimum:", caption),
                              Label(IDC_HUMIDITY_MIN).Width(value), Label(IDC_HUMIDITY_MIN_TIME).Width(when),
                              Caption(IDC_HUMIDITY_HIGH_CAPTION, L"High alarm:", caption),
                              Label(IDC_HUMIDITY_HIGH).Width(value), Label(IDC_HUMIDITY_HIGH_STATE).Width(state),
                              Caption(IDC_HUMIDITY_LOW_CAPTION, L"Low alarm:", caption),
                              Label(IDC_HUMIDITY_LOW).Width(value), Label(IDC_HUMIDITY_LOW_STATE).Width(state)}),
                     Stretch()}),
                L"Humidity"),
          Row({Push(IDC_EDIT_SETTINGS, L"Edit Sensor Settings..."), Stretch()}),
          Stretch(),
      }));
}

DialogTemplate Options() {
  using namespace OptionsIds;
  // The four rows of the general group use the same two widths, which keeps the drop-down lists in
  // one column of equal size. The lists themselves start without entries.
  const int caption = 70, list = 100;
  return Dialog(
      IDD, L"Options...",
      Column({
          Group(IDC_GENERAL_GROUP,
                Grid(2,
                     {Caption(IDC_LANGUAGE_CAPTION, L"Language", caption), DropList(IDC_LANGUAGE, list),
                      Caption(IDC_DATE_FORMAT_CAPTION, L"Date Format", caption), DropList(IDC_DATE_FORMAT, list),
                      Caption(IDC_TIME_FORMAT_CAPTION, L"Time Format", caption), DropList(IDC_TIME_FORMAT, list),
                      Caption(IDC_TEMPERATURE_CAPTION, L"Temperature Unit", caption), DropList(IDC_TEMPERATURE, list)}),
                L"General"),
          Group(IDC_PC_SOFTWARE_GROUP,
                Column({
                    Check(IDC_WORK_AS_SERVICE, L"Work as service"),
                    Label(IDC_CURRENT_DATA_FILE_CAPTION, L"Automatic Export File"),
                    Edit(IDC_CURRENT_DATA_FILE, 200).Expand(),
                    Paragraph(IDC_STATUS, 200, 2),
                    Row({Push(IDC_OPEN_DATA_FOLDER, L"Open Data Folder..."), Stretch()}),
                }),
                L"PC Software"),
          Buttons({DefPush(IDC_OK, L"OK").Width(50), Push(IDC_CANCEL, L"Cancel").Width(50)}),
      }));
}

// One alarm of the sensor settings: label, limit, unit, switch and the
// switch's state text.
struct AlarmRow {
  // Rows are filled by position from braced lists, and five of the six fields are plain ints. Two
  // ids given in the wrong order therefore still compile and put the wrong control in a cell.
  int label;
  // Must not be null, since Caption takes it as a std::wstring, which cannot be built from a null
  // pointer.
  const wchar_t* text;
  int edit, unit, check, state;
};

// Builds one alarm group from any number of rows, five cells for each, so the two rows of the
// temperature group give ten cells. An empty list gives a group with an empty grid. The rows are
// read before the function returns, so callers can pass a temporary braced list.
Node AlarmGroup(int id, const wchar_t* caption, std::initializer_list<AlarmRow> rows) {
  Node grid = Grid(5, {});
  for (const AlarmRow& r : rows) {
    // The width 52 repeats the caption width in SensorSettings. Change both together, or the alarm
    // captions no longer line up with those of the general group.
    grid.children.push_back(Caption(r.label, r.text, 52));
    grid.children.push_back(Edit(r.edit, 40));
    grid.children.push_back(Label(r.unit).Width(12));
    grid.children.push_back(Check(r.check));
    // The state text starts empty but has a fixed width of 44, so room is kept for whatever the
    // dialog writes there later.
    grid.children.push_back(Label(r.state).Width(44));
  }
  return Group(id, std::move(grid), caption);
}

DialogTemplate SensorSettings() {
  using namespace SensorSettingsIds;
  const int caption = 52;
  // The name cell is a nested Row, so that the edit field and the fixed name count as a single
  // cell of the two-column grid. Placed directly in the grid, they would push the channel and
  // battery captions out of the first column.
  return Dialog(IDD, L"Sensor Settings...",
                Column({
                    Group(IDC_GENERAL_GROUP,
                          Grid(2, {Caption(IDC_NAME_CAPTION, L"Name:", caption),
                                   Row({Edit(IDC_NAME, 60), Label(IDC_FIXED_NAME).Width(70), Stretch()}),
                                   Caption(IDC_CHANNEL_CAPTION, L"Channel:", caption), Label(IDC_CHANNEL).Width(20),
                                   Caption(IDC_BATTERY_CAPTION, L"Battery:", caption), Label(IDC_BATTERY).Width(40)}),
                          L"General"),
                    AlarmGroup(IDC_TEMPERATURE_GROUP, L"Temperature",
                               {{IDC_TEMPERATURE_HIGH_CAPTION, L"High alarm:", IDC_TEMPERATURE_HIGH,
                                 IDC_TEMPERATURE_HIGH_UNIT, IDC_TEMPERATURE_HIGH_ON, IDC_TEMPERATURE_HIGH_STATE},
                                {IDC_TEMPERATURE_LOW_CAPTION, L"Low alarm:", IDC_TEMPERATURE_LOW,
                                 IDC_TEMPERATURE_LOW_UNIT, IDC_TEMPERATURE_LOW_ON, IDC_TEMPERATURE_LOW_STATE}}),
                    AlarmGroup(IDC_HUMIDITY_GROUP, L"Humidity",
                               {{IDC_HUMIDITY_HIGH_CAPTION, L"High alarm:", IDC_HUMIDITY_HIGH, IDC_HUMIDITY_HIGH_UNIT,
                                 IDC_HUMIDITY_HIGH_ON, IDC_HUMIDITY_HIGH_STATE},
                                {IDC_HUMIDITY_LOW_CAPTION, L"Low alarm:", IDC_HUMIDITY_LOW, IDC_HUMIDITY_LOW_UNIT,
                                 IDC_HUMIDITY_LOW_ON, IDC_HUMIDITY_LOW_STATE}}),
                    Paragraph(IDC_STATUS, 200, 2),
                    Buttons({DefPush(IDC_OK, L"OK").Width(50), Push(IDC_CANCEL, L"Cancel").Width(50)}),
                }));
}

DialogTemplate AlarmEvent() {
  using namespace AlarmEventIds;
  // Both measurement groups use these widths, so the temperature and humidity figures stand in one
  // line below each other.
  const int caption = 90, value = 50;
  return Dialog(
      IDD, L"Alarm Event",
      Column({
          Group(IDC_TIME_GROUP, Row({Label(IDC_TIME).Width(120), Stretch()}), L"Time"),
          Group(IDC_TEMPERATURE_GROUP,
                Grid(2, {Caption(IDC_TEMPERATURE_CAPTION, L"Measured value:", caption),
                         Label(IDC_TEMPERATURE).Width(value),
                         Caption(IDC_TEMPERATURE_HIGH_CAPTION, L"Maximum alarm setting:", caption),
                         Label(IDC_TEMPERATURE_HIGH).Width(value),
                         Caption(IDC_TEMPERATURE_LOW_CAPTION, L"Minimum alarm setting:", caption),
                         Label(IDC_TEMPERATURE_LOW).Width(value)}),
                L"Temperature"),
          Group(IDC_HUMIDITY_GROUP,
                Grid(2, {Caption(IDC_HUMIDITY_CAPTION, L"Measured value:", caption), Label(IDC_HUMIDITY).Width(value),
                         Caption(IDC_HUMIDITY_HIGH_CAPTION, L"Maximum alarm setting:", caption),
                         Label(IDC_HUMIDITY_HIGH).Width(value),
                         Caption(IDC_HUMIDITY_LOW_CAPTION, L"Minimum alarm setting:", caption),
                         Label(IDC_HUMIDITY_LOW).Width(value)}),
                L"Humidity"),
          Buttons({DefPush(IDC_OK, L"OK").Width(50)}),
      }));
}

// The eight sensor channels as check boxes with their labels, in two
// columns: 1 to 4 on the left, 5 to 8 on the right.
Node ChannelChecks() {
  using namespace ChannelCheckIds;
  // Cells are listed row by row, not channel by channel: check box, label, gap, check box, label.
  // The first row thus holds channels 1 and 5, the second 2 and 6, and twenty cells make four
  // rows. The gap cell has to be present in each row, because without it the next check box would
  // move into the gap's column.
  return Row({Grid(5, {Check(IDC_CHANNEL1_CHECK),
                       Label(IDC_CHANNEL1_LABEL, L"Channel 1"),
                       Row({Space(12)}),
                       Check(IDC_CHANNEL5_CHECK),
                       Label(IDC_CHANNEL5_LABEL, L"Channel 5"),
                       Check(IDC_CHANNEL2_CHECK),
                       Label(IDC_CHANNEL2_LABEL, L"Channel 2"),
                       Row({Space(12)}),
                       Check(IDC_CHANNEL6_CHECK),
                       Label(IDC_CHANNEL6_LABEL, L"Channel 6"),
                       Check(IDC_CHANNEL3_CHECK),
                       Label(IDC_CHANNEL3_LABEL, L"Channel 3"),
                       Row({Space(12)}),
                       Check(IDC_CHANNEL7_CHECK),
                       Label(IDC_CHANNEL7_LABEL, L"Channel 7"),
                       Check(IDC_CHANNEL4_CHECK),
                       Label(IDC_CHANNEL4_LABEL, L"Channel 4"),
                       Row({Space(12)}),
                       Check(IDC_CHANNEL8_CHECK),
                       Label(IDC_CHANNEL8_LABEL, L"Channel 8")}),
              Stretch()});
}

DialogTemplate OverviewChannels() {
  using namespace OverviewChannelsIds;
  // The check boxes come from ChannelChecks, so their ids are the ones in ChannelCheckIds and code
  // can reach them through kChecks and kLabels.
  return Dialog(IDD, L"Set active channels in device overview...",
                Column({
                    ChannelChecks(),
                    Space(4),
                    Buttons({DefPush(IDC_OK, L"OK").Width(50), Push(IDC_CANCEL, L"Cancel").Width(50)}),
                }));
}

DialogTemplate SwitchLogger() {
  using namespace SwitchLoggerIds;
  // The progress bar is in the template from the start but hidden, so the dialog has to show it
  // when there is progress to report. The minimum and maximum labels below it are not hidden, only
  // empty.
  return Dialog(IDD, L"Switch logger...",
                Column({
                    Progress(IDC_PROGRESS, 220).Hidden(),
                    Row({Label(IDC_MINIMUM).Width(30), Stretch(), RightLabel(IDC_MAXIMUM).Width(30)}),
                    Paragraph(IDC_TEXT, 220, 2),
                    Buttons({DefPush(IDC_YES, L"Yes").Width(50), Push(IDC_NO, L"No").Width(50)}),
                }));
}

DialogTemplate Export() {
  using namespace ExportIds;
  // Each row of the grid adds up to three columns. The period list and the target field span two,
  // so they take the width of a date and a time together: 1 + 2 cells in the first and last rows,
  // 1 + 1 + 1 in the start and end rows.
  return Dialog(
      IDD, L"Export data...",
      Column({
          Grid(3, {Label(IDC_PERIOD_CAPTION, L"Time Period"), DropList(IDC_PERIOD, 110).Span(2),
                   Label(IDC_START_CAPTION, L"Start"), DatePicker(IDC_START_DATE, 64), TimePicker(IDC_START_TIME, 50),
                   Label(IDC_END_CAPTION, L"End"), DatePicker(IDC_END_DATE, 64), TimePicker(IDC_END_TIME, 50),
                   Label(IDC_TARGET_CAPTION, L"Target File"), Edit(IDC_TARGET, 180).Expand().Span(2)}),
          Check(IDC_COMMA, L"Use comma as decimal separator"),
          Progress(IDC_PROGRESS, 220),
          Buttons({DefPush(IDC_OK, L"OK").Width(50), Push(IDC_CANCEL, L"Cancel").Width(50)}),
      }));
}

DialogTemplate LoggerSettings() {
  using namespace LoggerSettingsIds;
  const int caption = 40;
  // ChannelChecks is used here as well as in OverviewChannels. The same control ids in both
  // templates do not clash, because a control id needs to be unique only within its own dialog.
  return Dialog(
      IDD, L"Logger Settings...",
      Column({
          Group(IDC_GENERAL_GROUP,
                Column({
                    Grid(2, {Caption(IDC_NAME_CAPTION, L"Logger Name", caption), Label(IDC_NAME).Width(100).Expand(),
                             Caption(IDC_CHANNEL_CAPTION, L"Logger Channel", caption),
                             Label(IDC_CHANNEL).Width(20).Expand()}),
                    Paragraph(IDC_CONNECTION, 220, 2),
                    Row({Push(IDC_REREAD, L"Reread All History Data..."),
                         Push(IDC_SHOW_EXPORT_FILE, L"Show Automatic Export File..."), Stretch()}),
                }),
                L"General"),
          Group(IDC_INTERVAL_GROUP,
                Row({DropList(IDC_INTERVAL, 80), Push(IDC_RESET, L"Reset Min/Max Values..."), Stretch()}),
                L"Recording Interval"),
          Group(IDC_OVERVIEW_GROUP,
                Column({
                    ChannelChecks(),
                    Check(IDC_DEWPOINT, L"Show dew point"),
                    Check(IDC_ALARM_EVENTS_ONLY, L"Show alarm events only"),
                }),
                L"Device Overview Display"),
          Buttons({DefPush(IDC_OK, L"OK").Width(50), Push(IDC_CANCEL, L"Cancel").Width(50)}),
      }));
}

// The chart page's panel: tall and narrow, for a column 245 pixels wide
// that scrolls vertically only, in every language.
DialogTemplate ChartProperties() {
  using namespace ChartPropertiesIds;
  // Colour buttons are swatches beside their check boxes.
  const int colour = 34;
  // Each channel: its name, then its two check boxes indented beneath it,
  // each with its colour right beside it; the check boxes of all rows
  // share one column so that the colours line up.
  Node sensors = Grid(2, {});
  // Each row of the table adds five nodes that fill three grid rows: the name across both columns,
  // then temperature and humidity, each as a check box and a colour button. For the first entry
  // these are label 1458, check box 1070 with button 1069, and check box 1072 with button 1071. A
  // channel added to kSensorRows appears here without further changes.
  for (const SensorRow& r : kSensorRows) {
    sensors.children.push_back(Label(r.label).Span(2));
    // The indent and the check box are wrapped in a Row to form one cell; as separate children
    // they would take up both columns.
    sensors.children.push_back(Row({Space(6), Check(r.temperatureCheck)}));
    sensors.children.push_back(Row({Push(r.temperatureColor).Width(colour), Stretch()}));
    sensors.children.push_back(Row({Space(6), Check(r.humidityCheck)}));
    sensors.children.push_back(Row({Push(r.humidityColor).Width(colour), Stretch()}));
  }
  // The sensor grid is moved into its group here, so it must be complete by now and not be used
  // afterwards. In the axis grid each caption spans all four columns, followed by one row of Min,
  // its field, Max and its field.
  DialogTemplate t = Dialog(
      IDD, L"Chart Properties",
      Column({
          Group(IDC_PERIOD_GROUP,
                Column({
                    DropList(IDC_PERIOD_LIST, 100).Expand(),
                    // Start and end side by side, each a date above a time.
                    Grid(2, {Label(IDC_START_CAPTION, L"Start"), Label(IDC_END_CAPTION, L"End"),
                             DatePicker(IDC_START_DATE, 50).Expand(), DatePicker(IDC_END_DATE, 50).Expand(),
                             TimePicker(IDC_START_TIME, 50).Expand(), TimePicker(IDC_END_TIME, 50).Expand()}),
                    Label(IDC_SLIDER_CAPTION, L"Selected Period"),
                    Control(IDC_SLIDER, L"WTL_RangeSlider", 100, 12).Expand(),
                    Label(IDC_DATA_INTERVAL_CAPTION, L"Data Interval"),
                    DropList(IDC_DATA_INTERVAL, 100).Expand(),
                    Label(IDC_BREAK_INTERVAL_CAPTION, L"Break Interval"),
                    DropList(IDC_BREAK_INTERVAL, 100).Expand(),
                }),
                L"Period"),
          Group(IDC_SENSORS_GROUP, std::move(sensors), L"Sensors"),
          Group(IDC_GENERAL_GROUP,
                Column({
                    Grid(2, {Label(IDC_BACKGROUND_CAPTION, L"Background"),
                             Row({Push(IDC_BACKGROUND).Width(colour), Stretch()}), Label(IDC_GRID_CAPTION, L"Grid"),
                             Check(IDC_SHOW_GRID, L"Show"), Label(IDC_LEGEND_CAPTION, L"Legend"),
                             Check(IDC_SHOW_LEGEND, L"Show")}),
                    Grid(4, {Label(IDC_LEFT_AXIS_CAPTION, L"Left Axis").Span(4), Check(IDC_LEFT_MIN_CHECK, L"Min"),
                             Edit(IDC_LEFT_MIN, 20), Check(IDC_LEFT_MAX_CHECK, L"Max"), Edit(IDC_LEFT_MAX, 20),
                             Label(IDC_RIGHT_AXIS_CAPTION, L"Right Axis").Span(4), Check(IDC_RIGHT_MIN_CHECK, L"Min"),
                             Edit(IDC_RIGHT_MIN, 20), Check(IDC_RIGHT_MAX_CHECK, L"Max"), Edit(IDC_RIGHT_MAX, 20)}),
                }),
                L"General"),
          Stretch(),
      }));
  // Replaces the margin that Dialog set, which has to happen after the call and before the
  // template is copied into the map.
  t.marginDlu = 4;
  return t;
}

DialogTemplate ChartDialog() {
  using namespace ChartDialogIds;
  // The caption is empty and the chart is the only control. It is named by window class, so
  // kChartWindowClass has to match the name under which the chart page's code registers it.
  DialogTemplate t = Dialog(IDD, L"", Column({Control(IDC_CHART, kChartWindowClass, 309, 176).Expand()}));
  t.marginDlu = 3;
  return t;
}

DialogTemplate Delete() {
  using namespace DeleteIds;
  // The button ids 1006 and 1007 are also those of Confirm. As texts come from the strings
  // numbered like the controls, both questions share their Yes and No strings.
  return Dialog(IDD, L"Delete datasets...",
                Column({
                    Paragraph(IDC_QUESTION, 180, 2, L"Do you really want to delete the selected datasets?"),
                    Buttons({DefPush(IDC_YES, L"Yes").Width(50), Push(IDC_NO, L"No").Width(50)}),
                }));
}

DialogTemplate FirstTimeConfig() {
  using namespace FirstTimeConfigIds;
  // The status paragraph has no text here, but its id 10245 is also the number of the string
  // IDS_HOW_TO_SYNCHRONIZE. Renumbering the control would therefore change which text it gets.
  return Dialog(
      IDD, L"Synchronize...",
      Column({
          Paragraph(IDC_STATUS, 240, 4),
          Row({Label(IDC_CHANNELS_LABEL, L"Synchronize to"), DropList(IDC_CHANNELS, 120), Stretch()}),
          Buttons({DefPush(IDC_SYNCHRONIZE, L"Synchronize").Width(50), Push(IDC_CANCEL, L"Cancel").Width(50)}),
      }));
}

DialogTemplate Confirm() {
  using namespace ConfirmIds;
  // The template id 363 and the question's id 10265 also serve as string numbers for the overwrite
  // question in ExportIds, so renumbering either affects the export dialog too. SS_CENTER centres
  // the lines of the question.
  return Dialog(
      IDD, L"Please confirm overwrite...",
      Column({
          Paragraph(IDC_QUESTION, 180, 2, L"The selected file already exists. Do you want to overwrite the file?")
              .Style(SS_CENTER),
          Buttons({DefPush(IDC_YES, L"Yes").Width(50), Push(IDC_NO, L"No").Width(50)}),
      }));
}

DialogTemplate WriteConfig() {
  using namespace WriteConfigIds;
  // Both buttons start hidden, so at first only the message shows. The dialog has to make them
  // visible before the user can try again or cancel with them.
  return Dialog(IDD, L"Updating logger...",
                Column({
                    Paragraph(IDC_MESSAGE, 220, 2),
                    Buttons({DefPush(IDC_TRY_AGAIN, L"Try again").Width(50).Hidden(),
                             Push(IDC_CANCEL, L"Cancel").Width(50).Hidden()}),
                }));
}

const std::map<int, DialogTemplate>& Templates() {
  // Built on the first call and kept until the program ends, which is why callers may hold
  // references and pointers into it. The language guarantees that the initialisation runs once,
  // even if several threads make the first call together.
  static const std::map<int, DialogTemplate> templates = [] {
    // The elements of a braced list are const, so the loop takes each template by value and moves
    // that copy into the map. emplace keeps the first entry for an id: a second template with an
    // IDD already in use would be dropped without any error.
    std::map<int, DialogTemplate> all;
    for (DialogTemplate t : {About(), SensorPropertiesForm(), Options(), SensorSettings(), AlarmEvent(),
                             OverviewChannels(), SwitchLogger(), Export(), LoggerSettings(), ChartProperties(),
                             ChartDialog(), Delete(), FirstTimeConfig(), Confirm(), WriteConfig()})
      all.emplace(t.id, std::move(t));
    return all;
  }();
  return templates;
}

}  // namespace

// The pointer refers to the entry in the static map, so the caller does not own it and must not
// delete it. It stays valid across later calls, since the map never changes once it is built.
const DialogTemplate* ProgramDialogTemplate(int id) {
  auto found = Templates().find(id);
  return found == Templates().end() ? nullptr : &found->second;
}

const std::vector<int>& ProgramDialogTemplateIds() {
  // The increasing order comes from iterating the std::map, not from the order of the builders:
  // About (100) comes before AlarmEvent (207), and Delete (360) before Confirm (363). The list is
  // also built just once, and builds the templates first if nothing has asked for them yet.
  static const std::vector<int> ids = [] {
    std::vector<int> all;
    for (const auto& [id, t] : Templates()) all.push_back(id);
    return all;
  }();
  return ids;
}
