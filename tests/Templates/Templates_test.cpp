// Every dialog and form of the program built from its template in each of
// the four languages: the control ids and kinds, the strings each control
// takes, no text cut by its control, and a screenshot of each.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <variant>

#include "AboutIds.h"
#include "AlarmEventIds.h"
#include "ChannelCheckIds.h"
#include "ChartDialogIds.h"
#include "ChartPropertiesIds.h"
#include "ConfirmIds.h"
#include "Controls.h"
#include "DeleteIds.h"
#include "Dialog.h"
#include "DisplayTexts.h"
#include "ExportIds.h"
#include "FirstTimeConfigIds.h"
#include "LoggerSettingsIds.h"
#include "LookAndFeelClasses.h"
#include "MultiLangString.h"
#include "Options.h"
#include "OptionsIds.h"
#include "OverviewChannelsIds.h"
#include "ProgramTemplates.h"
#include "QtTranslations.h"
#include "SensorFormIds.h"
#include "SensorSettingsIds.h"
#include "SkinHandler.h"
#include "StringIds.h"
#include "Support/TextFit.h"
#include "SwitchLoggerIds.h"
#include "TooltipHandler.h"
#include "TransparentGroupBox.h"
#include "WriteConfigIds.h"

namespace {

using testsupport::CutText;

// Each language gets a full pass over the dialogs. 1033 is also the one the suite sets again at
// its end.
const LANGID kLanguages[] = {1033, 1031, 1036, 2070};

// A text a dialog puts into a control at run time: a string number of the
// dialog's language or a typical value.
using Sample = std::variant<UINT, std::wstring>;

// One row: the controls `ids` of `dialog` take each of `samples` in turn. A row without samples
// still counts, because it marks its controls as needing no string of their own; the loop that
// fills in texts passes it over.
struct RunTimeText {
  int dialog;
  std::vector<int> ids;
  std::vector<Sample> samples;
};

using ChartPropertiesIds::SensorRow;

// One control of every row of the chart panel's sensor group.
std::vector<int> RowIds(int SensorRow::*control) {
  // The pointer to member picks the column of the row table: with &SensorRow::label the result
  // holds the label id of each row, in the table's order.
  std::vector<int> ids;
  for (const SensorRow& row : ChartPropertiesIds::kSensorRows) ids.push_back(row.*control);
  return ids;
}

// Keeps the order of the lists and does not drop duplicates. The callers search the result or use
// its ids as map keys, so a repeated id would change nothing for them.
std::vector<int> Joined(std::initializer_list<std::vector<int>> lists) {
  std::vector<int> all;
  for (const std::vector<int>& list : lists) all.insert(all.end(), list.begin(), list.end());
  return all;
}

// The connection states a dialog shows, one per connection code.
constexpr unsigned kConnectionStates[] = {StringIds::IDS_CONNECTION_STATE + 1, StringIds::IDS_CONNECTION_STATE + 2,
                                          StringIds::IDS_CONNECTION_STATE + 3, StringIds::IDS_CONNECTION_STATE + 4,
                                          StringIds::IDS_CONNECTION_STATE + 5};

// The cut check measures these texts, so shorter samples would make it weaker. They are filled
// when the program starts, while the table below is built inside a function at its first call from
// a test, and so finds them ready.
const std::wstring kTemperature = L"-40.0 \u00b0F", kHumidity = L"100 %", kTime = L"12/31/2024 11:59 PM";

// What the dialogs fill in themselves; every other static, button, check
// box, group box and combo box takes its text from its own string.
const std::vector<RunTimeText>& RunTimeTexts() {
  // Rows are applied from top to bottom and each leaves its last sample in place, so the sensor
  // form's name still reads WOHNZIMMER while later rows are tried and in the filled screenshot. A
  // sample given as a number is a string number; the confirm dialog's question also lists the
  // string numbered like the control itself.
  static const std::vector<RunTimeText> texts = {
      {AboutIds::IDD, {IDC_STATIC}, {}},
      {SensorFormIds::IDD,
       {SensorFormIds::IDC_NAME},
       {StringIds::IDS_INTERNAL_SENSOR, StringIds::IDS_CHANNEL_NAME, std::wstring(L"WOHNZIMMER")}},
      {SensorFormIds::IDD, {SensorFormIds::IDC_CHANNEL}, {std::wstring(L"8")}},
      {SensorFormIds::IDD, {SensorFormIds::IDC_BATTERY}, {StringIds::IDS_BATTERY_LOW, StringIds::IDS_BATTERY_OK}},
      {SensorFormIds::IDD,
       {SensorFormIds::IDC_TEMPERATURE_MAX, SensorFormIds::IDC_TEMPERATURE_MIN, SensorFormIds::IDC_TEMPERATURE_HIGH,
        SensorFormIds::IDC_TEMPERATURE_LOW},
       {kTemperature, std::wstring(L"---")}},
      {SensorFormIds::IDD,
       {SensorFormIds::IDC_HUMIDITY_MAX, SensorFormIds::IDC_HUMIDITY_MIN, SensorFormIds::IDC_HUMIDITY_HIGH,
        SensorFormIds::IDC_HUMIDITY_LOW},
       {kHumidity}},
      {SensorFormIds::IDD,
       {SensorFormIds::IDC_TEMPERATURE_MAX_TIME, SensorFormIds::IDC_TEMPERATURE_MIN_TIME,
        SensorFormIds::IDC_HUMIDITY_MAX_TIME, SensorFormIds::IDC_HUMIDITY_MIN_TIME},
       {kTime, std::wstring(L"---")}},
      {SensorFormIds::IDD,
       {SensorFormIds::IDC_TEMPERATURE_HIGH_STATE, SensorFormIds::IDC_TEMPERATURE_LOW_STATE,
        SensorFormIds::IDC_HUMIDITY_HIGH_STATE, SensorFormIds::IDC_HUMIDITY_LOW_STATE},
       {StringIds::IDS_ENABLED, StringIds::IDS_DISABLED}},
      {OptionsIds::IDD, {OptionsIds::IDC_STATUS}, {OptionsIds::IDS_PATH_VALID, OptionsIds::IDS_PATH_UNUSABLE}},
      {SensorSettingsIds::IDD, {SensorSettingsIds::IDC_FIXED_NAME}, {StringIds::IDS_INTERNAL_SENSOR}},
      {SensorSettingsIds::IDD, {SensorSettingsIds::IDC_CHANNEL}, {std::wstring(L"8")}},
      {SensorSettingsIds::IDD,
       {SensorSettingsIds::IDC_BATTERY},
       {StringIds::IDS_BATTERY_LOW, StringIds::IDS_BATTERY_OK}},
      {SensorSettingsIds::IDD,
       {SensorSettingsIds::IDC_TEMPERATURE_HIGH_UNIT, SensorSettingsIds::IDC_TEMPERATURE_LOW_UNIT},
       {std::wstring(L"\u00b0F")}},
      {SensorSettingsIds::IDD,
       {SensorSettingsIds::IDC_HUMIDITY_HIGH_UNIT, SensorSettingsIds::IDC_HUMIDITY_LOW_UNIT},
       {std::wstring(L"%")}},
      {SensorSettingsIds::IDD,
       {SensorSettingsIds::IDC_TEMPERATURE_HIGH_STATE, SensorSettingsIds::IDC_TEMPERATURE_LOW_STATE,
        SensorSettingsIds::IDC_HUMIDITY_HIGH_STATE, SensorSettingsIds::IDC_HUMIDITY_LOW_STATE},
       {StringIds::IDS_ENABLED, StringIds::IDS_DISABLED}},
      {SensorSettingsIds::IDD,
       {SensorSettingsIds::IDC_STATUS},
       {SensorSettingsIds::IDS_PRESS_OK, kConnectionStates[0], kConnectionStates[1], kConnectionStates[2],
        kConnectionStates[3], kConnectionStates[4]}},
      {AlarmEventIds::IDD, {AlarmEventIds::IDC_TIME}, {kTime}},
      {AlarmEventIds::IDD,
       {AlarmEventIds::IDC_TEMPERATURE, AlarmEventIds::IDC_TEMPERATURE_HIGH, AlarmEventIds::IDC_TEMPERATURE_LOW},
       {kTemperature, StringIds::IDS_DISABLED}},
      {AlarmEventIds::IDD,
       {AlarmEventIds::IDC_HUMIDITY, AlarmEventIds::IDC_HUMIDITY_HIGH, AlarmEventIds::IDC_HUMIDITY_LOW},
       {kHumidity, StringIds::IDS_DISABLED}},
      {SwitchLoggerIds::IDD,
       {SwitchLoggerIds::IDC_TEXT},
       {SwitchLoggerIds::IDS_STILL_TRANSFERRING, SwitchLoggerIds::IDS_SELECTING}},
      {SwitchLoggerIds::IDD, {SwitchLoggerIds::IDC_MAXIMUM}, {std::wstring(L"123456")}},
      {SwitchLoggerIds::IDD, {SwitchLoggerIds::IDC_MINIMUM}, {std::wstring(L"0")}},
      {LoggerSettingsIds::IDD, {LoggerSettingsIds::IDC_NAME}, {std::wstring(L"LOGGER 10")}},
      {LoggerSettingsIds::IDD, {LoggerSettingsIds::IDC_CHANNEL}, {std::wstring(L"10")}},
      {LoggerSettingsIds::IDD,
       {LoggerSettingsIds::IDC_CONNECTION},
       {kConnectionStates[0], kConnectionStates[1], kConnectionStates[2], kConnectionStates[3], kConnectionStates[4]}},
      {ChartPropertiesIds::IDD,
       RowIds(&SensorRow::label),
       {StringIds::IDS_INTERNAL_SENSOR, std::wstring(L"[8] - WOHNZIMMER")}},
      {ChartPropertiesIds::IDD, RowIds(&SensorRow::temperatureCheck), {StringIds::IDS_TEMPERATURE}},
      {ChartPropertiesIds::IDD, RowIds(&SensorRow::humidityCheck), {StringIds::IDS_HUMIDITY}},
      // Colour buttons show their colour, no text.
      {ChartPropertiesIds::IDD,
       Joined({{ChartPropertiesIds::IDC_BACKGROUND},
               RowIds(&SensorRow::temperatureColor),
               RowIds(&SensorRow::humidityColor)}),
       {}},
      {ChartDialogIds::IDD, {ChartDialogIds::IDC_CHART}, {}},
      {FirstTimeConfigIds::IDD,
       {FirstTimeConfigIds::IDC_STATUS},
       {FirstTimeConfigIds::IDS_HOW_TO_SYNCHRONIZE, FirstTimeConfigIds::IDS_ALREADY_SYNCHRONIZED,
        FirstTimeConfigIds::IDS_HOW_TO_REPLACE, FirstTimeConfigIds::IDS_MAXIMUM_REACHED, FirstTimeConfigIds::IDS_ERROR,
        FirstTimeConfigIds::IDS_SYNCHRONIZED, FirstTimeConfigIds::IDS_SEARCHING, FirstTimeConfigIds::IDS_NO_SERVICE,
        FirstTimeConfigIds::IDS_NO_TRANSCEIVER, StringIds::IDS_BUSY}},
      {FirstTimeConfigIds::IDD, {FirstTimeConfigIds::IDC_SYNCHRONIZE}, {FirstTimeConfigIds::IDS_SYNCHRONIZE}},
      {FirstTimeConfigIds::IDD, {FirstTimeConfigIds::IDC_CANCEL}, {StringIds::IDS_CANCEL}},
      {ConfirmIds::IDD,
       {ConfirmIds::IDC_QUESTION},
       {UINT{ConfirmIds::IDC_QUESTION}, StringIds::IDS_DELETE_LOGGER, LoggerSettingsIds::IDS_RESET_QUESTION,
        LoggerSettingsIds::IDS_REREAD_QUESTION}},
      {WriteConfigIds::IDD,
       {WriteConfigIds::IDC_MESSAGE},
       {StringIds::IDS_WRITING_CONFIG, StringIds::IDS_BUSY, WriteConfigIds::IDS_ERROR_SAVING}},
      {WriteConfigIds::IDD, {WriteConfigIds::IDC_TRY_AGAIN}, {WriteConfigIds::IDS_TRY_AGAIN}},
      {WriteConfigIds::IDD, {WriteConfigIds::IDC_CANCEL}, {StringIds::IDS_CANCEL}},
  };
  return texts;
}

// The dialog is part of the key because control ids repeat between dialogs. nullptr means that the
// control keeps the string numbered like itself. The pointer leads into the static table and stays
// valid to the end of the program.
const RunTimeText* RunTimeTextOf(int dialog, int id) {
  for (const RunTimeText& t : RunTimeTexts())
    if (t.dialog == dialog && std::find(t.ids.begin(), t.ids.end(), id) != t.ids.end()) return &t;
  return nullptr;
}

// Controls a dialog names itself when it is created, over their strings:
// the chart panel's row labels (one is numbered like the export dialog's
// check box, whose string it must not show).
bool NamedAtCreation(int dialog, int id) {
  // Elsewhere a control's id is also the number of its string, so the comparison with the string
  // table holds there. For a row label it would compare the channel's name with an unrelated
  // string.
  if (dialog != ChartPropertiesIds::IDD) return false;
  for (const SensorRow& row : ChartPropertiesIds::kSensorRows)
    if (row.label == id) return true;
  return false;
}

// A number is looked up in the given language, a literal is the same in each. The callers take an
// empty result to mean that the language has no such string.
std::wstring TextOf(const Sample& sample, LANGID language) {
  if (const UINT* id = std::get_if<UINT>(&sample)) return CMultiLangString(language, *id);
  return std::get<std::wstring>(sample);
}

// The id doubles as the string number, so a control with a zero or negative id has nothing to look
// up. Check boxes and group boxes count too, being of class Button; edit fields, pickers and
// progress bars do not.
bool TakesLanguageString(const ControlTemplate& c) {
  return c.id > 0 && (c.className == L"Static" || c.className == L"Button" || c.className == L"ComboBox");
}

// The template's kinds of control, as the dialogs' own code expects them.
enum class Kind { Label, Push, DefPush, Check, Group, Edit, DropList, Progress, Date, Time, Other };

// The class name settles most kinds. The style is needed just for the date and time picker, which
// share one class, and for the button family, where group boxes, check boxes and push buttons do.
Kind KindOf(const ControlTemplate& c) {
  if (c.className == L"Static") return Kind::Label;
  if (c.className == L"Edit") return Kind::Edit;
  if (c.className == L"ComboBox") return Kind::DropList;
  if (c.className == L"msctls_progress32") return Kind::Progress;
  // In the Windows headers DTS_TIMEFORMAT is 0x09 and shares bit 0x01 with DTS_UPDOWN. Comparing
  // against the whole mask keeps a date picker with up-down arrows from counting as a time picker,
  // which a plain test for non-zero would do.
  if (c.className == L"SysDateTimePick32")
    return (c.style & DTS_TIMEFORMAT) == DTS_TIMEFORMAT ? Kind::Time : Kind::Date;
  if (c.className == L"Button") {
    // The low four bits hold a button type as a number, not as separate flags: BS_DEFPUSHBUTTON is
    // 1 and BS_AUTOCHECKBOX is 3, so a test of bit 0 could not tell them apart. Types without a
    // case of their own, such as owner-drawn buttons, count as Push.
    switch (c.style & 0xF) {
      case BS_GROUPBOX: return Kind::Group;
      case BS_AUTOCHECKBOX: return Kind::Check;
      case BS_DEFPUSHBUTTON: return Kind::DefPush;
      default: return Kind::Push;
    }
  }
  // The About picture, the chart panel's slider and the chart itself are expected to end here.
  return Kind::Other;
}

// Has the two members ProgramDialog calls on its skin base, both without effect. Returning false
// leaves a message unhandled, so a dialog built with this one looks as the toolkit draws it.
template <class T>
class NoSkin {
 public:
  void SkinControls() {}
  bool ProcessWindowMessage(HWND, UINT, WPARAM, LPARAM, LRESULT&, DWORD = 0) { return false; }
};

// A dialog of the program as its class sets itself up in WM_INITDIALOG.
template <template <class> class Skin>
class ProgramDialog : public CDialogBase,
                      public CTooltipHandlerImpl<ProgramDialog<Skin>>,
                      public Skin<ProgramDialog<Skin>> {
 public:
  // The language is just kept here. It is applied when WM_INITDIALOG arrives, because SetLanguage
  // works on a dialog whose controls are being set up.
  ProgramDialog(int id, LANGID language) : CDialogBase(id), language_(language) {}

  // WM_INITDIALOG ends here and is not passed on to the skin, which is why SkinControls must be
  // called by hand. The calls go through this-> because the bases depend on the template
  // parameter, and the compiler does not look up plain names in such bases.
  bool ProcessWindowMessage(HWND h, UINT message, WPARAM w, LPARAM l, LRESULT& result, DWORD map) override {
    if (message == WM_INITDIALOG) {
      this->SetLanguage(language_);
      this->Activate(true);
      this->SetMaxTipWidth(300);
      this->SetAutoPopDelay(20000);
      this->SkinControls();
      // By the Windows convention a non-zero result of WM_INITDIALOG leaves the first focus to the
      // system; true says that the message was handled.
      result = 1;
      return true;
    }
    // Any other message goes to the skin with its map number unchanged, and the skin's answer is
    // the dialog's.
    return Skin<ProgramDialog<Skin>>::ProcessWindowMessage(h, message, w, l, result, map);
  }

 private:
  LANGID language_;
};

// Takes the chart's place so that a template with a chart can be laid out without chart data.
class ChartStandIn : public QWidget {
 public:
  using QWidget::QWidget;
  // A bare QWidget has no valid size hint, so a layout would have nothing to go by. This one asks
  // for 300 by 200 pixels.
  QSize sizeHint() const override { return QSize(300, 200); }
};

// The tests build on each other's subject: the first compares the templates with the expected
// controls, the second checks that the string tables hold the texts those controls take, the third
// builds the dialogs and looks at what they show. Window classes, the template source and the
// language are state of the whole process, so they are set once for the suite, not per test.
class TemplatesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Window classes come before any dialog is built, since a template names its controls by class
    // and the class decides which widget is made.
    RegisterLookAndFeelWindowClasses();
    // The factory hands back a widget that already has `parent`, so Qt deletes it together with
    // the dialog.
    RegisterWindowClass(kChartWindowClass, [](const ControlTemplate&, QWidget* parent) -> QWidget* {
      auto* chart = new ChartStandIn(parent);
      // A plain child widget does not paint its palette's background by itself; without this flag
      // the white set on the next line would not show in the screenshots.
      chart->setAutoFillBackground(true);
      chart->setPalette(QPalette(Qt::white));
      chart->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
      return chart;
    });
    SetDialogTemplateSource(ProgramDialogTemplate);
  }
  static void TearDownTestSuite() {
    // Tests that run later in the same process find no template source and language 1033 again.
    // The registered window classes stay.
    SetDialogTemplateSource(nullptr);
    LoadQtTranslations(1033);
    Options::SetLangID(1033);
  }
};

