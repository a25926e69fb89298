#pragma once
// The chart properties panel at the right edge of the chart page: the
// period (a list, date and time pickers, a range slider), the data and
// break intervals, which channels are drawn and in which colours, the
// background, grid and legend, and fixed limits of the two value axes.
// Every change goes into the chart model at once; 500 ms after the last
// change that modified it the panel emits Graph::Changed and the page
// redraws. The page's refresh fills the panel again from the model.
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>
#include <vector>

#include "ChartPropertiesIds.h"
#include "ColorButton.h"
#include "Dialog.h"
#include "SkinHandler.h"
#include "TooltipHandler.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class CRangeSlider;
class DateTimePickerControl;
class Graph;
class Model;
class Period;

class CChartPropertiesDlg : public CDialogBase,
                            public CTooltipHandlerImpl<CChartPropertiesDlg>,
                            public CSkinHandler<CChartPropertiesDlg> {
 public:
  enum { IDD = ChartPropertiesIds::IDD };
  static constexpr UINT_PTR kChangeTimer = 1;
  static constexpr UINT kChangeDelayMs = 500;

  // One row of the sensor group: the channel's name, then its temperature
  // and its humidity, each a check box with a colour button.
  struct SensorControls {
    QLabel* label = nullptr;
    QCheckBox* temperatureCheck = nullptr;
    CColorButton temperatureColor;
    QCheckBox* humidityCheck = nullptr;
    CColorButton humidityColor;
  };

  CChartPropertiesDlg();
  ~CChartPropertiesDlg() override;

  // Before the panel is created.
  void SetGraph(boost::shared_ptr<Graph> graph);
  // Fills the controls from the graph, its period and the model's logger.
  void Update(boost::shared_ptr<Model> model);

  bool ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD mapId) override;

  // For the page's tests.
  const SensorControls& Sensor(int channel) const { return *m_sensors.at(static_cast<std::size_t>(channel)); }
  const CColorButton& BackgroundButton() const { return m_background; }
  bool IsChangePending() const { return m_timerId != 0; }

 private:
  using ptime = boost::posix_time::ptime;

  LRESULT OnInitDialog();
  void OnTimer(UINT_PTR id);
  // False for a command the panel does not handle.
  bool OnCommand(int id, unsigned code);
  bool OnNotify(const NMHDR& header);
  LRESULT OnRangeChanged();

  void OnShowGrid();
  void OnShowLegend();
  void OnBackground();
  void OnAxisLimit(int axis, bool maximum);
  void OnInterval(int id);
  void OnSensorControl(int id);
  void OnPeriodSelected();
  void OnDateTimeChanged(int id);

  void UpdateDatesAndSlider(const Period& period);
  // A specific period of that window, spanning what the current one spans.
  void InstallSpecificPeriod(const ptime& start, const ptime& end);
  void ScheduleChanged();
  // The pickers in the date and time formats of the options.
  void ApplyPickerFormats();
  // The picker of a notification's id; nullptr for another control.
  DateTimePickerControl* Picker(int id) const;

  boost::shared_ptr<Graph> m_graph;
  bool m_updating = false;
  UINT_PTR m_timerId = 0;

  CColorButton m_background;
  QCheckBox* m_showGrid = nullptr;
  QCheckBox* m_showLegend = nullptr;
  // [axis][0 minimum, 1 maximum]
  QCheckBox* m_limitChecks[2][2] = {};
  QLineEdit* m_limitEdits[2][2] = {};
  // Null until the panel is built.
  QComboBox* m_periodList = nullptr;
  QComboBox* m_dataInterval = nullptr;
  QComboBox* m_breakInterval = nullptr;
  CRangeSlider* m_slider = nullptr;
  DateTimePickerControl* m_startDate = nullptr;
  DateTimePickerControl* m_startTime = nullptr;
  DateTimePickerControl* m_endDate = nullptr;
  DateTimePickerControl* m_endTime = nullptr;
  std::vector<boost::shared_ptr<SensorControls>> m_sensors;
};
