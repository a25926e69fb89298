#pragma once
// Synchronises (registers) a station with the PC: the user picks one of ten
// logger channels, presses the station's USB button and then Synchronize;
// the hardware worker registers the station. IDOK with the new device id and
// the station's configuration in the caller's variables; IDCANCEL otherwise.
// Escape does nothing; closing the window cancels, except while a request
// runs.
#include <functional>
#include <string>

#include "DeviceConfig.h"
#include "FirstTimeConfigIds.h"
#include "GradientDialog.h"

class CHWManager;
class QComboBox;
class QLabel;
class QPushButton;

class CFirstTimeConfigDlg : public CGradientDialog<CFirstTimeConfigDlg> {
 public:
  enum { IDD = FirstTimeConfigIds::IDD };

  // The caller sets deviceId to 0xFFFFFFFF before.
  CFirstTimeConfigDlg(CHWManager& hardware, unsigned& deviceId, CDeviceConfig& config);

  // What the caller decides before a registration into a slot starts.
  enum class Before {
    Go,
    // The dialog waits for another choice (the caller has told the user why).
    Stay,
    // Not started either, and the dialog says why: the service's data could
    // not be read, so what the registration would cost is not known.
    StoreNotRead,
  };
  void SetBeforeSynchronizing(std::function<Before(unsigned slot)> before) { before_ = std::move(before); }

  bool Running() const { return running_; }
  bool Failed() const { return failed_; }

 private:
  friend class CGradientDialog<CFirstTimeConfigDlg>;
  bool ProcessDialogMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
  LRESULT OnInitDialog();
  void FillChannels();
  void UpdateState();
  void OnSynchronize();
  void OnWorkFinished();

  struct Controls {
    QLabel* status = nullptr;
    QLabel* channelsLabel = nullptr;
    QComboBox* channels = nullptr;
    QPushButton* synchronize = nullptr;
    QPushButton* cancel = nullptr;
  };
  Controls controls_;

  CHWManager& hardware_;
  unsigned& deviceId_;
  CDeviceConfig& config_;
  UINT_PTR timerId_ = 1;
  // Reads the store's registry again while it could not be read.
  UINT_PTR retryTimerId_ = 2;
  bool running_ = false;
  bool failed_ = false;
  bool finished_ = false;
  std::wstring errorText_;
  unsigned count_ = 0;
  // The registry could not be read: which channels are free is not known.
  bool registryUnread_ = false;
  std::function<Before(unsigned slot)> before_;
};
