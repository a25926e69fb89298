#pragma once
// What the device overview and the sensor lists share: a virtual list of
// the current model's shown history records that follows the current model
// and its changes, paints the rows of alarms, opens the alarm event of a
// row and deletes the selected records.
//
// The model's signals may come on any thread; their slots only send a
// UWM_CALLBACK to the list, and the work runs on the window thread.
#include <QColor>
#include <array>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "AlarmEvent.h"
#include "DataTypeCategory.h"
#include "HistoryDataSet.h"
#include "Model.h"
#include "VirtualListModel.h"
#include "VirtualTableView.h"
#include "Window.h"

// The command that deletes the selected records (sent by the main frame).
constexpr unsigned ID_DELETE_DATASETS = 32785;

// Colours of the rows of records with an alarm.
constexpr COLORREF ALARM_ROW_BACKGROUND = RGB(128, 32, 32);
constexpr COLORREF ALARM_ROW_SELECTED_BACKGROUND = RGB(112, 32, 32);
constexpr COLORREF ALARM_ROW_TEXT = RGB(255, 255, 255);
constexpr COLORREF ALARM_VALUE_TEXT = RGB(255, 80, 80);

QColor ToQColor(COLORREF colour);

class CHistoryListView : public CWindowImpl<VirtualTableView> {
 public:
  ~CHistoryListView() override;

  VirtualListModel& Items() { return _Items; }
  const boost::shared_ptr<Model>& CurrentModel() const { return _Model; }

  // The number of selected rows.
  int GetSelectedCount() const;
  // The selected rows, ascending.
  std::vector<unsigned> SelectedRows() const;
  // Clears the selection and the focus.
  void DeselectAll();

  // Work of the model slots, on the window thread.
  virtual void ModelChanged(boost::shared_ptr<Model> model) = 0;
  virtual void OnDataChanged() = 0;

 protected:
  explicit CHistoryListView(QWidget* parent);

  // Text and colours of a cell of a record that exists.
  virtual void GetCell(int row, int column, const CHistoryDataSet& record, VirtualListModel::Cell& cell) = 0;

  // Slots of the current-model-changed signal and of the model's Changed;
  // any thread. They hold the list's handle besides the object: a signal
  // that comes while the list goes away finds a dead handle, and the
  // callback is dropped unrun.
  static void OnCurrentModelChanged(HWND list, CHistoryListView* self, boost::shared_ptr<Model> model);
  static void OnModelChanged(HWND list, CHistoryListView* self);

  // Keeps the model and follows its change signal (none for an empty one).
  void SetModel(boost::shared_ptr<Model> model);
  // WM_DESTROY: no slot reaches the list any more.
  void DisconnectModels();

  // A new model's rows: the item count, and the last row in sight.
  void ShowAllRows(unsigned count);
  // The model's records changed: the new item count; the list follows the
  // end while the last rows are in sight and stays still otherwise.
  void FollowItemCount(unsigned count);
  // Asks the delete dialog, then deletes the records of the selected rows
  // from the model and logs how many and how long it took.
  void DeleteSelectedRecords();

  // The record of a row (read once per row while the data stays).
  const CHistoryDataSet* Record(int row);
  // The alarm event at the row's time for the channel; empty when none.
  const CAlarmEvent& AlarmEventOf(int row, unsigned channel);
  // The rows read before are read again, and the rows in sight repainted.
  void ForgetRows();

  // Logs an error while a cell's text is made, once per message.
  void LogCellError(const char* format, int row, const char* what);

  // Text width in the list's font.
  int StringWidth(const std::wstring& text) const;

  // Alarm colours: the whole row, and the text of a value in alarm.
  static void PaintAlarmRow(VirtualListModel::Cell& cell);
  static void PaintAlarmValue(VirtualListModel::Cell& cell);
  // Bits 0 and 1 (temperature high, low) or 2 and 3 (humidity high, low).
  static bool HasTemperatureAlarm(const CAlarmEvent& event);
  static bool HasHumidityAlarm(const CAlarmEvent& event);
  // The alarm event dialog with that event when it exists.
  void ShowAlarmEvent(const CAlarmEvent& event);

  // The entries both lists' maps share, after their own: UWM_UPDATEVIEW_MSG
  // (bit 0 repaints), UWM_CALLBACK and WM_COMMAND ID_DELETE_DATASETS.
  bool ProcessListMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
  // WM_CREATE: UWM_INITIALIZE to itself.
  void OnCreate();
  void OnUpdateView(WPARAM what);
  void OnDelete();

  bool viewportEvent(QEvent* event) override;

  boost::shared_ptr<CDataTypeCategory> _Temperature;
  boost::shared_ptr<CDataTypeCategory> _Humidity;

 private:
  VirtualListModel _Items;
  boost::shared_ptr<Model> _Model;
  boost::signals2::scoped_connection _CurrentModelConnection;
  boost::signals2::scoped_connection _ModelConnection;

  int _CachedRow = -1;
  CHistoryDataSet _CachedRecord;
  std::array<std::optional<CAlarmEvent>, CHistoryDataSet::DATA_SIZE> _CachedEvents;
  std::set<std::string> _LoggedCellErrors;
};

// Holds the drawing of a window while the list changes (LockWindowUpdate).
class FrozenDrawing {
 public:
  explicit FrozenDrawing(QWidget* window);
  ~FrozenDrawing();
  FrozenDrawing(const FrozenDrawing&) = delete;
  FrozenDrawing& operator=(const FrozenDrawing&) = delete;

 private:
  QWidget* window_;
  // Frozen before on its own account (not only through an ancestor).
  bool wasFrozen_;
};
