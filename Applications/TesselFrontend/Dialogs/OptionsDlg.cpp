#include "OptionsDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include "BackEndComu.h"
#include "Database.h"
#include "DesktopOpen.h"
#include "DialogSupport.h"
#include "MessageMap.h"
#include "Model.h"
#include "NamedScopedLock.h"
#include "StringIds.h"

using namespace OptionsIds;

namespace {

constexpr UINT kStatusDelay = 500;
constexpr UINT kRetryPeriod = 500;
// A question about the path waits up to half a second for the service: one
// that could not be answered is asked again only this often.
constexpr UINT kStatusRetry = 3000;
constexpr LANGID kLanguages[] = {1033, 1031, 1036, 2070};
const wchar_t kRestartCaption[] = L"Divuro Dized Uriduv";

}  // namespace

COptionsDlg::COptionsDlg(CHWManager& hardware, boost::shared_ptr<Model> model)
    : hardware_(hardware),
      repository_(Database::Connect(Options::GetDatabasePath())),
      model_(std::move(model)),
      deviceId_(GetCurrentDeviceId(model_)) {}

bool COptionsDlg::ProcessDialogMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  using Map = MessageMap<COptionsDlg>;
  static const Map map{
      Map::On(WM_CLOSE).Call(&COptionsDlg::OnOK),
      Map::On(WM_EDITBROWSE).WithWindow(&COptionsDlg::OnBrowse),
      Map::OnTimer(&COptionsDlg::statusTimerId_).Call([](COptionsDlg& dialog) {
        dialog.KillTimer(dialog.statusTimerId_);
        dialog.UpdatePathStatus();
      }),
      Map::OnTimer(&COptionsDlg::retryTimerId_).Call(&COptionsDlg::OnRetry),
      Map::OnCommand(IDC_CURRENT_DATA_FILE, EN_CHANGE).Call(&COptionsDlg::OnCurrentDataFileChanged),
      Map::OnCommand(IDC_OK).Call(&COptionsDlg::OnOK),
      Map::OnCommand(IDC_CANCEL).Call(&COptionsDlg::OnCancel),
      Map::OnCommand(IDC_OPEN_DATA_FOLDER).Call(&COptionsDlg::OnOpenDataFolder),
      Map::OnCommand(IDC_LANGUAGE, CBN_SELCHANGE).Call(&COptionsDlg::OnLanguageChanged),
  };
  return map.Process(*this, message, wParam, lParam, result);
}

LRESULT COptionsDlg::OnInitDialog() {
  controls_.language = &Bind<QComboBox>(IDC_LANGUAGE);
  controls_.dateFormat = &Bind<QComboBox>(IDC_DATE_FORMAT);
  controls_.timeFormat = &Bind<QComboBox>(IDC_TIME_FORMAT);
  controls_.temperature = &Bind<QComboBox>(IDC_TEMPERATURE);
  controls_.workAsService = &Bind<QCheckBox>(IDC_WORK_AS_SERVICE);
  controls_.status = &Bind<QLabel>(IDC_STATUS);
  CenterWindow();
  currentDataFile_.SubclassWindow(&Bind<QLineEdit>(IDC_CURRENT_DATA_FILE));
  InitControls();
  SkinControls();
  return 1;
}

void COptionsDlg::InitControls() {
  SetLanguage(Options::GetLangID());
  Activate(true);
  SetMaxTipWidth(300);
  SetWindowText(this, DialogSupport::Text(*this, IDD));

  QComboBox* languages = controls_.language;
  for (int i = 0; i < languages->count() && i < static_cast<int>(std::size(kLanguages)); ++i) {
    languages->setItemData(i, kLanguages[i]);
    if (kLanguages[i] == Options::GetLangID()) languages->setCurrentIndex(i);
  }
  languageChanged_ = false;

  controls_.workAsService->setChecked(Options::GetWorkAsService());
  workAsServiceChanged_ = false;

  currentDataFileChanged_ = false;
  KillTimer(statusTimerId_);
  if (FillPath()) UpdatePathStatus();

  InitComboItemData(controls_.dateFormat, Options::GetDateFormat());
  InitComboItemData(controls_.timeFormat, Options::GetTimeFormat());
  InitComboItemData(controls_.temperature, Options::GetTemperatureFormat());
  formatChanged_ = false;
}

bool COptionsDlg::FillPath() {
  const StoreAnswer<std::wstring> path = CBackEndComu::Instance().ReadCurrDatPath();
  QLineEdit* edit = currentDataFile_.Edit();
  if (!path.Read()) {
    // Nothing in the field may pass for the path, and nothing typed into it
    // could be compared with the store's.
    edit->setEnabled(false);
    SetWindowText(edit, L"");
    SayStoreNotRead();
    RetryLater();
    return false;
  }
  // Set before the opening path: the text's change is no edit of the user's.
  SetWindowText(edit, path.Value());
  openingPath_ = path.Value();
  storedPath_ = path.Value();
  edit->setEnabled(true);
  return true;
}

bool COptionsDlg::PathPending() const { return openingPath_ && currentDataFile_.Text() != storedPath_; }

