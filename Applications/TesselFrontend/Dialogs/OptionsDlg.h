#pragma once
// The "Options..." dialog: language, date and time formats, temperature
// unit, work as service, and the path of the service's current-data file,
// which lives in the shared store and is written there on every edit (Cancel
// puts the opening path back). OK and the close box apply the options;
// Escape does nothing.
#include <boost/shared_ptr.hpp>
#include <string>

#include "DeviceRepository.h"
#include "EditBrowserCtrl.h"
#include "GradientDialog.h"
#include "OptionsIds.h"

class CHWManager;
class Model;
class QCheckBox;
class QComboBox;
class QLabel;

class COptionsDlg : public CGradientDialog<COptionsDlg> {
 public:
  enum { IDD = OptionsIds::IDD };

  COptionsDlg(CHWManager& hardware, boost::shared_ptr<Model> model);

  bool LanguageChanged() const { return languageChanged_; }
  bool FormatsChanged() const { return formatChanged_; }
  bool CurrentDataFileChanged() const { return currentDataFileChanged_; }
  bool WorkAsServiceChanged() const { return workAsServiceChanged_; }

 private:
  friend class CGradientDialog<COptionsDlg>;
  bool ProcessDialogMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
  LRESULT OnInitDialog();
  void InitControls();
  void UpdatePathStatus();
  void OnCurrentDataFileChanged();
  void OnBrowse(HWND edit);
  void OnLanguageChanged();
  void OnOK();
  void OnCancel();
  void OnOpenDataFolder();

  struct Controls {
    QComboBox* language = nullptr;
    QComboBox* dateFormat = nullptr;
    QComboBox* timeFormat = nullptr;
    QComboBox* temperature = nullptr;
    QCheckBox* workAsService = nullptr;
    // The state of the current-data file's path.
    QLabel* status = nullptr;
  };
  Controls controls_;
  CHWManager& hardware_;
  CWtlEditBrowserCtrl currentDataFile_;
  bool languageChanged_ = false;
  bool formatChanged_ = false;
  bool currentDataFileChanged_ = false;
  bool workAsServiceChanged_ = false;
  std::wstring openingPath_;
  DeviceRepository repository_;
  boost::shared_ptr<Model> model_;
  int deviceId_;
  // The path's status is asked of the service at most every 500 ms.
  UINT_PTR statusTimerId_ = 2;
};