// The expected control ids and kinds of each template, in template order
// where the order matters to nobody but the layout: compared as sets.
const std::map<int, std::map<int, Kind>>& ExpectedControls() {
  // Maps dialog id to control id to kind, built once at the first call. The outer map keeps the
  // dialog ids in ascending order, which the first test uses as the expected order of the
  // program's id list.
  static const std::map<int, std::map<int, Kind>> expected = [] {
    std::map<int, std::map<int, Kind>> all;
    // Both helpers assign, so an id listed twice for one dialog silently takes the later kind.
    auto labels = [](std::map<int, Kind>& m, const std::vector<int>& ids) {
      for (int id : ids) m[id] = Kind::Label;
    };
    auto kinds = [](std::map<int, Kind>& m, Kind kind, const std::vector<int>& ids) {
      for (int id : ids) m[id] = kind;
    };
    {
      // Each dialog has a block of its own because many of the id namespaces declare the same
      // names, IDC_OK and IDC_CANCEL above all. A using directive ends with its block, so the
      // names never meet.
      auto& m = all[AboutIds::IDD];
      using namespace AboutIds;
      m[IDC_OK] = Kind::DefPush;
      m[IDC_PICTURE] = Kind::Other;
      m[IDC_STATIC] = Kind::Label;  // and its group box
    }
    {
      auto& m = all[SensorFormIds::IDD];
      using namespace SensorFormIds;
      kinds(m, Kind::Group, {IDC_GENERAL_GROUP, IDC_TEMPERATURE_GROUP, IDC_HUMIDITY_GROUP});
      labels(m, {IDC_NAME_CAPTION,
                 IDC_NAME,
                 IDC_CHANNEL_CAPTION,
                 IDC_CHANNEL,
                 IDC_BATTERY_CAPTION,
                 IDC_BATTERY,
                 IDC_TEMPERATURE_MAX_CAPTION,
                 IDC_TEMPERATURE_MAX,
                 IDC_TEMPERATURE_MAX_TIME,
                 IDC_TEMPERATURE_MIN_CAPTION,
                 IDC_TEMPERATURE_MIN,
                 IDC_TEMPERATURE_MIN_TIME,
                 IDC_TEMPERATURE_HIGH_CAPTION,
                 IDC_TEMPERATURE_HIGH,
                 IDC_TEMPERATURE_HIGH_STATE,
                 IDC_TEMPERATURE_LOW_CAPTION,
                 IDC_TEMPERATURE_LOW,
                 IDC_TEMPERATURE_LOW_STATE,
                 IDC_HUMIDITY_MAX_CAPTION,
                 IDC_HUMIDITY_MAX,
                 IDC_HUMIDITY_MAX_TIME,
                 IDC_HUMIDITY_MIN_CAPTION,
                 IDC_HUMIDITY_MIN,
                 IDC_HUMIDITY_MIN_TIME,
                 IDC_HUMIDITY_HIGH_CAPTION,
                 IDC_HUMIDITY_HIGH,
                 IDC_HUMIDITY_HIGH_STATE,
                 IDC_HUMIDITY_LOW_CAPTION,
                 IDC_HUMIDITY_LOW,
                 IDC_HUMIDITY_LOW_STATE});
      m[IDC_EDIT_SETTINGS] = Kind::Push;
    }
    {
      auto& m = all[OptionsIds::IDD];
      using namespace OptionsIds;
      kinds(m, Kind::Group, {IDC_GENERAL_GROUP, IDC_PC_SOFTWARE_GROUP});
      kinds(m, Kind::DropList, {IDC_LANGUAGE, IDC_DATE_FORMAT, IDC_TIME_FORMAT, IDC_TEMPERATURE});
      labels(m, {IDC_LANGUAGE_CAPTION, IDC_DATE_FORMAT_CAPTION, IDC_TIME_FORMAT_CAPTION, IDC_TEMPERATURE_CAPTION,
                 IDC_CURRENT_DATA_FILE_CAPTION, IDC_STATUS});
      m[IDC_WORK_AS_SERVICE] = Kind::Check;
      m[IDC_CURRENT_DATA_FILE] = Kind::Edit;
      m[IDC_OPEN_DATA_FOLDER] = Kind::Push;
      m[IDC_OK] = Kind::DefPush;
      m[IDC_CANCEL] = Kind::Push;
    }
    {
      auto& m = all[SensorSettingsIds::IDD];
      using namespace SensorSettingsIds;
      kinds(m, Kind::Group, {IDC_GENERAL_GROUP, IDC_TEMPERATURE_GROUP, IDC_HUMIDITY_GROUP});
      labels(m, {IDC_NAME_CAPTION, IDC_FIXED_NAME, IDC_CHANNEL_CAPTION, IDC_CHANNEL, IDC_BATTERY_CAPTION, IDC_BATTERY,
                 IDC_TEMPERATURE_HIGH_CAPTION, IDC_TEMPERATURE_HIGH_UNIT, IDC_TEMPERATURE_HIGH_STATE,
                 IDC_TEMPERATURE_LOW_CAPTION, IDC_TEMPERATURE_LOW_UNIT, IDC_TEMPERATURE_LOW_STATE,
                 IDC_HUMIDITY_HIGH_CAPTION, IDC_HUMIDITY_HIGH_UNIT, IDC_HUMIDITY_HIGH_STATE, IDC_HUMIDITY_LOW_CAPTION,
                 IDC_HUMIDITY_LOW_UNIT, IDC_HUMIDITY_LOW_STATE, IDC_STATUS});
      kinds(m, Kind::Edit, {IDC_NAME, IDC_TEMPERATURE_HIGH, IDC_TEMPERATURE_LOW, IDC_HUMIDITY_HIGH, IDC_HUMIDITY_LOW});
      kinds(m, Kind::Check,
            {IDC_TEMPERATURE_HIGH_ON, IDC_TEMPERATURE_LOW_ON, IDC_HUMIDITY_HIGH_ON, IDC_HUMIDITY_LOW_ON});
      m[IDC_OK] = Kind::DefPush;
      m[IDC_CANCEL] = Kind::Push;
    }
    {
      auto& m = all[AlarmEventIds::IDD];
      using namespace AlarmEventIds;
      kinds(m, Kind::Group, {IDC_TIME_GROUP, IDC_TEMPERATURE_GROUP, IDC_HUMIDITY_GROUP});
      labels(m, {IDC_TIME, IDC_TEMPERATURE_CAPTION, IDC_TEMPERATURE, IDC_TEMPERATURE_HIGH_CAPTION, IDC_TEMPERATURE_HIGH,
                 IDC_TEMPERATURE_LOW_CAPTION, IDC_TEMPERATURE_LOW, IDC_HUMIDITY_CAPTION, IDC_HUMIDITY,
                 IDC_HUMIDITY_HIGH_CAPTION, IDC_HUMIDITY_HIGH, IDC_HUMIDITY_LOW_CAPTION, IDC_HUMIDITY_LOW});
      m[IDC_OK] = Kind::DefPush;
    }
    // The overview channels dialog and the logger settings share these check boxes and labels, so
    // both take them from the same two arrays. A channel added there is expected in both dialogs
    // at once.
    auto channels = [&](std::map<int, Kind>& m) {
      using namespace ChannelCheckIds;
      kinds(m, Kind::Check, std::vector<int>(std::begin(kChecks), std::end(kChecks)));
      labels(m, std::vector<int>(std::begin(kLabels), std::end(kLabels)));
    };
    {
      auto& m = all[OverviewChannelsIds::IDD];
      using namespace OverviewChannelsIds;
      channels(m);
      m[IDC_OK] = Kind::DefPush;
      m[IDC_CANCEL] = Kind::Push;
    }
    {
      auto& m = all[SwitchLoggerIds::IDD];
      using namespace SwitchLoggerIds;
      m[IDC_YES] = Kind::DefPush;
      m[IDC_NO] = Kind::Push;
      m[IDC_PROGRESS] = Kind::Progress;
      labels(m, {IDC_TEXT, IDC_MAXIMUM, IDC_MINIMUM});
    }
    {
      auto& m = all[ExportIds::IDD];
      using namespace ExportIds;
      labels(m, {IDC_PERIOD_CAPTION, IDC_START_CAPTION, IDC_END_CAPTION, IDC_TARGET_CAPTION});
      m[IDC_PERIOD] = Kind::DropList;
      kinds(m, Kind::Date, {IDC_START_DATE, IDC_END_DATE});
      kinds(m, Kind::Time, {IDC_START_TIME, IDC_END_TIME});
      m[IDC_TARGET] = Kind::Edit;
      m[IDC_COMMA] = Kind::Check;
      m[IDC_PROGRESS] = Kind::Progress;
      m[IDC_OK] = Kind::DefPush;
      m[IDC_CANCEL] = Kind::Push;
    }
    {
      auto& m = all[LoggerSettingsIds::IDD];
      using namespace LoggerSettingsIds;
      kinds(m, Kind::Group, {IDC_GENERAL_GROUP, IDC_INTERVAL_GROUP, IDC_OVERVIEW_GROUP});
      labels(m, {IDC_NAME_CAPTION, IDC_NAME, IDC_CHANNEL_CAPTION, IDC_CHANNEL, IDC_CONNECTION});
      kinds(m, Kind::Push, {IDC_REREAD, IDC_SHOW_EXPORT_FILE, IDC_RESET, IDC_CANCEL});
      m[IDC_INTERVAL] = Kind::DropList;
      channels(m);
      kinds(m, Kind::Check, {IDC_DEWPOINT, IDC_ALARM_EVENTS_ONLY});
      m[IDC_OK] = Kind::DefPush;
    }
    {
      auto& m = all[ChartPropertiesIds::IDD];
      using namespace ChartPropertiesIds;
      kinds(m, Kind::Group, {IDC_PERIOD_GROUP, IDC_SENSORS_GROUP, IDC_GENERAL_GROUP});
      kinds(m, Kind::DropList, {IDC_PERIOD_LIST, IDC_DATA_INTERVAL, IDC_BREAK_INTERVAL});
      labels(m, {IDC_START_CAPTION, IDC_END_CAPTION, IDC_SLIDER_CAPTION, IDC_DATA_INTERVAL_CAPTION,
                 IDC_BREAK_INTERVAL_CAPTION, IDC_BACKGROUND_CAPTION, IDC_GRID_CAPTION, IDC_LEGEND_CAPTION,
                 IDC_LEFT_AXIS_CAPTION, IDC_RIGHT_AXIS_CAPTION});
      kinds(m, Kind::Date, {IDC_START_DATE, IDC_END_DATE});
      kinds(m, Kind::Time, {IDC_START_TIME, IDC_END_TIME});
      m[IDC_SLIDER] = Kind::Other;
      m[IDC_BACKGROUND] = Kind::Push;
      kinds(m, Kind::Check,
            {IDC_SHOW_GRID, IDC_SHOW_LEGEND, IDC_LEFT_MIN_CHECK, IDC_LEFT_MAX_CHECK, IDC_RIGHT_MIN_CHECK,
             IDC_RIGHT_MAX_CHECK});
      kinds(m, Kind::Edit, {IDC_LEFT_MIN, IDC_LEFT_MAX, IDC_RIGHT_MIN, IDC_RIGHT_MAX});
      // The sensor rows come from the row table, not from a list written out here: a row added to
      // kSensorRows brings its label, two check boxes and two colour buttons into the expectation.
      labels(m, RowIds(&SensorRow::label));
      kinds(m, Kind::Check, Joined({RowIds(&SensorRow::temperatureCheck), RowIds(&SensorRow::humidityCheck)}));
      kinds(m, Kind::Push, Joined({RowIds(&SensorRow::temperatureColor), RowIds(&SensorRow::humidityColor)}));
    }
    all[ChartDialogIds::IDD][ChartDialogIds::IDC_CHART] = Kind::Other;
    {
      auto& m = all[DeleteIds::IDD];
      using namespace DeleteIds;
      m[IDC_QUESTION] = Kind::Label;
      m[IDC_YES] = Kind::DefPush;
      m[IDC_NO] = Kind::Push;
    }
    {
      auto& m = all[FirstTimeConfigIds::IDD];
      using namespace FirstTimeConfigIds;
      labels(m, {IDC_STATUS, IDC_CHANNELS_LABEL});
      m[IDC_CHANNELS] = Kind::DropList;
      m[IDC_SYNCHRONIZE] = Kind::DefPush;
      m[IDC_CANCEL] = Kind::Push;
    }
    {
      auto& m = all[ConfirmIds::IDD];
      using namespace ConfirmIds;
      m[IDC_QUESTION] = Kind::Label;
      m[IDC_YES] = Kind::DefPush;
      m[IDC_NO] = Kind::Push;
    }
    {
      auto& m = all[WriteConfigIds::IDD];
      using namespace WriteConfigIds;
      m[IDC_MESSAGE] = Kind::Label;
      m[IDC_TRY_AGAIN] = Kind::DefPush;
      m[IDC_CANCEL] = Kind::Push;
    }
    return all;
  }();
  return expected;
}

