#include "ChartPropertiesDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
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
#include "ProgramTemplates.h"
#include "RangeSlider.h"
#include "RegisteredMessages.h"

namespace {

using boost::posix_time::ptime;

constexpr int kBackground = 1430;
constexpr int kShowGrid = 1431;
constexpr int kShowLegend = 1445;
constexpr int kLeftMinimumCheck = 1436;   // then its edit, the maximum's check and edit
constexpr int kRightMinimumCheck = 1440;  // likewise, to 1443
constexpr int kPeriodList = 1446;
constexpr int kDataInterval = 1450;
constexpr int kBreakInterval = 1454;
constexpr int kSlider = 1108;
constexpr int kStartDate = 1109;
constexpr int kStartTime = 1110;
constexpr int kEndDate = 1111;
constexpr int kEndTime = 1112;

constexpr int kSpecificPeriod = 10;
constexpr UINT kStringTemperature = 1201;
constexpr UINT kStringHumidity = 1202;

// The first and last moments the date library and the pickers both hold.
const QDateTime kFirstPickable(QDate(1400, 1, 1), QTime(0, 0), Qt::UTC);
const QDateTime kLastPickable(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC);

// Station times are wall-clock times: the pickers carry them as UTC with
// the same fields, so that no time is moved or lost on a daylight-saving
// day.
QDateTime ToPickerValue(const ptime& time) {
  const boost::gregorian::date day = time.date();
  const boost::posix_time::time_duration clock = time.time_of_day();
  return QDateTime(QDate(day.year(), day.month(), day.day()),
                   QTime(static_cast<int>(clock.hours()), static_cast<int>(clock.minutes()),
                         static_cast<int>(clock.seconds())),
                   Qt::UTC);
}

ptime FromPickerValue(QDateTime value) {
  value = std::clamp(value, kFirstPickable, kLastPickable);
  const QDate day = value.date();
  const QTime clock = value.time();
  return ptime(boost::gregorian::date(static_cast<unsigned short>(day.year()), static_cast<unsigned short>(day.month()),
                                      static_cast<unsigned short>(day.day())),
               boost::posix_time::time_duration(clock.hour(), clock.minute(), clock.second()));
}

double ToSliderValue(const ptime& time) { return ToOleDateTime(time).GetOleDate(); }
ptime FromSliderValue(double value) { return ToPosixTime(COleDateTime(value)); }

// A limit as typed: the leading number of the text, 0 when there is none.
// The decimal point is always '.', whatever the locale.
double ReadNumber(const QString& text) {
  std::string number = text.trimmed().toStdString();
  if (!number.empty() && number.front() == '+') number.erase(0, 1);
  double value = 0.0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  (void)end;
  if (error == std::errc::result_out_of_range) return !number.empty() && number.front() == '-' ? -HUGE_VAL : HUGE_VAL;
  if (error != std::errc() || std::isnan(value)) return 0.0;
  return value;
}

// Truncated towards zero; values beyond int hold the nearest int.
int Truncate(double value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
  if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(value);
}

// Whole minutes of an interval; 0 for none.
int WholeMinutes(const boost::posix_time::time_duration& interval) {
  if (interval.is_special()) return 0;
  return static_cast<int>(interval.total_seconds() / 60);
}

using IntervalTable = int (*)(int index);

// The entries' minutes as their item data; the graph's interval selected,
// the first entry when no entry has its minutes.
void ShowInterval(QComboBox* list, IntervalTable minutes, const boost::posix_time::time_duration& interval) {
  constexpr int kEntries = 8;
  for (int i = 0; i < list->count() && i < kEntries; ++i) list->setItemData(i, minutes(i));
  list->setCurrentIndex(list->count() > 0 ? 0 : -1);
  LookAndFeel::SelectComboItemByData(list, WholeMinutes(interval));
}

void SetCheck(QCheckBox* box, bool checked) {
  if (box->isChecked() != checked) box->setChecked(checked);
}

// A specific period of the window from start to end, spanning what the
// current period spans (a period never computed spans nothing yet: then
// its own window).
Period* SpecificPeriod(const Period& current, const ptime& start, const ptime& end) {
  std::unique_ptr<Period> period(PeriodFactory::Instance().create(kSpecificPeriod));
  period->SetPeriod(start, end);
  ptime first = current.FirstDateTime(), last = current.LastDateTime();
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

void CChartPropertiesDlg::SetGraph(boost::shared_ptr<Graph> graph) { m_graph = std::move(graph); }

bool CChartPropertiesDlg::ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam,
                                               LRESULT& result, DWORD mapId) {
  using Map = MessageMap<CChartPropertiesDlg>;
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
  if (map.Process(*this, message, wParam, lParam, result)) return true;
  return CSkinHandler<CChartPropertiesDlg>::ProcessWindowMessage(hWnd, message, wParam, lParam, result, mapId);
}

LRESULT CChartPropertiesDlg::OnInitDialog() {
  const UpdatingScope updating(m_updating);
  SetLanguage(Options::GetLangID());
  Activate(true);
  SetMaxTipWidth(300);
  SetAutoPopDelay(20000);
  SkinControls();

  m_background.SubclassWindow(Item(kBackground));
  m_background.SetDefaultColor(Graph::kDefaultBackground);

  m_showGrid = Item<QCheckBox>(kShowGrid);
  m_showLegend = Item<QCheckBox>(kShowLegend);
  for (int axis = 0; axis < 2; ++axis) {
    const int first = axis == 0 ? kLeftMinimumCheck : kRightMinimumCheck;
    for (int limit = 0; limit < 2; ++limit) {
      m_limitChecks[axis][limit] = Item<QCheckBox>(first + 2 * limit);
      m_limitEdits[axis][limit] = Item<QLineEdit>(first + 2 * limit + 1);
    }
  }
  m_periodList = Item<QComboBox>(kPeriodList);
  m_dataInterval = Item<QComboBox>(kDataInterval);
  m_breakInterval = Item<QComboBox>(kBreakInterval);
  if (m_periodList) {
    InitComboItemData(m_periodList, -1);
    m_periodList->setCurrentIndex(-1);
  }
  m_slider = Item<CRangeSlider>(kSlider);
  m_startDate = Picker(kStartDate);
  m_startTime = Picker(kStartTime);
  m_endDate = Picker(kEndDate);
  m_endTime = Picker(kEndTime);
  for (DateTimePickerControl* picker : {m_startTime, m_endTime})
    if (picker) picker->SetTimeFormat(true);
  for (DateTimePickerControl* picker : {m_startDate, m_startTime, m_endDate, m_endTime}) {
    if (!picker) continue;
    const bool blocked = picker->blockSignals(true);
    picker->setTimeSpec(Qt::UTC);
    picker->setDateTimeRange(kFirstPickable, kLastPickable);
    picker->blockSignals(blocked);
  }
  ApplyPickerFormats();

  // The names of a logger without configuration until the first refresh:
  // a row label must never show the string numbered like it.
  const CDeviceConfig noConfiguration;
  const std::wstring temperature = CMultiLangString(GetUiLanguage(), kStringTemperature);
  const std::wstring humidity = CMultiLangString(GetUiLanguage(), kStringHumidity);
  int channel = 0;
  for (const ChartSensorRow& ids : kChartSensorRows) {
    auto row = boost::shared_ptr<SensorControls>(new SensorControls);
    row->label = Item(ids.label);
    row->temperatureCheck = Item<QCheckBox>(ids.temperatureCheck);
    row->humidityCheck = Item<QCheckBox>(ids.humidityCheck);
    row->temperatureColor.SubclassWindow(Item(ids.temperatureColor));
    row->humidityColor.SubclassWindow(Item(ids.humidityColor));
    if (row->temperatureCheck) SetWindowText(row->temperatureCheck, temperature);
    if (row->humidityCheck) SetWindowText(row->humidityCheck, humidity);
    row->temperatureColor.SetDefaultColor(DefaultLineColor(1, channel));
    row->humidityColor.SetDefaultColor(DefaultLineColor(2, channel));
    if (row->label) SetWindowText(row->label, ChannelDisplayName(noConfiguration, channel));
    m_sensors.push_back(row);
    ++channel;
  }
  return 1;
}

DateTimePickerControl* CChartPropertiesDlg::Picker(int id) const { return Item<DateTimePickerControl>(id); }

void CChartPropertiesDlg::ApplyPickerFormats() {
  const std::wstring dateFormat = Options::GetDateFormatDisplay();
  std::wstring timeFormat = Options::GetDateTimeFormatDisplay().substr(dateFormat.size());
  timeFormat.erase(0, timeFormat.find_first_not_of(L' '));
  const QString date = ChartTime::QtFormat(dateFormat);
  const QString time = ChartTime::QtFormat(timeFormat);
  for (DateTimePickerControl* picker : {m_startDate, m_startTime, m_endDate, m_endTime}) {
    if (!picker) continue;
    const QString& format = picker->IsTimeFormat() ? time : date;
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
  if (!m_graph || !m_periodList) return;
  const UpdatingScope updating(m_updating);
  Graph& graph = *m_graph;

  m_background.SetColor(graph.BackgroundColor() == m_background.GetDefaultColor() ? CLR_DEFAULT
                                                                                  : graph.BackgroundColor());
  if (m_showGrid) SetCheck(m_showGrid, graph.ShowGrid());
  if (m_showLegend) SetCheck(m_showLegend, graph.ShowLegend());

  for (int axisIndex = 0; axisIndex < 2; ++axisIndex) {
    const GraphAxis& axis = graph.Axis(axisIndex);
    const bool uses[2] = {axis.UsesMinimum(), axis.UsesMaximum()};
    const float values[2] = {axis.Minimum(), axis.Maximum()};
    for (int limit = 0; limit < 2; ++limit) {
      QCheckBox* check = m_limitChecks[axisIndex][limit];
      QLineEdit* edit = m_limitEdits[axisIndex][limit];
      if (check) SetCheck(check, uses[limit]);
      if (!edit) continue;
      edit->setEnabled(uses[limit]);
      // Only a different text is written, so that the caret stays.
      const QString text = QString::number(Truncate(values[limit]));
      if (edit->text() != text) edit->setText(text);
    }
  }

  SelectComboItemByData(m_periodList, graph.GetPeriod()->TypeCode());
  ApplyPickerFormats();
  UpdateDatesAndSlider(*graph.GetPeriod());

  if (m_dataInterval) ShowInterval(m_dataInterval, &Period::DataIntervalMinutes, graph.DataInterval());
  if (m_breakInterval) ShowInterval(m_breakInterval, &Period::BreakIntervalMinutes, graph.Tolerance());

  const CDeviceConfig configuration = ShownLoggerConfiguration(model);
  for (std::size_t r = 0; r < m_sensors.size(); ++r) {
    SensorControls& row = *m_sensors[r];
    const int channel = static_cast<int>(r);
    const GraphEntry& temperature = graph.LeftAxis().Entry(channel);
    const GraphEntry& humidity = graph.RightAxis().Entry(channel);
    if (row.temperatureCheck) SetCheck(row.temperatureCheck, temperature.IsDisplayed());
    row.temperatureColor.SetColor(temperature.LineColor());
    if (row.humidityCheck) SetCheck(row.humidityCheck, humidity.IsDisplayed());
    row.humidityColor.SetColor(humidity.LineColor());
    if (row.label) SetWindowText(row.label, ChannelDisplayName(configuration, channel));
  }
}

void CChartPropertiesDlg::UpdateDatesAndSlider(const Period& period) {
  ptime first = period.FirstDateTime(), last = period.LastDateTime();
  ptime begin = period.PeriodBegin(), end = period.PeriodEnd();
  if (begin.is_special() || end.is_special()) {
    first = last = begin = end = LocalClockNow();
  } else {
    // A period installed by the panel spans at least its own window.
    if (first.is_special()) first = begin;
    if (last.is_special()) last = end;
  }
  if (m_slider) {
    m_slider->SetMinMax(ToSliderValue(first), ToSliderValue(last));
    m_slider->SetRange(ToSliderValue(begin), ToSliderValue(end));
  }
  for (DateTimePickerControl* picker : {m_startDate, m_startTime})
    if (picker) picker->SetValue(ToPickerValue(begin));
  for (DateTimePickerControl* picker : {m_endDate, m_endTime})
    if (picker) picker->SetValue(ToPickerValue(end));
}

bool CChartPropertiesDlg::OnCommand(int id, unsigned code) {
  if (id == kShowGrid && code == BN_CLICKED) {
    OnShowGrid();
    return true;
  }
  if (id == kShowLegend && code == BN_CLICKED) {
    OnShowLegend();
    return true;
  }
  if (id >= kLeftMinimumCheck && id < kRightMinimumCheck + 4 && (code == BN_CLICKED || code == EN_CHANGE)) {
    const int axis = id >= kRightMinimumCheck ? 1 : 0;
    const int offset = id - (axis ? kRightMinimumCheck : kLeftMinimumCheck);
    OnAxisLimit(axis, offset >= 2);
    return true;
  }
  if (code == CBN_SELCHANGE && id == kPeriodList) {
    OnPeriodSelected();
    return true;
  }
  if (code == CBN_SELCHANGE && (id == kDataInterval || id == kBreakInterval)) {
    OnInterval(id);
    return true;
  }
  if (code == BN_CLICKED) {
    for (const ChartSensorRow& row : kChartSensorRows) {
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
    if (id == kBackground) {
      OnBackground();
      return true;
    }
    for (const ChartSensorRow& row : kChartSensorRows) {
      if (id == row.temperatureColor || id == row.humidityColor) {
        OnSensorControl(id);
        return true;
      }
    }
    return false;
  }
  if ((header.code == DTN_DATETIMECHANGE || header.code == DTN_CLOSEUP) && id >= kStartDate && id <= kEndTime) {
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
  m_graph->SetBackgroundColor(m_background.GetEffectiveColor());
  ScheduleChanged();
}

void CChartPropertiesDlg::OnAxisLimit(int axisIndex, bool maximum) {
  if (m_updating || !m_graph) return;
  QCheckBox* check = m_limitChecks[axisIndex][maximum ? 1 : 0];
  QLineEdit* edit = m_limitEdits[axisIndex][maximum ? 1 : 0];
  if (!check || !edit) return;
  const bool uses = check->isChecked();
  // Values are in the units shown; no conversion.
  const int typed = Truncate(ReadNumber(edit->text()));
  const int value = axisIndex == 0 ? ClampTemperatureSetting(typed) : ClampHumiditySetting(typed);
  GraphAxis& axis = m_graph->Axis(axisIndex);
  if (maximum) axis.SetMaximum(uses, static_cast<float>(value));
  else axis.SetMinimum(uses, static_cast<float>(value));
  edit->setEnabled(uses);
  ScheduleChanged();
}

void CChartPropertiesDlg::OnInterval(int id) {
  if (m_updating || !m_graph) return;
  QComboBox* list = id == kDataInterval ? m_dataInterval : m_breakInterval;
  if (!list || list->currentIndex() < 0) return;
  const boost::posix_time::time_duration interval = boost::posix_time::minutes(list->currentData().toInt());
  if (id == kDataInterval) m_graph->SetDataInterval(interval);
  else m_graph->SetTolerance(interval);
  ScheduleChanged();
}

void CChartPropertiesDlg::OnSensorControl(int id) {
  if (m_updating || !m_graph) return;
  for (std::size_t r = 0; r < m_sensors.size(); ++r) {
    const ChartSensorRow& ids = kChartSensorRows[r];
    SensorControls& row = *m_sensors[r];
    const bool humidity = id == ids.humidityCheck || id == ids.humidityColor;
    if (!humidity && id != ids.temperatureCheck && id != ids.temperatureColor) continue;
    QCheckBox* check = humidity ? row.humidityCheck : row.temperatureCheck;
    const CColorButton& color = humidity ? row.humidityColor : row.temperatureColor;
    GraphEntry& entry = m_graph->Axis(humidity ? 1 : 0).Entry(static_cast<int>(r));
    if (check) entry.SetDisplayed(check->isChecked());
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
    if (!m_startTime || !m_endTime) return;
    const ptime start = FromPickerValue(m_startTime->dateTime());
    ptime end = FromPickerValue(m_endTime->dateTime());
    if (start > end) end = start;
    period.reset(SpecificPeriod(*m_graph->GetPeriod(), start, end));
    UpdateDatesAndSlider(*period);
  } else {
    period.reset(PeriodFactory::Instance().create(type));
  }
  m_graph->SetPeriod(period.release());
  ScheduleChanged();
}

void CChartPropertiesDlg::OnDateTimeChanged(int id) {
  if (m_updating || !m_graph || !m_startTime || !m_endTime) return;
  DateTimePickerControl* changed = Picker(id);
  if (!changed) return;
  const bool startSide = id == kStartDate || id == kStartTime;
  // Both pickers of a side hold its full date and time.
  DateTimePickerControl* sibling = Picker(startSide ? (id == kStartDate ? kStartTime : kStartDate)
                                                    : (id == kEndDate ? kEndTime : kEndDate));
  if (sibling) sibling->SetValue(changed->dateTime());
  const ptime value = FromPickerValue(changed->dateTime());
  ptime start = startSide ? value : FromPickerValue(m_startTime->dateTime());
  ptime end = startSide ? FromPickerValue(m_endTime->dateTime()) : value;
  if (start > end) {
    if (startSide) end = start;
    else start = end;
  }
  InstallSpecificPeriod(start, end);
}

LRESULT CChartPropertiesDlg::OnRangeChanged() {
  if (m_updating || !m_graph || !m_slider) return 0;
  double left = 0.0, right = 0.0;
  m_slider->GetRange(left, right);
  const ptime start = FromSliderValue(left);
  ptime end = FromSliderValue(right);
  if (start > end) end = start;
  InstallSpecificPeriod(start, end);
  return 0;
}

void CChartPropertiesDlg::InstallSpecificPeriod(const ptime& start, const ptime& end) {
  m_graph->SetPeriod(SpecificPeriod(*m_graph->GetPeriod(), start, end));
  ScheduleChanged();
}

void CChartPropertiesDlg::ScheduleChanged() {
  if (!m_graph || !m_graph->IsModified()) return;
  if (m_timerId) KillTimer(m_timerId);
  m_timerId = SetTimer(kChangeTimer, kChangeDelayMs);
}

void CChartPropertiesDlg::OnTimer(UINT_PTR id) {
  if (id != m_timerId || m_timerId == 0) return;
  KillTimer(m_timerId);
  m_timerId = 0;
  if (m_graph) m_graph->Changed();
}
