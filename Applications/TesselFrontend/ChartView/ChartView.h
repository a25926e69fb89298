#pragma once
// The chart page of the main window's tabs: the chart of the current
// logger's history on the left, the chart properties panel in a scroll area
// on the right. It owns the chart model, loads it from the chart settings
// file and saves it when it goes, follows the current model and redraws at
// most once per 500 ms after the data, the current model or the chart
// settings changed; while another page is shown it waits until it is
// shown again.
#include <QWidget>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <functional>
#include <memory>

#include "Window.h"

class QScrollArea;
class QSplitter;
class CChartPropertiesDlg;
class CGraphViewDlg;
class Graph;
class Model;

class CChartView : public CWindowImpl<QWidget> {
 public:
  // Width of the panel's pane, the splitter bar included; more when the
  // panel needs more in the UI font.
  static constexpr int kPanelWidth = 245;
  static constexpr UINT_PTR kRefreshTimer = 1;
  static constexpr UINT kRefreshDelayMs = 500;

  CChartView();
  // Saves the chart settings.
  ~CChartView() override;

  // Makes the page a child of parent and sends WM_CREATE; false when the
  // page refused.
  bool Create(QWidget* parent);

  // From the tab view: the page became the active page, or stopped being it.
  bool IsActive() const { return m_active; }
  void Activate();
  void Deactivate();

  bool ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD mapId) override;
  void OnMessageMapException(const char* what) override;

  // The panel's column beside the chart's own minimum.
  QSize minimumSizeHint() const override;

  const boost::shared_ptr<Graph>& GetGraph() const { return m_graph; }
  CGraphViewDlg& GraphDialog() const { return *m_graphDlg; }
  CChartPropertiesDlg& PropertiesPanel() const { return *m_properties; }
  QSplitter* Splitter() const { return m_splitter; }
  // Called after every refresh (tests count them).
  void SetRefreshObserver(std::function<void()> observer) { m_refreshObserver = std::move(observer); }

 private:
  LRESULT OnCreate();
  void OnSize(int cx, int cy);
  int PanelColumnWidth() const;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void OnTimer(UINT_PTR id);
  void OnInitialize();
  void OnModelChanged(boost::shared_ptr<Model> model);
  void RequestRefresh();
  void Refresh();

  boost::shared_ptr<Graph> m_graph;
  // Children of the splitter and of the scroll area; deleted before them.
  std::unique_ptr<CGraphViewDlg> m_graphDlg;
  std::unique_ptr<CChartPropertiesDlg> m_properties;
  QSplitter* m_splitter = nullptr;
  QScrollArea* m_scroll = nullptr;
  boost::shared_ptr<Model> m_model;
  boost::signals2::scoped_connection m_currentModelConnection;
  boost::signals2::scoped_connection m_modelConnection;
  boost::signals2::scoped_connection m_graphConnection;
  int m_panelColumn = kPanelWidth;
  bool m_active = false;
  bool m_refreshPending = false;
  bool m_drawnOnce = false;
  UINT_PTR m_timerId = 0;
  std::function<void()> m_refreshObserver;
};
