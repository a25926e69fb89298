// The device object behind a library handle: turns each operation into the
// transceiver's feature and input reports.
#pragma once

#include <cstdint>
#include <memory>

#include "HidTransport.h"

namespace kavrix {

// Owns the open device through transport_, which also makes the object non-copyable. It does no
// locking, and register and flash reads are a Set followed by a Get, so calls on one object must
// not overlap.
class CHidTransceiver {
 public:
  // Size of the input report buffer; longer reports are refused.
  static constexpr size_t kInputBufferSize = 304;
  static constexpr int kMaxFrame = 270;
  // Larger flash transfers are refused before any report is sent; 512 bytes make 32 pieces.
  static constexpr unsigned kMaxFlashCount = 512;

  // Must succeed before other operations can reach a device. It may be called again to reopen;
  // version has no effect.
  bool Find(unsigned vendorId, unsigned productId, unsigned version);
  bool SetRX();
  bool SetTX();
  bool SetFrame(const uint8_t* data, int length);
  bool GetFrame(uint8_t* data, unsigned* length);
  bool SetState(uint8_t state);
  bool GetState(uint8_t out[2]);
  bool SetPreamblePattern(uint8_t pattern);
  bool Execute(uint8_t command);
  bool WriteReg(uint8_t reg, uint8_t value);
  bool ReadReg(uint8_t reg, uint16_t* out);
  bool ReadReg16(uint8_t reg, uint16_t* out);
  bool ReadConfigFlash(uint16_t address, uint16_t count, uint8_t* out);
  bool WriteConfigFlash(uint16_t address, uint16_t count, const uint8_t* data);
  bool EraseConfigFlash();
  bool ReadDataFlash(uint16_t address, uint16_t count, uint8_t* out);
  bool WriteDataFlash(uint16_t address, uint16_t count, const uint8_t* data);
  bool EraseDataFlash();
  bool GetRevInfo(uint8_t out[20]);
  // out receives the report without its id byte, so it needs room for up to kInputBufferSize - 1 =
  // 303 bytes.
  bool GetReport(uint8_t reportId, uint8_t* out);

 private:
  bool SetShort(uint8_t reportId, uint8_t argument);
  bool ReadRegister(uint8_t reg, uint8_t reply[5]);
  bool ReadFlash(uint8_t area, uint16_t address, uint16_t count, uint8_t* out);
  bool WriteFlash(uint8_t area, uint16_t address, uint16_t count, const uint8_t* data);
  bool Set(const uint8_t* report, size_t length);
  bool Get(uint8_t* report, size_t length);

  std::unique_ptr<IHidTransport> transport_;  // null while closed
};

}  // namespace kavrix
