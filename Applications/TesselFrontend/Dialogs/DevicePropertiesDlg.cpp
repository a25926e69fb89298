#include "DevicePropertiesDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "BackEndComu.h"
#include "Database.h"
#include "DesktopOpen.h"
#include "DialogSupport.h"
#include "HWRequest.h"
#include "MessageMap.h"
#include "Model.h"
#include "OverviewChannelChecks.h"
#include "StringIds.h"
#include "StringUtils.h"
#include "WriteConfigDlg.h"

using namespace LoggerSettingsIds;

namespace {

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

bool DevicePropertiesDlg::DeviceId(unsigned& id) const {
  const int current = GetCurrentDeviceId(model_);
  if (current == Device::INVALID_DEVICE_ID) return false;
  id = static_cast<unsigned>(current);
  return true;
}

void DevicePropertiesDlg::BindControls() {
  controls_.name = &Bind<QLabel>(IDC_NAME);
  controls_.channel = &Bind<QLabel>(IDC_CHANNEL);
  controls_.connection = &Bind<QLabel>(IDC_CONNECTION);
  controls_.interval = &Bind<QComboBox>(IDC_INTERVAL);
  controls_.reset = &Bind<QPushButton>(IDC_RESET);
  controls_.dewpoint = &Bind<QCheckBox>(IDC_DEWPOINT);
  controls_.alarmEventsOnly = &Bind<QCheckBox>(IDC_ALARM_EVENTS_ONLY);
  for (std::size_t i = 0; i < std::size(kOverviewChannelChecks); ++i)
    controls_.channels[i] = &Bind<QCheckBox>(kOverviewChannelChecks[i].checkId);
}

LRESULT DevicePropertiesDlg::OnInitDialog() {
  BindControls();
  DialogSupport::SetUpTexts(*this);
  SetWindowText(this, DialogSupport::Text(*this, IDD));
  // Enabled with the logger's configuration read; the connection ticks
  // decide from then on.
  unsigned deviceId = 0;
  const bool valid = DeviceId(deviceId);
  const bool filled = valid && FillInterval();
  controls_.interval->setEnabled(filled);
  controls_.reset->setEnabled(filled);
  if (valid && !filled) {
    // No item is the logger's interval until it could be read.
    controls_.interval->setCurrentIndex(-1);
    SetWindowText(controls_.connection, DialogSupport::Text(*this, StringIds::IDS_STORE_NOT_READ_YET));
  }
  if (model_) {
    const Device& device = model_->CurrentDevice();
    SetWindowText(controls_.name, device.Name());
    SetWindowText(controls_.channel, std::to_wstring(device.Channel() + 1));
    for (std::size_t i = 0; i < std::size(kOverviewChannelChecks); ++i)
      controls_.channels[i]->setChecked((device.*kOverviewChannelChecks[i].get)());
    controls_.dewpoint->setChecked(model_->ShowDewpointInOverview());
    controls_.alarmEventsOnly->setChecked(model_->AlarmEventsOnly());
  }
  // The connection text is shown only while the logger cannot be reached,
  // in the room the layout keeps for it.
  QSizePolicy policy = controls_.connection->sizePolicy();
  policy.setRetainSizeWhenHidden(true);
  controls_.connection->setSizePolicy(policy);
  controls_.connection->setVisible(!controls_.interval->isEnabled());
  SkinControls();
  SetTimer(timerId_, 500);
  return 1;
}

bool DevicePropertiesDlg::FillInterval() {
  unsigned deviceId = 0;
  if (!DeviceId(deviceId)) return false;
  const StoreAnswer<CDeviceConfig> config = CBackEndComu::Instance().ReadConfiguration(deviceId);
  // A configuration that could not be read is not the logger's.
  if (!config.Read()) return false;
  // A code without an item (9 to 15) leaves the list without a selection.
  InitComboItemData(controls_.interval, config.Value().HistoryInterval());
  filledInterval_ = controls_.interval->currentIndex();
  return true;
}

void DevicePropertiesDlg::UpdateConnectionState() {
  unsigned deviceId = 0xFFFFFFFF;
  const bool valid = DeviceId(deviceId);
  // Filled by the first read that succeeds.
  const bool filled = filledInterval_.has_value() || (valid && FillInterval());
  const std::optional<int> code = Options::CheckDeviceConnection(deviceId);
  CBackEndComu& link = CBackEndComu::Instance();
  // An interval that could not be read is not written over.
  const StoreAnswer<unsigned> interval = link.ReadCommModeInterval();
  if (interval.Read() && interval.Value() != kFastInterval) link.SetCommModeInterval(kFastInterval);
  const bool unread = !code || (valid && !filled);
  const std::wstring text =
      DialogSupport::Text(*this, unread ? StringIds::IDS_STORE_NOT_READ_YET : ConnectionStateTextId(*code));
  if (GetWindowText(controls_.connection) != text) SetWindowText(controls_.connection, text);
  const bool usable = !unread && filled && *code == 0;
  if (controls_.interval->isEnabled() != usable) {
    controls_.interval->setEnabled(usable);
    controls_.reset->setEnabled(usable);
  }
  if (controls_.connection->isVisible() == usable) controls_.connection->setVisible(!usable);
}

void DevicePropertiesDlg::OnOK() {
  if (!model_) {
    EndDialog(IDOK);
    return;
  }
  const bool dewpoint = controls_.dewpoint->isChecked();
  if (dewpoint != model_->ShowDewpointInOverview()) dewpointChanged_ = true;
  if (dewpointChanged_) model_->SetShowDewpointInOverview(dewpoint);

  const bool alarmEventsOnly = controls_.alarmEventsOnly->isChecked();
  if (alarmEventsOnly != model_->AlarmEventsOnly()) alarmEventsOnlyChanged_ = true;
  if (alarmEventsOnlyChanged_) model_->SetAlarmEventsOnly(alarmEventsOnly);

  Device& device = model_->CurrentDevice();
  for (std::size_t i = 0; i < std::size(kOverviewChannelChecks); ++i) {
    const OverviewChannelCheck& check = kOverviewChannelChecks[i];
    const bool on = controls_.channels[i]->isChecked();
    if (on != (device.*check.get)()) channelsChanged_ = true;
    (device.*check.set)(on);
  }
  if (channelsChanged_) repository_.Update(device);

  unsigned deviceId = 0;
  // Only an interval the user chose is written: none while the list was
  // never filled from the logger's configuration, and no selection (a code
  // the list has no item for) leaves the interval as it is.
  const int selected = controls_.interval->currentIndex();
  const bool chosen = filledInterval_ && selected >= 0 && selected != *filledInterval_;
  if (DeviceId(deviceId) && (chosen || intervalChanged_)) {
    const StoreAnswer<CDeviceConfig> stored = CBackEndComu::Instance().ReadConfiguration(deviceId);
    if (!stored.Read()) {
      // Nothing to write the choice into: the dialog stays open and says so.
      SayStoreNotRead();
      return;
    }
    CDeviceConfig config = stored.Value();
    if (selected >= 0 && selected != config.HistoryInterval()) {
      config.HistoryInterval() = selected;
      intervalChanged_ = true;
    }
    if (intervalChanged_) {
      CWriteConfigDlg write(hardware_, DialogSupport::Text(*this, StringIds::IDS_WRITING_CONFIG_CAPTION),
                            DialogSupport::Text(*this, StringIds::IDS_WRITING_CONFIG), &config, deviceId);
      if (write.DoModal(this) != IDOK) return;
    }
  }
  EndDialog(IDOK);
}

void DevicePropertiesDlg::SayStoreNotRead() {
  SetWindowText(controls_.connection, DialogSupport::Text(*this, StringIds::IDS_STORE_NOT_READ_YET));
  controls_.connection->setVisible(true);
}

void DevicePropertiesDlg::OnResetMinMax() {
  if (!DialogSupport::Confirm(this, GetLanguage(), IDS_RESET_CAPTION, IDS_RESET_QUESTION)) return;
  unsigned deviceId = 0;
  if (!DeviceId(deviceId)) return;
  const StoreAnswer<CDeviceConfig> stored = CBackEndComu::Instance().ReadConfiguration(deviceId);
  // A configuration that could not be read must not go to the logger.
  if (!stored.Read()) {
    SayStoreNotRead();
    return;
  }
  CDeviceConfig config = stored.Value();
  config.ResetMinMaxFlags().set(0);
  CWriteConfigDlg write(hardware_, DialogSupport::Text(*this, StringIds::IDS_WRITING_CONFIG_CAPTION),
                        DialogSupport::Text(*this, StringIds::IDS_WRITING_CONFIG), &config, deviceId);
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
  // The service names the file by the store's path and the channel plus one;
  // a path not read names no file.
  const StoreAnswer<std::wstring> path = CBackEndComu::Instance().ReadCurrDatPath();
  if (!path.Read()) {
    SayStoreNotRead();
    return;
  }
  ShowInFolderOrSayWhy(this, GetLanguage(),
                       WideToPath(path.Value() + std::to_wstring(model_->CurrentDevice().Channel() + 1)));
}
