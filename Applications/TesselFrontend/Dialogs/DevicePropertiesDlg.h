#pragma once
// The "Logger Settings..." dialog of the shown logger: what the device
// overview shows (kept in the Device table), the station's recording
// interval (written through the write-configuration dialog), resetting the
// station's minimum and maximum values, rereading its history and showing
// its current-data file. Escape does nothing; the close box cancels.
#include <boost/shared_ptr.hpp>
#include <optional>

#include "DeviceRepository.h"
#include "GradientDialog.h"
#include "LoggerSettingsIds.h"

class CHWManager;
class Model;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

class DevicePropertiesDlg : public CGradientDialog<DevicePropertiesDlg> {
 public:
  enum { IDD = LoggerSettingsIds::IDD };

  DevicePropertiesDlg(CHWManager& hardware, boost::shared_ptr<Model> model);

  // What OK changed, read by the main frame afterwards.
  bool ChannelsChanged() const { return channelsChanged_; }
  bool DewpointChanged() const { return dewpointChanged_; }
  bool AlarmEventsOnlyChanged() const { return alarmEventsOnlyChanged_; }

 private:
  friend class CGradientDialog<DevicePropertiesDlg>;
  bool ProcessDialogMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
  LRESULT OnInitDialog();
  void UpdateConnectionState();
  void OnOK();
  void OnResetMinMax();
  void OnRereadHistory();
  void OnShowExportFile();
  // The current logger's device id; false when there is no valid one.
  bool DeviceId(unsigned& id) const;
  // The configuration an action needs could not be read: the connection
  // line says so.
  void SayStoreNotRead();
  // Selects the logger's interval as read from the store; false when it
  // could not be read.
  bool FillInterval();
  void BindControls();

  struct Controls {
    QLabel* name = nullptr;
    QLabel* channel = nullptr;
    QLabel* connection = nullptr;
    QComboBox* interval = nullptr;
    QPushButton* reset = nullptr;
    QCheckBox* dewpoint = nullptr;
    QCheckBox* alarmEventsOnly = nullptr;
    // Sensor channels 1 to 8 in the device overview.
    QCheckBox* channels[8] = {};
  };
  Controls controls_;

  CHWManager& hardware_;
  boost::shared_ptr<Model> model_;
  bool channelsChanged_ = false;
  bool dewpointChanged_ = false;
  bool alarmEventsOnlyChanged_ = false;
  bool intervalChanged_ = false;
  // The list's selection as filled from the logger's configuration; none
  // until a read succeeded.
  std::optional<int> filledInterval_;
  UINT_PTR timerId_ = 1;
  DeviceRepository repository_;
};
