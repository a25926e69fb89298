/*
 * Holds what the history lists share: following the current model, selection, deletion, alarm
 * lookup and alarm colours. Model signals are passed to the window with SendCallback and end in
 * ModelChanged or OnDataChanged. Cells are read on demand: _Items asks Record for the row, and
 * Record keeps the last row with its alarm events, so neighbouring cells of one row share one
 * read. Whatever changes the rows must end in ForgetRows, or the cached record would be shown for
 * a row that has moved.
 */
#include "HistoryListView.h"

#include <QItemSelectionModel>
#include <algorithm>
#include <chrono>
#include <climits>
#include <utility>

#include "MessageMap.h"
#include "RegisteredMessages.h"
#include "Tracer.h"
#include "ViewDialogs.h"

namespace {

// Row ranges of the selection, sorted and merged.
std::vector<std::pair<int, int>> SelectedRowRanges(const QItemSelectionModel* selection) {
  std::vector<std::pair<int, int>> ranges;
  if (!selection) return ranges;
  for (const QItemSelectionRange& range : selection->selection())
    if (range.isValid()) ranges.emplace_back(range.top(), range.bottom());
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<int, int>> merged;
  for (const auto& range : ranges) {
    // The + 1 joins neighbours too: (5,8), (2,5), (9,9) sort to (2,5), (5,8), (9,9) and merge to
    // (2,9), so no row is counted twice.
    if (!merged.empty() && range.first <= merged.back().second + 1)
      merged.back().second = std::max(merged.back().second, range.second);
    else merged.push_back(range);
  }
  return merged;
}

// An alarm event without a timestamp stands for no event.
bool Exists(const CAlarmEvent& event) { return !event.Timestamp().is_not_a_date_time(); }

}  // namespace

QColor ToQColor(COLORREF colour) {
  return QColor(static_cast<int>(GetRValue(colour)), static_cast<int>(GetGValue(colour)),
                static_cast<int>(GetBValue(colour)));
}

CHistoryListView::CHistoryListView(QWidget* parent)
    : CWindowImpl<VirtualTableView>(parent),
      _Temperature(CreateDataTypeCategory(1)),
      _Humidity(CreateDataTypeCategory(2)),
      _Items([this](int row, int column, VirtualListModel::Cell& cell) {
        if (const CHistoryDataSet* record = Record(row)) GetCell(row, column, *record, cell);
      }) {
  setModel(&_Items);
  setAlternatingRowColors(true);
  _CurrentModelConnection = ConnectCurrentModelChanged(
      [list = m_hWnd, self = this](boost::shared_ptr<Model> model) { OnCurrentModelChanged(list, self, model); });
}

CHistoryListView::~CHistoryListView() = default;

void CHistoryListView::OnCurrentModelChanged(HWND list, CHistoryListView* self, boost::shared_ptr<Model> model) {
  SendCallback(list, [self, model] { self->ModelChanged(model); });
}

void CHistoryListView::OnModelChanged(HWND list, CHistoryListView* self) {
  SendCallback(list, [self] { self->OnDataChanged(); });
}

void CHistoryListView::SetModel(boost::shared_ptr<Model> model) {
  // Cut first, so changes of the old model no longer reach a list that shows the new one.
  _ModelConnection.disconnect();
  _Model = std::move(model);
  if (_Model) _ModelConnection = _Model->Changed.connect([list = m_hWnd, self = this] { OnModelChanged(list, self); });
  ForgetRows();
  _LoggedCellErrors.clear();
}

// Both connections hold a plain pointer to the list, so they must be cut before it goes away.
void CHistoryListView::DisconnectModels() {
  _CurrentModelConnection.disconnect();
  _ModelConnection.disconnect();
}

int CHistoryListView::GetSelectedCount() const {
  int count = 0;
  for (const auto& [top, bottom] : SelectedRowRanges(selectionModel())) count += bottom - top + 1;
  return count;
}

