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

using namespace OptionsIds;

namespace {

constexpr UINT kStatusDelay = 500;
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

  openingPath_ = Options::GetCurrDatPath();
  SetWindowText(currentDataFile_.Edit(), openingPath_);
  currentDataFileChanged_ = false;
  KillTimer(statusTimerId_);
  UpdatePathStatus();

  InitComboItemData(controls_.dateFormat, Options::GetDateFormat());
  InitComboItemData(controls_.timeFormat, Options::GetTimeFormat());
  InitComboItemData(controls_.temperature, Options::GetTemperatureFormat());
  formatChanged_ = false;
}

void COptionsDlg::UpdatePathStatus() {
  bool writable = false;
  std::wstring text;
  if (CBackEndComu::Instance().CheckCurDat(writable) == CDataStore::ERR_SUCCESS)
    text = DialogSupport::Text(*this, writable ? IDS_PATH_VALID : IDS_PATH_UNUSABLE);
  SetWindowText(controls_.status, text);
}

void COptionsDlg::OnCurrentDataFileChanged() {
  const std::wstring path = currentDataFile_.Text();
  CBackEndComu& link = CBackEndComu::Instance();
  if (path == link.GetCurrDatPath()) return;
  link.SetCurrDatName(path);
  currentDataFileChanged_ = true;
  // Typing must not ask the service on every key: the status follows when
  // the text has rested for a moment, and always for the last text.
  SetTimer(statusTimerId_, kStatusDelay);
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
  CBackEndComu& link = CBackEndComu::Instance();
  if (link.GetCurrDatPath() != openingPath_) {
    link.SetCurrDatName(openingPath_);
    currentDataFileChanged_ = false;
  }
  EndDialog(IDCANCEL);
}

void COptionsDlg::OnOpenDataFolder() { OpenFileOrSayWhy(this, GetLanguage(), Options::GetDataFolder()); }
