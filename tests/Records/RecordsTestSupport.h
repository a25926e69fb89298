#pragma once
// Builders of hand-made station bytes and a private log for the records' tests.
#include <initializer_list>
#include <string>
#include <vector>

#include "Support/LogCapture.h"

namespace RecordsTest {

// Writes digits into a buffer as a nibble stream: nibble 2k is the low
// nibble of byte k, nibble 2k+1 its high nibble.
inline void PutNibbles(unsigned char* buffer, unsigned firstNibble, std::initializer_list<int> digits) {
  unsigned n = firstNibble;
  for (int d : digits) {
    unsigned char& b = buffer[n / 2];
    if (n % 2 == 0) b = static_cast<unsigned char>((b & 0xF0) | (d & 0x0F));
    else b = static_cast<unsigned char>((b & 0x0F) | ((d & 0x0F) << 4));
    ++n;
  }
}

using testsupport::LogCapture;

}  // namespace RecordsTest