// Compares in both directions, so a missing control, an extra one and one of the wrong kind each
// fail with the dialog and control number. A control added to a template must be entered in
// ExpectedControls as well.
TEST_F(TemplatesTest, EveryDialogHasTheControlIdsAndKindsItsCodeUses) {
  std::vector<int> ids;
  for (const auto& [id, controls] : ExpectedControls()) ids.push_back(id);
  // Vectors are compared element by element, and `ids` comes sorted out of a map. The program's
  // list must therefore be ascending and free of duplicates, not merely hold the same numbers.
  EXPECT_EQ(ProgramDialogTemplateIds(), ids);
  for (const auto& [id, expected] : ExpectedControls()) {
    const DialogTemplate* t = ProgramDialogTemplate(id);
    // An assertion, not an expectation, since the template is dereferenced right after; the first
    // missing one ends the test.
    ASSERT_NE(t, nullptr) << id;
    std::map<int, Kind> actual;
    std::map<int, int> count;
    for (const ControlTemplate& c : t->controls) {
      ++count[c.id];
      // IDC_STATIC is shared by controls the code never addresses, so it may occur several times
      // in a dialog and is left out of the comparison on both sides.
      if (c.id == IDC_STATIC) continue;
      actual[c.id] = KindOf(c);
      // `actual` keeps just the last control of an id, so a duplicate would vanish there. The
      // count shows it: the second occurrence brings it to 2 and fails.
      EXPECT_EQ(count[c.id], 1) << "dialog " << id << " holds control " << c.id << " twice";
    }
    for (const auto& [control, kind] : expected) {
      if (control == IDC_STATIC) continue;
      auto found = actual.find(control);
      if (found == actual.end()) {
        ADD_FAILURE() << "dialog " << id << " lacks control " << control;
        continue;
      }
      // Kind is a scoped enum and has no text form; as integers a failure prints readable numbers,
      // such as 0 for Label against 1 for Push.
      EXPECT_EQ(static_cast<int>(found->second), static_cast<int>(kind)) << "dialog " << id << " control " << control;
    }
    for (const auto& [control, kind] : actual)
      EXPECT_TRUE(expected.count(control)) << "dialog " << id << " has an extra control " << control;
  }
  // Hidden at start, as the dialogs expect.
  EXPECT_TRUE(ProgramDialogTemplate(SwitchLoggerIds::IDD)->Find(SwitchLoggerIds::IDC_PROGRESS)->hidden);
  EXPECT_TRUE(ProgramDialogTemplate(WriteConfigIds::IDD)->Find(WriteConfigIds::IDC_TRY_AGAIN)->hidden);
  EXPECT_TRUE(ProgramDialogTemplate(WriteConfigIds::IDD)->Find(WriteConfigIds::IDC_CANCEL)->hidden);
  // An unknown number gives nullptr, not some default template.
  EXPECT_EQ(ProgramDialogTemplate(1234), nullptr);
}

