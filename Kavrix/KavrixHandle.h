/*
 * Gives C++ callers the C interface of Kavrix.h as an object that lives as long as its handle.
 * Find opens the device, so it comes before the calls that need one; each call returns the
 * library's own result.
 */
#pragma once
// One transceiver: owns a library handle for its lifetime and forwards each
// call to the export of the same name.
#include <cstdint>

#include "Kavrix.h"

class Kavrix {
 public:
  // A null result needs no check here: the exports report failure for a null handle, and
  // Kavrix_destroy ignores it.
  Kavrix() : handle_(Kavrix_create()) {}
  ~Kavrix() { Kavrix_destroy(handle_); }
  // A copy would destroy the same handle twice.
  Kavrix(const Kavrix&) = delete;
  Kavrix& operator=(const Kavrix&) = delete;

  bool Find(unsigned vendorId, unsigned productId, unsigned version) {
    return Kavrix_Find(handle_, vendorId, productId, version);
  }
  bool SetRX() { return Kavrix_SetRX(handle_); }
  bool SetTX() { return Kavrix_SetTX(handle_); }
  // Keep length within 0..270; the library takes it as a signed int.
  bool SetFrame(const unsigned char* data, unsigned length) {
    return Kavrix_SetFrame(handle_, data, static_cast<int>(length));
  }
  // data must hold KAVRIX_MAX_FRAME bytes.
  bool GetFrame(unsigned char* data, unsigned& length) { return Kavrix_GetFrame(handle_, data, &length); }
  bool SetState(unsigned char state) { return Kavrix_SetState(handle_, state); }
  bool GetState(unsigned char (&state)[2]) { return Kavrix_GetState(handle_, state); }
  bool SetPreamblePattern(unsigned char pattern) { return Kavrix_SetPreamblePattern(handle_, pattern); }
  bool Execute(unsigned char command) { return Kavrix_Execute(handle_, command); }
  bool WriteReg(unsigned char reg, unsigned char value) { return Kavrix_WriteReg(handle_, reg, value); }
  bool ReadConfigFlash(std::uint16_t address, std::uint16_t count, unsigned char* out) {
    return Kavrix_ReadConfigFlash(handle_, address, count, out);
  }

 private:
  KavrixHandle handle_;
};
