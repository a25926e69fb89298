#pragma once
// One alarm event: when it happened, the temperature and humidity measured
// then and the limits in force; the values that caused the alarm in red and
// bold, limits that were switched off as "Disabled". Only its OK button and
// the close box end it.
#include "AlarmEvent.h"
#include "AlarmEventIds.h"
#include "Dialog.h"
#include "Label.h"
#include "TooltipHandler.h"

class CAlarmEventDlg : public CDialogImpl<CAlarmEventDlg>, public CTooltipHandlerImpl<CAlarmEventDlg> {
 public:
  enum { IDD = AlarmEventIds::IDD };

  explicit CAlarmEventDlg(CAlarmEvent event);
  ~CAlarmEventDlg() override;

  bool ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD mapId = 0) override;

 private:
  LRESULT OnInitDialog();
  void InitTexts();
  void ShowEvent();

  CAlarmEvent m_Event;
  QWidget* m_Time = nullptr;
  // Temperature, its maximum and minimum setting; humidity, its maximum
  // and minimum setting.
  CLabel m_Temperature, m_TemperatureHigh, m_TemperatureLow;
  CLabel m_Humidity, m_HumidityHigh, m_HumidityLow;
};