// The strings every template needs, per language: the caption (numbered
// like the template) and each control that takes its text from a string.
TEST_F(TemplatesTest, TheStringTablesHoldEveryTextTheTemplatesTake) {
  // Gaps are gathered first and reported together, so one run lists what a language lacks. The set
  // merges numbers that several dialogs share: a missing string used by five dialogs appears once.
  std::map<LANGID, std::set<UINT>> missing;
  for (int id : ProgramDialogTemplateIds()) {
    const DialogTemplate* t = ProgramDialogTemplate(id);
    std::vector<UINT> needed;
    // The chart dialog is the one template that needs no caption string.
    if (id != ChartDialogIds::IDD) needed.push_back(static_cast<UINT>(id));
    // Controls of the run-time table are left out, those in rows without samples too: the colour
    // buttons, for example, need no string.
    for (const ControlTemplate& c : t->controls)
      if (TakesLanguageString(c) && !RunTimeTextOf(id, c.id)) needed.push_back(static_cast<UINT>(c.id));
    for (LANGID language : kLanguages)
      for (UINT number : needed)
        if (CMultiLangString(language, number).empty()) missing[language].insert(number);
  }
  // A language gets an entry when its first gap is found. With complete tables the map stays
  // empty, this loop does nothing and the test passes.
  for (const auto& [language, numbers] : missing)
    ADD_FAILURE() << "language " << language << " lacks the strings " << ::testing::PrintToString(numbers);
}

