#pragma once
// A hardware worker without a thread for the main frame's tests: requests
// are recorded and, when the test says so, "executed" with outcomes the test
// chose, then UWM_WORKFINISHED_MSG is posted as the real worker does.
#include <boost/shared_ptr.hpp>
#include <functional>
#include <string>
#include <vector>

#include "DeviceConfig.h"
#include "HWRequest.h"

namespace fakehw {

struct State {
  bool startSucceeds = true;
  bool running = false;
  int starts = 0;
  int stops = 0;
  bool refuse = false;
  // Execute and post at once when queued; else FinishQueued does it.
  bool finishAtOnce = true;
  boost::shared_ptr<CHWRequest> queued;
  std::vector<std::wstring> requests;  // names, in the order queued

  // Outcome of a first-time configuration.
  bool registrationSucceeds = true;
  unsigned registrationStatus = 0;
  unsigned registeredDevice = 0x123400;
  unsigned lastSlot = 0;
  CDeviceConfig registeredConfig;
  // Runs inside the registration (a test registers the station in its store).
  std::function<void(unsigned device)> onRegistration;

  // Outcome of a reading.
  bool readSucceeds = true;
  CDeviceConfig readConfig;
  int reads = 0;
};

State& Hardware();
void Reset();
// Executes the queued request and posts UWM_WORKFINISHED_MSG to its window.
void FinishQueued();

}  // namespace fakehw
