#pragma once
// Chooses which of the eight radio sensor channels the device overview
// shows: OK writes the check boxes into the logger's Device flags and tells
// whether any of them changed; Cancel and the close box leave them alone.
#include <QAbstractButton>

#include "Device.h"
#include "Dialog.h"
#include "OverviewChannelsIds.h"
#include "SkinHandler.h"
#include "TooltipHandler.h"

class CDeviceOverviewChannelsDlg : public CDialogImpl<CDeviceOverviewChannelsDlg>,
                                   public CTooltipHandlerImpl<CDeviceOverviewChannelsDlg>,
                                   public CSkinHandlerGradient<CDeviceOverviewChannelsDlg> {
 public:
  enum { IDD = OverviewChannelsIds::IDD };

  // The device of the current model, changed in place on OK.
  explicit CDeviceOverviewChannelsDlg(Device& device);

  // OK changed at least one flag.
  bool IsChanged() const { return m_Changed; }

  bool ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD mapId = 0) override;

 private:
  LRESULT OnInitDialog();
  void OnOK();

  Device& m_Device;
  // Sensor channels 1 to 8.
  QAbstractButton* m_Checks[8] = {};
  bool m_Changed = false;
};
