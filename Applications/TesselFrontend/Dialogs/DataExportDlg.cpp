/*
 * Exports the history between two times to a CSV file on a separate thread. begin_ and end_ hold
 * the period to export, and the initial history range, the period list and the pickers all set
 * them through SetPeriod. OnOK opens the job, stores it in run_, connects the signals and only
 * then starts the thread. The slots post to the window, so UpdateProgress and EndExport touch the
 * controls from its message handling. Finishing, cancelling and destruction each call
 * ReleaseConnections and then LetGoOfExport, which joins an ended thread or hands a running one
 * over.
 */
#include "DataExportDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <filesystem>

#include "BackgroundExports.h"
#include "ConfirmIds.h"
#include "Controls.h"
#include "DialogSupport.h"
#include "MessageMap.h"
#include "Model.h"
#include "RegisteredMessages.h"
#include "StringUtils.h"
#include "ThreadStart.h"
#include "Tracer.h"

namespace fs = std::filesystem;
using boost::posix_time::ptime;

using namespace ExportIds;

namespace {

constexpr LANGID kGerman = 1031;

// Pickers hold wall-clock times: kept in UTC so that no time zone rule moves them.
QDateTime ToQDateTime(const ptime& time) {
  const auto day = time.date();
  const auto clock = time.time_of_day();
  // Fractions of a second are dropped: 10:15:30.5 appears in the picker as 10:15:30, while begin_
  // and end_ keep the fraction until a time is read back from a picker.
  return QDateTime(
      QDate(day.year(), day.month(), day.day()),
      QTime(static_cast<int>(clock.hours()), static_cast<int>(clock.minutes()), static_cast<int>(clock.seconds())),
      Qt::UTC);
}

// Needs a valid date-time: an invalid QDate gives year 0, which the boost date constructor rejects
// with an exception.
ptime ToPtime(const QDateTime& value) {
  const QDate day = value.date();
  const QTime clock = value.time();
  return ptime(boost::gregorian::date(static_cast<unsigned short>(day.year()), static_cast<unsigned short>(day.month()),
                                      static_cast<unsigned short>(day.day())),
               boost::posix_time::hours(clock.hour()) + boost::posix_time::minutes(clock.minute()) +
                   boost::posix_time::seconds(clock.second()));
}

}  // namespace

// The thread holds the run, and through its job the model and both files,
// for as long as it runs.
struct CDataExportDlg::ExportRun {
  explicit ExportRun(std::unique_ptr<CCsvExport> csv) : job(std::move(csv)) {}
  std::unique_ptr<CCsvExport> job;
  boost::signals2::signal<void(unsigned, unsigned)> progress;
  boost::signals2::signal<void(const CCsvExport::Result&)> finished;
  // Set by the thread as its last step.
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
};

CDataExportDlg::CDataExportDlg(boost::shared_ptr<Model> model)
    : model_(std::move(model)), clock_([] { return boost::posix_time::microsec_clock::local_time(); }) {}

CDataExportDlg::~CDataExportDlg() {
  // Disconnected first, so that an export that outlives the dialog stops calling slots that hold
  // its pointer. Passing false below means destruction does not wait for an export still at work.
  ReleaseConnections();
  LetGoOfExport(false);
}

bool CDataExportDlg::ProcessDialogMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  using Map = MessageMap<CDataExportDlg>;
  static const Map map{
      Map::On(WM_CLOSE).Call(&CDataExportDlg::OnCancel),
      Map::On(WM_EDITBROWSE).WithWindow(&CDataExportDlg::OnBrowse),
      Map::Callback(),
      Map::OnCommand(IDC_PERIOD, CBN_SELCHANGE).Call(&CDataExportDlg::OnPeriodChanged),
      Map::OnCommand(IDC_OK).Call(&CDataExportDlg::OnOK),
      Map::OnCommand(IDC_CANCEL).Call(&CDataExportDlg::OnCancel),
      Map::OnNotify(DTN_DATETIMECHANGE).WithHeader(&CDataExportDlg::OnDateTimeChanged),
      Map::OnNotify(DTN_CLOSEUP).WithHeader(&CDataExportDlg::OnDateTimeChanged),
  };
  return map.Process(*this, message, wParam, lParam, result);
}

DateTimePickerControl* CDataExportDlg::Picker(int id) const {
  switch (id) {
    case IDC_START_DATE: return controls_.startDate;
    case IDC_START_TIME: return controls_.startTime;
    case IDC_END_DATE: return controls_.endDate;
    case IDC_END_TIME: return controls_.endTime;
    default: return nullptr;
  }
}

