/*
 * Registers a station in a chosen channel through the hardware worker and shows how far that has
 * got. OnInitDialog binds the controls and fills the channel list; from then on a 250 ms timer
 * runs UpdateState, which derives the status text and the usable controls from the service, the
 * transceiver and the flags running_, registryUnread_ and failed_. OnSynchronize queues a request
 * that carries this window's handle, and OnWorkFinished takes it back when the finish message
 * arrives. Results reach the caller through the references deviceId_ and config_, written just
 * before the dialog ends with IDOK.
 */
#include "FirstTimeConfigDlg.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <boost/make_shared.hpp>

#include "BackEndComu.h"
#include "Database.h"
#include "DeviceRepository.h"
#include "DialogSupport.h"
#include "HWManager.h"
#include "HWRequest.h"
#include "MessageMap.h"
#include "RegisteredMessages.h"
#include "StringIds.h"
#include "StringUtils.h"
#include "Tracer.h"

using namespace FirstTimeConfigIds;

namespace {

constexpr unsigned kChannels = 10;
// While deviceId_ holds this value there is no current logger, and UpdateState does not ask the
// store about one.
constexpr unsigned kNoDevice = 0xFFFFFFFF;
// As often as the main frame asks again for a store it waits for: each
// question may cost the window thread a lock deadline.
constexpr UINT kRegistryRetryMs = 3000;

}  // namespace

// The three references are kept, not copied, so their objects must outlive the dialog.
CFirstTimeConfigDlg::CFirstTimeConfigDlg(CHWManager& hardware, unsigned& deviceId, CDeviceConfig& config)
    : hardware_(hardware), deviceId_(deviceId), config_(config) {}

bool CFirstTimeConfigDlg::ProcessDialogMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  using Map = MessageMap<CFirstTimeConfigDlg>;
  // Built once and shared by all instances, which is why the handlers get the dialog as an
  // argument and capture nothing.
  static const Map map{
      // The dialog must be there to take the finished request back.
      Map::On(WM_CLOSE).Call([](CFirstTimeConfigDlg& dialog) {
        if (!dialog.running_) dialog.EndDialog(IDCANCEL);
      }),
      Map::On(UWM_WORKFINISHED_MSG).Call(&CFirstTimeConfigDlg::OnWorkFinished),
      Map::OnTimer(&CFirstTimeConfigDlg::timerId_).Call(&CFirstTimeConfigDlg::UpdateState),
      Map::OnTimer(&CFirstTimeConfigDlg::retryTimerId_).Call([](CFirstTimeConfigDlg& dialog) {
        // FillChannels stops this timer itself once the registry is read. UpdateState follows at
        // once, as it depends on the count and the flag just set.
        dialog.FillChannels();
        dialog.UpdateState();
      }),
      Map::OnCommand(IDC_SYNCHRONIZE).Call(&CFirstTimeConfigDlg::OnSynchronize),
      Map::OnCommand(IDC_CANCEL).Call([](CFirstTimeConfigDlg& dialog) { dialog.EndDialog(IDCANCEL); }),
  };
  return map.Process(*this, message, wParam, lParam, result);
}

// The controls are bound first because the calls below use their pointers, and FillChannels runs
// before UpdateState because it sets count_ and registryUnread_.
LRESULT CFirstTimeConfigDlg::OnInitDialog() {
  controls_.status = &Bind<QLabel>(IDC_STATUS);
  controls_.channelsLabel = &Bind<QLabel>(IDC_CHANNELS_LABEL);
  controls_.channels = &Bind<QComboBox>(IDC_CHANNELS);
  controls_.synchronize = &Bind<QPushButton>(IDC_SYNCHRONIZE);
  controls_.cancel = &Bind<QPushButton>(IDC_CANCEL);
  DialogSupport::SetUpTexts(*this, Options::GetShowTooltipHelp());
  SkinControls();
  FillChannels();
  SetWindowText(controls_.synchronize, DialogSupport::Text(*this, IDS_SYNCHRONIZE));
  SetWindowText(controls_.cancel, DialogSupport::Text(*this, StringIds::IDS_CANCEL));
  running_ = failed_ = finished_ = false;
  SetTimer(timerId_, 250);
  UpdateState();
  return 1;
}

