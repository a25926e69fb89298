#include "DataExportDlg.h"

#include <QComboBox>
#include <QProgressBar>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <filesystem>

#include "Controls.h"
#include "DialogSupport.h"
#include "MessageMap.h"
#include "Model.h"
#include "RegisteredMessages.h"
#include "StringUtils.h"
#include "ThreadStart.h"
#include "Tracer.h"
#include "WindowHandles.h"

namespace fs = std::filesystem;
using boost::posix_time::ptime;

namespace {

constexpr int IDC_PERIOD = 1387;
constexpr int IDC_START_DATE = 1389;
constexpr int IDC_START_TIME = 1390;
constexpr int IDC_END_DATE = 1391;
constexpr int IDC_END_TIME = 1392;
constexpr int IDC_TARGET = 1393;
constexpr int IDC_OK = 1398;
constexpr int IDC_CANCEL = 1399;
constexpr int IDC_PROGRESS = 1412;
constexpr int IDC_COMMA = 1461;
constexpr int kSpecificPeriod = 10;
constexpr UINT IDS_OVERWRITE_CAPTION = 363;
constexpr UINT IDS_OVERWRITE = 10265;
constexpr UINT IDS_OPEN_FAILED = 49;
constexpr UINT IDS_WRITE_FAILED = 15;
constexpr LANGID kGerman = 1031;

// Pickers hold wall-clock times: kept in UTC so that no time zone rule moves them.
QDateTime ToQDateTime(const ptime& time) {
  const auto day = time.date();
  const auto clock = time.time_of_day();
  return QDateTime(QDate(day.year(), day.month(), day.day()),
                   QTime(static_cast<int>(clock.hours()), static_cast<int>(clock.minutes()),
                         static_cast<int>(clock.seconds())),
                   Qt::UTC);
}

ptime ToPtime(const QDateTime& value) {
  const QDate day = value.date();
  const QTime clock = value.time();
  return ptime(boost::gregorian::date(static_cast<unsigned short>(day.year()), static_cast<unsigned short>(day.month()),
                                      static_cast<unsigned short>(day.day())),
               boost::posix_time::hours(clock.hour()) + boost::posix_time::minutes(clock.minute()) +
                   boost::posix_time::seconds(clock.second()));
}

}  // namespace

CDataExportDlg::CDataExportDlg(boost::shared_ptr<Model> model)
    : model_(std::move(model)), clock_([] { return boost::posix_time::microsec_clock::local_time(); }) {}