// `host` owns the whole widget tree; `dialog` and `scroll` point into it and must not be used once
// it is gone. For an ordinary dialog `host` and `dialog` are the same object.
struct Built {
  std::unique_ptr<QWidget> host;  // the window that is shown (the dialog, or the form's host)
  CDialogBase* dialog = nullptr;
  // Set for the chart panel alone, and nullptr otherwise; the test takes it as the sign that the
  // panel's width must be checked.
  QScrollArea* scroll = nullptr;
};

// Puts each template where the program shows it: the chart panel in a narrow scroll area, the
// sensor form and the chart in a host widget, the rest as windows of their own. The returned
// object owns what was made.
Built Build(int id, LANGID language) {
  Built built;
  // Picks the skin by dialog: none for the alarm event, the plain one for the chart panel, the
  // gradient for the others. The new dialog has no owner yet; the caller must hand it to a host.
  auto make = [&](bool child) -> CDialogBase* {
    CDialogBase* dialog = nullptr;
    if (id == AlarmEventIds::IDD) dialog = new ProgramDialog<NoSkin>(id, language);
    else if (id == ChartPropertiesIds::IDD) dialog = new ProgramDialog<CSkinHandler>(id, language);
    else dialog = new ProgramDialog<CSkinHandlerGradient>(id, language);
    // Google Test's ASSERT macros need a function that returns void, so a failed creation is
    // recorded here and the dialog is returned all the same.
    EXPECT_TRUE(dialog->Create(nullptr, child)) << id;
    return dialog;
  };
  if (id == ChartPropertiesIds::IDD) {
    // The chart page's right column: 245 pixels with the panel scrolling.
    auto* scroll = new QScrollArea;
    // The panel follows the width of the viewport and is not squeezed below its minimum size. A
    // horizontal scroll bar therefore appears when that minimum is wider than the viewport, which
    // is what the width check looks for.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->resize(245, 700);
    built.dialog = make(true);
    // The panel names its rows when it is created (no logger's names yet).
    int channel = 0;
    // Channels are counted along with the rows, so the first row shows channel 0 and the order of
    // kSensorRows is the order of the channels. An empty configuration holds no names to show
    // instead.
    for (const SensorRow& row : ChartPropertiesIds::kSensorRows)
      SetWindowText(built.dialog->Item(row.label), ChannelDisplayName(CDeviceConfig(), channel++));
    // The scroll area takes ownership of the panel, so handing the scroll area to `host` is enough
    // to free both.
    scroll->setWidget(built.dialog);
    built.host.reset(scroll);
    built.scroll = scroll;
  } else if (id == SensorFormIds::IDD || id == ChartDialogIds::IDD) {
    auto* host = new QWidget;
    auto* layout = new QVBoxLayout(host);
    // Without margins the form gets the full width of the host, and its texts are measured against
    // the room it asked for.
    layout->setContentsMargins(0, 0, 0, 0);
    built.dialog = make(true);
    layout->addWidget(built.dialog);
    built.host.reset(host);
    if (id == ChartDialogIds::IDD) host->resize(500, 300);
  } else {
    built.dialog = make(false);
    built.host.reset(built.dialog);
  }
  return built;
}

