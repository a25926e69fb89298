/*
 * Fills a panel of chart settings from a Graph and writes the user's edits back into it.
 * ProcessWindowMessage passes commands and notifications to handlers that read their controls,
 * change the graph or replace its period, and call ScheduleChanged; OnTimer later announces the
 * gathered changes. Update runs the other way, from graph to controls, with m_updating set so that
 * the handlers ignore what it causes. SetGraph comes first, then OnInitDialog binds the controls,
 * and until then Update does nothing. Times pass through as ptime, as UTC QDateTime in the pickers
 * and as OLE dates in the slider.
 */
#include "ChartPropertiesDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <charconv>
#include <climits>
#include <cmath>
#include <memory>
#include <string>

#include "ChartTime.h"
#include "Controls.h"
#include "DataTypeCategory.h"
#include "DeviceConfig.h"
#include "DisplayTexts.h"
#include "Formatting.h"
#include "Graph.h"
#include "GraphViewDlg.h"
#include "MessageMap.h"
#include "Model.h"
#include "MultiLangString.h"
#include "Options.h"
#include "Period.h"
#include "RangeSlider.h"
#include "RegisteredMessages.h"
#include "StringIds.h"

using namespace ChartPropertiesIds;

namespace {

using boost::posix_time::ptime;

// A fixed limit of a value axis: its check box and its edit.
struct LimitIds {
  int check, edit;
};
// [axis: 0 left, 1 right][0 minimum, 1 maximum]
constexpr LimitIds kLimits[2][2] = {
    {{IDC_LEFT_MIN_CHECK, IDC_LEFT_MIN}, {IDC_LEFT_MAX_CHECK, IDC_LEFT_MAX}},
    {{IDC_RIGHT_MIN_CHECK, IDC_RIGHT_MIN}, {IDC_RIGHT_MAX_CHECK, IDC_RIGHT_MAX}},
};

// The type code of the period whose window the user sets. The same number is an entry's data in
// the period list and the argument of the period factory, so the two must agree.
constexpr int kSpecificPeriod = 10;

// The first and last moments the date library and the pickers both hold.
const QDateTime kFirstPickable(QDate(1400, 1, 1), QTime(0, 0), Qt::UTC);
const QDateTime kLastPickable(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC);

// Station times are wall-clock times: the pickers carry them as UTC with
// the same fields, so that no time is moved or lost on a daylight-saving
// day.
QDateTime ToPickerValue(const ptime& time) {
  // The time must not be special, as it has no calendar fields then; UpdateDatesAndSlider replaces
  // special values before it calls this. Fractions of a second are dropped.
  const boost::gregorian::date day = time.date();
  const boost::posix_time::time_duration clock = time.time_of_day();
  return QDateTime(
      QDate(day.year(), day.month(), day.day()),
      QTime(static_cast<int>(clock.hours()), static_cast<int>(clock.minutes()), static_cast<int>(clock.seconds())),
      Qt::UTC);
}

ptime FromPickerValue(QDateTime value) {
  // Clamped first, because a gregorian date throws for years outside 1400 to 9999.
  value = std::clamp(value, kFirstPickable, kLastPickable);
  const QDate day = value.date();
  const QTime clock = value.time();
  return ptime(boost::gregorian::date(static_cast<unsigned short>(day.year()), static_cast<unsigned short>(day.month()),
                                      static_cast<unsigned short>(day.day())),
               boost::posix_time::time_duration(clock.hour(), clock.minute(), clock.second()));
}

// The slider works in days as a double, so six hours are 0.25 on its scale. FromSliderValue must
// stay the inverse of this.
double ToSliderValue(const ptime& time) { return ToOleDateTime(time).GetOleDate(); }
ptime FromSliderValue(double value) { return ToPosixTime(COleDateTime(value)); }

// A limit as typed: the leading number of the text, 0 when there is none.
// The decimal point is always '.', whatever the locale.
double ReadNumber(const QString& text) {
  std::string number = text.trimmed().toStdString();
  // std::from_chars takes a leading minus but no leading plus, so "+5" would otherwise read as 0.
  if (!number.empty() && number.front() == '+') number.erase(0, 1);
  double value = 0.0;
  // Parsing stops at the first character that does not fit: "12abc" gives 12 and "1,5" gives 1.
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  (void)end;
  if (error == std::errc::result_out_of_range) return !number.empty() && number.front() == '-' ? -HUGE_VAL : HUGE_VAL;
  if (error != std::errc() || std::isnan(value)) return 0.0;
  return value;
}

// Truncated towards zero; values beyond int hold the nearest int.
int Truncate(double value) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it and for
  // values outside int. Otherwise -2.7 gives -2.
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
  if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(value);
}

