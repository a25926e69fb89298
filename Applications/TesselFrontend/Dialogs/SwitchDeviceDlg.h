#pragma once
// Loads another logger's history and alarm events into a new model behind a
// progress bar; the main frame takes the model after IDOK. When the shown
// logger still transfers history, the user is asked first (Yes loads, No
// ends with IDCANCEL). Escape and the close box do nothing; only No ends it
// before the load has finished.
#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>

#include "Device.h"
#include "GradientDialog.h"
#include "Model.h"
#include "ModelInitializer.h"
#include "SwitchLoggerIds.h"

class QLabel;
class QProgressBar;
class QPushButton;

class CSwitchDeviceDlg : public CGradientDialog<CSwitchDeviceDlg> {
 public:
  enum { IDD = SwitchLoggerIds::IDD };

  // newLogger must be valid.
  CSwitchDeviceDlg(const Device& newLogger, bool askFirst);
  ~CSwitchDeviceDlg() override;

  // The loaded model, after IDOK.
  boost::shared_ptr<Model> GetModel() const { return model_; }

 private:
  friend class CGradientDialog<CSwitchDeviceDlg>;
  bool ProcessDialogMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
  LRESULT OnInitDialog();
  void OnYes();
  void OnNo();
  // On the loader's thread: only post to the window.
  void OnProgress(unsigned loaded, unsigned total);
  void OnFinished();
  // On the window's thread.
  void UpdateProgress(unsigned loaded, unsigned total);
  void OnFinishedImpl();
  void ReleaseConnections();

  struct Controls {
    QProgressBar* progress = nullptr;
    QLabel* minimum = nullptr;
    QLabel* maximum = nullptr;
    QLabel* text = nullptr;
    QPushButton* yes = nullptr;
  };
  Controls controls_;
  boost::shared_ptr<Model> model_;
  // Destroyed (and joined) before the window parts of the dialog.
  ModelInitializer loader_;
  bool askFirst_;
  boost::signals2::connection progressConnection_;
  boost::signals2::connection finishedConnection_;
};