LRESULT CDataExportDlg::OnInitDialog() {
  controls_.period = &Bind<QComboBox>(IDC_PERIOD);
  controls_.startDate = &Bind<DateTimePickerControl>(IDC_START_DATE);
  controls_.startTime = &Bind<DateTimePickerControl>(IDC_START_TIME);
  controls_.endDate = &Bind<DateTimePickerControl>(IDC_END_DATE);
  controls_.endTime = &Bind<DateTimePickerControl>(IDC_END_TIME);
  controls_.comma = &Bind<QCheckBox>(IDC_COMMA);
  controls_.progress = &Bind<QProgressBar>(IDC_PROGRESS);
  controls_.ok = &Bind<QPushButton>(IDC_OK);
  controls_.cancel = &Bind<QPushButton>(IDC_CANCEL);
  DialogSupport::SetUpTexts(*this);
  SkinControls();
  InitComboItemData(controls_.period, 0);
  // Done before SetPeriod puts in the first values, which ToQDateTime builds in UTC.
  for (DateTimePickerControl* picker : {controls_.startDate, controls_.startTime, controls_.endDate, controls_.endTime})
    picker->setTimeSpec(Qt::UTC);
  for (DateTimePickerControl* picker : {controls_.startTime, controls_.endTime}) picker->SetTimeFormat(true);
  target_.SubclassWindow(&Bind<QLineEdit>(IDC_TARGET));
  SetWindowText(target_.Edit(), Options::GetExportFile());
  controls_.comma->setChecked(Options::GetUseCommaAsDecimalSeparator());
  ptime first, last;
  // Without a model or a real first and last time there is no period to offer, so the pickers and
  // OK are switched off.
  if (model_ && model_->HistoryTimeRange(first, last) && !first.is_special() && !last.is_special()) {
    SetPeriod(first, last);
  } else {
    for (QWidget* control : std::initializer_list<QWidget*>{controls_.startDate, controls_.startTime, controls_.endDate,
                                                            controls_.endTime, controls_.ok})
      control->setEnabled(false);
  }
  return 1;
}

// Date and time pickers of the same end both receive the complete date and time. Other methods
// rely on this when they read only one picker of a pair. A special value at either end leaves the
// whole period as it was.
void CDataExportDlg::SetPeriod(const ptime& begin, const ptime& end) {
  if (begin.is_special() || end.is_special()) return;
  begin_ = begin;
  end_ = end;
  for (DateTimePickerControl* picker : {controls_.startDate, controls_.startTime}) picker->SetValue(ToQDateTime(begin));
  for (DateTimePickerControl* picker : {controls_.endDate, controls_.endTime}) picker->SetValue(ToQDateTime(end));
}

void CDataExportDlg::OnPeriodChanged() {
  QComboBox* combo = controls_.period;
  if (combo->currentIndex() < 0) return;
  const auto period = static_cast<CsvExport::Period>(combo->currentData().toInt());
  if (period == CsvExport::Period::SpecificPeriod) {
    SetPeriod(ToPtime(controls_.startDate->dateTime()), ToPtime(controls_.endDate->dateTime()));
    return;
  }
  // Both history times start as not_a_date_time and stay so without a model. If ComputePeriod
  // returns false, the previous period remains.
  ptime first, last, begin, end;
  if (model_) model_->HistoryTimeRange(first, last);
  if (CsvExport::ComputePeriod(period, clock_(), first, last, begin, end)) SetPeriod(begin, end);
}

void CDataExportDlg::OnDateTimeChanged(const NMHDR& header) {
  // A change made by hand no longer matches a preset period, so the list moves to the specific
  // one.
  SelectComboItemByData(controls_.period, static_cast<int>(CsvExport::Period::SpecificPeriod));
  const int id = static_cast<int>(header.idFrom);
  DateTimePickerControl* changed = Picker(id);
  DateTimePickerControl* startTime = controls_.startTime;
  DateTimePickerControl* endTime = controls_.endTime;
  if (!changed) return;
  ptime start, end;
  if (id == IDC_START_DATE || id == IDC_START_TIME) {
    start = ToPtime(changed->dateTime());
    end = ToPtime(endTime->dateTime());
    // The end being edited gives way, not the other one. With the end at 3 May 12:00, a start
    // moved to 5 May 08:00 becomes 3 May 12:00; an end moved before the start becomes the start in
    // the same way.
    if (start > end) start = end;
  } else if (id == IDC_END_DATE || id == IDC_END_TIME) {
    end = ToPtime(changed->dateTime());
    start = ToPtime(startTime->dateTime());
    if (start > end) end = start;
  } else {
    return;
  }
  // Also brings the untouched picker of the pair into line with the one that changed.
  SetPeriod(start, end);
}

void CDataExportDlg::OnBrowse(HWND edit) {
  if (edit == nullptr || edit != target_.Handle()) return;
  std::wstring path = target_.Text();
  if (BrowseForFile(this, path)) target_.SetPath(path);
}