// Whole minutes of an interval; 0 for none.
int WholeMinutes(const boost::posix_time::time_duration& interval) {
  // Special durations, such as not_a_date_time, have no usable count of seconds. For the others
  // the rest is cut off, so 90 seconds give 1.
  if (interval.is_special()) return 0;
  return static_cast<int>(interval.total_seconds() / 60);
}

using IntervalTable = int (*)(int index);

// The entries' minutes as their item data; the graph's interval selected,
// the first entry when no entry has its minutes.
void ShowInterval(QComboBox* list, IntervalTable minutes, const boost::posix_time::time_duration& interval) {
  constexpr int kEntries = 8;
  // OnInterval reads these minutes back from the selected entry, so the data must be in place
  // before the user can choose.
  for (int i = 0; i < list->count() && i < kEntries; ++i) list->setItemData(i, minutes(i));
  // The fallback is selected first; the search below then moves the selection if an entry has the
  // interval's minutes. An empty list gets no selection.
  list->setCurrentIndex(list->count() > 0 ? 0 : -1);
  LookAndFeel::SelectComboItemByData(list, WholeMinutes(interval));
}

void SetCheck(QCheckBox* box, bool checked) {
  // A box that already has the right state is left alone, so a refresh causes no needless
  // notification.
  if (box->isChecked() != checked) box->setChecked(checked);
}

// A specific period of the window from start to end, spanning what the
// current period spans (a period never computed spans nothing yet: then
// its own window).
Period* SpecificPeriod(const Period& current, const ptime& start, const ptime& end) {
  // Held by a unique_ptr so that nothing leaks if a later call throws. The caller receives
  // ownership of the raw pointer and must hand it on.
  std::unique_ptr<Period> period(PeriodFactory::Instance().create(kSpecificPeriod));
  period->SetPeriod(start, end);
  ptime first = current.FirstDateTime(), last = current.LastDateTime();
  // One special end is enough to drop both, so that the span never mixes an old end with a new
  // one.
  if (first.is_special() || last.is_special()) {
    first = start;
    last = end;
  }
  period->SetDateTimeRange(first, last);
  return period.release();
}

// Set while the panel fills its controls: their notifications are not the
// user's changes.
class UpdatingScope {
 public:
  // The flag is cleared at the end rather than put back to its earlier value, so two scopes on one
  // flag must not be nested: the inner one would let notifications through while the outer is
  // still filling controls.
  explicit UpdatingScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~UpdatingScope() { flag_ = false; }
  UpdatingScope(const UpdatingScope&) = delete;
  UpdatingScope& operator=(const UpdatingScope&) = delete;

 private:
  bool& flag_;
};

}  // namespace

CChartPropertiesDlg::CChartPropertiesDlg() : CDialogBase(IDD) {}

CChartPropertiesDlg::~CChartPropertiesDlg() = default;

// The panel shares ownership of the graph. While it is null the change handlers return at once.
void CChartPropertiesDlg::SetGraph(boost::shared_ptr<Graph> graph) { m_graph = std::move(graph); }

