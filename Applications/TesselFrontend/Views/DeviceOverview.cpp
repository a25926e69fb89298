/*
 * Shows a logger's history as a table whose visible columns depend on the logger. Two numberings
 * are in play: list columns count what is on screen, data columns number each possible value, and
 * _ColumnMap joins them. ModelChanged saves the old logger's widths, switches the model, loads the
 * new widths and rebuilds the map; after that each cell request goes through GetCell, which has
 * the value formatted and the alarm colours added. _ColumnWidths is indexed by data column, so
 * columns not shown keep their width.
 */
#include "DeviceOverview.h"

#include <algorithm>
#include <exception>

#include "ColumnWidths.h"
#include "Database.h"
#include "DisplayTexts.h"
#include "Formatting.h"
#include "MessageMap.h"
#include "MultiLangString.h"
#include "Options.h"
#include "Property.h"
#include "RegisteredMessages.h"
#include "Tracer.h"

namespace {

Qt::Alignment ColumnAlignment(int dataColumn) {
  // Numbers to the right, the time to the left.
  return dataColumn == 1 ? Qt::AlignLeft : Qt::AlignRight;
}

}  // namespace

CDeviceOverview::CDeviceOverview(bool showDewpoint, QWidget* parent)
    : CHistoryListView(parent), _ShowDewpoint(showDewpoint) {
  connect(this, &QAbstractItemView::doubleClicked, this,
          [this](const QModelIndex& index) { OnItemDoubleClick(index); });
}

// Folds the nine channels onto the same three kinds: data column 9 has value type (9 - 2) % 3 = 1
// and so data type 3, humidity.
int CDeviceOverview::ColumnDataType(int dataColumn) {
  return dataColumn < 2 ? dataColumn : 2 + ColumnValueType(dataColumn);
}

// Valid from data column 2 on; 9 gives (9 - 2) / 3 = 2, and the last column, 28, gives channel 8.
unsigned CDeviceOverview::ColumnChannel(int dataColumn) { return static_cast<unsigned>((dataColumn - 2) / 3); }

int CDeviceOverview::ColumnValueType(int dataColumn) { return (dataColumn - 2) % 3; }

std::wstring CDeviceOverview::ColumnTitle(int dataColumn) {
  const CMultiLangStringParts titles(GetUiLanguage(), 42);
  // An index outside the list gives an empty title instead of reading past its parts.
  if (dataColumn < 0 || static_cast<std::size_t>(dataColumn) >= titles.PartCount()) return std::wstring();
  return titles.Part(static_cast<unsigned>(dataColumn));
}

int CDeviceOverview::DefaultColumnWidth(int dataColumn) const {
  // Widths are measured as a run of the digit 1 in the list's font; 8 digits stay in force for dew
  // point columns, whose data type 4 falls to default.
  std::size_t ones = 8;
  switch (ColumnDataType(dataColumn)) {
    case 0: ones = 9; break;
    case 1: ones = 18; break;
    case 2:
    case 3: ones = 6; break;
    default: break;
  }
  return StringWidth(std::wstring(ones, L'1'));
}

int CDeviceOverview::DataColumnOf(int listColumn) const {
  const auto found = _ColumnMap.left.find(listColumn);
  return found == _ColumnMap.left.end() ? -1 : found->second;
}

bool CDeviceOverview::ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD) {
  using Map = MessageMap<CDeviceOverview>;
  // Creation and destruction go on to the default processing.
  static const Map map{
      Map::On(WM_CREATE).Call(&CDeviceOverview::OnCreate).LetGo(),
      Map::On(WM_DESTROY).Call(&CDeviceOverview::OnDestroy).LetGo(),
  };
  // The list's shared messages get their turn only when this map has not handled the message.
  return map.Process(*this, message, wParam, lParam, result) || ProcessListMessage(message, wParam, lParam, result);
}

void CDeviceOverview::OnDestroy() {
  // Only the signal connections are cut; _Model stays, so SaveColumns can still find the logger to
  // save under.
  DisconnectModels();
  SaveColumns();
}

