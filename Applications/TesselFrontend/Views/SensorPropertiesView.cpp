/*
 * Fills a form with what the store holds about one channel of the current logger, and opens the
 * settings dialog for it. A new model reaches SetModel on the window thread; from there, or from
 * UWM_UPDATEVIEW_MSG, UpdateHeader settles the name and goes on to UpdateValues for extremes,
 * battery and alarms. Each of these groups has a flag that tells whether a read for this logger
 * has been shown. A failed read puts "---" only into groups whose flag is still false, so a
 * passing failure does not wipe good values. Nothing may touch the controls before BindControls
 * has run, which a set editSettings pointer shows.
 */
#include "SensorPropertiesView.h"

#include <QLabel>
#include <QPushButton>
#include <boost/bind/bind.hpp>

#include "BackEndComu.h"
#include "Bracket.h"
#include "Controls.h"
#include "DataTypeCategory.h"
#include "DisplayTexts.h"
#include "MessageMap.h"
#include "Model.h"
#include "MultiLangString.h"
#include "Options.h"
#include "RegisteredMessages.h"
#include "SensorPropertiesDlg.h"
#include "StringIds.h"

using namespace SensorFormIds;

namespace {

// What a value not yet read shows.
const wchar_t* const kUnread = L"---";

// Sends to the top-level window, which may not be a window of ours.
LRESULT SendToTop(QWidget* top, UINT message, WPARAM wParam = 0) {
  // Without a handle nothing is sent and the answer is 0.
  HWND handle = WindowLayer::HandleOf(top);
  return handle ? ::SendMessage(handle, message, wParam, 0) : 0;
}

}  // namespace

CSensorPropertiesView::CSensorPropertiesView(CHWManager& hardware, int channel)
    : m_Channel(channel), m_Hardware(hardware) {
  HWND form = m_hWnd;
  // The slot carries its own copy of the handle, so the signalling thread does not have to read it
  // from the form.
  m_ModelConnection = ConnectCurrentModelChanged(
      [form, this](boost::shared_ptr<Model> model) { OnCurrentModelChanged(form, this, std::move(model)); });
}

CSensorPropertiesView::~CSensorPropertiesView() = default;

bool CSensorPropertiesView::ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                                 DWORD mapId) {
  using Map = MessageMap<CSensorPropertiesView>;
  static const Map map{
      Map::On(WM_INITDIALOG).Returns(&CSensorPropertiesView::OnInitDialog),
      Map::On(WM_DESTROY).Call([](CSensorPropertiesView& self) { self.m_ModelConnection.disconnect(); }).LetGo(),
      Map::On(WM_SIZE).Call([](CSensorPropertiesView& self) { self.Widget()->update(); }).LetGo(),
      Map::On(UWM_UPDATEVIEW_MSG).WithWParam(&CSensorPropertiesView::OnUpdateView),
      Map::Callback(),
      Map::OnCommand(IDC_EDIT_SETTINGS).Call(&CSensorPropertiesView::OnEditSensorSettings),
  };
  // Only map 0 has entries of this form; other maps, and messages the form did not finish, go to
  // the skin handler.
  if (mapId == 0 && map.Process(*this, message, wParam, lParam, result)) return true;
  return CSkinHandlerGradient::ProcessWindowMessage(hWnd, message, wParam, lParam, result, mapId);
}

void CSensorPropertiesView::OnCurrentModelChanged(HWND form, CSensorPropertiesView* view,
                                                  boost::shared_ptr<Model> model) {
  // The bound call holds its own reference to the model, which keeps it alive until the window
  // thread runs the callback.
  SendCallback(form, boost::bind(&CSensorPropertiesView::SetModel, view, model));
}

// Loggers are compared by device id, not by pointer: another Model object for the same device
// keeps the flags, and so the values on show. The comparison needs the old m_Model, so it comes
// before the assignment.
void CSensorPropertiesView::SetModel(boost::shared_ptr<Model> model) {
  // Another logger: nothing shown is its own yet.
  if (GetCurrentDeviceId(model) != GetCurrentDeviceId(m_Model))
    m_NameShown = m_ValuesShown = m_BatteryShown = m_ConfigShown = false;
  m_Model = std::move(model);
  // A model that comes before the form is built is shown when it is.
  if (controls_.editSettings) UpdateHeader();
}