bool CChartPropertiesDlg::ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                               DWORD mapId) {
  using Map = MessageMap<CChartPropertiesDlg>;
  // Built once and shared by all panels, which is why the lambdas take the panel as an argument
  // instead of capturing it.
  static const Map map{
      Map::On(WM_INITDIALOG).Returns(&CChartPropertiesDlg::OnInitDialog),
      Map::On(WM_CLOSE).Call([](CChartPropertiesDlg& self) { self.EndDialog(IDCANCEL); }),
      Map::OnTimer().WithTimerId(&CChartPropertiesDlg::OnTimer),
      Map::On(UWM_RANGE_CHANGED).Returns(&CChartPropertiesDlg::OnRangeChanged),
      Map::On(WM_COMMAND).Decides([](CChartPropertiesDlg& self, const MessageParams& m) {
        return self.OnCommand(static_cast<int>(m.CommandId()), m.CommandCode());
      }),
      Map::OnNotify().Decides(
          [](CChartPropertiesDlg& self, const MessageParams& m) { return self.OnNotify(*m.Header()); }),
  };
  // The panel's own handlers come first; the skin handler sees only what they leave.
  if (map.Process(*this, message, wParam, lParam, result)) return true;
  return CSkinHandler<CChartPropertiesDlg>::ProcessWindowMessage(hWnd, message, wParam, lParam, result, mapId);
}

LRESULT CChartPropertiesDlg::OnInitDialog() {
  // Binding and setting up controls may send notifications, which must not reach the graph as
  // edits.
  const UpdatingScope updating(m_updating);
  SetLanguage(Options::GetLangID());
  Activate(true);
  SetMaxTipWidth(300);
  SetAutoPopDelay(20000);
  SkinControls();

  m_background.SubclassWindow(&Bind<QPushButton>(IDC_BACKGROUND));
  // Update compares the graph's background with this default, so it has to be set before the first
  // refresh.
  m_background.SetDefaultColor(Graph::kDefaultBackground);

  m_showGrid = &Bind<QCheckBox>(IDC_SHOW_GRID);
  m_showLegend = &Bind<QCheckBox>(IDC_SHOW_LEGEND);
  for (int axis = 0; axis < 2; ++axis) {
    for (int limit = 0; limit < 2; ++limit) {
      m_limitChecks[axis][limit] = &Bind<QCheckBox>(kLimits[axis][limit].check);
      m_limitEdits[axis][limit] = &Bind<QLineEdit>(kLimits[axis][limit].edit);
    }
  }
  QComboBox* periodList = &Bind<QComboBox>(IDC_PERIOD_LIST);
  m_dataInterval = &Bind<QComboBox>(IDC_DATA_INTERVAL);
  m_breakInterval = &Bind<QComboBox>(IDC_BREAK_INTERVAL);
  InitComboItemData(periodList, -1);
  // Nothing is selected until Update finds the entry with the type code of the graph's period.
  periodList->setCurrentIndex(-1);
  m_slider = &Bind<CRangeSlider>(IDC_SLIDER);
  m_startDate = &Bind<DateTimePickerControl>(IDC_START_DATE);
  m_startTime = &Bind<DateTimePickerControl>(IDC_START_TIME);
  m_endDate = &Bind<DateTimePickerControl>(IDC_END_DATE);
  m_endTime = &Bind<DateTimePickerControl>(IDC_END_TIME);
  // Must come before ApplyPickerFormats, which asks each picker whether it shows a time in order
  // to choose its format.
  for (DateTimePickerControl* picker : {m_startTime, m_endTime}) picker->SetTimeFormat(true);
  for (DateTimePickerControl* picker : {m_startDate, m_startTime, m_endDate, m_endTime}) {
    // Setting the time spec or the range can change the picker's value, and that is not to be
    // announced.
    const bool blocked = picker->blockSignals(true);
    picker->setTimeSpec(Qt::UTC);
    picker->setDateTimeRange(kFirstPickable, kLastPickable);
    picker->blockSignals(blocked);
  }
  ApplyPickerFormats();

  // The names of a logger without configuration until the first refresh:
  // a row label must never show the string numbered like it.
  const CDeviceConfig noConfiguration;
  const std::wstring temperature = CMultiLangString(GetUiLanguage(), StringIds::IDS_TEMPERATURE);
  const std::wstring humidity = CMultiLangString(GetUiLanguage(), StringIds::IDS_HUMIDITY);
  int channel = 0;
  // The order of kSensorRows gives the channel numbers: a row's place in m_sensors is its channel,
  // and OnSensorControl uses the same index for both.
  for (const SensorRow& ids : kSensorRows) {
    auto row = boost::shared_ptr<SensorControls>(new SensorControls);
    row->label = &Bind<QLabel>(ids.label);
    row->temperatureCheck = &Bind<QCheckBox>(ids.temperatureCheck);
    row->humidityCheck = &Bind<QCheckBox>(ids.humidityCheck);
    row->temperatureColor.SubclassWindow(&Bind<QPushButton>(ids.temperatureColor));
    row->humidityColor.SubclassWindow(&Bind<QPushButton>(ids.humidityColor));
    SetWindowText(row->temperatureCheck, temperature);
    SetWindowText(row->humidityCheck, humidity);
    row->temperatureColor.SetDefaultColor(DefaultLineColor(1, channel));
    row->humidityColor.SetDefaultColor(DefaultLineColor(2, channel));
    SetWindowText(row->label, ChannelDisplayName(noConfiguration, channel));
    m_sensors.push_back(row);
    ++channel;
  }
  // Last: set, it tells that the panel is built.
  m_periodList = periodList;
  return 1;
}

