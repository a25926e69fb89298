#include "HWRequest.h"

#include <boost/interprocess/exceptions.hpp>
#include <cstdlib>
#include <sstream>

#include "BackEndComu.h"
#include "Formatting.h"
#include "Model.h"
#include "MultiLangString.h"
#include "StoreTransfer.h"
#include "StringIds.h"
#include "StringUtils.h"
#include "Tracer.h"

namespace {

// The record's text form, one log line each; only at exactly level 5, where
// the per-record dump is wanted without the detail level's noise.
template <typename Record>
void LogRecordTexts(const std::vector<Record>& records) {
  Tracer& log = Tracer::Instance();
  if (log.GetLevel() != Tracer::LEVEL_DEBUG) return;
  for (const Record& record : records) {
    std::wostringstream text;
    text << record;
    log.Log(Tracer::LEVEL_DEBUG, "%s", WideToUtf8(text.str()).c_str());
  }
}

std::string TimestampText(const COleDateTime& time) { return WideToUtf8(FormatTimestamp(time)); }

// False, with the status of the cause and the request failed, when the
// service link cannot work at all: no service (tested first: without it the
// transceiver is nobody's), no transceiver.
bool LinkUsable(CHWRequest& request, unsigned& status) {
  unsigned problem = CDataStore::ERR_SUCCESS;
  if (!CBackEndComu::IsServiceRunning()) problem = CDataStore::ERR_SERVICE_NOT_RUNNING;
  else if (!CBackEndComu::IsTransceiverPresent()) problem = CDataStore::ERR_NO_TRANSCEIVER;
  if (problem == CDataStore::ERR_SUCCESS) return true;
  status = problem;
  request.SetSucceeded(false);
  return false;
}

// Runs a request's steps: a std::exception is logged and fails the request,
// whose status keeps its value.
template <typename Steps>
void RunSteps(CHWRequest& request, Steps steps) {
  try {
    steps();
  } catch (const std::exception& e) {
    Tracer::Instance().Log(1, "%s", e.what());
    request.SetSucceeded(false);
  }
}

}  // namespace

CHWRequest::CHWRequest(HWND notifyWindow) : notifyWindow_(notifyWindow) {}

CHWRequest::~CHWRequest() = default;

void CHWRequest::Abort() {
  Tracer::Instance().Log(4, "Request %s Aborted", WideToUtf8(Name()).c_str());
  aborted_ = true;
  throw thread_aborted();
}

CHWRequestReadCurrentData::CHWRequestReadCurrentData(HWND notifyWindow, boost::shared_ptr<Model> model)
    : CHWRequest(notifyWindow), model_(std::move(model)) {}

void CHWRequestReadCurrentData::Execute() {
  RunSteps(*this, [this] {
    Tracer& log = Tracer::Instance();
    log.Log(6, "Read device data");
    CBackEndComu& link = CBackEndComu::Instance();
    // The model's logger may change meanwhile: every call asks it again.
    const auto device = [this] { return static_cast<unsigned>(GetCurrentDeviceId(model_)); };
    // A registry the store could not give within its lock deadline says
    // nothing of the logger: unread, not "not synchronized".
    const StoreAnswer<bool> registered = link.ReadDeviceRegistered(device());
    if (!registered.Read() || !registered.Value()) {
      status_ = registered.Read() ? CDataStore::ERR_DEVICE_NOT_SYNCHRONIZED : CDataStore::ERR_STORE_UNREAD;
      SetSucceeded(false);
      return;
    }
    if (!LinkUsable(*this, status_)) return;
    // A status left unread is none: the model keeps the one it had, and
    // with it the outstanding count.
    const StoreAnswer<CDataStore::TLastStat> stat = link.ReadLastStatus(device());
    lastStatRead_ = stat.Read();
    if (lastStatRead_) lastStat_ = stat.Value();
    // A configuration left unread is none: the tabs keep their names.
    const StoreAnswer<CDeviceConfig> config = link.ReadConfiguration(device());
    configRead_ = config.Read();
    if (configRead_) config_ = config.Value();
    if (lastStatRead_)
      log.Log(4,
              "Read device data poll status: device=%08x lastCurrent=%s lastHistory=%s outstanding=%u "
              "lastHistoryIndex=%u",
              device(), TimestampText(lastStat_.LastCurrentWeatherTime).c_str(),
              TimestampText(lastStat_.LastHistoryDataTime).c_str(), lastStat_.OutstandingHistorySets,
              lastStat_.LastHistoryIndex);
    else log.Log(4, "Read device data poll status: device=%08x, the status could not be read", device());

    if (lastStatRead_) model_->SetLastStat(lastStat_);
    StoreTransfer transfer =
        TransferStoreRecords(*model_, link, device(), StoreRead::Activating, [&log](const StoreTransfer& polled) {
          log.Log(4, "Read device data polled %u history datasets", static_cast<unsigned>(polled.history.size()));
          LogRecordTexts(polled.history);
          log.Log(4, "Read device data polled %u alarm events", static_cast<unsigned>(polled.events.size()));
          LogRecordTexts(polled.events);
        });
    history_ = std::move(transfer.history);
    updates_ = std::move(transfer.updates);
    alarmEvents_ = std::move(transfer.events);
    SetSucceeded(true);
    log.Log(6, "Read device data finished");
  });
}

