/*
 * Keeps at most one write request of this dialog under way and turns its result into the end of
 * the dialog or a message. A timer set in OnInitDialog makes the first try, the try-again button
 * makes later ones, and UWM_WORKFINISHED_MSG leads to OnWorkFinished. inProgress_ is set once the
 * hardware manager accepts a request and cleared when the result arrives; in between, retry and
 * cancel are refused.
 */
#include "WriteConfigDlg.h"

#include <QLabel>
#include <QPushButton>
#include <boost/make_shared.hpp>

#include "DialogSupport.h"
#include "HWManager.h"
#include "HWRequest.h"
#include "MessageMap.h"
#include "RegisteredMessages.h"
#include "StringIds.h"
#include "StringUtils.h"
#include "Tracer.h"

using namespace WriteConfigIds;

CWriteConfigDlg::CWriteConfigDlg(CHWManager& hardware, const std::wstring& caption, const std::wstring& message,
                                 CDeviceConfig* config, unsigned deviceId)
    : hardware_(hardware), config_(config), deviceId_(deviceId), caption_(caption), message_(message) {}

bool CWriteConfigDlg::ProcessDialogMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  using Map = MessageMap<CWriteConfigDlg>;
  static const Map map{
      Map::On(WM_CLOSE).Call(&CWriteConfigDlg::OnCancel),
      Map::OnCommand(IDC_CANCEL).Call(&CWriteConfigDlg::OnCancel),
      Map::OnCommand(IDC_TRY_AGAIN).Call(&CWriteConfigDlg::OnTryAgain),
      Map::On(UWM_WORKFINISHED_MSG).Call(&CWriteConfigDlg::OnWorkFinished),
      Map::OnTimer(&CWriteConfigDlg::timerId_).Call([](CWriteConfigDlg& dialog) {
        // Killed before the request is made, so that the automatic try happens once; left running,
        // the timer would ask again every 250 ms.
        dialog.KillTimer(dialog.timerId_);
        dialog.StartRequest();
      }),
  };
  return map.Process(*this, message, wParam, lParam, result);
}

LRESULT CWriteConfigDlg::OnInitDialog() {
  controls_.message = &Bind<QLabel>(IDC_MESSAGE);
  controls_.tryAgain = &Bind<QPushButton>(IDC_TRY_AGAIN);
  controls_.cancel = &Bind<QPushButton>(IDC_CANCEL);
  inProgress_ = false;
  DialogSupport::SetUpTexts(*this);
  SetWindowText(this, caption_);
  SetWindowText(controls_.message, message_);
  SetWindowText(controls_.tryAgain, DialogSupport::Text(*this, IDS_TRY_AGAIN));
  SetWindowText(controls_.cancel, DialogSupport::Text(*this, StringIds::IDS_CANCEL));
  SkinControls();
  SetTimer(timerId_, 250);
  return 1;
}

void CWriteConfigDlg::ShowButtons(bool show) {
  for (QPushButton* button : {controls_.tryAgain, controls_.cancel}) {
    button->setEnabled(show);
    button->setVisible(show);
  }
}

void CWriteConfigDlg::StartRequest() {
  ShowButtons(false);
  // Each try reads the configuration through the pointer again; a null pointer sends a
  // default-constructed one.
  const CDeviceConfig config = config_ ? *config_ : CDeviceConfig();
  if (hardware_.AddRequest(boost::make_shared<CHWRequestWriteConfig>(m_hWnd, deviceId_, config))) {
    inProgress_ = true;
    SetWindowText(controls_.message, DialogSupport::Text(*this, StringIds::IDS_WRITING_CONFIG));
    return;
  }
  // A refused request brings no finish message, so the buttons must return here or the user could
  // neither retry nor leave.
  ShowButtons(true);
  SetWindowText(controls_.message, DialogSupport::Text(*this, StringIds::IDS_BUSY));
  Tracer::Instance().Log(4, "Write config, hardware is busy");
}

void CWriteConfigDlg::OnTryAgain() {
  if (inProgress_) {
    Tracer::Instance().Log(4, "CWriteConfigDlg, OK but in progress");
    return;
  }
  StartRequest();
  Tracer::Instance().Log(4, "CWriteConfigDlg, OK not in progress");
}

void CWriteConfigDlg::OnCancel() {
  if (inProgress_) {
    Tracer::Instance().Log(4, "CWriteConfigDlg, Cancel but in progress");
    return;
  }
  Tracer::Instance().Log(4, "CWriteConfigDlg, Cancel not progress");
  EndDialog(IDCANCEL);
}

void CWriteConfigDlg::OnWorkFinished() {
  ShowButtons(true);
  // Cleared before the result is looked at, so that retry and cancel work again even when taking
  // the request throws.
  inProgress_ = false;
  std::wstring error;
  bool exception = false;
  try {
    const boost::shared_ptr<CHWRequest> request = hardware_.TakeFinishedRequest();
    if (request->Succeeded()) {
      Tracer::Instance().Log(4, L"%ls finished successfully", request->Name().c_str());
      EndDialog(IDOK);
      return;
    }
    const auto* write = dynamic_cast<const CHWRequestWriteConfig*>(request.get());
    // A finished request of another type has no write status to read, so the value with all bits
    // set is passed for the text.
    const std::wstring status = HWRequestStatusText(write ? write->Status() : ~0u);
    Tracer::Instance().Log(1, L"%ls: %ls", request->Name().c_str(), status.c_str());
    error = status;
  } catch (const std::exception& e) {
    error = Utf8ToWide(e.what());
    exception = true;
  }
  CMultiLangString text;
  text.Format(GetLanguage(), IDS_ERROR_SAVING, error);
  SetWindowText(controls_.message, text);
  // A failed status was already logged above with the request's name; an exception skipped that
  // line and is logged here instead.
  if (exception) Tracer::Instance().Log(1, L"%ls", text.c_str());
}