// A null result makes OnNotify report the notification as not handled. The four ids give null too
// until OnInitDialog has bound the pickers.
DateTimePickerControl* CChartPropertiesDlg::Picker(int id) const {
  switch (id) {
    case IDC_START_DATE: return m_startDate;
    case IDC_START_TIME: return m_startTime;
    case IDC_END_DATE: return m_endDate;
    case IDC_END_TIME: return m_endTime;
    default: return nullptr;
  }
}

void CChartPropertiesDlg::ApplyPickerFormats() {
  const std::wstring dateFormat = Options::GetDateFormatDisplay();
  // The time format is what follows the date format in the combined one: "dd.MM.yyyy HH:mm"
  // without "dd.MM.yyyy" leaves " HH:mm", and the next line removes the space. The combined format
  // must therefore begin with the date format; substr throws if it is shorter.
  std::wstring timeFormat = Options::GetDateTimeFormatDisplay().substr(dateFormat.size());
  timeFormat.erase(0, timeFormat.find_first_not_of(L' '));
  const QString date = ChartTime::QtFormat(dateFormat);
  const QString time = ChartTime::QtFormat(timeFormat);
  for (DateTimePickerControl* picker : {m_startDate, m_startTime, m_endDate, m_endTime}) {
    const QString& format = picker->IsTimeFormat() ? time : date;
    // An empty format keeps the picker's present one. Skipping an unchanged format makes it cheap
    // to call this on each Update, which is how changed options reach the pickers.
    if (format.isEmpty() || picker->displayFormat() == format) continue;
    // A new format may move the value; that is no change of the user's.
    const QDateTime value = picker->dateTime();
    const bool blocked = picker->blockSignals(true);
    picker->SetDisplayFormat(format);
    picker->SetValue(value);
    picker->blockSignals(blocked);
  }
}

