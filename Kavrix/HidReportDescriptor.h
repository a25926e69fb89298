// Input report length from a HID report descriptor, counted like the caps of
// the original platform: the longest input report plus its report id byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kavrix {

struct InputReportLayout {
  size_t inputReportByteLength = 0;  // 0: the descriptor has no input report
  bool numberedReports = false;      // the descriptor uses report ids
};

InputReportLayout ParseInputReportLayout(const uint8_t* descriptor, size_t size);

}  // namespace kavrix