std::vector<unsigned> CHistoryListView::SelectedRows() const {
  std::vector<unsigned> rows;
  for (const auto& [top, bottom] : SelectedRowRanges(selectionModel()))
    for (int row = top; row <= bottom; ++row) rows.push_back(static_cast<unsigned>(row));
  return rows;
}

void CHistoryListView::DeselectAll() {
  if (selectionModel()) selectionModel()->clear();
}

void CHistoryListView::ShowAllRows(unsigned count) {
  _Items.SetItemCount(static_cast<int>(std::min<unsigned>(count, INT_MAX)));
  if (_Items.ItemCount() > 0) EnsureRowVisible(_Items.ItemCount() - 1);
  ForgetRows();
}

void CHistoryListView::FollowItemCount(unsigned count) {
  // The position is read before the count changes, since the decision below compares the old page
  // with the old count.
  const int top = TopRow();
  const int perPage = RowsPerPage();
  const int oldCount = _Items.ItemCount();
  _Items.SetItemCount(static_cast<int>(std::min<unsigned>(count, INT_MAX)));
  const int newCount = _Items.ItemCount();
  // The row just below the page.
  const long long below = static_cast<long long>(top) + perPage;
  // Stays at the end if the old page reached it: top 80 with 20 rows per page of 101 gives below =
  // 100 >= 100. Also goes to the last row when deletions left fewer rows than below.
  if (newCount > 0 && (below >= oldCount - 1 || below > newCount)) {
    EnsureRowVisible(newCount - 1);
  } else {
    // Restores the old page: first the row below it, then top, so that top has the last word on
    // the position.
    if (below < newCount) EnsureRowVisible(static_cast<int>(below));
    EnsureRowVisible(top);
  }
  // Updated records may stand anywhere, and after a deletion every row
  // from the first deleted one on shows another record.
  ForgetRows();
}

void CHistoryListView::DeleteSelectedRecords() {
  if (GetSelectedCount() == 0) return;
  if (AskDeleteDatasets(this) != IDOK) return;
  // The dialog ran an event loop: take what holds now.
  const boost::shared_ptr<Model> model = _Model;
  if (!model) return;
  const auto start = std::chrono::steady_clock::now();
  std::vector<CHistoryDataSet> records;
  const unsigned count = model->HistoryCount();
  // Row numbers are turned into record copies before the deletion, since deleting shifts the
  // numbers. Rows beyond the present count are skipped.
  for (const unsigned row : SelectedRows())
    if (row < count) records.push_back(model->History(row));
  if (records.empty()) return;
  // The same row numbers would otherwise stay selected while showing other records.
  DeselectAll();
  // A deletion that could not be written is no deletion; the model logged why.
  if (!model->DeleteHistoryDatasets(records)) return;
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  Tracer::Instance().Log(Tracer::LEVEL_DEBUG, "Deleted %ld datasets in %f s", static_cast<long>(records.size()),
                         elapsed.count());
}

// The pointer returned refers to the cache and holds only until another row is asked for.
const CHistoryDataSet* CHistoryListView::Record(int row) {
  if (!_Model || row < 0 || row >= _Items.ItemCount()) return nullptr;
  if (row == _CachedRow) return &_CachedRecord;
  // Only this thread removes records, so the count read here holds for the read below.
  if (static_cast<unsigned>(row) >= _Model->HistoryCount()) return nullptr;
  _CachedRecord = _Model->History(static_cast<unsigned>(row));
  _CachedRow = row;
  // The events found so far belong to the previous row's record.
  _CachedEvents.fill(std::nullopt);
  return &_CachedRecord;
}

const CAlarmEvent& CHistoryListView::AlarmEventOf(int row, unsigned channel) {
  static const CAlarmEvent none;
  if (channel >= _CachedEvents.size() || !Record(row)) return none;
  std::optional<CAlarmEvent>& event = _CachedEvents[channel];
  // The answer is kept even when no alarm was found, so painting does not search the model again.
  if (!event) event = _Model->FindAlarmEvent(_CachedRecord.Timestamp(), channel);
  return *event;
}