void CChartPropertiesDlg::Update(boost::shared_ptr<Model> model) {
  // The period list is assigned last in OnInitDialog, so a null pointer here means that other
  // controls may not be bound yet.
  if (!m_graph || !m_periodList) return;
  const UpdatingScope updating(m_updating);
  Graph& graph = *m_graph;

  // A background equal to the default is shown as CLR_DEFAULT, the button's mark for its default,
  // and not as a picked colour.
  m_background.SetColor(graph.BackgroundColor() == m_background.GetDefaultColor() ? CLR_DEFAULT
                                                                                  : graph.BackgroundColor());
  SetCheck(m_showGrid, graph.ShowGrid());
  SetCheck(m_showLegend, graph.ShowLegend());

  for (int axisIndex = 0; axisIndex < 2; ++axisIndex) {
    const GraphAxis& axis = graph.Axis(axisIndex);
    const bool uses[2] = {axis.UsesMinimum(), axis.UsesMaximum()};
    const float values[2] = {axis.Minimum(), axis.Maximum()};
    for (int limit = 0; limit < 2; ++limit) {
      QCheckBox* check = m_limitChecks[axisIndex][limit];
      QLineEdit* edit = m_limitEdits[axisIndex][limit];
      SetCheck(check, uses[limit]);
      // The edit follows its check box: a limit that is not in use still shows its value but
      // cannot be typed into.
      edit->setEnabled(uses[limit]);
      // Only a different text is written, so that the caret stays.
      const QString text = QString::number(Truncate(values[limit]));
      // Text the user typed with a fraction is replaced here, as OnAxisLimit stores whole numbers
      // only: "12.5" turns into "12" if the limits of the setting allow 12.
      if (edit->text() != text) edit->setText(text);
    }
  }

  SelectComboItemByData(m_periodList, graph.GetPeriod()->TypeCode());
  ApplyPickerFormats();
  UpdateDatesAndSlider(*graph.GetPeriod());

  ShowInterval(m_dataInterval, &Period::DataIntervalMinutes, graph.DataInterval());
  ShowInterval(m_breakInterval, &Period::BreakIntervalMinutes, graph.Tolerance());

  const CDeviceConfig configuration = ShownLoggerConfiguration(model);
  // Channel r has its temperature on the left axis and its humidity on the right, both under entry
  // r. OnSensorControl writes by the same rule.
  for (std::size_t r = 0; r < m_sensors.size(); ++r) {
    SensorControls& row = *m_sensors[r];
    const int channel = static_cast<int>(r);
    const GraphEntry& temperature = graph.LeftAxis().Entry(channel);
    const GraphEntry& humidity = graph.RightAxis().Entry(channel);
    SetCheck(row.temperatureCheck, temperature.IsDisplayed());
    row.temperatureColor.SetColor(temperature.LineColor());
    SetCheck(row.humidityCheck, humidity.IsDisplayed());
    row.humidityColor.SetColor(humidity.LineColor());
    SetWindowText(row.label, ChannelDisplayName(configuration, channel));
  }
}

void CChartPropertiesDlg::UpdateDatesAndSlider(const Period& period) {
  ptime first = period.FirstDateTime(), last = period.LastDateTime();
  ptime begin = period.PeriodBegin(), end = period.PeriodEnd();
  // Without a window there is nothing to show, and special values cannot be converted for the
  // controls. All four moments become the current local time, so slider and pickers collapse to
  // one point.
  if (begin.is_special() || end.is_special()) {
    first = last = begin = end = LocalClockNow();
  } else {
    // A period installed by the panel spans at least its own window.
    if (first.is_special()) first = begin;
    if (last.is_special()) last = end;
  }
  // The slider's limits are the whole span of the period, and its selected range is the window
  // within it.
  m_slider->SetMinMax(ToSliderValue(first), ToSliderValue(last));
  m_slider->SetRange(ToSliderValue(begin), ToSliderValue(end));
  // Date and time picker of a side both get the full moment, which OnDateTimeChanged relies on.
  for (DateTimePickerControl* picker : {m_startDate, m_startTime}) picker->SetValue(ToPickerValue(begin));
  for (DateTimePickerControl* picker : {m_endDate, m_endTime}) picker->SetValue(ToPickerValue(end));
}

bool CChartPropertiesDlg::OnCommand(int id, unsigned code) {
  if (id == IDC_SHOW_GRID && code == BN_CLICKED) {
    OnShowGrid();
    return true;
  }
  if (id == IDC_SHOW_LEGEND && code == BN_CLICKED) {
    OnShowLegend();
    return true;
  }
  // Check box and edit of a limit lead to the same handler, which reads both controls.
  // IDC_RIGHT_MAX, for example, is found at axis 1, limit 1 and calls OnAxisLimit(1, true).
  if (code == BN_CLICKED || code == EN_CHANGE) {
    for (int axis = 0; axis < 2; ++axis) {
      for (int limit = 0; limit < 2; ++limit) {
        if (id != kLimits[axis][limit].check && id != kLimits[axis][limit].edit) continue;
        OnAxisLimit(axis, limit == 1);
        return true;
      }
    }
  }
  if (code == CBN_SELCHANGE && id == IDC_PERIOD_LIST) {
    OnPeriodSelected();
    return true;
  }
  if (code == CBN_SELCHANGE && (id == IDC_DATA_INTERVAL || id == IDC_BREAK_INTERVAL)) {
    OnInterval(id);
    return true;
  }
  // Only the check boxes of the sensor rows arrive as commands; their colour buttons report
  // through OnNotify.
  if (code == BN_CLICKED) {
    for (const SensorRow& row : kSensorRows) {
      if (id == row.temperatureCheck || id == row.humidityCheck) {
        OnSensorControl(id);
        return true;
      }
    }
  }
  return false;
}

