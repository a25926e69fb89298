/*
 * Carries out each device operation as one or more fixed-length reports whose first byte is the
 * report id. Simple commands go through SetShort, while reads prepare a buffer with the id and let
 * the device fill it. Register and flash reads need a Set that names the target before the Get
 * that fetches the value. Everything ends at transport_, which Find must have opened; without it
 * Set and Get fail.
 */
#include "HidTransceiver.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kavrix {

namespace {

constexpr uint8_t kSetRx = 0xD0;
constexpr uint8_t kSetTx = 0xD1;
constexpr uint8_t kSetFrame = 0xD5;
constexpr uint8_t kGetFrame = 0xD6;
constexpr uint8_t kSetState = 0xD7;
constexpr uint8_t kSetPreamble = 0xD8;
constexpr uint8_t kExecute = 0xD9;
constexpr uint8_t kEraseFlash = 0xDA;
constexpr uint8_t kWriteFlash = 0xDB;
constexpr uint8_t kFlashData = 0xDC;
constexpr uint8_t kReadFlash = 0xDD;
constexpr uint8_t kGetState = 0xDE;
constexpr uint8_t kRevInfo = 0xDF;
constexpr uint8_t kRegister = 0xF0;

// Selects the flash area, both as the argument of an erase and as byte 1 of a flash read or write.
constexpr uint8_t kConfigFlash = 0x0A;
constexpr uint8_t kDataFlash = 0x0B;

constexpr size_t kShortReport = 21;
// Three header bytes plus the 270 frame bytes of kMaxFrame.
constexpr size_t kFrameReport = 273;
constexpr size_t kWriteFlashReport = 25;
constexpr size_t kStateReport = 10;
constexpr size_t kRegisterReport = 5;
constexpr unsigned kFlashChunk = 16;

}  // namespace

bool CHidTransceiver::Find(unsigned vendorId, unsigned productId, unsigned) {
  // The old device is released before the new one is opened, so a failed Find leaves the object
  // closed rather than on its former device.
  transport_.reset();
  const char* simulator = std::getenv("KAVRIX_SIMULATOR");
  // A non-empty environment variable replaces the real device with the simulator at that socket
  // path.
  if (simulator && *simulator) transport_ = OpenSimulatorTransport(simulator, vendorId, productId);
  else transport_ = OpenHidapiTransport(vendorId, productId);
  return transport_ != nullptr;
}

bool CHidTransceiver::Set(const uint8_t* report, size_t length) {
  return transport_ && transport_->SetFeature(report, length);
}

bool CHidTransceiver::Get(uint8_t* report, size_t length) {
  return transport_ && transport_->GetFeature(report, length);
}

bool CHidTransceiver::SetShort(uint8_t reportId, uint8_t argument) {
  // Bytes after the argument are zero from the initializer, and the full 21 bytes are sent.
  uint8_t report[kShortReport] = {reportId, argument};
  return Set(report, sizeof report);
}

bool CHidTransceiver::SetRX() { return SetShort(kSetRx, 0); }
bool CHidTransceiver::SetTX() { return SetShort(kSetTx, 0); }
bool CHidTransceiver::SetState(uint8_t state) { return SetShort(kSetState, state); }
bool CHidTransceiver::SetPreamblePattern(uint8_t pattern) { return SetShort(kSetPreamble, pattern); }
bool CHidTransceiver::Execute(uint8_t command) { return SetShort(kExecute, command); }
bool CHidTransceiver::EraseConfigFlash() { return SetShort(kEraseFlash, kConfigFlash); }
bool CHidTransceiver::EraseDataFlash() { return SetShort(kEraseFlash, kDataFlash); }

bool CHidTransceiver::SetFrame(const uint8_t* data, int length) {
  // The report has room for 270 frame bytes; anything else is refused unsent.
  if (length < 0 || length > kMaxFrame || (length > 0 && !data)) return false;
  // The length takes nine bits, bit 8 in byte 1 and the rest in byte 2: 270 is sent as 1, 14.
  // Short frames are padded with zeros to the full report.
  uint8_t report[kFrameReport] = {kSetFrame, static_cast<uint8_t>((length >> 8) & 1), static_cast<uint8_t>(length)};
  if (length) std::memcpy(report + 3, data, static_cast<size_t>(length));
  return Set(report, sizeof report);
}

// The device decides the length, so data must have room for kMaxFrame bytes. On failure neither
// output is touched.
bool CHidTransceiver::GetFrame(uint8_t* data, unsigned* length) {
  if (!data || !length) return false;
  uint8_t report[kFrameReport] = {kGetFrame};
  if (!Get(report, sizeof report)) return false;
  const unsigned received = ((report[1] * 256u) + report[2]) & 0x1FF;
  // Nine length bits can claim more than the report holds.
  if (received > static_cast<unsigned>(kMaxFrame)) return false;
  *length = received;
  std::memcpy(data, report + 3, received);
  return true;
}

bool CHidTransceiver::GetState(uint8_t out[2]) {
  if (!out) return false;
  uint8_t report[kStateReport] = {kGetState};
  if (!Get(report, sizeof report)) return false;
  out[0] = report[1];
  out[1] = report[2];
  return true;
}

