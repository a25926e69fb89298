#include "OptionsDlg.h"

#include <QComboBox>

#include "BackEndComu.h"
#include "Database.h"
#include "DialogSupport.h"
#include "MessageMap.h"
#include "Model.h"
#include "Shell.h"

namespace {

constexpr int IDC_STATUS = 1379;
constexpr int IDC_WORK_AS_SERVICE = 10268;
constexpr int IDC_CURRENT_DATA_FILE = 1021;
constexpr int IDC_LANGUAGE = 10213;
constexpr int IDC_DATE_FORMAT = 1168;
constexpr int IDC_TIME_FORMAT = 1170;
constexpr int IDC_TEMPERATURE = 1156;
constexpr int IDC_OK = 1003;
constexpr int IDC_CANCEL = 1004;
constexpr int IDC_OPEN_DATA_FOLDER = 32807;
constexpr UINT IDS_PATH_UNUSABLE = 8;
constexpr UINT IDS_PATH_VALID = 45;
constexpr UINT IDS_RESTART = 1011;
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

QComboBox* COptionsDlg::Combo(int id) const { return Item<QComboBox>(id); }

LRESULT COptionsDlg::OnInitDialog() {
  CenterWindow();
  currentDataFile_.SubclassWindow(Item(IDC_CURRENT_DATA_FILE));
  InitControls();
  SkinControls();
  return 1;
}

void COptionsDlg::InitControls() {
  SetLanguage(Options::GetLangID());
  Activate(true);
  SetMaxTipWidth(300);
  SetWindowText(this, DialogSupport::Text(*this, IDD));

  if (QComboBox* languages = Combo(IDC_LANGUAGE)) {
    for (int i = 0; i < languages->count() && i < static_cast<int>(std::size(kLanguages)); ++i) {
      languages->setItemData(i, kLanguages[i]);
      if (kLanguages[i] == Options::GetLangID()) languages->setCurrentIndex(i);
    }
  }
  languageChanged_ = false;

  DialogSupport::SetCheck(Item(IDC_WORK_AS_SERVICE), Options::GetWorkAsService());
  workAsServiceChanged_ = false;

  openingPath_ = Options::GetCurrDatPath();
  SetWindowText(Item(IDC_CURRENT_DATA_FILE), openingPath_);
  currentDataFileChanged_ = false;
  KillTimer(statusTimerId_);
  UpdatePathStatus();

  InitComboItemData(Combo(IDC_DATE_FORMAT), Options::GetDateFormat());
  InitComboItemData(Combo(IDC_TIME_FORMAT), Options::GetTimeFormat());
  InitComboItemData(Combo(IDC_TEMPERATURE), Options::GetTemperatureFormat());
  formatChanged_ = false;
}

void COptionsDlg::UpdatePathStatus() {
  bool writable = false;
  std::wstring text;
  if (CBackEndComu::Instance().CheckCurDat(writable) == CDataStore::ERR_SUCCESS)
    text = DialogSupport::Text(*this, writable ? IDS_PATH_VALID : IDS_PATH_UNUSABLE);
  DialogSupport::SetItemText(*this, IDC_STATUS, text);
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
  QComboBox* languages = Combo(IDC_LANGUAGE);
  if (!languages || languages->currentIndex() < 0) return;
  SetLanguage(static_cast<LANGID>(languages->currentData().toInt()));
  UpdatePathStatus();
  Activate(true);
}

void COptionsDlg::OnOK() {
  const bool workAsService = DialogSupport::IsChecked(Item(IDC_WORK_AS_SERVICE));
  if (workAsService != Options::GetWorkAsService()) {
    Options::SetWorkAsService(workAsService);
    workAsServiceChanged_ = true;
  }
  QComboBox* languages = Combo(IDC_LANGUAGE);
  if (languages && languages->currentIndex() >= 0) {
    const LANGID language = static_cast<LANGID>(languages->currentData().toInt());
    if (language != Options::GetLangID()) {
      Options::SetLangID(language);
      languageChanged_ = true;
    }
  }
  struct FormatChoice {
    int id;
    int (*get)();
    void (*set)(int);
  };
  const FormatChoice formats[] = {{IDC_DATE_FORMAT, &Options::GetDateFormat, &Options::SetDateFormat},
                                  {IDC_TIME_FORMAT, &Options::GetTimeFormat, &Options::SetTimeFormat},
                                  {IDC_TEMPERATURE, &Options::GetTemperatureFormat, &Options::SetTemperatureFormat}};
  for (const FormatChoice& format : formats) {
    QComboBox* combo = Combo(format.id);
    const int selected = combo ? combo->currentIndex() : -1;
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

void COptionsDlg::OnOpenDataFolder() { ShellOpenFile(Options::GetDataFolder()); }
