/*
 * Edits the name, alarm limits and alarm switches of one sensor channel and has the changes
 * written to the logger. FillSettings puts the stored configuration into the controls and
 * remembers what it showed; a timer repeats it until it succeeds and enables OK only while the
 * logger is connected. OnOK reads the configuration again, lays over it only what the user changed
 * and hands the result to the write dialog. A setting changed elsewhere in the meantime therefore
 * survives, unless the user changed the same one.
 */
#include "SensorPropertiesDlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <cmath>
#include <optional>

#include "BackEndComu.h"
#include "Controls.h"
#include "HWRequest.h"
#include "MessageBox.h"
#include "MessageMap.h"
#include "Model.h"
#include "MultiLangString.h"
#include "Options.h"
#include "StringIds.h"
#include "Tracer.h"
#include "WriteConfigDlg.h"

using namespace SensorSettingsIds;

namespace {

// The longest entry a limit field takes.
constexpr int kValueLength = 10;

// Holds the one replaceable function that shows the write dialog. It is returned by reference so
// that SetWriteConfigDialogRunner can assign to it, and being a local static it exists from the
// first call on, whichever caller comes first.
WriteConfigDialogRunner& Runner() {
  static WriteConfigDialogRunner runner = [](CHWManager& hardware, const std::wstring& caption,
                                             const std::wstring& message, CDeviceConfig* config, unsigned deviceId) {
    CWriteConfigDlg dialog(hardware, caption, message, config, deviceId);
    return dialog.DoModal();
  };
  return runner;
}

int RunWriteConfigDialog(CHWManager& hardware, const std::wstring& caption, const std::wstring& message,
                         CDeviceConfig* config, unsigned deviceId) {
  // Calling an empty std::function would throw. IDCANCEL makes OnOK treat the settings as not
  // written.
  if (!Runner()) {
    Tracer::Instance().Log(1, "CSensorPropertiesDlg: no write-configuration dialog, the settings are not written");
    return IDCANCEL;
  }
  return Runner()(hardware, caption, message, config, deviceId);
}

// QString converts by Unicode rules and does not depend on the C locale, as towupper does.
std::wstring Upper(const std::wstring& text) { return QString::fromStdWString(text).toUpper().toStdWString(); }

// The integer part of value × 10, divided by 10. In single precision, which
// gives every entry of one decimal back unchanged (in double precision a
// third of them would lose a tenth).
float CutToOneDecimal(float value) { return std::trunc(value * 10.0f) / 10.0f; }

}  // namespace

void SetWriteConfigDialogRunner(WriteConfigDialogRunner runner) { Runner() = std::move(runner); }

// Low is shown in bold red, anything else in plain black. Text, colour and weight are each
// compared first, so repeated calls with the same state leave the label alone.
void ShowBatteryState(CLabel& label, bool low, LANGID language) {
  const std::wstring text = CMultiLangString(language, low ? StringIds::IDS_BATTERY_LOW : StringIds::IDS_BATTERY_OK);
  if (GetWindowText(label.Control()) != text) label.SetText(text);
  const COLORREF colour = low ? RGB(255, 0, 0) : RGB(0, 0, 0);
  if (label.TextColor() != colour) label.SetTextColor(colour);
  if (label.Font().bold() != low) label.SetFontBold(low);
}

// The two flags that end each alarm entry say whether it is humidity and whether it is the high
// limit. OnOK picks entries by their position here (temperature high, temperature low, humidity
// high, humidity low), so a new order must be carried over to its kOrder.
CSensorPropertiesDlg::CSensorPropertiesDlg(CHWManager& hardware, boost::shared_ptr<Model> model, int channel)
    : m_Model(std::move(model)),
      m_Channel(channel),
      m_Hardware(hardware),
      m_Alarms{{IDC_TEMPERATURE_HIGH, IDC_TEMPERATURE_HIGH_UNIT, IDC_TEMPERATURE_HIGH_ON, IDC_TEMPERATURE_HIGH_STATE,
                false, true},
               {IDC_TEMPERATURE_LOW, IDC_TEMPERATURE_LOW_UNIT, IDC_TEMPERATURE_LOW_ON, IDC_TEMPERATURE_LOW_STATE, false,
                false},
               {IDC_HUMIDITY_HIGH, IDC_HUMIDITY_HIGH_UNIT, IDC_HUMIDITY_HIGH_ON, IDC_HUMIDITY_HIGH_STATE, true, true},
               {IDC_HUMIDITY_LOW, IDC_HUMIDITY_LOW_UNIT, IDC_HUMIDITY_LOW_ON, IDC_HUMIDITY_LOW_STATE, true, false}},
      m_Temperature(CreateDataTypeCategory(1)),
      m_Humidity(CreateDataTypeCategory(2)) {}