void CDataExportDlg::OnOK() {
  if (exporting_) return;
  const std::wstring text = target_.Text();
  const fs::path file = WideToPath(text);
  const bool comma = controls_.comma->isChecked();
  // Remembered even if the user then declines to overwrite or the file cannot be opened; the path
  // is stored only once opening has succeeded.
  Options::SetUseCommaAsDecimalSeparator(comma);
  std::error_code ignored;
  // With the error code, a path that cannot be examined counts as absent: no question is asked and
  // Open decides.
  if (fs::exists(file, ignored) && !DialogSupport::Confirm(this, GetLanguage(), IDS_OVERWRITE_CAPTION, IDS_OVERWRITE))
    return;

  auto job = std::make_unique<CCsvExport>(model_, file, begin_, end_, comma, Options::GetLangID() == kGerman);
  fs::path failed;
  std::string reason;
  // Opened before the thread starts and before the buttons are disabled, so after a failure the
  // user can simply correct the path and try again.
  if (!job->Open(failed, reason)) {
    CMultiLangString message;
    message.Format(GetLanguage(), IDS_OPEN_FAILED, PathToWide(failed));
    DialogSupport::ShowError(this, GetLanguage(), message, reason);
    return;
  }
  controls_.ok->setEnabled(false);
  controls_.cancel->setEnabled(false);
  Options::SetExportFile(text);

  // Set before the thread starts, because UpdateProgress and EndExport ignore anything that
  // arrives while this is false. The connections below must also come first, or early signals
  // would find no slot.
  exporting_ = true;
  run_ = std::make_shared<ExportRun>(std::move(job));
  // The slots run on the export thread and only post to the window, which
  // drops what comes after it is gone.
  const HWND window = m_hWnd;
  progressConnection_ = run_->progress.connect(
      [this, window](unsigned current, unsigned total) { OnProgress(this, window, current, total); });
  finishedConnection_ =
      run_->finished.connect([this, window](const CCsvExport::Result& result) { OnFinished(this, window, result); });
  StartThread(exportThread_, [run = run_] {
    ExportThread(*run);
    run->ended->store(true);
  });
}

void CDataExportDlg::ExportThread(ExportRun& run) {
  // Never set to true: once started, an export is not asked to stop, even when the dialog is
  // cancelled.
  const std::atomic<bool> noStop{false};
  const CCsvExport::Result result =
      run.job->Run(noStop, [&run](unsigned current, unsigned total) { run.progress(current, total); });
  // An exception leaving the thread's function would end the program; caught here, it also lets
  // the caller go on to set the ended flag.
  try {
    run.finished(result);
  } catch (const std::exception& e) {
    Tracer::Instance().Log(1, "CDataExportDlg: reporting the end of the export failed: %s", e.what());
  }
}

void CDataExportDlg::OnProgress(CDataExportDlg* dialog, HWND window, unsigned current, unsigned total) {
  PostCallback(window, [dialog, current, total] { dialog->UpdateProgress(current, total); });
}

void CDataExportDlg::OnFinished(CDataExportDlg* dialog, HWND window, const CCsvExport::Result& result) {
  PostCallback(window, [dialog, result] { dialog->EndExport(result); });
}

void CDataExportDlg::UpdateProgress(unsigned current, unsigned total) {
  if (!exporting_) return;
  QProgressBar* bar = controls_.progress;
  // The call with current 0 carries the size. For a total of 500 it sets the range 0 to 500, and a
  // later 250 puts the bar halfway.
  if (current == 0) bar->setRange(0, static_cast<int>(total));
  else bar->setValue(static_cast<int>(current));
}

void CDataExportDlg::EndExport(const CCsvExport::Result& result) {
  // Drops a result that was posted before the dialog let go of the export.
  if (!exporting_) return;
  ReleaseConnections();
  LetGoOfExport(true);
  if (result.outcome == CCsvExport::Outcome::Succeeded) {
    EndDialog(IDOK);
    return;
  }
  controls_.ok->setEnabled(true);
  controls_.cancel->setEnabled(true);
  controls_.progress->setValue(controls_.progress->minimum());
  // Any outcome other than success or failure just makes the dialog ready for another attempt,
  // without a message.
  if (result.outcome == CCsvExport::Outcome::Failed) {
    CMultiLangString message;
    message.Format(GetLanguage(), IDS_WRITE_FAILED, PathToWide(result.file));
    DialogSupport::ShowError(this, GetLanguage(), message, result.reason);
  }
}

// Also the close box while exporting: the dialog ends and the export runs on.
void CDataExportDlg::OnCancel() {
  ReleaseConnections();
  LetGoOfExport(false);
  EndDialog(IDCANCEL);
}

void CDataExportDlg::ReleaseConnections() {
  // Disconnecting does not wait for a slot already running, so a post may still follow; the
  // exporting_ checks catch it.
  progressConnection_.disconnect();
  finishedConnection_.disconnect();
}

void CDataExportDlg::LetGoOfExport(bool finished) {
  // False when no export was started or it was already let go, so repeated calls are harmless and
  // run_ is read only while it is set.
  if (exportThread_.joinable()) {
    // After the finished signal the thread only returns.
    if (finished || run_->ended->load()) exportThread_.join();
    else BackgroundExports::Adopt(std::move(exportThread_), run_->ended);
  }
  // Gives up only the dialog's share; a thread still running keeps the run alive through its own
  // copy.
  run_.reset();
  exporting_ = false;
}
