#pragma once
// The form beside a sensor page's list: the channel's name, battery state,
// minimum and maximum values with their times and its alarm settings, and
// the button that opens the sensor settings dialog. It follows the current
// model and refreshes on UWM_UPDATEVIEW_MSG.
#include <QWidget>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <string>

#include "Dialog.h"
#include "Label.h"
#include "SensorFormIds.h"
#include "SkinHandler.h"
#include "TooltipHandler.h"

class CHWManager;
class Model;
class QLabel;
class QPushButton;

class CSensorPropertiesView : public CDialogImpl<CSensorPropertiesView>,
                              public CTooltipHandlerImpl<CSensorPropertiesView>,
                              public CSkinHandlerGradient<CSensorPropertiesView> {
 public:
  enum { IDD = SensorFormIds::IDD };

  // channel: 0 the logger's internal sensor, 1 to 8 its radio sensors.
  CSensorPropertiesView(CHWManager& hardware, int channel);
  ~CSensorPropertiesView() override;

  bool ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD mapId = 0) override;

  // The form's last reading of the store could not read all it shows.
  bool ReadMissed() const { return m_ReadMissed; }

 private:
  // Any thread: hands the new model to the form's window thread. Takes the
  // form's handle, not the form: a form that is gone takes nothing.
  static void OnCurrentModelChanged(HWND form, CSensorPropertiesView* view, boost::shared_ptr<Model> model);
  void SetModel(boost::shared_ptr<Model> model);

  LRESULT OnInitDialog();
  void InitTexts();
  void UpdateHeader();
  void UpdateValues();
  // "---" in the extremes', the battery's and the alarms' controls not yet
  // shown from a read of this logger; what was shown stays. Editing waits
  // for the configuration.
  void ShowUnread(bool values, bool battery, bool config);
  // No logger to show (the start waits for the store, say): "---"
  // everywhere a logger's value would be, and nothing to edit.
  void ShowNoLogger();
  void OnUpdateView(WPARAM what);
  void OnEditSensorSettings();
  void BindControls();
  void SetTextIfChanged(QWidget* control, const std::wstring& text);

  // An alarm limit: its value and its switch state.
  struct AlarmControls {
    QLabel* limit = nullptr;
    QLabel* state = nullptr;
  };
  // The extremes with their times and the alarm limits of one value.
  struct ValueControls {
    QLabel* maximum = nullptr;
    QLabel* maximumTime = nullptr;
    QLabel* minimum = nullptr;
    QLabel* minimumTime = nullptr;
    AlarmControls high;
    AlarmControls low;
  };
  struct Controls {
    QLabel* name = nullptr;
    QLabel* channel = nullptr;
    ValueControls temperature;
    ValueControls humidity;
    // Null until the form is built.
    QPushButton* editSettings = nullptr;
  };

  boost::shared_ptr<Model> m_Model;
  boost::signals2::scoped_connection m_ModelConnection;
  int m_Channel;
  CHWManager& m_Hardware;
  Controls controls_;
  CLabel m_Battery;
  // What the form shows was read from the store for the current logger.
  bool m_NameShown = false;
  bool m_ValuesShown = false;
  bool m_BatteryShown = false;
  bool m_ConfigShown = false;
  bool m_ReadMissed = false;
};