bool CChartPropertiesDlg::OnNotify(const NMHDR& header) {
  const int id = static_cast<int>(header.idFrom);
  if (header.code == COLORBTN_SELENDOK) {
    if (id == IDC_BACKGROUND) {
      OnBackground();
      return true;
    }
    for (const SensorRow& row : kSensorRows) {
      if (id == row.temperatureColor || id == row.humidityColor) {
        OnSensorControl(id);
        return true;
      }
    }
    return false;
  }
  // A picker reports both a changed value and the closing of its calendar; either way its current
  // value is read again.
  if ((header.code == DTN_DATETIMECHANGE || header.code == DTN_CLOSEUP) && Picker(id)) {
    OnDateTimeChanged(id);
    return true;
  }
  return false;
}

void CChartPropertiesDlg::OnShowGrid() {
  if (m_updating || !m_graph) return;
  m_graph->SetShowGrid(m_showGrid->isChecked());
  ScheduleChanged();
}

void CChartPropertiesDlg::OnShowLegend() {
  if (m_updating || !m_graph) return;
  m_graph->SetShowLegend(m_showLegend->isChecked());
  ScheduleChanged();
}

void CChartPropertiesDlg::OnBackground() {
  if (m_updating || !m_graph) return;
  // The effective colour is stored, because the button may hold CLR_DEFAULT, which is a marker and
  // not a colour to draw with.
  m_graph->SetBackgroundColor(m_background.GetEffectiveColor());
  ScheduleChanged();
}

void CChartPropertiesDlg::OnAxisLimit(int axisIndex, bool maximum) {
  if (m_updating || !m_graph) return;
  QCheckBox* check = m_limitChecks[axisIndex][maximum ? 1 : 0];
  QLineEdit* edit = m_limitEdits[axisIndex][maximum ? 1 : 0];
  const bool uses = check->isChecked();
  // Values are in the units shown; no conversion.
  const int typed = Truncate(ReadNumber(edit->text()));
  // The left axis has the temperature bounds, the right one the humidity bounds. Text without a
  // number counts as 0 before it is clamped.
  const int value = axisIndex == 0 ? ClampTemperatureSetting(typed) : ClampHumiditySetting(typed);
  GraphAxis& axis = m_graph->Axis(axisIndex);
  // The value is stored even when the box is not checked, so the number is still there when the
  // limit is switched on again.
  if (maximum) axis.SetMaximum(uses, static_cast<float>(value));
  else axis.SetMinimum(uses, static_cast<float>(value));
  edit->setEnabled(uses);
  ScheduleChanged();
}

void CChartPropertiesDlg::OnInterval(int id) {
  if (m_updating || !m_graph) return;
  QComboBox* list = id == IDC_DATA_INTERVAL ? m_dataInterval : m_breakInterval;
  // With no entry selected there are no minutes to read, and the graph keeps its interval.
  if (list->currentIndex() < 0) return;
  const boost::posix_time::time_duration interval = boost::posix_time::minutes(list->currentData().toInt());
  if (id == IDC_DATA_INTERVAL) m_graph->SetDataInterval(interval);
  else m_graph->SetTolerance(interval);
  ScheduleChanged();
}

void CChartPropertiesDlg::OnSensorControl(int id) {
  if (m_updating || !m_graph) return;
  for (std::size_t r = 0; r < m_sensors.size(); ++r) {
    const SensorRow& ids = kSensorRows[r];
    SensorControls& row = *m_sensors[r];
    // An id that is not one of this row's humidity controls is checked against its temperature
    // controls next, and the row is skipped if neither fits.
    const bool humidity = id == ids.humidityCheck || id == ids.humidityColor;
    if (!humidity && id != ids.temperatureCheck && id != ids.temperatureColor) continue;
    QCheckBox* check = humidity ? row.humidityCheck : row.temperatureCheck;
    const CColorButton& color = humidity ? row.humidityColor : row.temperatureColor;
    GraphEntry& entry = m_graph->Axis(humidity ? 1 : 0).Entry(static_cast<int>(r));
    // Both settings of the entry are written whichever control changed, as both controls show the
    // current state. The colour button of humidity in row 2 thus updates entry 2 of the right
    // axis.
    entry.SetDisplayed(check->isChecked());
    entry.SetLineColor(color.GetEffectiveColor());
    ScheduleChanged();
    return;
  }
}

