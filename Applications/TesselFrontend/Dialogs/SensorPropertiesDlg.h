#pragma once
// The settings of one channel of the current logger: the name of a radio
// sensor and the four alarm limits with their switches. It starts from the
// configuration the store holds, and when something changed it has the
// changed configuration written to the logger through the
// write-configuration dialog. While open it keeps asking the service for the
// short communication interval and allows OK only while the logger is
// connected.
#include <QAbstractButton>
#include <boost/shared_ptr.hpp>
#include <functional>
#include <optional>
#include <string>

#include "DataTypeCategory.h"
#include "DeviceConfig.h"
#include "Dialog.h"
#include "Label.h"
#include "SensorSettingsIds.h"
#include "SkinHandler.h"
#include "TooltipHandler.h"
#include "ValidatedEdit.h"

class CHWManager;
class Model;

// Runs the write-configuration dialog modally for the configuration and
// returns its result (IDOK when the logger took the configuration). The
// real dialog from the start; tests put their own in its place, and an
// empty runner writes nothing (IDCANCEL).
using WriteConfigDialogRunner =
    std::function<int(CHWManager& hardware, const std::wstring& caption, const std::wstring& message,
                      CDeviceConfig* config, unsigned deviceId)>;
void SetWriteConfigDialogRunner(WriteConfigDialogRunner runner);

// "Low" in red and bold for a weak battery, "OK" in black and normal weight
// otherwise; only what differs is changed.
void ShowBatteryState(CLabel& label, bool low, LANGID language);

class CSensorPropertiesDlg : public CDialogImpl<CSensorPropertiesDlg>,
                             public CTooltipHandlerImpl<CSensorPropertiesDlg>,
                             public CSkinHandlerGradient<CSensorPropertiesDlg> {
 public:
  enum { IDD = SensorSettingsIds::IDD };
  static constexpr UINT_PTR kConnectionTimer = 1;
  static constexpr UINT kConnectionTimerMs = 500;

  // channel: 0 the logger's internal sensor, 1 to 8 its radio sensors.
  CSensorPropertiesDlg(CHWManager& hardware, boost::shared_ptr<Model> model, int channel);
  ~CSensorPropertiesDlg() override;

  // A changed configuration was transferred to the logger.
  bool IsChanged() const { return m_Written; }

  bool ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD mapId = 0) override;

 private:
  // One alarm limit: its edit, unit label, switch and the switch's label.
  struct AlarmEntry {
    int editId, unitId, switchId, switchLabelId;
    bool humidity;
    bool high;
    CValidatedEdit edit{};
    QWidget* unit = nullptr;
    QAbstractButton* switchButton = nullptr;
    // The text the edit was filled with; an entry still showing it keeps
    // the stored limit (a converted unit would otherwise drift on OK).
    std::wstring filledText{};
    // The switch as it was filled: only a switch the user turned is written.
    bool filledOn = false;
  };

  LRESULT OnInitDialog();
  void OnTimer(UINT_PTR id);
  void OnOK();
  void OnCancel();
  void InitControls();
  void UpdateConnectionState();

  unsigned DeviceId() const;
  // The logger's configuration in the store; a default one for a logger
  // the store does not know; none when the store could not be read.
  std::optional<CDeviceConfig> ReadConfiguration() const;
  // Fills the name, limits and switches from the store and enables them;
  // false, with them disabled and the status saying so, when it could not
  // be read.
  bool FillSettings();
  // The battery state read from the store; "---" until it could be read.
  void ShowBattery();
  const CDataTypeCategory& CategoryOf(const AlarmEntry& entry) const;
  CHighLowAlarm& AlarmOf(CDeviceConfig& config, const AlarmEntry& entry) const;
  // Applies the entry to the configuration; false (after the message box)
  // when the entry is not a usable limit.
  bool TakeAlarmEntry(AlarmEntry& entry, CDeviceConfig& config, bool& changed);
  bool TakeName(CDeviceConfig& config);

  boost::shared_ptr<Model> m_Model;
  int m_Channel;
  CHWManager& m_Hardware;
  CValidatedEdit m_NameEdit;
  QWidget* m_FixedName = nullptr;
  QWidget* m_ChannelText = nullptr;
  // Temperature high, temperature low, humidity high, humidity low.
  AlarmEntry m_Alarms[4];
  boost::shared_ptr<CDataTypeCategory> m_Temperature;
  boost::shared_ptr<CDataTypeCategory> m_Humidity;
  bool m_Written = false;
  // The entries hold the logger's configuration as read from the store.
  bool m_Filled = false;
  // The name the edit was filled with.
  std::wstring m_FilledName;
  bool m_BatteryShown = false;
  UINT_PTR m_TimerId = 0;
  QWidget* m_OkButton = nullptr;
  QWidget* m_StatusText = nullptr;
  CLabel m_Battery;
};