CSensorPropertiesDlg::~CSensorPropertiesDlg() = default;

bool CSensorPropertiesDlg::ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                                DWORD mapId) {
  using Map = MessageMap<CSensorPropertiesDlg>;
  static const Map map{
      Map::On(WM_INITDIALOG).Returns(&CSensorPropertiesDlg::OnInitDialog),
      Map::On(WM_CLOSE).Call(&CSensorPropertiesDlg::OnCancel),
      Map::OnTimer(kConnectionTimer).WithTimerId(&CSensorPropertiesDlg::OnTimer),
      Map::OnCommand(IDC_OK).Call(&CSensorPropertiesDlg::OnOK),
      Map::OnCommand(IDC_CANCEL).Call(&CSensorPropertiesDlg::OnCancel),
  };
  // Only map 0 is the dialog's own; other map ids, and messages it does not handle, go to the
  // skin.
  if (mapId == 0 && map.Process(*this, message, wParam, lParam, result)) return true;
  return CSkinHandlerGradient::ProcessWindowMessage(hWnd, message, wParam, lParam, result, mapId);
}

unsigned CSensorPropertiesDlg::DeviceId() const { return static_cast<unsigned>(GetCurrentDeviceId(m_Model)); }

// Has three outcomes: nothing when the store could not be read, a default configuration when the
// logger is not registered, and otherwise the stored one. Callers must treat only the first as a
// failure to try again.
std::optional<CDeviceConfig> CSensorPropertiesDlg::ReadConfiguration() const {
  CBackEndComu& link = CBackEndComu::Instance();
  const StoreAnswer<bool> registered = link.ReadDeviceRegistered(DeviceId());
  if (!registered.Read()) return std::nullopt;
  if (!registered.Value()) return CDeviceConfig();
  const StoreAnswer<CDeviceConfig> config = link.ReadConfiguration(DeviceId());
  if (!config.Read()) return std::nullopt;
  return config.Value();
}

const CDataTypeCategory& CSensorPropertiesDlg::CategoryOf(const AlarmEntry& entry) const {
  return entry.humidity ? *m_Humidity : *m_Temperature;
}

// The result refers into the given configuration, so setting a limit through it changes that
// configuration. Alarms are indexed by the channel itself, with 0 for the internal sensor, whereas
// names are indexed by channel minus one.
CHighLowAlarm& CSensorPropertiesDlg::AlarmOf(CDeviceConfig& config, const AlarmEntry& entry) const {
  const unsigned channel = static_cast<unsigned>(m_Channel);
  return entry.humidity ? config.HumidityAlarm(channel) : config.TemperatureAlarm(channel);
}

