#pragma once
// Registers a station through a link as the user of the first-time
// configuration would: "no transceiver" while the service has not yet (or,
// after a failed call on a loaded machine, not again) programmed the radio
// is asked again until the deadline; any other answer is returned.
#include <chrono>
#include <thread>

#include "DataStore.h"

namespace testsupport {

template <typename Link>
CDataStore::EErrorType RegisterStation(Link& link, unsigned& device, unsigned timeoutMs,
                                       std::chrono::milliseconds patience = std::chrono::seconds(120)) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    const CDataStore::EErrorType result = link.FirstTimeConfig(device, timeoutMs);
    if (result != CDataStore::ERR_NO_TRANSCEIVER || std::chrono::steady_clock::now() > deadline) return result;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace testsupport
