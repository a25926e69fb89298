#pragma once
// The "Export data..." dialog: a period, a target file and the decimal
// separator; the history records of the period go to the target file and
// its alarm events to a second file beside it, on a thread of the dialog's
// own. IDOK when both files were written, IDCANCEL when cancelled (Cancel or
// the close box, which also stop a running export). A failed export is
// reported and the dialog stays open. Escape does nothing.
#include <atomic>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>
#include <memory>
#include <thread>

#include "CsvExport.h"
#include "GradientDialog.h"
#include "EditBrowserCtrl.h"
#include "Event.h"
#include "ExportIds.h"

class DateTimePickerControl;
class Model;
class QCheckBox;
class QComboBox;
class QProgressBar;
class QPushButton;

class CDataExportDlg : public CGradientDialog<CDataExportDlg> {
 public:
  using ptime = boost::posix_time::ptime;
  enum { IDD = ExportIds::IDD };

  explicit CDataExportDlg(boost::shared_ptr<Model> model);
  // Stops and waits for a running export.
  ~CDataExportDlg() override;


  // Shows begin in the start pickers and end in the end pickers.
  void SetPeriod(const ptime& begin, const ptime& end);
  ptime PeriodBegin() const { return begin_; }
  ptime PeriodEnd() const { return end_; }
  bool Exporting() const { return exporting_; }

  // The local time the periods are computed from; tests fix it.
  void SetClock(std::function<ptime()> clock) { clock_ = std::move(clock); }

 private:
  friend class CGradientDialog<CDataExportDlg>;
  bool ProcessDialogMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
  LRESULT OnInitDialog();
  void OnCancel();
  void OnBrowse(HWND edit);
  void OnPeriodChanged();
  void OnOK();
  void OnDateTimeChanged(const NMHDR& header);

  void ExportThread();
  // On the export thread: only post to the window.
  void OnProgress(unsigned current, unsigned total);
  void OnFinished(const CCsvExport::Result& result);
  // On the window's thread.
  void UpdateProgress(unsigned current, unsigned total);
  void EndExport(const CCsvExport::Result& result);
  void ReleaseConnections();
  void StopExport();

  // The picker of a notification's id; nullptr for another control.
  DateTimePickerControl* Picker(int id) const;

  struct Controls {
    QComboBox* period = nullptr;
    DateTimePickerControl* startDate = nullptr;
    DateTimePickerControl* startTime = nullptr;
    DateTimePickerControl* endDate = nullptr;
    DateTimePickerControl* endTime = nullptr;
    QCheckBox* comma = nullptr;
    QProgressBar* progress = nullptr;
    QPushButton* ok = nullptr;
  };
  Controls controls_;

  CWtlEditBrowserCtrl target_;
  boost::shared_ptr<Model> model_;
  std::unique_ptr<CCsvExport> export_;
  std::thread exportThread_;
  // Set by the thread when it is done (held by pointer: an Event's destructor may throw).
  std::unique_ptr<Event> exportEnded_ = std::make_unique<Event>(true, true);
  std::atomic<bool> stop_{false};
  bool exporting_ = false;
  boost::signals2::signal<void(unsigned, unsigned)> progress_;
  boost::signals2::signal<void(const CCsvExport::Result&)> finished_;
  boost::signals2::connection progressConnection_;
  boost::signals2::connection finishedConnection_;
  ptime begin_;
  ptime end_;
  std::function<ptime()> clock_;
};
