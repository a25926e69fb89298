#pragma once
// The left pane of the chart page: the dialog holding the chart control,
// into which the chart model draws the current logger's history.
#include <boost/shared_ptr.hpp>

#include "ChartDialogIds.h"
#include "Dialog.h"

class CDeviceConfig;
class ChartWidget;
class Graph;
class Model;

// The configuration of the model's logger when the service has it
// registered, else an empty one (the channel names the chart shows). While
// the store cannot be read, the one read last of that logger.
CDeviceConfig ShownLoggerConfiguration(const boost::shared_ptr<Model>& model);

class CGraphViewDlg : public CDialogBase {
 public:
  enum { IDD = ChartDialogIds::IDD };

  CGraphViewDlg();
  // Built from the caller's template instead of the program's.
  explicit CGraphViewDlg(DialogTemplate dialogTemplate);

  void SetGraph(boost::shared_ptr<Graph> graph);
  // Draws the graph with the configuration of the model's logger.
  void updateView(boost::shared_ptr<Model> model);

  // The chart control; nullptr before the dialog is created.
  ChartWidget* Chart() const { return m_chart; }

  bool ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD mapId) override;

 private:
  LRESULT OnInitDialog();
  // The chart's two notifications after which the date axes are adjusted.
  void OnChartZoomed();
  void OnChartScrolled();
  // Tick steps and label formats of the date axes for the shown span.
  void AdjustTimeAxes();

  boost::shared_ptr<Graph> m_graph;
  ChartWidget* m_chart = nullptr;
};
