#pragma once
// The list of a sensor page: the current logger's history records with the
// values of one channel. Its column widths are kept by the main frame, which
// hears of a column the user resized through ColumnWidthChanged.
#include <boost/signals2/signal.hpp>
#include <map>
#include <string>

#include "HistoryListView.h"

class CSensorDataView : public CHistoryListView {
 public:
  // Number, time, temperature, humidity, dew point.
  static constexpr int COLUMN_COUNT = 5;

  // Column and width, when the user finished resizing a column.
  boost::signals2::signal<void(int, int)> ColumnWidthChanged;

  explicit CSensorDataView(int channel, QWidget* parent = nullptr);

  int Channel() const { return _Channel; }

  void ModelChanged(boost::shared_ptr<Model> model) override;
  // The model's records changed (window thread).
  void OnDataChanged() override;
  // The width of the title of string list 2 plus that of "111"; the number
  // and the time as wide as 9 and 18 ones.
  int DefaultColumnWidth(int column) const;
  // From language string list 2 in the configured language.
  static std::wstring ColumnTitle(int column);
  // Before the columns exist (they come with UWM_INITIALIZE) the width is
  // kept for them. A column is never made narrower than its title needs: a
  // width kept from another language or font would cut it.
  void SetColumnWidth(int column, int width);
  int GetColumnWidth(int column) const;

  bool ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD mapId = 0) override;

 protected:
  void GetCell(int row, int column, const CHistoryDataSet& record, VirtualListModel::Cell& cell) override;

 private:
  void OnDestroy();
  void OnInitialize();
  void OnColumnResized(int column);
  void ResizeColumn(int column, int width);
  std::wstring OnGetDispInfo(int row, int column, const CHistoryDataSet& record);
  void OnSubItemPrePaint(int row, int column, const CHistoryDataSet& record, VirtualListModel::Cell& cell);
  void OnItemDoubleClick(const QModelIndex& index);

  int _Channel;
  bool _ColumnsInserted = false;
  std::map<int, int> _EarlyWidths;
};
