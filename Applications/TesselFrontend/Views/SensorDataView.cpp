/*
 * Shows one channel's values from the current model's history records, each cell made when the
 * list asks for it. Model changes arrive from the base class and become a new row count; GetCell
 * then takes a record's text from OnGetDispInfo and its alarm colours from OnSubItemPrePaint. The
 * columns come with UWM_INITIALIZE: until then widths wait in _EarlyWidths, afterwards the header
 * holds them. A double click makes the same alarm test as the painting before it opens the row's
 * event.
 */
#include "SensorDataView.h"

#include <algorithm>
#include <exception>

#include "DisplayTexts.h"
#include "Formatting.h"
#include "MessageMap.h"
#include "MultiLangString.h"
#include "RegisteredMessages.h"

CSensorDataView::CSensorDataView(int channel, QWidget* parent) : CHistoryListView(parent), _Channel(channel) {
  connect(this, &QAbstractItemView::doubleClicked, this,
          [this](const QModelIndex& index) { OnItemDoubleClick(index); });
  // The header is no window of the layer: the boundary is drawn here.
  connect(this, &VirtualTableView::ColumnResizedByUser, this, [this](int column) {
    // Guarded takes a result and a fallback, but both are dropped here: a resize has nothing to
    // answer.
    Guarded(
        [&] {
          OnColumnResized(column);
          return true;
        },
        false);
  });
}

bool CSensorDataView::ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD) {
  using Map = MessageMap<CSensorDataView>;
  // Creation and destruction go on to the default processing.
  static const Map map{
      Map::On(WM_CREATE).Call(&CSensorDataView::OnCreate).LetGo(),
      Map::On(WM_DESTROY).Call(&CSensorDataView::OnDestroy).LetGo(),
      Map::On(UWM_INITIALIZE).Call(&CSensorDataView::OnInitialize),
  };
  // The view's own entries come first; what they do not finish goes to the entries shared with the
  // other lists.
  return map.Process(*this, message, wParam, lParam, result) || ProcessListMessage(message, wParam, lParam, result);
}

void CSensorDataView::OnDestroy() { DisconnectModels(); }

void CSensorDataView::OnInitialize() {
  // A repeated UWM_INITIALIZE must change nothing: _EarlyWidths is empty by then, so default
  // widths would replace the ones in use.
  if (_ColumnsInserted) return;
  std::vector<VirtualListModel::Column> columns;
  for (int column = 0; column < COLUMN_COUNT; ++column)
    columns.push_back({QString::fromStdWString(ColumnTitle(column)), column == 1 ? Qt::AlignLeft : Qt::AlignRight});
  Items().SetColumns(std::move(columns));
  // From here on SetColumnWidth and GetColumnWidth work on the header, so the flag is set only
  // once the columns are there.
  _ColumnsInserted = true;
  for (int column = 0; column < COLUMN_COUNT; ++column) {
    const auto early = _EarlyWidths.find(column);
    ResizeColumn(column, early != _EarlyWidths.end() ? early->second : DefaultColumnWidth(column));
  }
  _EarlyWidths.clear();
}

int CSensorDataView::DefaultColumnWidth(int column) const {
  if (column == 0) return StringWidth(std::wstring(9, L'1'));
  if (column == 1) return StringWidth(std::wstring(18, L'1'));
  return StringWidth(ColumnTitle(column)) + StringWidth(L"111");
}

std::wstring CSensorDataView::ColumnTitle(int column) {
  const CMultiLangStringParts titles(GetUiLanguage(), 2);
  // A language string with too few parts gives an empty title: with 4 parts, column 4 has none.
  if (column < 0 || static_cast<std::size_t>(column) >= titles.PartCount()) return std::wstring();
  return titles.Part(static_cast<unsigned>(column));
}

void CSensorDataView::SetColumnWidth(int column, int width) {
  if (column < 0 || column >= COLUMN_COUNT) return;
  if (!_ColumnsInserted) {
    _EarlyWidths[column] = width;
    return;
  }
  ResizeColumn(column, width);
}