bool COptionsDlg::WritePath() {
  const std::wstring path = currentDataFile_.Text();
  if (path == storedPath_) return true;
  if (!CBackEndComu::Instance().SetCurrDatName(path)) {
    // Not taken: the retry timer writes the field's text later.
    SayStoreNotRead();
    RetryLater();
    return false;
  }
  storedPath_ = path;
  currentDataFileChanged_ = true;
  // Typing must not ask the service on every key: the status follows when
  // the text has rested for a moment, and always for the last text.
  SetTimer(statusTimerId_, kStatusDelay);
  return true;
}

void COptionsDlg::UpdatePathStatus() {
  // Until the store holds the field's path there is nothing to ask about
  // (the retry timer runs).
  if (!openingPath_ || PathPending()) {
    SayStoreNotRead();
    return;
  }
  bool writable = false;
  const CDataStore::EErrorType result = CBackEndComu::Instance().CheckCurDat(writable);
  if (result == CDataStore::ERR_STORE_UNREAD) {
    SayStoreNotRead();
    SetTimer(statusTimerId_, kStatusRetry);
    return;
  }
  std::wstring text;
  if (result == CDataStore::ERR_SUCCESS)
    text = DialogSupport::Text(*this, writable ? IDS_PATH_VALID : IDS_PATH_UNUSABLE);
  SetWindowText(controls_.status, text);
}

void COptionsDlg::SayStoreNotRead() {
  SetWindowText(controls_.status, DialogSupport::Text(*this, StringIds::IDS_STORE_NOT_READ_YET));
}

void COptionsDlg::RetryLater() {
  if (!HasTimer(retryTimerId_)) SetTimer(retryTimerId_, kRetryPeriod);
}

void COptionsDlg::OnRetry() {
  // Each retry is a round's: a write missed is made again by the next.
  const StoreWaitRounds::Gate round;
  if (endPending_) {
    // OnOK and OnCancel end the dialog or wait again.
    if (*endPending_ == IDOK) {
      OnOK();
    } else {
      OnCancel();
    }
  } else if (!openingPath_) {
    if (FillPath()) UpdatePathStatus();
  } else if (PathPending()) {
    WritePath();
  }
  if (IsEnded() || (!endPending_ && openingPath_ && !PathPending())) KillTimer(retryTimerId_);
}

void COptionsDlg::OnCurrentDataFileChanged() {
  // Not filled yet, or being filled: nothing the user changed.
  if (!openingPath_) return;
  WritePath();
}

void COptionsDlg::OnBrowse(HWND edit) {
  if (edit == nullptr || edit != currentDataFile_.Handle()) return;
  std::wstring path = currentDataFile_.Text();
  if (BrowseForFile(this, path)) currentDataFile_.SetPath(path);
}

void COptionsDlg::OnLanguageChanged() {
  QComboBox* languages = controls_.language;
  if (languages->currentIndex() < 0) return;
  SetLanguage(static_cast<LANGID>(languages->currentData().toInt()));
  UpdatePathStatus();
  Activate(true);
}

void COptionsDlg::OnOK() {
  // The path the user typed reaches the store before the options apply.
  // The retry timer starts again only for what is left undone.
  endPending_.reset();
  KillTimer(retryTimerId_);
  if (PathPending() && !WritePath()) {
    endPending_ = IDOK;
    return;
  }
  const bool workAsService = controls_.workAsService->isChecked();
  if (workAsService != Options::GetWorkAsService()) {
    Options::SetWorkAsService(workAsService);
    workAsServiceChanged_ = true;
  }
  QComboBox* languages = controls_.language;
  if (languages->currentIndex() >= 0) {
    const LANGID language = static_cast<LANGID>(languages->currentData().toInt());
    if (language != Options::GetLangID()) {
      Options::SetLangID(language);
      languageChanged_ = true;
    }
  }
  struct FormatChoice {
    QComboBox* combo;
    int (*get)();
    void (*set)(int);
  };
  const FormatChoice formats[] = {
      {controls_.dateFormat, &Options::GetDateFormat, &Options::SetDateFormat},
      {controls_.timeFormat, &Options::GetTimeFormat, &Options::SetTimeFormat},
      {controls_.temperature, &Options::GetTemperatureFormat, &Options::SetTemperatureFormat}};
  for (const FormatChoice& format : formats) {
    const int selected = format.combo->currentIndex();
    if (selected >= 0 && selected != format.get()) {
      format.set(selected);
      formatChanged_ = true;
    }
  }
  if (languageChanged_ || formatChanged_)
    MessageBox(this, DialogSupport::Text(*this, IDS_RESTART), kRestartCaption, MB_ICONWARNING);
  EndDialog(IDOK);
}

void COptionsDlg::OnCancel() {
  // Only a path this dialog wrote is put back: one never read was never
  // changed here.
  endPending_.reset();
  KillTimer(retryTimerId_);
  if (openingPath_ && storedPath_ != *openingPath_) {
    if (!CBackEndComu::Instance().SetCurrDatName(*openingPath_)) {
      endPending_ = IDCANCEL;
      SayStoreNotRead();
      RetryLater();
      return;
    }
    storedPath_ = *openingPath_;
    currentDataFileChanged_ = false;
  }
  EndDialog(IDCANCEL);
}

void COptionsDlg::OnOpenDataFolder() { OpenFileOrSayWhy(this, GetLanguage(), Options::GetDataFolder()); }