void CSensorPropertiesView::ShowNoLogger() {
  // The flags are cleared first, because ShowUnread passes over each group whose flag is set. With
  // m_ConfigShown and m_NameShown both false it also disables the edit button, for the internal
  // sensor and radio sensors alike.
  m_NameShown = m_ValuesShown = m_BatteryShown = m_ConfigShown = false;
  // No read was tried, so none was missed.
  m_ReadMissed = false;
  // The internal sensor's name is a fixed text of the language and needs no logger.
  SetTextIfChanged(controls_.name, m_Channel == 0
                                       ? std::wstring(CMultiLangString(GetLanguage(), StringIds::IDS_INTERNAL_SENSOR))
                                       : std::wstring(kUnread));
  SetTextIfChanged(controls_.channel, TesselStrings::Format(L"%d", m_Channel));
  ShowUnread(true, true, true);
}

LRESULT CSensorPropertiesView::OnInitDialog() {
  CenterWindow();
  // The order matters: the controls must be bound and the battery label attached before any text
  // is set, and InitTexts sets the language that the header's texts are taken from.
  BindControls();
  m_Battery.SubclassWindow(&Bind<QLabel>(IDC_BATTERY));
  InitTexts();
  SkinControls();
  // The template's texts are no logger's.
  if (m_Model) UpdateHeader();
  else ShowNoLogger();
  return 1;
}

void CSensorPropertiesView::InitTexts() {
  SetLanguage(Options::GetLangID());
  Activate(true);
  SetMaxTipWidth(300);
  SetAutoPopDelay(20000);
}

void CSensorPropertiesView::BindControls() {
  Controls& c = controls_;
  c.name = &Bind<QLabel>(IDC_NAME);
  c.channel = &Bind<QLabel>(IDC_CHANNEL);
  // The braces fill ValueControls by position: maximum, its time, minimum, its time, then high and
  // low. All are QLabel pointers, so two swapped entries would still compile and show values in
  // the wrong place.
  c.temperature = {&Bind<QLabel>(IDC_TEMPERATURE_MAX),
                   &Bind<QLabel>(IDC_TEMPERATURE_MAX_TIME),
                   &Bind<QLabel>(IDC_TEMPERATURE_MIN),
                   &Bind<QLabel>(IDC_TEMPERATURE_MIN_TIME),
                   {&Bind<QLabel>(IDC_TEMPERATURE_HIGH), &Bind<QLabel>(IDC_TEMPERATURE_HIGH_STATE)},
                   {&Bind<QLabel>(IDC_TEMPERATURE_LOW), &Bind<QLabel>(IDC_TEMPERATURE_LOW_STATE)}};
  c.humidity = {&Bind<QLabel>(IDC_HUMIDITY_MAX),
                &Bind<QLabel>(IDC_HUMIDITY_MAX_TIME),
                &Bind<QLabel>(IDC_HUMIDITY_MIN),
                &Bind<QLabel>(IDC_HUMIDITY_MIN_TIME),
                {&Bind<QLabel>(IDC_HUMIDITY_HIGH), &Bind<QLabel>(IDC_HUMIDITY_HIGH_STATE)},
                {&Bind<QLabel>(IDC_HUMIDITY_LOW), &Bind<QLabel>(IDC_HUMIDITY_LOW_STATE)}};
  // Last: set, it tells that the form is built.
  c.editSettings = &Bind<QPushButton>(IDC_EDIT_SETTINGS);
}

void CSensorPropertiesView::SetTextIfChanged(QWidget* control, const std::wstring& text) {
  // Refreshes come often with the same values; a control whose text already fits is left alone.
  if (GetWindowText(control) != text) SetWindowText(control, text);
}