void CHistoryListView::ForgetRows() {
  // -1 matches no row, as Record turns negative rows away first.
  _CachedRow = -1;
  _CachedEvents.fill(std::nullopt);
  _Items.RefreshRows(TopRow(), TopRow() + RowsPerPage());
}

// The text alone is the key, so the row logged is the first one that met the error; format has to
// take an unsigned long and a string.
void CHistoryListView::LogCellError(const char* format, int row, const char* what) {
  // Painting asks again and again; one line per message is enough.
  if (!_LoggedCellErrors.insert(what).second) return;
  Tracer::Instance().Log(Tracer::LEVEL_DEBUG, format, static_cast<unsigned long>(row), what);
}

int CHistoryListView::StringWidth(const std::wstring& text) const {
  return fontMetrics().horizontalAdvance(QString::fromStdWString(text));
}

// Goes before PaintAlarmValue, which replaces the text colour set here.
void CHistoryListView::PaintAlarmRow(VirtualListModel::Cell& cell) {
  cell.background = ToQColor(ALARM_ROW_BACKGROUND);
  cell.selectedBackground = ToQColor(ALARM_ROW_SELECTED_BACKGROUND);
  cell.foreground = ToQColor(ALARM_ROW_TEXT);
}

void CHistoryListView::PaintAlarmValue(VirtualListModel::Cell& cell) { cell.foreground = ToQColor(ALARM_VALUE_TEXT); }

bool CHistoryListView::HasTemperatureAlarm(const CAlarmEvent& event) {
  // Flags 0 and 1 belong to temperature, 2 and 3 to humidity; one of the pair is enough.
  return Exists(event) && (event.AlarmFlags()[0] || event.AlarmFlags()[1]);
}

bool CHistoryListView::HasHumidityAlarm(const CAlarmEvent& event) {
  return Exists(event) && (event.AlarmFlags()[2] || event.AlarmFlags()[3]);
}

void CHistoryListView::ShowAlarmEvent(const CAlarmEvent& event) {
  if (Exists(event)) ShowAlarmEventDialog(this, event);
}

bool CHistoryListView::ProcessListMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  using Map = MessageMap<CHistoryListView>;
  static const Map map{
      Map::On(UWM_UPDATEVIEW_MSG).WithWParam(&CHistoryListView::OnUpdateView),
      Map::Callback(),
      Map::OnCommand(ID_DELETE_DATASETS).Call(&CHistoryListView::OnDelete),
  };
  return map.Process(*this, message, wParam, lParam, result);
}

// Posted instead of sent, so the initialization runs from the message queue and not inside
// WM_CREATE.
void CHistoryListView::OnCreate() { PostMessage(UWM_INITIALIZE); }

void CHistoryListView::OnUpdateView(WPARAM what) {
  // The display formats changed: every shown cell is written anew.
  if (what & UPDATEVIEW_FORMATS) viewport()->update();
}

void CHistoryListView::OnDelete() { DeleteSelectedRecords(); }

bool CHistoryListView::viewportEvent(QEvent* event) {
  // Painting and the mouse reach the list through its viewport.
  return Guarded([&] { return VirtualTableView::viewportEvent(event); }, true);
}

// Remembers whether the window's own updates were off already, so nested freezes leave the
// switching on to the outermost one.
FrozenDrawing::FrozenDrawing(QWidget* window)
    : window_(window), wasFrozen_(window->testAttribute(Qt::WA_ForceUpdatesDisabled)) {
  window_->setUpdatesEnabled(false);
}

// Drawing that is off because an ancestor's is (the frame holds the tab
// view's during a switch) must come back with the ancestor's: turned off
// again here it would stay off for good, and the list would go on showing
// what it last drew.
FrozenDrawing::~FrozenDrawing() {
  if (!wasFrozen_) window_->setUpdatesEnabled(true);
}
