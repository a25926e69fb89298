#pragma once
// Sends a station configuration to a logger through the hardware worker and
// waits for the station to take it: IDOK when it did, IDCANCEL when the
// user gave up after a failure. It cannot be closed while the request runs;
// Escape does nothing.
#include <string>

#include "DeviceConfig.h"
#include "GradientDialog.h"
#include "WriteConfigIds.h"

class CHWManager;
class QLabel;
class QPushButton;

class CWriteConfigDlg : public CGradientDialog<CWriteConfigDlg> {
 public:
  enum { IDD = WriteConfigIds::IDD };

  // config must stay valid until the dialog has ended; every try sends it.
  CWriteConfigDlg(CHWManager& hardware, const std::wstring& caption, const std::wstring& message, CDeviceConfig* config,
                  unsigned deviceId);

  bool InProgress() const { return inProgress_; }

 private:
  friend class CGradientDialog<CWriteConfigDlg>;
  bool ProcessDialogMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
  LRESULT OnInitDialog();
  void StartRequest();
  void OnTryAgain();
  void OnCancel();
  void OnWorkFinished();
  void ShowButtons(bool show);

  struct Controls {
    QLabel* message = nullptr;
    QPushButton* tryAgain = nullptr;
    QPushButton* cancel = nullptr;
  };
  Controls controls_;
  CHWManager& hardware_;
  CDeviceConfig* config_;
  unsigned deviceId_;
  UINT_PTR timerId_ = 1;
  std::wstring caption_;
  std::wstring message_;
  bool inProgress_ = false;
};