void CSensorDataView::ResizeColumn(int column, int width) {
  // With a size hint of 60, a width of 40 becomes 60 and a width of 90 stays 90.
  Header()->resizeSection(column, std::max(width, Header()->sectionSizeHint(column)));
}

int CSensorDataView::GetColumnWidth(int column) const {
  if (!_ColumnsInserted) {
    const auto early = _EarlyWidths.find(column);
    // 0 means that no width was kept for the column; once the columns exist, it stands for a
    // column the header does not have.
    return early != _EarlyWidths.end() ? early->second : 0;
  }
  return column >= 0 && column < Header()->count() ? Header()->sectionSize(column) : 0;
}

void CSensorDataView::OnColumnResized(int column) { ColumnWidthChanged(column, GetColumnWidth(column)); }

void CSensorDataView::ModelChanged(boost::shared_ptr<Model> model) {
  // The selection named rows of the logger being left.
  DeselectAll();
  SetModel(model);
  ShowAllRows(model ? model->HistoryCount() : 0);
}

void CSensorDataView::OnDataChanged() {
  const boost::shared_ptr<Model>& model = CurrentModel();
  FollowItemCount(model ? model->HistoryCount() : 0);
}

void CSensorDataView::GetCell(int row, int column, const CHistoryDataSet& record, VirtualListModel::Cell& cell) {
  cell.text = QString::fromStdWString(OnGetDispInfo(row, column, record));
  OnSubItemPrePaint(row, column, record, cell);
}

std::wstring CSensorDataView::OnGetDispInfo(int row, int column, const CHistoryDataSet& record) {
  // A value that cannot be formatted leaves its own cell empty and is logged; the other cells of
  // the row are still made.
  try {
    const auto channel = static_cast<unsigned>(_Channel);
    switch (column) {
      case 0: return std::to_wstring(row + 1);
      case 1: return FormatDateTime(ToOleDateTime(record.Timestamp()));
      case 2: return _Temperature->Format(record.Temperature(channel));
      case 3: return _Humidity->Format(record.Humidity(channel));
      case 4: return _Temperature->Format(record.DewPoint(channel));
      default: break;
    }
  } catch (const std::exception& e) {
    LogCellError("CSensorDataView::OnGetDispInfo %lu: %s", row, e.what());
  }
  return std::wstring();
}

void CSensorDataView::OnSubItemPrePaint(int row, int column, const CHistoryDataSet& record,
                                        VirtualListModel::Cell& cell) {
  const auto channel = static_cast<unsigned>(_Channel);
  // Only this page's channel counts.
  if (channel >= CHistoryDataSet::DATA_SIZE || !record.AlarmFlags()[channel]) return;
  PaintAlarmRow(cell);
  // Number, time and dew point have no alarm bits of their own, so the event is not looked up for
  // them.
  if (column != 2 && column != 3) return;
  const CAlarmEvent& event = AlarmEventOf(row, channel);
  // The flag colours the row, the event picks the value: with only bit 2 set, column 3 gets the
  // value colour and column 2 keeps the row's.
  if ((column == 2 && HasTemperatureAlarm(event)) || (column == 3 && HasHumidityAlarm(event))) PaintAlarmValue(cell);
}

void CSensorDataView::OnItemDoubleClick(const QModelIndex& index) {
  if (!index.isValid()) return;
  const auto channel = static_cast<unsigned>(_Channel);
  const CHistoryDataSet* record = Record(index.row());
  // The range test must stand before the flag is read. A negative channel became a huge unsigned
  // number and fails it too.
  if (!record || channel >= CHistoryDataSet::DATA_SIZE || !record->AlarmFlags()[channel]) return;
  // A copy: painting while the dialog is open reads other rows.
  const CAlarmEvent event = AlarmEventOf(index.row(), channel);
  ShowAlarmEvent(event);
}
