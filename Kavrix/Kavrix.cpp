// The exported C functions: each forwards to the device object behind the handle.
#include "Kavrix.h"

#include <new>

#include "HidTransceiver.h"

using kavrix::CHidTransceiver;

namespace {

// No exception may cross the C boundary; a throwing call is a failed call.
template <typename Call>
bool Forward(KavrixHandle handle, Call call) noexcept {
  // A null handle, such as a failed Kavrix_create returns, makes the call fail instead of being
  // dereferenced.
  if (!handle) return false;
  try {
    // The cast cannot check its argument: the handle must come from Kavrix_create and must not
    // have been destroyed.
    return call(*static_cast<CHidTransceiver*>(handle));
  } catch (...) {
    // Opening a device allocates memory, for example, and a failed allocation there arrives here
    // as an exception.
    return false;
  }
}

}  // namespace

extern "C" {

// Returns null when memory runs out. The new object has no device until Kavrix_Find succeeds.
KavrixHandle Kavrix_create(void) { return new (std::nothrow) CHidTransceiver(); }

// Also closes the open device, since the object owns its transport. Null is allowed; a handle may
// be destroyed only once.
void Kavrix_destroy(KavrixHandle handle) { delete static_cast<CHidTransceiver*>(handle); }

bool Kavrix_Find(KavrixHandle handle, unsigned vendorId, unsigned productId, unsigned version) {
  // Capturing by reference works because Forward runs the lambda before it returns.
  return Forward(handle, [&](CHidTransceiver& t) { return t.Find(vendorId, productId, version); });
}
bool Kavrix_SetRX(KavrixHandle handle) {
  return Forward(handle, [](CHidTransceiver& t) { return t.SetRX(); });
}
bool Kavrix_SetTX(KavrixHandle handle) {
  return Forward(handle, [](CHidTransceiver& t) { return t.SetTX(); });
}
// Lengths from 0 to 270 are accepted, and data may be null only when length is 0.
bool Kavrix_SetFrame(KavrixHandle handle, const uint8_t* data, int length) {
  return Forward(handle, [&](CHidTransceiver& t) { return t.SetFrame(data, length); });
}
// data needs 270 bytes of room however short the expected frame is.
bool Kavrix_GetFrame(KavrixHandle handle, uint8_t* data, unsigned* length) {
  return Forward(handle, [&](CHidTransceiver& t) { return t.GetFrame(data, length); });
}
bool Kavrix_SetState(KavrixHandle handle, uint8_t state) {
  return Forward(handle, [&](CHidTransceiver& t) { return t.SetState(state); });
}
// The array size in the signature is not enforced by the language; the caller must supply two
// bytes.
bool Kavrix_GetState(KavrixHandle handle, uint8_t out[2]) {
  return Forward(handle, [&](CHidTransceiver& t) { return t.GetState(out); });
}
bool Kavrix_SetPreamblePattern(KavrixHandle handle, uint8_t pattern) {
  return Forward(handle, [&](CHidTransceiver& t) { return t.SetPreamblePattern(pattern); });
}
bool Kavrix_Execute(KavrixHandle handle, uint8_t command) {
  return Forward(handle, [&](CHidTransceiver& t) { return t.Execute(command); });
}
bool Kavrix_WriteReg(KavrixHandle handle, uint8_t reg, uint8_t value) {
  return Forward(handle, [&](CHidTransceiver& t) { return t.WriteReg(reg, value); });
}
// Stores a single register byte, so the upper half of *out is 0.
bool Kavrix_ReadReg(KavrixHandle handle, uint8_t reg, uint16_t* out) {
  return Forward(handle, [&](CHidTransceiver& t) { return t.ReadReg(reg, out); });
}
bool Kavrix_ReadReg16(KavrixHandle handle, uint8_t reg, uint16_t* out) {
  return Forward(handle, [&](CHidTransceiver& t) { return t.ReadReg16(reg, out); });
}
// count may be at most 512, and out must hold that many bytes.
bool Kavrix_ReadConfigFlash(KavrixHandle handle, uint16_t address, uint16_t count, uint8_t* out) {
  return Forward(handle, [&](CHidTransceiver& t) { return t.ReadConfigFlash(address, count, out); });
}
// False does not mean that nothing was written, as pieces before the failing one have gone out.
bool Kavrix_WriteConfigFlash(KavrixHandle handle, uint16_t address, uint16_t count, const uint8_t* data) {
  return Forward(handle, [&](CHidTransceiver& t) { return t.WriteConfigFlash(address, count, data); });
}
bool Kavrix_EraseConfigFlash(KavrixHandle handle) {
  return Forward(handle, [](CHidTransceiver& t) { return t.EraseConfigFlash(); });
}
bool Kavrix_ReadDataFlash(KavrixHandle handle, uint16_t address, uint16_t count, uint8_t* out) {
  return Forward(handle, [&](CHidTransceiver& t) { return t.ReadDataFlash(address, count, out); });
}
// Has the same 512-byte limit and partial-write behaviour as the configuration flash.
bool Kavrix_WriteDataFlash(KavrixHandle handle, uint16_t address, uint16_t count, const uint8_t* data) {
  return Forward(handle, [&](CHidTransceiver& t) { return t.WriteDataFlash(address, count, data); });
}
bool Kavrix_EraseDataFlash(KavrixHandle handle) {
  return Forward(handle, [](CHidTransceiver& t) { return t.EraseDataFlash(); });
}
// Fills all 20 bytes on success and leaves out alone on failure.
bool Kavrix_GetRevInfo(KavrixHandle handle, uint8_t out[20]) {
  return Forward(handle, [&](CHidTransceiver& t) { return t.GetRevInfo(out); });
}
// Blocks while waiting for an input report and returns false if none arrives in time. The number
// of bytes stored is not reported back.
bool Kavrix_GetReport(KavrixHandle handle, uint8_t reportId, uint8_t* out) {
  return Forward(handle, [&](CHidTransceiver& t) { return t.GetReport(reportId, out); });
}

}  // extern "C"