void CChartPropertiesDlg::OnPeriodSelected() {
  if (m_updating || !m_graph || m_periodList->currentIndex() < 0) return;
  const int type = m_periodList->currentData().toInt();
  std::unique_ptr<Period> period;
  if (type == kSpecificPeriod) {
    // A specific period starts from the window the pickers show at this moment. A start after the
    // end gives an empty window at the start.
    const ptime start = FromPickerValue(m_startTime->dateTime());
    ptime end = FromPickerValue(m_endTime->dateTime());
    if (start > end) end = start;
    period.reset(SpecificPeriod(*m_graph->GetPeriod(), start, end));
    UpdateDatesAndSlider(*period);
  } else {
    period.reset(PeriodFactory::Instance().create(type));
  }
  // The new period was built from the graph's current one, so the replacement has to come last.
  // The graph receives the raw pointer that the unique_ptr gives up.
  m_graph->SetPeriod(period.release());
  ScheduleChanged();
}

void CChartPropertiesDlg::OnDateTimeChanged(int id) {
  if (m_updating || !m_graph) return;
  DateTimePickerControl* changed = Picker(id);
  if (!changed) return;
  const bool startSide = id == IDC_START_DATE || id == IDC_START_TIME;
  // Both pickers of a side hold its full date and time.
  DateTimePickerControl* sibling =
      startSide ? (changed == m_startDate ? m_startTime : m_startDate) : (changed == m_endDate ? m_endTime : m_endDate);
  // The code below reads the unchanged side from its time picker only. Without this copy, a day
  // changed in a date picker would be lost at the next change of the other side.
  sibling->SetValue(changed->dateTime());
  const ptime value = FromPickerValue(changed->dateTime());
  ptime start = startSide ? value : FromPickerValue(m_startTime->dateTime());
  ptime end = startSide ? FromPickerValue(m_endTime->dateTime()) : value;
  // The side the user moved wins and pulls the other along: a start moved to 14:00 with the end at
  // 12:00 sets the end to 14:00, and an end moved to 10:00 with the start at 12:00 sets the start
  // to 10:00.
  if (start > end) {
    if (startSide) end = start;
    else start = end;
  }
  InstallSpecificPeriod(start, end);
}

LRESULT CChartPropertiesDlg::OnRangeChanged() {
  if (m_updating || !m_graph) return 0;
  double left = 0.0, right = 0.0;
  m_slider->GetRange(left, right);
  const ptime start = FromSliderValue(left);
  ptime end = FromSliderValue(right);
  // The window must not run backwards after the conversion from the slider's doubles; it shrinks
  // to the start instead.
  if (start > end) end = start;
  InstallSpecificPeriod(start, end);
  return 0;
}

void CChartPropertiesDlg::InstallSpecificPeriod(const ptime& start, const ptime& end) {
  // The new period is complete before SetPeriod is entered, so the span is read from the old
  // period while the graph still holds it.
  m_graph->SetPeriod(SpecificPeriod(*m_graph->GetPeriod(), start, end));
  ScheduleChanged();
}

void CChartPropertiesDlg::ScheduleChanged() {
  if (!m_graph || !m_graph->IsModified()) return;
  // A running timer is restarted, so a burst of changes is announced once: changes at 0 and 300 ms
  // lead to one announcement at 800 ms. An edit that leaves the graph unmodified returns above and
  // does not disturb a timer already running.
  if (m_timerId) KillTimer(m_timerId);
  m_timerId = SetTimer(kChangeTimer, kChangeDelayMs);
}

void CChartPropertiesDlg::OnTimer(UINT_PTR id) {
  if (id != m_timerId || m_timerId == 0) return;
  KillTimer(m_timerId);
  // Cleared before Changed is emitted: if a listener causes a new change, the timer id it stores
  // must not be overwritten with 0 afterwards.
  m_timerId = 0;
  if (m_graph) m_graph->Changed();
}