void CDeviceOverview::ModelChanged(boost::shared_ptr<Model> model) {
  // Has to come before SetModel: the key is built from the current model, so later the old widths
  // would be stored under the new logger.
  SaveColumns();
  // The selection named rows of the logger being left.
  DeselectAll();
  SetModel(model);
  if (!model) {
    ShowAllRows(0);
    return;
  }
  const unsigned rows = model->HistoryCount();

  _ColumnMap.clear();
  LoadColumns();
  // LoadColumns leaves the list empty when nothing usable is stored; filling it up makes the
  // lookups by data column below valid.
  if (_ColumnWidths.size() != DATA_COLUMN_COUNT) {
    _ColumnWidths.clear();
    for (int column = 0; column < DATA_COLUMN_COUNT; ++column) _ColumnWidths.push_back(DefaultColumnWidth(column));
  }

  _ColumnMap.insert(ColumnMap::value_type(0, 0));
  _ColumnMap.insert(ColumnMap::value_type(1, 1));
  int next = AddChannelColumns(2, 2);
  const Device& device = model->CurrentDevice();
  const bool shown[8] = {device.OverviewChannel1(), device.OverviewChannel2(), device.OverviewChannel3(),
                         device.OverviewChannel4(), device.OverviewChannel5(), device.OverviewChannel6(),
                         device.OverviewChannel7(), device.OverviewChannel8()};
  // Data columns are fixed, list columns close up. Without dew point the indoor sensor takes list
  // columns 2 and 3; if channel 3 is the first one shown, its data columns 11 and 12 go to list
  // columns 4 and 5.
  for (int channel = 1; channel <= 8; ++channel)
    if (shown[channel - 1]) next = AddChannelColumns(next, 2 + 3 * channel);

  std::vector<VirtualListModel::Column> columns;
  // The left view is ordered by list column, so the position in columns equals the list column.
  for (const auto& entry : _ColumnMap.left)
    columns.push_back({QString::fromStdWString(ColumnTitle(entry.second)), ColumnAlignment(entry.second)});
  Items().SetColumns(std::move(columns));
  // A width kept from another language or font never cuts a title.
  for (const auto& entry : _ColumnMap.left)
    Header()->resizeSection(entry.first, std::max(_ColumnWidths[static_cast<std::size_t>(entry.second)],
                                                  Header()->sectionSizeHint(entry.first)));

  ShowAllRows(rows);
}

int CDeviceOverview::AddChannelColumns(int listColumn, int dataColumn) {
  _ColumnMap.insert(ColumnMap::value_type(listColumn++, dataColumn));
  _ColumnMap.insert(ColumnMap::value_type(listColumn++, dataColumn + 1));
  if (_ShowDewpoint) _ColumnMap.insert(ColumnMap::value_type(listColumn++, dataColumn + 2));
  return listColumn;
}

void CDeviceOverview::LoadColumns() {
  _ColumnWidths.clear();
  const boost::shared_ptr<Model>& model = CurrentModel();
  if (GetCurrentDeviceId(model) == -1) return;
  try {
    Property property(Database::Connect(Options::GetDatabasePath()));
    std::vector<unsigned char> blob;
    property.GetBinary(DeviceOverviewColumnsKey(model->CurrentDevice().Channel()), blob);
    _ColumnWidths = ColumnWidthsFromBlob(blob, DATA_COLUMN_COUNT);
  } catch (const std::exception& e) {
    Tracer::Instance().Log(Tracer::LEVEL_ERROR, "CDeviceOverview::LoadColumns: %s", e.what());
  }
}

void CDeviceOverview::SaveColumns() {
  const boost::shared_ptr<Model>& model = CurrentModel();
  if (GetCurrentDeviceId(model) == -1 || _ColumnWidths.size() != DATA_COLUMN_COUNT) return;
  // Updates just the mapped columns; widths of channels not shown go back to the database
  // unchanged. The count check keeps out entries the header has no section for.
  for (const auto& entry : _ColumnMap.left)
    if (entry.first < Header()->count())
      _ColumnWidths[static_cast<std::size_t>(entry.second)] = Header()->sectionSize(entry.first);
  try {
    Property property(Database::Connect(Options::GetDatabasePath()));
    property.SetBinary(DeviceOverviewColumnsKey(model->CurrentDevice().Channel()), ColumnWidthsToBlob(_ColumnWidths));
  } catch (const std::exception& e) {
    Tracer::Instance().Log(Tracer::LEVEL_ERROR, "CDeviceOverview::SaveColumns: %s", e.what());
  }
}