void SetRunTimeText(QWidget* control, const std::wstring& text) {
  // A combo box is emptied first, so that its size hint speaks for the new text and not for a
  // wider item from its string. The first item added to an empty box also becomes the current one,
  // so the screenshot shows it.
  if (auto* combo = qobject_cast<QComboBox*>(control)) {
    combo->clear();
    combo->addItem(QString::fromStdWString(text));
  } else {
    SetWindowText(control, text);
  }
}

void Screenshot(QWidget* window, const QString& name) {
  const char* folder = std::getenv("VELDRANE_SCREENSHOT_DIR");
  // Without the variable no picture is taken and the checks run as usual. The main of the widget
  // tests sets a default that does not override a value already present.
  if (!folder) return;
  QDir().mkpath(QString::fromLocal8Bit(folder));
  // The result of saving is not looked at, so a folder that cannot be written does not fail the
  // test.
  window->grab().save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// The order of the steps matters: the strings are compared before sample texts overwrite them, the
// template texts are measured before the run-time texts go in, and hidden controls are shown last,
// when the others hold their final texts.
TEST_F(TemplatesTest, EveryDialogInEveryLanguageShowsItsTextsUncut) {
  for (LANGID language : kLanguages) {
    // Both settings belong to the process, not to a dialog, so they change before the first dialog
    // of the language is built.
    LoadQtTranslations(language);
    Options::SetLangID(language);
    for (int id : ProgramDialogTemplateIds()) {
      // CutText names just the control; this adds the dialog and language to any failure of the
      // pass.
      SCOPED_TRACE("dialog " + std::to_string(id) + " in " + std::to_string(language));
      Built built = Build(id, language);
      CDialogBase* dialog = built.dialog;
      ASSERT_NE(dialog, nullptr);
      const DialogTemplate& t = dialog->Template();

      // The caption and every control with a string of its own show it.
      if (id != ChartDialogIds::IDD && id != SensorFormIds::IDD && id != ChartPropertiesIds::IDD) {
        const CMultiLangString caption(language, static_cast<UINT>(id));
        // An empty caption is passed over here, because the string test already reports it.
        if (!caption.empty()) {
          EXPECT_EQ(GetWindowText(dialog), caption);
        }
      }
      // The template's controls and the dialog's widgets are walked by one index: widget i was
      // made from entry i. Looking them up by id would not do for entries that share IDC_STATIC.
      for (std::size_t i = 0; i < t.controls.size(); ++i) {
        const ControlTemplate& c = t.controls[i];
        QWidget* control = dialog->Controls()[i];
        if (!TakesLanguageString(c) || NamedAtCreation(id, c.id)) continue;
        const CMultiLangString string(language, static_cast<UINT>(c.id));
        if (string.empty()) continue;  // reported by the string test
        std::wstring text, tip;
        // One string can carry both the text and the tooltip. Buttons and combo boxes show the
        // text part, while a static control shows the string whole, which is why it is compared
        // with `string` and has no tip check.
        LookAndFeel::SplitTextAndTip(string, text, tip);
        if (c.className == L"Static") {
          EXPECT_EQ(GetWindowText(control), string) << c.id;
        } else if (c.className == L"Button") {
          EXPECT_EQ(GetWindowText(control), text) << c.id;
        } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
          // A combo box takes its items from one text split at semicolons, empty parts dropped:
          // "A;B;;C" gives three items. The count is asserted because the loop below uses the
          // box's own count to index into `items`.
          const QStringList items = QString::fromStdWString(text).split(QLatin1Char(';'), Qt::SkipEmptyParts);
          ASSERT_EQ(combo->count(), items.size()) << c.id;
          for (int item = 0; item < combo->count(); ++item) EXPECT_EQ(combo->itemText(item), items[item]) << c.id;
        }
        if (c.className != L"Static" && !tip.empty()) {
          EXPECT_FALSE(control->toolTip().isEmpty()) << c.id;
        }
        // Nothing that should show a text is left empty.
        if (c.className == L"Static" || (c.className == L"Button" && !text.empty())) {
          EXPECT_FALSE(GetWindowText(control).empty()) << c.id;
        }
      }

      // Widgets get their final sizes when the window is shown and the pending events have run;
      // measuring earlier would compare texts with sizes from before the layout.
      built.host->show();
      QApplication::processEvents();
      const QString name = QStringLiteral("dialog-%1-%2").arg(id).arg(language);
      Screenshot(built.host.get(), name);

      // Cut texts of the shown controls; before the run-time texts are in,
      // only of the controls that keep their template's or string's text.
      auto checkAll = [&](const std::string& when, bool runTimeFilled = true) {
        // A changed text posts a layout request, and handling one can post another for the parent,
        // so a single round may leave sizes unsettled.
        for (int round = 0; round < 3; ++round) QApplication::processEvents();
        for (QWidget* control : dialog->Controls()) {
          // Asks whether the control would show if the dialog did. A control hidden by its
          // template is left out here and measured at the end, once it has been shown.
          if (!control->isVisibleTo(dialog)) continue;
          // Until a sample is in, such a control holds a text the user never gets to see, so its
          // fit says nothing.
          if (!runTimeFilled && RunTimeTextOf(id, GetDlgCtrlID(control))) continue;
          const std::string cut = CutText(control);
          EXPECT_TRUE(cut.empty()) << when << ": " << cut;
        }
        if (built.scroll && runTimeFilled) {
          // The viewport is what remains of the 245 pixels after the frame and a vertical scroll
          // bar. If those took 17, the panel could need at most 228.
          EXPECT_LE(dialog->minimumSizeHint().width(), built.scroll->viewport()->width())
              << when << ": the panel needs a horizontal scroll bar";
        }
      };
      checkAll("template texts", false);
      if (id == ChartPropertiesIds::IDD) {
        // The plain skin: static texts and check boxes on a background of
        // their own in the panel's colour.
        for (QWidget* control : dialog->Controls()) {
          if (GetClassName(control) != L"Static" && !qobject_cast<QCheckBox*>(control)) continue;
          // The colour checked next is painted only when the control fills its own background, so
          // both must hold.
          EXPECT_TRUE(control->autoFillBackground()) << GetDlgCtrlID(control);
          EXPECT_EQ(control->palette().color(QPalette::Window), QColor(207, 218, 231)) << GetDlgCtrlID(control);
        }
      }

      // The texts the dialog fills in at run time, each in turn.
      for (const RunTimeText& r : RunTimeTexts()) {
        // Rows without samples have nothing to put in and nothing new to measure.
        if (r.dialog != id || r.samples.empty()) continue;
        for (const Sample& sample : r.samples) {
          std::wstring text = TextOf(sample, language);
          // In this dialog a language may have no text for one of the states. The sample is then
          // passed over and the status keeps the one before.
          if (r.dialog == FirstTimeConfigIds::IDD && text.empty()) continue;
          // The controls of a row are filled together and measured in one go. The message gives
          // just the row's first id; CutText adds the number of the control that is really cut.
          for (int control : r.ids) SetRunTimeText(dialog->Item(control), text);
          checkAll("run-time text of " + std::to_string(r.ids.front()));
        }
      }
      if (id == FirstTimeConfigIds::IDD) {
        // This text joins a translated caption with a fixed ending, and a Sample holds either a
        // string number or a literal, so it cannot stand in the table and is put together here.
        const std::wstring item =
            CMultiLangString(language, LoggerSettingsIds::IDC_CHANNEL_CAPTION) + L" 10 (LOGGER 10)";
        SetRunTimeText(dialog->Item(FirstTimeConfigIds::IDC_CHANNELS), item);
        checkAll("channel list");
      }
      // Hidden controls as they show later.
      bool hidden = false;
      for (QWidget* control : dialog->Controls())
        if (!control->isVisibleTo(dialog)) {
          // The flag set along with this keeps dialogs without hidden controls from being measured
          // again. For the others the layout now has to hold with everything visible, such as the
          // progress bar of the logger switch beside its texts.
          control->setVisible(true);
          hidden = true;
        }
      if (hidden) checkAll("hidden controls shown");
      // The whole panel, not only what a chart page shows of it at once.
      if (built.scroll) built.scroll->resize(built.scroll->width(), dialog->minimumSizeHint().height() + 4);
      // Lets the new size and the shown controls reach the layout before the picture is taken.
      QApplication::processEvents();
      Screenshot(built.host.get(), name + QStringLiteral("-filled"));
      // A dialog that is its own window is closed explicitly; a form or panel goes with its host.
      // In both cases `built` still owns the widgets and frees them at the end of this pass.
      if (built.host.get() == dialog) dialog->DestroyWindow();
    }
  }
}

}  // namespace