void CSensorPropertiesDlg::InitControls() {
  SetLanguage(Options::GetLangID());
  Activate(true);
  SetMaxTipWidth(300);
  SetAutoPopDelay(20000);
  const LANGID language = GetLanguage();

  m_NameEdit.SubclassWindow(&Bind<QLineEdit>(IDC_NAME));
  // The name field checks for names and the limit fields below for numbers, so each switches the
  // other kind of check off.
  m_NameEdit.SetNameCheck(true);
  m_NameEdit.SetPlainNumberCheck(false);
  m_NameEdit.SetCheckFormat(false);
  m_NameEdit.SetCheckRange(false);
  m_FixedName = &Bind<QLabel>(IDC_FIXED_NAME);
  m_ChannelText = &Bind<QLabel>(IDC_CHANNEL);

  for (AlarmEntry& entry : m_Alarms) {
    const CDataTypeCategory& category = CategoryOf(entry);
    auto& edit = Bind<QLineEdit>(entry.editId);
    entry.edit.SubclassWindow(&edit);
    entry.edit.SetNameCheck(false);
    entry.edit.SetPlainNumberCheck(true);
    // Only temperatures can be below zero.
    entry.edit.SetAllowNegative(!entry.humidity);
    entry.edit.SetCheckFormat(true);
    entry.edit.SetCheckRange(true);
    entry.edit.SetDecimals(category.Decimals());
    entry.edit.SetMinimum(category.MinimumSetting());
    entry.edit.SetMaximum(category.MaximumSetting());
    edit.setMaxLength(kValueLength);
    entry.unit = &Bind<QLabel>(entry.unitId);
    entry.switchButton = &Bind<QAbstractButton>(entry.switchId);
    SetWindowText(&Bind<QLabel>(entry.switchLabelId), CMultiLangString(language, StringIds::IDS_ENABLED));
  }

  m_OkButton = &Bind<QPushButton>(IDC_OK);
  m_StatusText = &Bind<QLabel>(IDC_STATUS);
  m_Battery.SubclassWindow(&Bind<QLabel>(IDC_BATTERY));
  m_TimerId = SetTimer(kConnectionTimer, kConnectionTimerMs);
}

LRESULT CSensorPropertiesDlg::OnInitDialog() {
  CenterWindow();
  InitControls();
  const LANGID language = GetLanguage();
  // Channel 0 is the internal sensor, whose name is fixed; the other channels have an editable
  // one. Both controls exist in the template and the one that does not apply is hidden.
  if (m_Channel >= 1) {
    m_FixedName->hide();
  } else {
    SetWindowText(m_FixedName, CMultiLangString(language, StringIds::IDS_INTERNAL_SENSOR));
    m_NameEdit.Control()->hide();
  }
  SetWindowText(m_ChannelText, TesselStrings::Format(L"%d", m_Channel));
  for (AlarmEntry& entry : m_Alarms) SetWindowText(entry.unit, CategoryOf(entry).UnitText());
  // Set before FillSettings, which replaces it when the store cannot be read.
  SetWindowText(m_StatusText, CMultiLangString(language, IDS_PRESS_OK));
  // A configuration that could not be read is not the logger's: the
  // entries wait, disabled, for a later read.
  FillSettings();
  ShowBattery();
  SkinControls();
  return 1;
}

// Succeeds at most once in the dialog's life: m_Filled then keeps the timer from calling it again,
// which would overwrite what the user has typed.
bool CSensorPropertiesDlg::FillSettings() {
  const std::optional<CDeviceConfig> config = ReadConfiguration();
  const bool read = config.has_value();
  m_NameEdit.Control()->setEnabled(read);
  for (AlarmEntry& entry : m_Alarms) {
    entry.edit.Control()->setEnabled(read);
    entry.switchButton->setEnabled(read);
  }
  if (!read) {
    SetWindowText(m_StatusText, CMultiLangString(GetLanguage(), StringIds::IDS_STORE_NOT_READ_YET));
    m_OkButton->setEnabled(false);
    return false;
  }
  if (m_Channel >= 1) {
    // The name of channel 3 has index 2. The text is remembered so that TakeName can tell an
    // untouched name from a typed one.
    m_FilledName = CDeviceConfig::NameToWide(config->GetName(static_cast<unsigned>(m_Channel - 1)));
    m_NameEdit.SetText(m_FilledName);
  }
  // AlarmOf needs a configuration it may change, and the one read is const.
  CDeviceConfig filled = *config;
  for (AlarmEntry& entry : m_Alarms) {
    const CDataTypeCategory& category = CategoryOf(entry);
    const CHighLowAlarm& alarm = AlarmOf(filled, entry);
    // The shown text is remembered, not the limit, because TakeAlarmEntry compares text with text.
    entry.filledText = category.Format(entry.high ? alarm.HighLimit() : alarm.LowLimit());
    entry.edit.SetText(entry.filledText);
    entry.filledOn = entry.high ? alarm.HighAlarmOn() : alarm.LowAlarmOn();
    entry.switchButton->setChecked(entry.filledOn);
  }
  m_Filled = true;
  return true;
}