CHWRequestWriteConfig::CHWRequestWriteConfig(HWND notifyWindow, unsigned deviceId, const CDeviceConfig& config)
    : CHWRequest(notifyWindow), deviceId_(deviceId), config_(config) {}

void CHWRequestWriteConfig::Execute() {
  RunSteps(*this, [this] {
    if (!LinkUsable(*this, status_)) return;
    Tracer::Instance().Log(6, "Write device config");
    try {
      status_ = CBackEndComu::Instance().SetConfig(config_, 60000, deviceId_);
    } catch (const boost::interprocess::lock_exception&) {
      // The request block's lock not had: the service was never asked.
      Tracer::Instance().Log(1, "Write device config: the request could not be posted, the store's lock was not had");
      status_ = CDataStore::ERR_STORE_UNREAD;
    }
    SetSucceeded(status_ == CDataStore::ERR_SUCCESS);
  });
}

CHWRequestFirstTimeConfig::CHWRequestFirstTimeConfig(HWND notifyWindow, unsigned device)
    : CHWRequest(notifyWindow), device_(device) {}

void CHWRequestFirstTimeConfig::Execute() {
  RunSteps(*this, [this] {
    if (!LinkUsable(*this, status_)) return;
    Tracer::Instance().Log(6, "Synchronize device");
    CBackEndComu& link = CBackEndComu::Instance();
    // The time a registration is given is the store's: none read, none
    // started.
    const StoreAnswer<unsigned> preamble = link.ReadPreambleDuration();
    const StoreAnswer<unsigned> wait = preamble.Read() ? link.ReadRegisterWaitTime() : StoreAnswer<unsigned>::Unread();
    status_ =
        wait.Read() ? link.FirstTimeConfig(device_, preamble.Value() + wait.Value()) : CDataStore::ERR_STORE_UNREAD;
    if (status_ != CDataStore::ERR_SUCCESS) {
      SetSucceeded(false);
      return;
    }
    // A configuration not read stays empty: the station is registered all
    // the same, and its configuration is read with the first reading.
    const StoreAnswer<CDeviceConfig> config = link.ReadConfiguration(device_);
    if (config.Read()) config_ = config.Value();
    SetSucceeded(true);
  });
}

unsigned ConnectionStateTextId(int code) {
  const char* inTerminal = std::getenv("VELDRANE_SERVICE_IN_TERMINAL");
  if (code == CDataStore::ERR_SERVICE_NOT_RUNNING && inTerminal && *inTerminal)
    return StringIds::IDS_SERVICE_IN_TERMINAL_NOT_RUNNING;
  return StringIds::IDS_CONNECTION_STATE + static_cast<unsigned>(code);
}

std::wstring HWRequestStatusText(unsigned status) {
  switch (status) {
    case CDataStore::ERR_SUCCESS: return std::wstring();
    case CDataStore::ERR_TIMEOUT: return CMultiLangString(GetUiLanguage(), StringIds::IDS_REQUEST_TIMED_OUT);
    case CDataStore::ERR_SERVICE_NOT_RUNNING:
      return CMultiLangString(GetUiLanguage(), StringIds::IDS_REQUEST_NO_SERVICE);
    case CDataStore::ERR_DEVICE_NOT_SYNCHRONIZED:
      return CMultiLangString(GetUiLanguage(), StringIds::IDS_REQUEST_NOT_SYNCHRONIZED);
    case CDataStore::ERR_NO_TRANSCEIVER:
      return CMultiLangString(GetUiLanguage(), StringIds::IDS_REQUEST_NO_TRANSCEIVER);
    case CDataStore::ERR_STORE_UNREAD: return CMultiLangString(GetUiLanguage(), StringIds::IDS_STORE_NOT_READ_YET);
    // Also the maximum number of stations: the dialogs have no text of their own for it.
    default: return L"Unknown error";
  }
}