bool CHidTransceiver::WriteReg(uint8_t reg, uint8_t value) {
  // Byte 2 is 1 here and 0 in ReadRegister, which uses the same report id. Register numbers are
  // cut to seven bits in both.
  const uint8_t report[kRegisterReport] = {kRegister, static_cast<uint8_t>(reg & 0x7F), 1, value, 0};
  return Set(report, sizeof report);
}

// On success the value is in report[3], with the high byte of a 16-bit register in report[4].
bool CHidTransceiver::ReadRegister(uint8_t reg, uint8_t report[kRegisterReport]) {
  std::memset(report, 0, kRegisterReport);
  report[0] = kRegister;
  report[1] = reg & 0x7F;
  // The get reuses the request as its buffer.
  return Set(report, kRegisterReport) && Get(report, kRegisterReport);
}

bool CHidTransceiver::ReadReg(uint8_t reg, uint16_t* out) {
  uint8_t report[kRegisterReport];
  if (!out || !ReadRegister(reg, report)) return false;
  *out = report[3];
  return true;
}

bool CHidTransceiver::ReadReg16(uint8_t reg, uint16_t* out) {
  uint8_t report[kRegisterReport];
  // Low byte first: 0x34 then 0x12 gives 0x1234.
  if (!out || !ReadRegister(reg, report)) return false;
  *out = static_cast<uint16_t>(report[3] + 256 * report[4]);
  return true;
}

// Reads in pieces of up to 16 bytes, so a count of 40 takes three rounds of 16, 16 and 8. A
// failure midway returns false with the earlier pieces already in out. A count of 0 succeeds
// without any report.
bool CHidTransceiver::ReadFlash(uint8_t area, uint16_t address, uint16_t count, uint8_t* out) {
  if (count > kMaxFlashCount || (count && !out)) return false;
  for (unsigned done = 0; done < count; done += kFlashChunk) {
    const unsigned chunk = std::min(kFlashChunk, count - done);
    // Addresses wrap at 16 bits: the piece after 0xFFF8 starts at 0x0008.
    const unsigned at = (address + done) & 0xFFFF;
    uint8_t report[kShortReport] = {kReadFlash, area, static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at)};
    if (!Set(report, sizeof report)) return false;
    // The request buffer becomes the reply buffer, so its id changes and the old address bytes are
    // cleared before the get.
    report[0] = kFlashData;
    std::memset(report + 1, 0, 4);
    if (!Get(report, sizeof report)) return false;
    // Copies only the wanted part of the last piece, so out needs no more than count bytes.
    std::memcpy(out + done, report + 4, chunk);
  }
  return true;
}

// Splits like ReadFlash but sends no erase; that is a separate call. If a later piece fails, the
// earlier ones have already been sent.
bool CHidTransceiver::WriteFlash(uint8_t area, uint16_t address, uint16_t count, const uint8_t* data) {
  if (count > kMaxFlashCount || (count && !data)) return false;
  for (unsigned done = 0; done < count; done += kFlashChunk) {
    const unsigned chunk = std::min(kFlashChunk, count - done);
    const unsigned at = (address + done) & 0xFFFF;
    uint8_t report[kWriteFlashReport];
    // The report is sent at full length, so whatever a short last piece leaves unfilled goes out
    // as 0xFF.
    std::memset(report, 0xFF, sizeof report);
    report[0] = kWriteFlash;
    report[1] = area;
    report[2] = static_cast<uint8_t>(at >> 8);
    report[3] = static_cast<uint8_t>(at);
    std::memcpy(report + 4, data + done, chunk);
    if (!Set(report, sizeof report)) return false;
  }
  return true;
}

bool CHidTransceiver::ReadConfigFlash(uint16_t address, uint16_t count, uint8_t* out) {
  return ReadFlash(kConfigFlash, address, count, out);
}
bool CHidTransceiver::WriteConfigFlash(uint16_t address, uint16_t count, const uint8_t* data) {
  return WriteFlash(kConfigFlash, address, count, data);
}
bool CHidTransceiver::ReadDataFlash(uint16_t address, uint16_t count, uint8_t* out) {
  return ReadFlash(kDataFlash, address, count, out);
}
bool CHidTransceiver::WriteDataFlash(uint16_t address, uint16_t count, const uint8_t* data) {
  return WriteFlash(kDataFlash, address, count, data);
}

bool CHidTransceiver::GetRevInfo(uint8_t out[20]) {
  if (!out) return false;
  uint8_t report[kShortReport] = {kRevInfo};
  if (!Get(report, sizeof report)) return false;
  std::memcpy(out, report + 1, 20);
  return true;
}

bool CHidTransceiver::GetReport(uint8_t reportId, uint8_t* out) {
  if (!out || !transport_) return false;
  uint8_t buffer[kInputBufferSize] = {reportId};
  // Waits up to 500 ms for input. The returned length counts the id byte, which is not passed on.
  const size_t length = transport_->ReadInput(reportId, buffer, sizeof buffer, 500);
  // Zero means failure; without this test length - 1 would wrap to a huge copy size.
  if (length < 1) return false;
  std::memcpy(out, buffer + 1, length - 1);
  return true;
}

}  // namespace kavrix