// Joins two sources: the database gives names and channels, the service's registry says which
// loggers count. count_ counts loggers, so two registered ones on a channel both count and the
// last gives the name.
void CFirstTimeConfigDlg::FillChannels() {
  count_ = 0;
  std::vector<Device> loggers;
  try {
    loggers = DeviceRepository(Database::Connect(Options::GetDatabasePath())).GetAll();
  } catch (const std::exception& e) {
    // The list is still built without the database: its entries then carry no names and count_
    // stays 0.
    Tracer::Instance().Log(1, "CFirstTimeConfigDlg: the loggers could not be read: %s", e.what());
  }
  CBackEndComu& link = CBackEndComu::Instance();
  // A registry that cannot be read is no registry without stations: no
  // channel is taken for free until it can be read (asked again on a timer).
  const StoreAnswer<std::vector<unsigned>> registered = link.ReadRegisteredDevices();
  registryUnread_ = !registered.Read();
  if (registryUnread_) SetTimer(retryTimerId_, kRegistryRetryMs);
  else KillTimer(retryTimerId_);
  const auto isRegistered = [&registered](const Device& d) {
    return std::find(registered.Value().begin(), registered.Value().end(), static_cast<unsigned>(d.ProductionID())) !=
           registered.Value().end();
  };
  QComboBox* combo = controls_.channels;
  combo->clear();
  for (unsigned channel = 0; channel < kChannels; ++channel) {
    const Device* logger = nullptr;
    for (const Device& d : loggers) {
      // registryUnread_ is tested first, so isRegistered does not look into an answer that was not
      // read.
      if (registryUnread_ || d.Channel() != static_cast<int>(channel) || !isRegistered(d)) continue;
      ++count_;
      logger = &d;
    }
    // Channels are shown from 1 but kept from 0 in the item data: the entry that reads 3 hands on
    // 2.
    std::wstring text = DialogSupport::Text(*this, IDS_LOGGER_CHANNEL) + L" " + std::to_wstring(channel + 1);
    if (logger && !logger->Name().empty()) text += L" (" + logger->Name() + L")";
    combo->addItem(QString::fromStdWString(text), static_cast<int>(channel));
  }
  combo->setCurrentIndex(0);
  if (registryUnread_) return;
  // The store's first free slot, from the registry just read: a registered
  // id carries its slot in its low byte.
  std::vector<bool> taken(CDataStore::MAX_DEVICES, false);
  // With the ids 0x1200 and 0x1201 registered, slots 0 and 1 are taken, slot 2 is the first free
  // one and the entry that reads 3 is selected.
  for (const unsigned id : registered.Value()) taken[id & 0xFFu] = true;
  const auto first = std::find(taken.begin(), taken.end(), false);
  const int next = combo->findData(static_cast<int>(first - taken.begin()));
  // When the list has no entry for that slot, findData returns -1 and the first entry stays
  // selected.
  if (next >= 0) combo->setCurrentIndex(next);
}

// The first case that applies wins, so a missing service or transceiver hides even a running
// request or an error; the hidden text returns when the obstacle is gone, because the flags are
// kept.
void CFirstTimeConfigDlg::UpdateState() {
  // An ended dialog keeps what it said last; its timer may still fire once
  // before the window goes.
  if (IsEnded()) return;
  std::wstring status;
  bool setCaption = false;
  bool enable = false;
  // The service first: until its install gives the transceiver to its
  // group, this program cannot open it even when it is plugged in.
  if (!CBackEndComu::IsServiceRunning()) {
    status = DialogSupport::Text(*this, ConnectionStateTextId(CDataStore::ERR_SERVICE_NOT_RUNNING));
  } else if (!CBackEndComu::IsTransceiverPresent()) {
    status = DialogSupport::Text(*this, IDS_NO_TRANSCEIVER);
  } else if (running_) {
    setCaption = true;
    status = DialogSupport::Text(*this, IDS_SEARCHING);
  } else if (registryUnread_) {
    status = DialogSupport::Text(*this, StringIds::IDS_STORE_NOT_READ_YET);
  } else if (failed_) {
    status = errorText_;
    enable = true;
  } else {
    setCaption = true;
    // What could not be read is not said.
    CBackEndComu& link = CBackEndComu::Instance();
    if (deviceId_ != kNoDevice) {
      const StoreAnswer<bool> registered = link.ReadDeviceRegistered(deviceId_);
      // The serial number is asked for only when the logger is known to be registered. Otherwise
      // an unread answer takes its place, so one test below covers every reason to say nothing.
      const StoreAnswer<std::wstring> serial =
          registered.Read() && registered.Value() ? link.ReadTransceiverSerNo() : StoreAnswer<std::wstring>::Unread();
      if (serial.Read()) {
        CMultiLangString already;
        already.Format(GetLanguage(), IDS_ALREADY_SYNCHRONIZED, serial.Value());
        status = already;
      }
    }
    // The instructions start a paragraph of their own after the logger id.
    if (!status.empty()) status += L"\n\n";
    if (count_ == 0) status += DialogSupport::Text(*this, IDS_HOW_TO_SYNCHRONIZE);
    else if (count_ >= kChannels) status += DialogSupport::Text(*this, IDS_MAXIMUM_REACHED);
    else status += DialogSupport::Text(*this, IDS_HOW_TO_REPLACE);
    enable = true;
  }
  // Cancel is left out: only OnSynchronize and OnWorkFinished switch it, so it stays usable when
  // the service or the transceiver is missing.
  for (QWidget* control :
       std::initializer_list<QWidget*>{controls_.channelsLabel, controls_.synchronize, controls_.channels})
    control->setEnabled(enable);
  if (GetWindowText(controls_.status) != status) {
    SetWindowText(controls_.status, status);
    if (setCaption) SetWindowText(this, DialogSupport::Text(*this, IDD));
  }
}

