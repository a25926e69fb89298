// Input report length from a HID report descriptor: the longest input report
// plus its report id byte, the length the library reads input reports with.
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
