/*
 * Walks the items of a HID report descriptor once, adding up input bits per report id, and turns
 * the largest sum into a byte length. Global items change the running state that a later Input
 * item uses, so order matters. Other items are skipped by their size.
 */
#include "HidReportDescriptor.h"

#include <algorithm>
#include <array>
#include <vector>

namespace kavrix {

namespace {

// The state that Push saves and Pop restores as a whole.
struct Globals {
  uint32_t reportSize = 0;
  uint32_t reportCount = 0;
  uint8_t reportId = 0;
};

}  // namespace

InputReportLayout ParseInputReportLayout(const uint8_t* descriptor, size_t size) {
  std::array<size_t, 256> inputBits{};
  std::vector<Globals> stack;
  Globals globals;
  InputReportLayout layout;
  size_t pos = 0;
  while (pos < size) {
    const uint8_t prefix = descriptor[pos];
    if (prefix == 0xFE) {  // long item: size byte, tag byte, data
      if (pos + 1 >= size) break;
      pos += 3 + descriptor[pos + 1];
      continue;
    }
    static constexpr size_t kDataSizes[4] = {0, 1, 2, 4};
    const size_t dataSize = kDataSizes[prefix & 3];
    // A truncated item ends the walk; sums gathered so far still count.
    if (pos + 1 + dataSize > size) break;
    uint32_t value = 0;
    for (size_t i = 0; i < dataSize; ++i) value |= uint32_t{descriptor[pos + 1 + i]} << (8 * i);
    const int type = (prefix >> 2) & 3;
    const int tag = prefix >> 4;
    if (type == 0 && tag == 0x8) {  // Input
      // Several Input items may belong to one report, so their bits add up; without report ids
      // everything lands in slot 0.
      inputBits[globals.reportId] += size_t{globals.reportSize} * globals.reportCount;
    } else if (type == 1) {
      switch (tag) {
        case 0x7: globals.reportSize = value; break;
        case 0x8:
          globals.reportId = static_cast<uint8_t>(value);
          layout.numberedReports = true;
          break;
        case 0x9: globals.reportCount = value; break;
        case 0xA: stack.push_back(globals); break;
        case 0xB:
          if (!stack.empty()) {
            globals = stack.back();
            stack.pop_back();
          }
          break;
        default: break;
      }
    }
    pos += 1 + dataSize;
  }
  size_t longest = 0;
  for (size_t bits : inputBits) longest = std::max(longest, (bits + 7) / 8);
  // Twenty 8-bit fields give 21. The id byte is counted even for unnumbered reports, and ReadInput
  // relies on that when it subtracts it.
  layout.inputReportByteLength = longest ? longest + 1 : 0;
  return layout;
}

}  // namespace kavrix