CDataExportDlg::~CDataExportDlg() {
  ReleaseConnections();
  StopExport();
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

DateTimePickerControl* CDataExportDlg::Picker(int id) const { return Item<DateTimePickerControl>(id); }
QComboBox* CDataExportDlg::Periods() const { return Item<QComboBox>(IDC_PERIOD); }

LRESULT CDataExportDlg::OnInitDialog() {
  DialogSupport::SetUpTexts(*this);
  SkinControls();
  InitComboItemData(Periods(), 0);
  for (int id : {IDC_START_DATE, IDC_START_TIME, IDC_END_DATE, IDC_END_TIME})
    if (DateTimePickerControl* picker = Picker(id)) {
      picker->setTimeSpec(Qt::UTC);
      if (id == IDC_START_TIME || id == IDC_END_TIME) picker->SetTimeFormat(true);
    }
  target_.SubclassWindow(Item(IDC_TARGET));
  SetWindowText(Item(IDC_TARGET), Options::GetExportFile());
  DialogSupport::SetCheck(Item(IDC_COMMA), Options::GetUseCommaAsDecimalSeparator());
  ptime first, last;
  if (model_ && model_->HistoryTimeRange(first, last) && !first.is_special() && !last.is_special()) {
    SetPeriod(first, last);
  } else {
    for (int id : {IDC_START_DATE, IDC_START_TIME, IDC_END_DATE, IDC_END_TIME, IDC_OK})
      DialogSupport::EnableItem(*this, id, false);
  }
  return 1;
}

void CDataExportDlg::SetPeriod(const ptime& begin, const ptime& end) {
  if (begin.is_special() || end.is_special()) return;
  begin_ = begin;
  end_ = end;
  for (int id : {IDC_START_DATE, IDC_START_TIME})
    if (DateTimePickerControl* picker = Picker(id)) picker->SetValue(ToQDateTime(begin));
  for (int id : {IDC_END_DATE, IDC_END_TIME})
    if (DateTimePickerControl* picker = Picker(id)) picker->SetValue(ToQDateTime(end));
}

void CDataExportDlg::OnPeriodChanged() {
  QComboBox* combo = Periods();
  if (!combo || combo->currentIndex() < 0) return;
  const int index = combo->currentData().toInt();
  if (index == kSpecificPeriod) {
    DateTimePickerControl* start = Picker(IDC_START_DATE);
    DateTimePickerControl* end = Picker(IDC_END_DATE);
    if (start && end) SetPeriod(ToPtime(start->dateTime()), ToPtime(end->dateTime()));
    return;
  }
  ptime first, last, begin, end;
  if (model_) model_->HistoryTimeRange(first, last);
  if (CsvExport::ComputePeriod(index, clock_(), first, last, begin, end)) SetPeriod(begin, end);
}

void CDataExportDlg::OnDateTimeChanged(const NMHDR& header) {
  SelectComboItemByData(Periods(), kSpecificPeriod);
  const int id = static_cast<int>(header.idFrom);
  DateTimePickerControl* changed = Picker(id);
  DateTimePickerControl* startTime = Picker(IDC_START_TIME);
  DateTimePickerControl* endTime = Picker(IDC_END_TIME);
  if (!changed || !startTime || !endTime) return;
  ptime start, end;
  if (id == IDC_START_DATE || id == IDC_START_TIME) {
    start = ToPtime(changed->dateTime());
    end = ToPtime(endTime->dateTime());
    if (start > end) start = end;
  } else if (id == IDC_END_DATE || id == IDC_END_TIME) {
    end = ToPtime(changed->dateTime());
    start = ToPtime(startTime->dateTime());
    if (start > end) end = start;
  } else {
    return;
  }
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
  const bool comma = DialogSupport::IsChecked(Item(IDC_COMMA));
  Options::SetUseCommaAsDecimalSeparator(comma);
  std::error_code ignored;
  if (fs::exists(file, ignored) &&
      !DialogSupport::Confirm(this, GetLanguage(), IDS_OVERWRITE_CAPTION, IDS_OVERWRITE))
    return;

  export_ = std::make_unique<CCsvExport>(model_, file, begin_, end_, comma, Options::GetLangID() == kGerman);
  fs::path failed;
  std::string reason;
  if (!export_->Open(failed, reason)) {
    export_.reset();
    CMultiLangString message;
    message.Format(GetLanguage(), IDS_OPEN_FAILED, PathToWide(failed));
    DialogSupport::ShowError(this, GetLanguage(), message, reason);
    return;
  }
  // Cancel stays usable: it stops the export.
  DialogSupport::EnableItem(*this, IDC_OK, false);
  Options::SetExportFile(text);

  exporting_ = true;
  stop_ = false;
  exportEnded_->Reset();
  progressConnection_ = progress_.connect([this](unsigned current, unsigned total) { OnProgress(current, total); });
  finishedConnection_ = finished_.connect([this](const CCsvExport::Result& result) { OnFinished(result); });
  StartThread(exportThread_, [this] { ExportThread(); });
}

void CDataExportDlg::ExportThread() {
  CCsvExport::Result result = export_->Run(stop_, [this](unsigned current, unsigned total) {
    progress_(current, total);
  });
  try {
    finished_(result);
  } catch (const std::exception& e) {
    Tracer::Instance().Log(1, "CDataExportDlg: reporting the end of the export failed: %s", e.what());
  }
  exportEnded_->Set();
}

void CDataExportDlg::OnProgress(unsigned current, unsigned total) {
  PostCallback(m_hWnd, [this, current, total] { UpdateProgress(current, total); });
}

void CDataExportDlg::OnFinished(const CCsvExport::Result& result) {
  PostCallback(m_hWnd, [this, result] { EndExport(result); });
}

void CDataExportDlg::UpdateProgress(unsigned current, unsigned total) {
  if (!exporting_) return;
  auto* bar = Item<QProgressBar>(IDC_PROGRESS);
  if (!bar) return;
  if (current == 0) bar->setRange(0, static_cast<int>(total));
  else bar->setValue(static_cast<int>(current));
}

void CDataExportDlg::EndExport(const CCsvExport::Result& result) {
  if (!exporting_) return;
  ReleaseConnections();
  StopExport();
  if (result.outcome == CCsvExport::Outcome::Succeeded) {
    EndDialog(IDOK);
    return;
  }
  DialogSupport::EnableItem(*this, IDC_OK, true);
  if (auto* bar = Item<QProgressBar>(IDC_PROGRESS)) bar->setValue(bar->minimum());
  if (result.outcome == CCsvExport::Outcome::Failed) {
    CMultiLangString message;
    message.Format(GetLanguage(), IDS_WRITE_FAILED, PathToWide(result.file));
    DialogSupport::ShowError(this, GetLanguage(), message, result.reason);
  }
}

void CDataExportDlg::OnCancel() {
  ReleaseConnections();
  StopExport();
  EndDialog(IDCANCEL);
}

void CDataExportDlg::ReleaseConnections() {
  progressConnection_.disconnect();
  finishedConnection_.disconnect();
}

void CDataExportDlg::StopExport() {
  stop_ = true;
  if (exportThread_.joinable()) {
    // The export thread only posts; serving sent messages keeps any other
    // thread that sends to this one moving while it is waited for.
    if (WindowLayer::IsWindowThread()) {
      Event& sent = WindowLayer::SentMessageSignal();
      while (WaitForEvents({exportEnded_.get(), &sent}, std::nullopt) == 1) WindowLayer::ServeSentMessages();
    }
    exportThread_.join();
  }
  exporting_ = false;
  export_.reset();
}
