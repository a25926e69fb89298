#pragma once
// The "Export data..." dialog: a period, a target file and the decimal
// separator; the history records of the period go to the target file and
// its alarm events to a second file beside it, on a thread of the dialog's
// own. While it exports, OK and Cancel are disabled; IDOK when both files
// were written. The close box ends the dialog with IDCANCEL, also while it
// exports: the export then runs on to the end without the dialog and the
// program waits for it before it goes down. A failed export is reported and
// the dialog stays open. Escape does nothing.
#include <atomic>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>
#include <memory>
#include <thread>

#include "CsvExport.h"
#include "EditBrowserCtrl.h"
#include "ExportIds.h"
#include "GradientDialog.h"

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
  // A running export is left to run on (BackgroundExports); it no longer
  // reports to this dialog.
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

  // What a running export needs, shared with its thread, which may outlive
  // the dialog and never touches it.
  struct ExportRun;
  static void ExportThread(ExportRun& run);
  // On the export thread: only post to the window.
  static void OnProgress(CDataExportDlg* dialog, HWND window, unsigned current, unsigned total);
  static void OnFinished(CDataExportDlg* dialog, HWND window, const CCsvExport::Result& result);
  // On the window's thread.
  void UpdateProgress(unsigned current, unsigned total);
  void EndExport(const CCsvExport::Result& result);
  void ReleaseConnections();
  // Joins an export thread that has ended or sent its finished signal, or
  // hands a running one over to BackgroundExports.
  void LetGoOfExport(bool finished);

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
    QPushButton* cancel = nullptr;
  };
  Controls controls_;

  CWtlEditBrowserCtrl target_;
  boost::shared_ptr<Model> model_;
  std::shared_ptr<ExportRun> run_;
  std::thread exportThread_;
  bool exporting_ = false;
  boost::signals2::connection progressConnection_;
  boost::signals2::connection finishedConnection_;
  ptime begin_;
  ptime end_;
  std::function<ptime()> clock_;
};
