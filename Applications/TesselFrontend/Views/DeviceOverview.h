#pragma once
// The first tab page: every history record of the current logger as one
// row (record number, time, and temperature, humidity and, when chosen,
// dew point of the indoor sensor and of each channel chosen for the
// overview). Rows of records with an alarm are painted red. The list keeps
// its column widths per logger in the Property table.
#include <boost/bimap.hpp>
#include <string>
#include <vector>

#include "HistoryListView.h"

class CDeviceOverview : public CHistoryListView {
 public:
  // Data columns: 0 number, 1 time, then 2 + 3 × channel + kind for the
  // channels 0 (indoor) to 8 and the kinds 0 temperature, 1 humidity,
  // 2 dew point.
  static constexpr int DATA_COLUMN_COUNT = 29;
  // left: list column, right: data column.
  using ColumnMap = boost::bimap<int, int>;

  explicit CDeviceOverview(bool showDewpoint, QWidget* parent = nullptr);

  bool ShowDewpoint() const { return _ShowDewpoint; }

  // Window thread; the main frame also calls it for a new overview.
  void ModelChanged(boost::shared_ptr<Model> model) override;
  // The model's records changed (window thread).
  void OnDataChanged() override;
  // Stores the widths under the current logger ("DeviceOverviewColumns" +
  // its channel); nothing without a valid logger.
  void SaveColumns();
  // The current logger's stored widths, when there are exactly 29.
  void LoadColumns();
  int DefaultColumnWidth(int dataColumn) const;

  const ColumnMap& Columns() const { return _ColumnMap; }
  // The widths by data column (29 once a logger was shown).
  const std::vector<int>& ColumnWidths() const { return _ColumnWidths; }

  // 0 number, 1 time, 2 temperature, 3 humidity, 4 dew point.
  static int ColumnDataType(int dataColumn);
  static unsigned ColumnChannel(int dataColumn);
  // 0 temperature, 1 humidity, 2 dew point.
  static int ColumnValueType(int dataColumn);
  // From language string list 42 in the configured language.
  static std::wstring ColumnTitle(int dataColumn);

  bool ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD mapId = 0) override;

 protected:
  void GetCell(int row, int column, const CHistoryDataSet& record, VirtualListModel::Cell& cell) override;

 private:
  void OnDestroy();
  std::wstring OnGetDispInfo(int row, int listColumn, const CHistoryDataSet& record);
  void OnSubItemPrePaint(int row, int listColumn, const CHistoryDataSet& record, VirtualListModel::Cell& cell);
  void OnItemDoubleClick(const QModelIndex& index);
  // Maps the channel's columns from listColumn on; returns the next free one.
  int AddChannelColumns(int listColumn, int dataColumn);
  // -1 when the list column is not mapped.
  int DataColumnOf(int listColumn) const;

  bool _ShowDewpoint;
  ColumnMap _ColumnMap;
  std::vector<int> _ColumnWidths;
};

// The page that holds the overview and gives it its whole area.
class CDeviceOverviewContainer : public CWindowImpl<QWidget> {
 public:
  explicit CDeviceOverviewContainer(bool showDewpoint, QWidget* parent = nullptr);

  CDeviceOverview& GetOverview() { return _Overview; }
  const CDeviceOverview& GetOverview() const { return _Overview; }
  // What the main frame asks of the page.
  bool ShowDewpoint() const { return _Overview.ShowDewpoint(); }
  int GetSelectedCount() const { return _Overview.GetSelectedCount(); }
  void ModelChanged(boost::shared_ptr<Model> model) { _Overview.ModelChanged(std::move(model)); }

  bool ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD mapId = 0) override;

 private:
  CDeviceOverview _Overview;
};