void CDeviceOverview::OnDataChanged() {
  // Holds back drawing while FollowItemCount changes the count and scrolls, so its in-between
  // positions are not shown.
  const FrozenDrawing frozen(this);
  const boost::shared_ptr<Model>& model = CurrentModel();
  FollowItemCount(model ? model->HistoryCount() : 0);
}

void CDeviceOverview::GetCell(int row, int column, const CHistoryDataSet& record, VirtualListModel::Cell& cell) {
  cell.text = QString::fromStdWString(OnGetDispInfo(row, column, record));
  OnSubItemPrePaint(row, column, record, cell);
}

std::wstring CDeviceOverview::OnGetDispInfo(int row, int listColumn, const CHistoryDataSet& record) {
  // A value that cannot be read or formatted leaves this one cell empty and does not break off the
  // painting.
  try {
    if (listColumn == 0) return std::to_wstring(row + 1);
    if (listColumn == 1) return FormatDateTime(ToOleDateTime(record.Timestamp()));
    const int dataColumn = DataColumnOf(listColumn);
    if (dataColumn < 2) return std::wstring();
    const unsigned channel = ColumnChannel(dataColumn);
    switch (ColumnValueType(dataColumn)) {
      case 0: return _Temperature->Format(record.Temperature(channel));
      case 1: return _Humidity->Format(record.Humidity(channel));
      default: return _Temperature->Format(record.DewPoint(channel));
    }
  } catch (const std::exception& e) {
    LogCellError("CDeviceOverview::OnGetDispInfo %lu: %s", row, e.what());
  }
  return std::wstring();
}

void CDeviceOverview::OnSubItemPrePaint(int row, int listColumn, const CHistoryDataSet& record,
                                        VirtualListModel::Cell& cell) {
  // Checks run from cheap to costly: AlarmEventOf may have to search the model, so it is asked
  // only for a temperature or humidity cell of a flagged channel.
  const auto flags = record.AlarmFlags();
  if (flags.none()) return;
  PaintAlarmRow(cell);
  if (listColumn <= 1) return;
  const int dataColumn = DataColumnOf(listColumn);
  if (dataColumn < 2) return;
  const unsigned channel = ColumnChannel(dataColumn);
  if (!flags[channel]) return;
  const int kind = ColumnValueType(dataColumn);
  if (kind == 2) return;
  const CAlarmEvent& event = AlarmEventOf(row, channel);
  if ((kind == 0 && HasTemperatureAlarm(event)) || (kind == 1 && HasHumidityAlarm(event))) PaintAlarmValue(cell);
}

void CDeviceOverview::OnItemDoubleClick(const QModelIndex& index) {
  if (!index.isValid() || index.column() <= 1) return;
  const CHistoryDataSet* record = Record(index.row());
  const int dataColumn = DataColumnOf(index.column());
  if (!record || dataColumn < 2) return;
  const unsigned channel = ColumnChannel(dataColumn);
  // Each column of the channel will do here, dew point included, since the kind is not checked.
  if (!record->AlarmFlags()[channel]) return;
  // A copy: painting while the dialog is open reads other rows.
  const CAlarmEvent event = AlarmEventOf(index.row(), channel);
  ShowAlarmEvent(event);
}

// ---------------------------------------------------------------------------

CDeviceOverviewContainer::CDeviceOverviewContainer(bool showDewpoint, QWidget* parent)
    : CWindowImpl<QWidget>(parent), _Overview(showDewpoint, this) {}

bool CDeviceOverviewContainer::ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                                    DWORD) {
  using Map = MessageMap<CDeviceOverviewContainer>;
  static const Map map{
      Map::On(WM_CREATE).Call([](CDeviceOverviewContainer& self) {
        // The overview gets its first size here; later sizes come through WM_SIZE.
        self._Overview.CreateWindowMessages();
        self._Overview.setGeometry(self.rect());
        self._Overview.show();
      }),
      Map::On(WM_SIZE).WithSize([](CDeviceOverviewContainer& self, int width, int height) {
        self._Overview.setGeometry(0, 0, width, height);
      }),
  };
  return map.Process(*this, message, wParam, lParam, result);
}
