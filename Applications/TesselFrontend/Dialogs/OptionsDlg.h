#pragma once
// The "Options..." dialog: language, date and time formats, temperature
// unit, work as service, and the path of the service's current-data file,
// which lives in the shared store and is written there on every edit (Cancel
// puts the opening path back). OK and the close box apply the options;
// Escape does nothing. A path the store could not give is not shown: the
// field waits, disabled, for a later read, and only what the user typed is
// ever written.
#include <boost/shared_ptr.hpp>
#include <optional>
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
  // Shows the store's path and enables its field; false when it could not
  // be read.
  bool FillPath();
  // Writes the field's path when the store holds another; false when the
  // store did not take it.
  bool WritePath();
  // The field holds a path the store has not taken yet.
  bool PathPending() const;
  void UpdatePathStatus();
  // The status says that the service's data cannot be read yet.
  void SayStoreNotRead();
  // The retry timer tries again what could not be read or written.
  void RetryLater();
  void OnRetry();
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
  // The path as read when the field was filled; none until it could be read.
  std::optional<std::wstring> openingPath_;
  // What the store holds as far as the dialog knows: the opening path, then
  // each path it wrote. Typing is compared with it, never with a read that
  // may miss its lock.
  std::wstring storedPath_;
  // OK or Cancel whose path the store did not take: tried again by the
  // retry timer, which then ends the dialog.
  std::optional<int> endPending_;
  DeviceRepository repository_;
  boost::shared_ptr<Model> model_;
  int deviceId_;
  // The path's status is asked of the service at most every 500 ms, and
  // again after a while when it could not be answered.
  UINT_PTR statusTimerId_ = 2;
  // Runs while the path could not be read or written: one attempt a tick.
  UINT_PTR retryTimerId_ = 3;
};
