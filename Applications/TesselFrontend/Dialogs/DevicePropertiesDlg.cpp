#include "DevicePropertiesDlg.h"

#include <QComboBox>

#include "BackEndComu.h"
#include "Database.h"
#include "DialogSupport.h"
#include "MessageMap.h"
#include "Model.h"
#include "OverviewChannelChecks.h"
#include "Shell.h"
#include "StringUtils.h"
#include "WriteConfigDlg.h"

namespace {

constexpr int IDC_CONNECTION = 1033;
constexpr int IDC_NAME = 1402;
constexpr int IDC_CHANNEL = 1404;
constexpr int IDC_INTERVAL = 1266;
constexpr int IDC_DEWPOINT = 1410;
constexpr int IDC_ALARM_EVENTS_ONLY = 1413;
constexpr int IDC_RESET = 1416;
constexpr int IDC_OK = 1003;
constexpr int IDC_CANCEL = 1004;
constexpr int IDC_REREAD = 10255;
constexpr int IDC_SHOW_EXPORT_FILE = 32815;
constexpr UINT IDS_CONNECTION_STATE = 1282;
constexpr UINT IDS_MESSAGE = 40;
constexpr UINT IDS_CAPTION = 41;
constexpr UINT IDS_REREAD_QUESTION = 56;
constexpr UINT IDS_REREAD_CAPTION = 57;
constexpr UINT IDS_RESET_CAPTION = 60;
constexpr UINT IDS_RESET_QUESTION = 1415;
constexpr unsigned kFastInterval = 4;


}  // namespace

DevicePropertiesDlg::DevicePropertiesDlg(CHWManager& hardware, boost::shared_ptr<Model> model)
    : hardware_(hardware), model_(std::move(model)), repository_(Database::Connect(Options::GetDatabasePath())) {}

bool DevicePropertiesDlg::ProcessDialogMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  using Map = MessageMap<DevicePropertiesDlg>;
  static const Map map{
      Map::On(WM_CLOSE).Call([](DevicePropertiesDlg& dialog) { dialog.EndDialog(IDCANCEL); }),
      Map::OnTimer(&DevicePropertiesDlg::timerId_).Call(&DevicePropertiesDlg::UpdateConnectionState),
      Map::OnCommand(IDC_RESET).Call(&DevicePropertiesDlg::OnResetMinMax),
      Map::OnCommand(IDC_OK).Call(&DevicePropertiesDlg::OnOK),
      Map::OnCommand(IDC_CANCEL).Call([](DevicePropertiesDlg& dialog) { dialog.EndDialog(IDCANCEL); }),
      Map::OnCommand(IDC_REREAD).Call(&DevicePropertiesDlg::OnRereadHistory),
      Map::OnCommand(IDC_SHOW_EXPORT_FILE).Call(&DevicePropertiesDlg::OnShowExportFile),
  };
  return map.Process(*this, message, wParam, lParam, result);
}

QComboBox* DevicePropertiesDlg::Interval() const { return Item<QComboBox>(IDC_INTERVAL); }

bool DevicePropertiesDlg::DeviceId(unsigned& id) const {
  const int current = GetCurrentDeviceId(model_);
  if (current == Device::INVALID_DEVICE_ID) return false;
  id = static_cast<unsigned>(current);
  return true;
}

LRESULT DevicePropertiesDlg::OnInitDialog() {
  DialogSupport::SetUpTexts(*this);
  SetWindowText(this, DialogSupport::Text(*this, IDD));
  unsigned deviceId = 0;
  if (DeviceId(deviceId)) {
    CDeviceConfig config;
    CBackEndComu::Instance().PollConfiguration(config, deviceId);
    // A code without an item (9 to 15) leaves the list without a selection.
    InitComboItemData(Interval(), config.HistoryInterval());
  } else {
    DialogSupport::EnableItem(*this, IDC_INTERVAL, false);
    DialogSupport::EnableItem(*this, IDC_RESET, false);
  }
  if (model_) {
    const Device& device = model_->CurrentDevice();
    DialogSupport::SetItemText(*this, IDC_NAME, device.Name());
    DialogSupport::SetItemText(*this, IDC_CHANNEL, std::to_wstring(device.Channel() + 1));
    for (const OverviewChannelCheck& check : kOverviewChannelChecks)
      DialogSupport::SetCheck(Item(check.checkId), (device.*check.get)());
    DialogSupport::SetCheck(Item(IDC_DEWPOINT), model_->ShowDewpointInOverview());
    DialogSupport::SetCheck(Item(IDC_ALARM_EVENTS_ONLY), model_->AlarmEventsOnly());
  }
  // The connection text is shown only while the logger cannot be reached,
  // in the room the layout keeps for it.
  if (QWidget* connection = Item(IDC_CONNECTION)) {
    QSizePolicy policy = connection->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    connection->setSizePolicy(policy);
    QComboBox* combo = Interval();
    connection->setVisible(!combo || !combo->isEnabled());
  }
  SkinControls();
  SetTimer(timerId_, 500);
  return 1;
}