// Each path with a model ends in UpdateValues, so a caller that needs both calls only this method.
void CSensorPropertiesView::UpdateHeader() {
  if (!m_Model) {
    ShowNoLogger();
    return;
  }
  const LANGID language = GetLanguage();
  std::wstring name;
  if (m_Channel == 0) {
    name = CMultiLangString(language, StringIds::IDS_INTERNAL_SENSOR);
  } else {
    const unsigned id = static_cast<unsigned>(GetCurrentDeviceId(m_Model));
    CBackEndComu& link = CBackEndComu::Instance();
    const StoreAnswer<bool> registered = link.ReadDeviceRegistered(id);
    // Stays empty when the logger is not registered, which is no failure: the name is then empty
    // and the numbered channel text stands in. Only a configuration that was asked for and not
    // read counts as failed.
    std::optional<StoreAnswer<CDeviceConfig>> config;
    if (registered.Read() && registered.Value()) config = link.ReadConfiguration(id);
    if (!registered.Read() || (config && !config->Read())) {
      // Not read: the name shown stays, and before the first read none is.
      if (!m_NameShown) {
        SetTextIfChanged(controls_.name, kUnread);
        controls_.editSettings->setEnabled(false);
      }
      SetTextIfChanged(controls_.channel, TesselStrings::Format(L"%d", m_Channel));
      // The name's failure does not decide about the rest: UpdateValues makes its own reads, and
      // those may succeed.
      UpdateValues();
      return;
    }
    // Names are stored for the radio sensors only, from index 0: channel 1 takes name 0, channel 8
    // takes name 7.
    if (config) name = CDeviceConfig::NameToWide(config->Value().GetName(static_cast<unsigned>(m_Channel - 1)));
    // An unnamed sensor has nothing to set up yet.
    controls_.editSettings->setEnabled(!name.empty());
    // The button above was set from the stored name; filling in this substitute earlier would
    // enable editing for an unnamed sensor.
    if (name.empty()) {
      CMultiLangString text;
      text.Format(language, StringIds::IDS_CHANNEL_NAME, m_Channel);
      name = text;
    }
  }
  // Set before UpdateValues, since ShowUnread disables a radio sensor's edit button while no name
  // has been shown.
  m_NameShown = true;
  SetTextIfChanged(controls_.name, name);
  SetTextIfChanged(controls_.channel, TesselStrings::Format(L"%d", m_Channel));
  UpdateValues();
}

// The arguments name the groups whose read failed, and the flags decide whether "---" is due. If
// only the configuration fails on the first refresh, the limits and states show "---" while the
// extremes just read stay.
void CSensorPropertiesView::ShowUnread(bool values, bool battery, bool config) {
  const ValueControls* both[] = {&controls_.temperature, &controls_.humidity};
  for (const ValueControls* shown : both) {
    if (values && !m_ValuesShown)
      for (QLabel* label : {shown->minimum, shown->minimumTime, shown->maximum, shown->maximumTime})
        SetTextIfChanged(label, kUnread);
    if (config && !m_ConfigShown)
      for (QLabel* label : {shown->low.limit, shown->low.state, shown->high.limit, shown->high.state})
        SetTextIfChanged(label, kUnread);
  }
  // The internal sensor's settings are edited from a configuration read;
  // a radio sensor's wait for its name (UpdateHeader).
  if (config && !m_ConfigShown && (m_Channel == 0 || !m_NameShown)) controls_.editSettings->setEnabled(false);
  // Colour and weight are reset together with the text, so "---" does not keep the look of an
  // earlier battery state. A label that already shows it is skipped.
  if (battery && !m_BatteryShown && GetWindowText(m_Battery.Control()) != kUnread) {
    m_Battery.SetText(kUnread);
    m_Battery.SetTextColor(RGB(0, 0, 0));
    m_Battery.SetFontBold(false);
  }
}

