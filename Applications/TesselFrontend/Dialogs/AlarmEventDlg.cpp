/*
 * Fills a set of labels from one stored alarm event and closes on OK or the close box. The event
 * is taken by value in the constructor and read when WM_INITDIALOG arrives: InitTexts binds the
 * labels, then ShowEvent formats the values into them. Two sets of four bits steer the display:
 * the active flags choose between a limit and the word for disabled, the alarm flags choose what
 * is highlighted.
 */
#include "AlarmEventDlg.h"

#include <QLabel>

#include "DataTypeCategory.h"
#include "DisplayTexts.h"
#include "Formatting.h"
#include "MessageMap.h"
#include "MultiLangString.h"
#include "Options.h"
#include "StringIds.h"

using namespace AlarmEventIds;

namespace {

// Bit positions shared by the alarm flags and the active flags, so one index serves both sets.
enum AlarmBit { kTemperatureHigh = 0, kTemperatureLow = 1, kHumidityHigh = 2, kHumidityLow = 3 };

// The highlight is only switched on here, never off again; that is enough because ShowEvent fills
// each label once.
void ShowValue(CLabel& label, const std::wstring& text, bool inAlarm) {
  label.SetText(text);
  if (inAlarm) label.SetTextColor(RGB(255, 0, 0)).SetFontBold(true);
}

}  // namespace

CAlarmEventDlg::CAlarmEventDlg(CAlarmEvent event) : m_Event(std::move(event)) {}

CAlarmEventDlg::~CAlarmEventDlg() = default;

bool CAlarmEventDlg::ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                          DWORD mapId) {
  using Map = MessageMap<CAlarmEventDlg>;
  static const Map map{
      Map::On(WM_INITDIALOG).Returns(&CAlarmEventDlg::OnInitDialog),
      Map::On(WM_CLOSE).Call([](CAlarmEventDlg& dialog) { dialog.EndDialog(IDOK); }),
      Map::OnCommand(IDC_OK).Call([](CAlarmEventDlg& dialog) { dialog.EndDialog(IDOK); }),
  };
  // Only map 0 is served; a message for another map id is reported as not handled.
  if (mapId != 0) return false;
  return map.Process(*this, message, wParam, lParam, result);
}

LRESULT CAlarmEventDlg::OnInitDialog() {
  CenterWindow();
  // Must run before ShowEvent, which writes to the labels bound here and reads the language set
  // here.
  InitTexts();
  ShowEvent();
  return 1;
}

void CAlarmEventDlg::InitTexts() {
  SetLanguage(Options::GetLangID());
  Activate(true);
  SetMaxTipWidth(300);
  SetAutoPopDelay(20000);
  m_Time = &Bind<QLabel>(IDC_TIME);
  m_Temperature.SubclassWindow(&Bind<QLabel>(IDC_TEMPERATURE));
  m_TemperatureHigh.SubclassWindow(&Bind<QLabel>(IDC_TEMPERATURE_HIGH));
  m_TemperatureLow.SubclassWindow(&Bind<QLabel>(IDC_TEMPERATURE_LOW));
  m_Humidity.SubclassWindow(&Bind<QLabel>(IDC_HUMIDITY));
  m_HumidityHigh.SubclassWindow(&Bind<QLabel>(IDC_HUMIDITY_HIGH));
  m_HumidityLow.SubclassWindow(&Bind<QLabel>(IDC_HUMIDITY_LOW));
}

void CAlarmEventDlg::ShowEvent() {
  const auto temperature = CreateDataTypeCategory(1);
  const auto humidity = CreateDataTypeCategory(2);
  const std::bitset<4> alarms = m_Event.AlarmFlags();
  const CAlarmEvent::Flags& active = m_Event.ActiveAlarms();
  const std::wstring disabled = CMultiLangString(GetLanguage(), StringIds::IDS_DISABLED);

  // A limit that was switched off shows as such, whatever the alarm bits say.
  auto showLimit = [&](CLabel& label, int bit, float limit, const CDataTypeCategory& category) {
    if (active[bit]) ShowValue(label, category.FormatWithUnit(limit), alarms[bit]);
    else ShowValue(label, disabled, false);
  };

  SetWindowText(m_Time, FormatDateTime(ToOleDateTime(m_Event.Timestamp())));
  // Either limit's bit marks the measured value. With only bit 1 set, the temperature and its low
  // limit, if active, turn red, and the high limit stays plain.
  ShowValue(m_Temperature, temperature->FormatWithUnit(m_Event.Temperature()),
            alarms[kTemperatureLow] || alarms[kTemperatureHigh]);
  showLimit(m_TemperatureLow, kTemperatureLow, m_Event.TemperatureLowAlarm(), *temperature);
  showLimit(m_TemperatureHigh, kTemperatureHigh, m_Event.TemperatureHighAlarm(), *temperature);
  ShowValue(m_Humidity, humidity->FormatWithUnit(m_Event.Humidity()), alarms[kHumidityLow] || alarms[kHumidityHigh]);
  showLimit(m_HumidityLow, kHumidityLow, m_Event.HumidityLowAlarm(), *humidity);
  showLimit(m_HumidityHigh, kHumidityHigh, m_Event.HumidityHighAlarm(), *humidity);
}