void DevicePropertiesDlg::UpdateConnectionState() {
  unsigned deviceId = 0xFFFFFFFF;
  DeviceId(deviceId);
  const int code = Options::CheckDeviceConnection(deviceId);
  CBackEndComu& link = CBackEndComu::Instance();
  unsigned interval = 0;
  link.GetCommModeInterval(interval);
  if (interval != kFastInterval) link.SetCommModeInterval(kFastInterval);
  const std::wstring text = DialogSupport::Text(*this, IDS_CONNECTION_STATE + static_cast<UINT>(code));
  if (GetWindowText(Item(IDC_CONNECTION)) != text) DialogSupport::SetItemText(*this, IDC_CONNECTION, text);
  const bool reachable = code == 0;
  QComboBox* combo = Interval();
  if (combo && combo->isEnabled() != reachable) {
    DialogSupport::EnableItem(*this, IDC_INTERVAL, reachable);
    DialogSupport::EnableItem(*this, IDC_RESET, reachable);
    DialogSupport::ShowItem(*this, IDC_CONNECTION, !reachable);
  }
}

void DevicePropertiesDlg::OnOK() {
  if (!model_) {
    EndDialog(IDOK);
    return;
  }
  const bool dewpoint = DialogSupport::IsChecked(Item(IDC_DEWPOINT));
  if (dewpoint != model_->ShowDewpointInOverview()) dewpointChanged_ = true;
  if (dewpointChanged_) model_->SetShowDewpointInOverview(dewpoint);

  const bool alarmEventsOnly = DialogSupport::IsChecked(Item(IDC_ALARM_EVENTS_ONLY));
  if (alarmEventsOnly != model_->AlarmEventsOnly()) alarmEventsOnlyChanged_ = true;
  if (alarmEventsOnlyChanged_) model_->SetAlarmEventsOnly(alarmEventsOnly);

  Device& device = model_->CurrentDevice();
  for (const OverviewChannelCheck& check : kOverviewChannelChecks) {
    const bool on = DialogSupport::IsChecked(Item(check.checkId));
    if (on != (device.*check.get)()) channelsChanged_ = true;
    (device.*check.set)(on);
  }
  if (channelsChanged_) repository_.Update(device);

  unsigned deviceId = 0;
  if (DeviceId(deviceId)) {
    CDeviceConfig config;
    CBackEndComu::Instance().PollConfiguration(config, deviceId);
    // No selection (a code the list has no item for) leaves the interval as it is.
    QComboBox* combo = Interval();
    const int selected = combo ? combo->currentIndex() : -1;
    if (selected >= 0 && selected != config.HistoryInterval()) {
      config.HistoryInterval() = selected;
      intervalChanged_ = true;
    }
    if (intervalChanged_) {
      CWriteConfigDlg write(hardware_, DialogSupport::Text(*this, IDS_CAPTION), DialogSupport::Text(*this, IDS_MESSAGE),
                            &config, deviceId);
      if (write.DoModal(this) != IDOK) return;
    }
  }
  EndDialog(IDOK);
}

void DevicePropertiesDlg::OnResetMinMax() {
  if (!DialogSupport::Confirm(this, GetLanguage(), IDS_RESET_CAPTION, IDS_RESET_QUESTION)) return;
  unsigned deviceId = 0;
  if (!DeviceId(deviceId)) return;
  CDeviceConfig config;
  CBackEndComu::Instance().PollConfiguration(config, deviceId);
  config.ResetMinMaxFlags().set(0);
  CWriteConfigDlg write(hardware_, DialogSupport::Text(*this, IDS_CAPTION), DialogSupport::Text(*this, IDS_MESSAGE),
                        &config, deviceId);
  write.DoModal(this);
}

void DevicePropertiesDlg::OnRereadHistory() {
  unsigned deviceId = 0;
  if (!DeviceId(deviceId)) return;
  if (!DialogSupport::Confirm(this, GetLanguage(), IDS_REREAD_CAPTION, IDS_REREAD_QUESTION)) return;
  CBackEndComu::Instance().ResetHistoryMarker(deviceId);
}

void DevicePropertiesDlg::OnShowExportFile() {
  unsigned deviceId = 0;
  if (!DeviceId(deviceId) || !model_) return;
  // The service names the file by the store's path and the channel plus one.
  const std::wstring path =
      CBackEndComu::Instance().GetCurrDatPath() + std::to_wstring(model_->CurrentDevice().Channel() + 1);
  ShellShowInFolder(WideToPath(path));
}
