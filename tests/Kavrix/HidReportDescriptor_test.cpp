/*
 * Feeds hand-written HID report descriptors to ParseInputReportLayout and checks the input length
 * it works out. That length is the longest input report in whole bytes plus one for the report id,
 * and the extra byte is there even when the descriptor declares no ids.
 */
#include "HidReportDescriptor.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using kavrix::ParseInputReportLayout;

TEST(HidReportDescriptor, NumberedReportsTakeTheLongestInputPlusIdByte) {
  const std::vector<uint8_t> descriptor{0x06, 0x00, 0xFF,        // usage page (vendor)
                                        0x09, 0x01, 0xA1, 0x01,  // usage, collection (application)
                                        0x75, 0x08,              // report size 8
                                        0x85, 0x01,              // report id 1
                                        0x95, 0x20, 0x81, 0x02,  // count 32, input
                                        0x85, 0x02,              // report id 2
                                        0x95, 0x10, 0x81, 0x02,  // count 16, input
                                        0x95, 0x30, 0x81, 0x02,  // count 48, input (report 2 is 64 bytes)
                                        0x85, 0xD5,              // feature reports do not count
                                        0x96, 0x10, 0x01, 0xB1, 0x02, 0xC0};
  // Report 2 adds up its two input items, 16 + 48 = 64 bytes, which beats the 32 of report 1, and
  // the id makes 65. The 272-byte feature report would give 273 if it counted.
  const auto layout = ParseInputReportLayout(descriptor.data(), descriptor.size());
  EXPECT_TRUE(layout.numberedReports);
  EXPECT_EQ(layout.inputReportByteLength, 65u);
}

TEST(HidReportDescriptor, UnnumberedBitsRoundUpAndPushPopRestores) {
  const std::vector<uint8_t> descriptor{0xA1, 0x01, 0x75, 0x01, 0x95, 0x03, 0x81, 0x02,  // 3 bits
                                        0xA4,                                            // push
                                        0x75, 0x10, 0x95, 0x02, 0xB1, 0x02,              // feature under other sizes
                                        0xB4,                                            // pop: back to size 1
                                        0x95, 0x06, 0x81, 0x03,                          // 6 more bits: 9 bits, 2 bytes
                                        0xC0};
  // 9 bits round up to 2 bytes, plus one. Without the pop the last six fields would be 16 bits
  // wide and the length 14.
  const auto layout = ParseInputReportLayout(descriptor.data(), descriptor.size());
  EXPECT_FALSE(layout.numberedReports);
  EXPECT_EQ(layout.inputReportByteLength, 3u);
}

TEST(HidReportDescriptor, TruncatedOrEmptyDescriptorsAreSafe) {
  EXPECT_EQ(ParseInputReportLayout(nullptr, 0).inputReportByteLength, 0u);
  // The final 0x96 announces two data bytes and only one follows; the 4 bytes declared before it
  // still count.
  const std::vector<uint8_t> truncated{0x75, 0x08, 0x95, 0x04, 0x81, 0x02, 0x96, 0x10};
  EXPECT_EQ(ParseInputReportLayout(truncated.data(), truncated.size()).inputReportByteLength, 5u);
  // 0xFE starts a long item with its data size in the next byte, so 0x10, 0xAA and 0xBB must be
  // skipped.
  const std::vector<uint8_t> longItem{0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x75, 0x08, 0x95, 0x02, 0x81, 0x02};
  EXPECT_EQ(ParseInputReportLayout(longItem.data(), longItem.size()).inputReportByteLength, 3u);
}

}  // namespace