// A logger that is not registered shows the state of default data; a failed read shows dashes, but
// never over a state already shown.
void CSensorPropertiesDlg::ShowBattery() {
  CBackEndComu& link = CBackEndComu::Instance();
  const StoreAnswer<bool> registered = link.ReadDeviceRegistered(DeviceId());
  std::optional<CCurrentData> current;
  if (registered.Read()) {
    if (!registered.Value()) {
      current = CCurrentData();
    } else if (const StoreAnswer<CCurrentData> read = link.ReadCurrentWeather(DeviceId()); read.Read()) {
      current = read.Value();
    }
  }
  if (!current) {
    // Not read: neither "OK" nor "Low".
    if (!m_BatteryShown && GetWindowText(m_Battery.Control()) != L"---") m_Battery.SetText(L"---");
    return;
  }
  // The flag's position is the channel number, so position 0 belongs to the internal sensor.
  ShowBatteryState(m_Battery, current->BatteryLowFlags().test(static_cast<std::size_t>(m_Channel)), GetLanguage());
  // From here on the timer no longer asks, so the label keeps the first state that was read.
  m_BatteryShown = true;
}

void CSensorPropertiesDlg::OnTimer(UINT_PTR id) {
  if (id == kConnectionTimer) UpdateConnectionState();
}

// Runs on every timer tick: it catches up on failed reads first, then sets the status text and the
// OK button from the connection.
void CSensorPropertiesDlg::UpdateConnectionState() {
  // What could not be read at the opening is filled once it can be.
  const bool filled = m_Filled || FillSettings();
  if (!m_BatteryShown) ShowBattery();
  const std::optional<int> code = Options::CheckDeviceConnection(DeviceId());
  const LANGID language = GetLanguage();
  UINT textId = IDS_PRESS_OK;
  // Unread data outranks a connection error, since without the settings there is nothing to
  // confirm even on a good connection.
  if (!code || !filled) textId = StringIds::IDS_STORE_NOT_READ_YET;
  else if (*code != CDataStore::ERR_SUCCESS) textId = ConnectionStateTextId(*code);
  const std::wstring text = CMultiLangString(language, textId);

  // The service goes back to the long interval when the program is left;
  // while settings may be written it has to call the logger often. An
  // interval that could not be read is not written over.
  CBackEndComu& link = CBackEndComu::Instance();
  // A logger the store does not know leaves the interval to the main frame.
  const StoreAnswer<bool> registered = link.ReadDeviceRegistered(DeviceId());
  if (registered.Read() && registered.Value()) {
    const StoreAnswer<unsigned> interval = link.ReadCommModeInterval();
    if (interval.Read() && interval.Value() != 4) link.SetCommModeInterval(4);
  }

  if (GetWindowText(m_StatusText) != text) SetWindowText(m_StatusText, text);
  // An empty code equals no error code, so a connection that could not be checked keeps OK
  // disabled.
  const bool connected = filled && code == std::optional<int>(CDataStore::ERR_SUCCESS);
  if (m_OkButton->isEnabled() != connected) m_OkButton->setEnabled(connected);
}

// Returns true only when the configuration was given a new name. It must run for channel 1 and up,
// as channel 0 would make the index wrap round.
bool CSensorPropertiesDlg::TakeName(CDeviceConfig& config) {
  // Validation turns an entry that is no name into "---", itself a valid
  // name: such an entry must leave the name as it was.
  const bool isName = m_NameEdit.IsValidText();
  m_NameEdit.OnKeyDown(VK_RETURN);
  if (!isName) return false;
  const unsigned index = static_cast<unsigned>(m_Channel - 1);
  const std::wstring text = m_NameEdit.Text();
  // The name shown, untouched, is no choice: the configuration read at OK
  // keeps its own.
  if (text == m_FilledName) return false;
  // Capitals come only after the test against the shown name: a stored name with small letters,
  // left alone, would otherwise count as changed.
  const std::wstring name = Upper(text);
  if (!CDeviceConfig::IsValidName(name) || name == CDeviceConfig::NameToWide(config.GetName(index))) return false;
  return config.SetName(index, CDeviceConfig::WideToName(name));
}

