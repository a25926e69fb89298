/*
 * Stands in for the hardware worker and its requests, running everything on the caller's thread
 * with outcomes read from one shared State. AddRequest keeps a single request, FinishQueued
 * executes it and posts the finished message, and TakeFinishedRequest hands it back and frees the
 * place. Reset therefore has to run between tests, or counters and a queued request carry over.
 */
#include "FakeHardware.h"

#include <stdexcept>

#include "HWManager.h"
#include "RegisteredMessages.h"

namespace fakehw {

State& Hardware() {
  static State state;
  return state;
}

void Reset() { Hardware() = State(); }

// The request stays queued after it has run, because the notified window still has to collect it.
void FinishQueued() {
  State& state = Hardware();
  if (!state.queued) return;
  state.queued->Execute();
  PostMessage(state.queued->NotifyWindow(), UWM_WORKFINISHED_MSG, 0, 0);
}

}  // namespace fakehw

using fakehw::Hardware;

CHWManager::CHWManager() = default;
CHWManager::~CHWManager() = default;

bool CHWManager::Start() {
  ++Hardware().starts;
  Hardware().running = Hardware().startSucceeds;
  return Hardware().running;
}

bool CHWManager::IsRunning() const { return Hardware().running; }

bool CHWManager::AddRequest(boost::shared_ptr<CHWRequest> request) {
  fakehw::State& state = Hardware();
  if (state.refuse || state.queued) return false;
  state.queued = request;
  state.requests.push_back(request->Name());
  // Execute runs before AddRequest returns, but the notification is posted, so the caller sees
  // true first.
  if (state.finishAtOnce) fakehw::FinishQueued();
  return true;
}

boost::shared_ptr<CHWRequest> CHWManager::TakeFinishedRequest() {
  if (!Hardware().queued) throw std::runtime_error("No request available in list");
  boost::shared_ptr<CHWRequest> request;
  request.swap(Hardware().queued);
  return request;
}

void CHWManager::Stop() {
  ++Hardware().stops;
  Hardware().running = false;
}

CHWRequest::CHWRequest(HWND notifyWindow) : notifyWindow_(notifyWindow) {}
CHWRequest::~CHWRequest() = default;

void CHWRequest::Abort() {
  aborted_ = true;
  throw thread_aborted();
}

CHWRequestReadCurrentData::CHWRequestReadCurrentData(HWND notifyWindow, boost::shared_ptr<Model> model)
    : CHWRequest(notifyWindow), model_(std::move(model)) {}

void CHWRequestReadCurrentData::Execute() {
  ++Hardware().reads;
  config_ = Hardware().readConfig;
  SetSucceeded(Hardware().readSucceeds);
}

CHWRequestWriteConfig::CHWRequestWriteConfig(HWND notifyWindow, unsigned deviceId, const CDeviceConfig& config)
    : CHWRequest(notifyWindow), deviceId_(deviceId), config_(config) {}

void CHWRequestWriteConfig::Execute() { SetSucceeded(true); }

CHWRequestFirstTimeConfig::CHWRequestFirstTimeConfig(HWND notifyWindow, unsigned device)
    : CHWRequest(notifyWindow), device_(device) {}

// On entry device_ is the slot asked for; on success it becomes the registered station id. The
// callback runs before success is set, so the store can already know the station when the result
// is handled.
void CHWRequestFirstTimeConfig::Execute() {
  fakehw::State& state = Hardware();
  state.lastSlot = device_;
  status_ = state.registrationStatus;
  if (!state.registrationSucceeds) {
    SetSucceeded(false);
    return;
  }
  device_ = state.registeredDevice;
  config_ = state.registeredConfig;
  if (state.onRegistration) state.onRegistration(device_);
  SetSucceeded(true);
}

std::wstring HWRequestStatusText(unsigned status) { return L"status " + std::to_wstring(status); }