void CFirstTimeConfigDlg::OnSynchronize() {
  // A Synchronize command that arrives while Cancel has the focus counts as Cancel.
  if (QApplication::focusWidget() == controls_.cancel) {
    EndDialog(IDCANCEL);
    return;
  }
  QComboBox* combo = controls_.channels;
  const unsigned channel = combo->currentIndex() >= 0 ? combo->currentData().toUInt() : 0;
  // Without a callback the registration simply goes ahead. The callback gets the channel counted
  // from 0.
  const Before before = before_ ? before_(channel) : Before::Go;
  if (before == Before::Stay) return;
  if (before == Before::StoreNotRead) {
    CMultiLangString text;
    text.Format(GetLanguage(), IDS_ERROR, DialogSupport::Text(*this, IDS_STORE_NOT_READ));
    errorText_ = text;
    SetWindowText(controls_.status, errorText_);
    // Without this flag the next UpdateState would replace the error text with the instructions.
    failed_ = true;
    return;
  }
  // The running state is set before the request is queued, so a request that finishes quickly
  // already finds it.
  running_ = true;
  failed_ = false;
  controls_.synchronize->setEnabled(false);
  controls_.cancel->setEnabled(false);
  if (hardware_.AddRequest(boost::make_shared<CHWRequestFirstTimeConfig>(m_hWnd, channel))) return;
  // The request was not taken, so no finish message will come and the running state has to be
  // undone here.
  controls_.synchronize->setEnabled(true);
  controls_.cancel->setEnabled(true);
  errorText_ = DialogSupport::Text(*this, StringIds::IDS_BUSY);
  SetWindowText(controls_.status, errorText_);
  running_ = false;
  failed_ = true;
}

void CFirstTimeConfigDlg::OnWorkFinished() {
  // Cleared before anything that can throw, so the dialog can be closed again whatever the
  // outcome.
  running_ = false;
  controls_.cancel->setEnabled(true);
  try {
    const boost::shared_ptr<CHWRequest> request = hardware_.TakeFinishedRequest();
    const auto* registration = dynamic_cast<const CHWRequestFirstTimeConfig*>(request.get());
    if (request->Succeeded() && registration) {
      Tracer::Instance().Log(4, L"%ls finished successfully", request->Name().c_str());
      CMultiLangString text;
      text.Format(GetLanguage(), IDS_SYNCHRONIZED, static_cast<int>(registration->Device()));
      errorText_ = text;
      SetWindowText(controls_.status, errorText_);
      // Written only on success; every other path leaves the caller's variables as they were.
      deviceId_ = registration->Device();
      config_ = registration->Config();
      failed_ = false;
      finished_ = true;
      EndDialog(IDOK);
      return;
    }
    // A finished request of another type makes the cast yield null; ~0u then stands in for its
    // status.
    const std::wstring status = HWRequestStatusText(registration ? registration->Status() : ~0u);
    Tracer::Instance().Log(1, L"%ls: %ls", request->Name().c_str(), status.c_str());
    CMultiLangString text;
    text.Format(GetLanguage(), IDS_ERROR, status);
    errorText_ = text;
    // Synchronize is not enabled here: the next UpdateState does that in its failed_ branch.
    failed_ = true;
    finished_ = true;
  } catch (const std::exception& e) {
    const std::wstring what = Utf8ToWide(e.what());
    Tracer::Instance().Log(1, L"%ls", what.c_str());
    CMultiLangString text;
    text.Format(GetLanguage(), IDS_ERROR, what);
    errorText_ = text;
    failed_ = true;
  }
}