void CSensorPropertiesView::UpdateValues() {
  // An update message can come without a model or before the controls are bound; both leave the
  // form as it is.
  if (!m_Model || !controls_.editSettings) return;
  const unsigned id = static_cast<unsigned>(GetCurrentDeviceId(m_Model));
  CBackEndComu& link = CBackEndComu::Instance();
  const StoreAnswer<bool> registered = link.ReadDeviceRegistered(id);
  // Starts anew with each refresh; the later reads can only set it to true, so one failed group is
  // enough for ReadMissed.
  m_ReadMissed = !registered.Read();
  // What could not be read is never shown: the page keeps what it showed.
  if (!registered.Read()) {
    ShowUnread(true, true, true);
    return;
  }
  // An unregistered logger is a valid answer, not a missed read: the form stays as it is.
  if (!registered.Value()) return;
  const unsigned channel = static_cast<unsigned>(m_Channel);
  const LANGID language = GetLanguage();
  const auto temperature = CreateDataTypeCategory(1);
  const auto humidity = CreateDataTypeCategory(2);

  const ValueControls& t = controls_.temperature;
  const ValueControls& h = controls_.humidity;
  // Extremes, battery and alarms are read and judged one by one, so a failure in one does not hold
  // back the others.
  if (const StoreAnswer<CCurrentData> current = link.ReadCurrentWeather(id); current.Read()) {
    const CMinMax& temperatures = current.Value().TemperatureMinMax(channel);
    SetTextIfChanged(t.minimumTime, FormatDateTime(temperatures.MinTime()));
    SetTextIfChanged(t.minimum, temperature->FormatWithUnit(temperatures.MinValue()));
    SetTextIfChanged(t.maximumTime, FormatDateTime(temperatures.MaxTime()));
    SetTextIfChanged(t.maximum, temperature->FormatWithUnit(temperatures.MaxValue()));
    const CMinMax& humidities = current.Value().HumidityMinMax(channel);
    SetTextIfChanged(h.minimum, humidity->FormatWithUnit(humidities.MinValue()));
    SetTextIfChanged(h.minimumTime, FormatDateTime(humidities.MinTime()));
    SetTextIfChanged(h.maximum, humidity->FormatWithUnit(humidities.MaxValue()));
    SetTextIfChanged(h.maximumTime, FormatDateTime(humidities.MaxTime()));
    m_ValuesShown = true;
  } else {
    m_ReadMissed = true;
    ShowUnread(true, false, false);
  }

  const StoreAnswer<CDeviceConfig> config = link.ReadConfiguration(id);
  // A second read of its own: the battery can be shown even when the read for the extremes failed,
  // and the other way round.
  if (const StoreAnswer<CCurrentData> current = link.ReadCurrentWeather(id); current.Read()) {
    ShowBatteryState(m_Battery, current.Value().BatteryLowFlags().test(channel), language);
    m_BatteryShown = true;
  } else {
    m_ReadMissed = true;
    ShowUnread(false, true, false);
  }
  if (!config.Read()) {
    m_ReadMissed = true;
    ShowUnread(false, false, true);
    // Extremes and battery are already done at this point; only the alarm part is left out.
    return;
  }
  const std::wstring enabled = CMultiLangString(language, StringIds::IDS_ENABLED);
  const std::wstring disabled = CMultiLangString(language, StringIds::IDS_DISABLED);
  // A limit is shown even when its alarm is off; the state beside it tells which.
  auto showAlarm = [&](const CHighLowAlarm& alarm, const CDataTypeCategory& category, const ValueControls& controls) {
    const AlarmControls& low = controls.low;
    const AlarmControls& high = controls.high;
    SetTextIfChanged(low.limit, category.FormatWithUnit(alarm.LowLimit()));
    SetTextIfChanged(low.state, alarm.LowAlarmOn() ? enabled : disabled);
    SetTextIfChanged(high.limit, category.FormatWithUnit(alarm.HighLimit()));
    SetTextIfChanged(high.state, alarm.HighAlarmOn() ? enabled : disabled);
  };
  showAlarm(config.Value().TemperatureAlarm(channel), *temperature, t);
  showAlarm(config.Value().HumidityAlarm(channel), *humidity, h);
  m_ConfigShown = true;
  // Undoes the disabling in ShowUnread once a configuration was read. A radio sensor's button is
  // left to UpdateHeader, which knows whether the sensor has a name.
  if (m_Channel == 0 && !controls_.editSettings->isEnabled()) controls_.editSettings->setEnabled(true);
}

void CSensorPropertiesView::OnUpdateView(WPARAM what) {
  // Names take precedence because UpdateHeader refreshes the values as well: names and values
  // together lead to one pass, not two.
  if (what & UPDATEVIEW_NAMES) {
    // The language is read again first, since the name, the battery state and the alarm states are
    // all worded in it.
    SetLanguage(Options::GetLangID());
    UpdateHeader();
  } else if (what & (UPDATEVIEW_FORMATS | UPDATEVIEW_VALUES)) {
    UpdateValues();
  }
}

void CSensorPropertiesView::OnEditSensorSettings() {
  QWidget* top = Widget()->window();
  const HWND topHandle = WindowLayer::HandleOf(top);
  // The reading timer runs again and the status shows however the dialog ends.
  Bracket reading = TimerBracket(topHandle);
  // Both brackets live to the end of the method, so the update messages below are still sent
  // inside them.
  Bracket status([topHandle] { ::SendMessage(topHandle, UWM_CLEARSTATUS); },
                 [topHandle] { ::SendMessage(topHandle, UWM_SHOWSTATUS); });

  CSensorPropertiesDlg dialog(m_Hardware, m_Model, m_Channel);
  // OK without a change sends nothing, which spares all pages a new read of the store.
  if (dialog.DoModal(Widget()) == IDOK && dialog.IsChanged()) {
    // Tab titles, this form and every other page show the new settings.
    const WPARAM what = UPDATEVIEW_NAMES | UPDATEVIEW_VALUES;
    // The top-level window is no descendant of itself and needs its own message. This form is
    // reached by the second call and refreshes through OnUpdateView like the other pages.
    SendToTop(top, UWM_UPDATEVIEW_MSG, what);
    SendMessageToDescendants(top, UWM_UPDATEVIEW_MSG, what);
  }
}
