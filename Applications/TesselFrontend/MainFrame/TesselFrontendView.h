#pragma once
// The client area of the main frame: one tab view holding the device
// overview (page 0), the chart page (page 1) and the pages of channels 0 to
// 8 (pages 2 to 10). The pages are children of the tab view and die with it.
#include <QPointer>
#include <QTabWidget>
#include <string>
#include <vector>

#include "ChartView.h"
#include "DeviceOverview.h"
#include "SensorView.h"
#include "Window.h"

// The tab view tells its parent which page became active: WM_NOTIFY with
// this code and the page index as idFrom.
constexpr UINT TBVN_PAGEACTIVATED = 0U - 741U;

class CTesselFrontendView : public CWindowImpl<QTabWidget> {
 public:
  static constexpr int OVERVIEW_PAGE = 0;
  static constexpr int CHART_PAGE = 1;
  static constexpr int FIRST_SENSOR_PAGE = 2;
  static constexpr int CHANNEL_COUNT = 9;

  explicit CTesselFrontendView(QWidget* parent = nullptr);

  CDeviceOverviewContainer* GetOverview() const { return overview_; }
  void SetOverview(CDeviceOverviewContainer* overview) { overview_ = overview; }
  CChartView* GetChartView() const { return chart_; }
  void SetChartView(CChartView* chart) { chart_ = chart; }
  // index must not be negative; nullptr beyond the pages made.
  CSensorView* GetSensorView(int index) const;
  std::size_t SensorViewCount() const { return sensors_.size(); }
  void AddSensorView(CSensorView* view) { sensors_.push_back(view); }
  void ClearSensorViews() { sensors_.clear(); }
  int DefaultSensorColumnWidth(int view, int column) const;
  // A sensor page's last reading of the store missed what it shows.
  bool AnyPageUnread() const;

  // Pages by index, as the frame builds and renames them.
  int AddPage(QWidget* page, const std::wstring& title);
  int InsertPage(int index, QWidget* page, const std::wstring& title);
  // Destroys the page's window and the page.
  void RemovePage(int index);
  int GetPageCount() const { return count(); }
  int GetActivePage() const { return currentIndex(); }
  void SetActivePage(int index) { setCurrentIndex(index); }
  std::wstring GetPageTitle(int index) const;
  void SetPageTitle(int index, const std::wstring& title);
  QWidget* GetPage(int index) const { return widget(index); }
  void SetRedraw(bool on) { setUpdatesEnabled(on); }

  // Page 1 becoming active activates the chart page; any other deactivates it.
  void OnPageActivated(int page);

 protected:
  bool ProcessWindowMessage(HWND, UINT message, WPARAM, LPARAM, LRESULT& result, DWORD) override;

 private:
  QPointer<CDeviceOverviewContainer> overview_;
  QPointer<CChartView> chart_;
  std::vector<QPointer<CSensorView>> sensors_;
};
