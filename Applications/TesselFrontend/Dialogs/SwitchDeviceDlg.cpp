/*
 * Runs a history load behind a dialog and carries the loader's signals over to the window's
 * thread. Yes, either clicked or posted by OnInitDialog, connects the two signals and starts the
 * loader. Their slots do nothing but post callbacks, and those callbacks move the bar or end the
 * dialog with IDOK. The connections double as the mark that a load has been started.
 */
#include "SwitchDeviceDlg.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <cassert>

#include "DialogSupport.h"
#include "MessageMap.h"
#include "RegisteredMessages.h"
#include "StringUtils.h"
#include "Tracer.h"

using namespace SwitchLoggerIds;

CSwitchDeviceDlg::CSwitchDeviceDlg(const Device& newLogger, bool askFirst)
    : model_(boost::make_shared<Model>()),
      loader_(model_, newLogger, PathToWide(Options::GetDataFolder())),
      askFirst_(askFirst) {
  assert(newLogger.IsValid() && "newDevice.IsValid()");
}

// The slots capture this, and destroying a signals2 connection does not break it, so both are
// disconnected here while the members still exist.
CSwitchDeviceDlg::~CSwitchDeviceDlg() { ReleaseConnections(); }

bool CSwitchDeviceDlg::ProcessDialogMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  using Map = MessageMap<CSwitchDeviceDlg>;
  static const Map map{
      Map::Callback(),
      Map::OnCommand(IDC_YES).Call(&CSwitchDeviceDlg::OnYes),
      Map::OnCommand(IDC_NO).Call(&CSwitchDeviceDlg::OnNo),
  };
  return map.Process(*this, message, wParam, lParam, result);
}

LRESULT CSwitchDeviceDlg::OnInitDialog() {
  controls_.progress = &Bind<QProgressBar>(IDC_PROGRESS);
  controls_.minimum = &Bind<QLabel>(IDC_MINIMUM);
  controls_.maximum = &Bind<QLabel>(IDC_MAXIMUM);
  controls_.text = &Bind<QLabel>(IDC_TEXT);
  controls_.yes = &Bind<QPushButton>(IDC_YES);
  DialogSupport::SetUpTexts(*this);
  SetWindowText(this, DialogSupport::Text(*this, IDS_CAPTION));
  SetWindowText(controls_.text, DialogSupport::Text(*this, askFirst_ ? IDS_STILL_TRANSFERRING : IDS_SELECTING));
  SetWindowText(controls_.maximum, L"");
  SetWindowText(controls_.minimum, L"");
  SkinControls();
  // Posted rather than called, so that the load starts through OnYes as a click would, after this
  // handler has returned.
  if (!askFirst_) PostMessage(WM_COMMAND, MAKEWPARAM(IDC_YES, BN_CLICKED), 0);
  return 1;
}

void CSwitchDeviceDlg::OnYes() {
  // A second Yes (a queued one) must not start the loader again.
  if (progressConnection_.connected() || finishedConnection_.connected()) return;
  controls_.yes->setEnabled(false);
  controls_.progress->setVisible(true);
  // The template already places the text under the minimum label.
  SetWindowText(controls_.text, DialogSupport::Text(*this, IDS_SELECTING));
  // Both slots are connected before Start, so that no early signal is lost.
  progressConnection_ =
      loader_.Progress.connect([this](unsigned loaded, unsigned total) { OnProgress(loaded, total); });
  finishedConnection_ = loader_.Finished.connect([this] { OnFinished(); });
  loader_.Start();
}

void CSwitchDeviceDlg::OnNo() {
  // Disconnecting comes first so that further signals do not post to a dialog that has ended.
  ReleaseConnections();
  EndDialog(IDCANCEL);
}

void CSwitchDeviceDlg::OnProgress(unsigned loaded, unsigned total) {
  PostCallback(m_hWnd, [this, loaded, total] { UpdateProgress(loaded, total); });
}

void CSwitchDeviceDlg::OnFinished() {
  PostCallback(m_hWnd, [this] { OnFinishedImpl(); });
}

void CSwitchDeviceDlg::UpdateProgress(unsigned loaded, unsigned total) {
  // A count of zero opens the run: (0, 500) sets the range and the labels to 0 and 500, and a
  // later (120, 500) just moves the bar to 120.
  if (loaded == 0) {
    controls_.progress->setRange(0, static_cast<int>(total));
    SetWindowText(controls_.minimum, L"0");
    SetWindowText(controls_.maximum, TesselStrings::Format(L"%ld", total));
    SetWindowText(controls_.text, DialogSupport::Text(*this, IDS_SELECTING));
  } else {
    controls_.progress->setValue(static_cast<int>(loaded));
  }
}

void CSwitchDeviceDlg::OnFinishedImpl() {
  // A finish that was under way when No was pressed arrives after the end.
  if (IsEnded()) return;
  Tracer::Instance().Log(4, "CSwitchDeviceDlg::OnFinishedImpl");
  ReleaseConnections();
  EndDialog(IDOK);
}

void CSwitchDeviceDlg::ReleaseConnections() {
  progressConnection_.disconnect();
  finishedConnection_.disconnect();
}
