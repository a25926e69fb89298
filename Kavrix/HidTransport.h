// The one seam between the device object and where reports go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kavrix {

class IHidTransport {
 public:
  virtual ~IHidTransport() = default;
  // report[0] is the report id; length is the full report length.
  virtual bool SetFeature(const uint8_t* report, size_t length) = 0;
  // report holds the prepared buffer on entry and the device's report on return.
  virtual bool GetFeature(uint8_t* report, size_t length) = 0;
  // Waits up to timeoutMs for one input report into buffer (byte 0 = report id).
  // Returns the report's length including the id byte, or 0 on failure or
  // when the report would not fit into capacity.
  virtual size_t ReadInput(uint8_t reportId, uint8_t* buffer, size_t capacity, int timeoutMs) = 0;
};

// First present HID device with these ids, or null.
std::unique_ptr<IHidTransport> OpenHidapiTransport(unsigned vendorId, unsigned productId);
// Connects to a simulator socket and sends FIND; null when it fails.
std::unique_ptr<IHidTransport> OpenSimulatorTransport(const char* socketPath, unsigned vendorId, unsigned productId);

}  // namespace kavrix