// Returns false only for an entry without a usable value, after telling the user. changed is set
// but never cleared, so it adds up over the name and all four entries.
bool CSensorPropertiesDlg::TakeAlarmEntry(AlarmEntry& entry, CDeviceConfig& config, bool& changed) {
  // The field validates its text as if Enter had been pressed, so the text must be read after this
  // call.
  entry.edit.OnKeyDown(VK_RETURN);
  const std::wstring text = entry.edit.Text();
  const CDataTypeCategory& category = CategoryOf(entry);
  const float value = category.Parse(text);
  if (text == L"OFL" || text == L"ERR" || text == L"---" || category.IsNoValue(value)) {
    const LANGID language = GetLanguage();
    ::MessageBox(this, CMultiLangString(language, IDS_INVALID_ALARMS),
                 CMultiLangString(language, StringIds::IDS_ERROR_CAPTION), MB_ICONERROR);
    return false;
  }

  CHighLowAlarm& alarm = AlarmOf(config, entry);
  // The text shown for a stored limit reads back as another value when it
  // was converted to °F: an entry the user left alone keeps the stored limit.
  if (text != entry.filledText) {
    // 23.89 becomes 238 tenths and so 23.8; -3.27 becomes -3.2, because the cut goes towards zero.
    const float limit = CutToOneDecimal(value);
    // A limit typed anew but equal to the one stored causes no write.
    if (limit != (entry.high ? alarm.HighLimit() : alarm.LowLimit())) {
      if (entry.high) alarm.SetHighLimit(limit);
      else alarm.SetLowLimit(limit);
      changed = true;
    }
  }
  // A switch the user left as shown keeps what the configuration read at OK holds.
  const bool on = entry.switchButton->isChecked();
  // Both tests are needed: if the user switched an alarm on and the store meanwhile has it on too,
  // there is nothing left to write.
  if (on != entry.filledOn && on != (entry.high ? alarm.HighAlarmOn() : alarm.LowAlarmOn())) {
    if (entry.high) alarm.SetHighAlarmOn(on);
    else alarm.SetLowAlarmOn(on);
    changed = true;
  }
  return true;
}

void CSensorPropertiesDlg::OnOK() {
  // Entries never filled from the logger's configuration are nobody's
  // choice; a configuration not read now cannot take them.
  const std::optional<CDeviceConfig> stored = m_Filled ? ReadConfiguration() : std::nullopt;
  if (!stored) {
    SetWindowText(m_StatusText, CMultiLangString(GetLanguage(), StringIds::IDS_STORE_NOT_READ_YET));
    // The dialog stays open, and the timer enables OK again once the store can be read and the
    // logger is connected.
    m_OkButton->setEnabled(false);
    return;
  }
  // Changes go into a copy, so when a later entry turns out invalid the ones already taken are
  // dropped and the next OK starts afresh.
  CDeviceConfig config = *stored;
  bool changed = false;
  if (m_Channel >= 1) changed = TakeName(config);

  // Temperature low, temperature high, humidity low, humidity high.
  static constexpr int kOrder[] = {1, 0, 3, 2};
  // The first invalid entry stops the loop, so the user gets one message at a time and nothing is
  // written.
  for (int index : kOrder)
    if (!TakeAlarmEntry(m_Alarms[index], config, changed)) return;

  if (changed) {
    const LANGID language = GetLanguage();
    const int result =
        RunWriteConfigDialog(m_Hardware, CMultiLangString(language, StringIds::IDS_WRITING_CONFIG_CAPTION),
                             CMultiLangString(language, StringIds::IDS_WRITING_CONFIG), &config, DeviceId());
    // A write that was cancelled or failed ends this dialog too, and the entries are lost.
    if (result != IDOK) {
      EndDialog(IDCANCEL);
      return;
    }
    m_Written = true;
  }
  // IDOK also ends a dialog with nothing to write; m_Written tells the two cases apart.
  EndDialog(IDOK);
}

// No setting has to be put back, because entries reach a configuration only in OnOK.
void CSensorPropertiesDlg::OnCancel() { EndDialog(IDCANCEL); }
