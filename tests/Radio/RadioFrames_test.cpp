/*
 * Checks byte for byte how radio frames are built and read: history ring addresses, intervals,
 * reply frames and the headers of received frames. The reply tests start from FrameFrom, which
 * puts a device id in the first three bytes, let a builder overwrite the same buffer, and compare
 * a Slice of it with literal bytes. The builder's returned length is asserted first, so a wrong
 * size ends the test before bytes are compared. Received frames are tested through the length
 * limit, the type and length match, the header fields and the reversal of history records in
 * place. Multi-byte numbers go high byte first throughout.
 */
#include "RadioFrames.h"

#include <gtest/gtest.h>

#include <vector>

#include "DeviceConfig.h"

using namespace radio;
using Bytes = std::vector<unsigned char>;

namespace {

// The range is half open: from 3 to 11 gives the eight bytes 3 to 10.
Bytes Slice(const unsigned char* p, std::size_t from, std::size_t to) { return Bytes(p + from, p + to); }

// An id of 0x123402 becomes the bytes 12 34 02. The ack, config and time builders get no id
// argument, so the replies can carry it only because it is already in the buffer.
FrameBuffer FrameFrom(std::uint32_t id) {
  FrameBuffer f;
  Write24(f.bytes, id);
  return f;
}

}  // namespace

TEST(HistoryAddress, IndexToAddress) {
  struct Case {
    unsigned index;
    std::uint32_t address;
  } cases[] = {
      {0, 0x070000},     {1, 0x070020},          {51199, 0x070000 + 32u * 51199},
      {51200, 0xFFFFFF}, {0xFFFFFFFF, 0xFFFFFF}, {0x80000000u, 0xFFFFFF},
  };
  // An entry takes 32 bytes from 0x070000 on, so index 51199 lies at 0x1FFFE0. The guard must look
  // at the index before multiplying: 32 times 0x80000000 wraps to 0 in 32 bits and would pass for
  // entry 0.
  for (const auto& c : cases) EXPECT_EQ(HistoryIndexToAddress(c.index), c.address) << c.index;
}

TEST(HistoryAddress, AddressToIndexKeepsOutsideAddressesUnknown) {
  struct Case {
    std::uint32_t address;
    unsigned index;
  } cases[] = {
      {0x070000, 0},
      {0x070020, 1},
      {0x07001E, 0},  // rounded down
      {0x07001F, 1},
      {0x070000 + 32u * 51199, 51199},
      {0x070000 + 32u * 51199 + 30, 51199},
      {0x070000 + 32u * 51199 + 31, UNKNOWN_HISTORY_INDEX},
      {0x070000 + 32u * 51200, UNKNOWN_HISTORY_INDEX},
      {0xFFFFFF, UNKNOWN_HISTORY_INDEX},
      {0x06FFFF, UNKNOWN_HISTORY_INDEX},  // would give index 0 unguarded
      {0x000000, UNKNOWN_HISTORY_INDEX},  // would wrap to a huge number
      {0x06FFE0, UNKNOWN_HISTORY_INDEX},
  };
  // The rounding is uneven: offset 0x1E still belongs to entry 0 while 0x1F already counts as
  // entry 1, as (offset + 1) / 32 gives. The last entry therefore ends at offset 30, since 31
  // would yield 51200, one past the ring.
  for (const auto& c : cases) EXPECT_EQ(HistoryAddressToIndex(c.address), c.index) << std::hex << c.address;
}

TEST(HistoryAddress, RoundTripsEveryIndex) {
  for (unsigned index = 0; index < HISTORY_RING_ENTRIES; ++index)
    ASSERT_EQ(HistoryAddressToIndex(HistoryIndexToAddress(index)), index);
}

TEST(HistoryAddress, FrameIndexes) {
  // Bytes 7-9 hold the latest address and bytes 10-12 that of this record. 0x070060 is 0x60 / 32 =
  // 3 entries into the ring.
  unsigned char frame[HISTORY_SIZE_1] = {0x12, 0x34, 0x02, 0xC0, 0x40, 0, 0, 0x07, 0x00, 0x60, 0x1F, 0xFF, 0xE0};
  EXPECT_EQ(HistoryLatestIndex(frame), 3u);
  EXPECT_EQ(HistoryThisIndex(frame), 51199u);
  Write24(frame + 7, 0xFFFFFF);
  Write24(frame + 10, 0x000010);
  EXPECT_EQ(HistoryLatestIndex(frame), UNKNOWN_HISTORY_INDEX);
  EXPECT_EQ(HistoryThisIndex(frame), UNKNOWN_HISTORY_INDEX);
}

TEST(HistoryAddress, OutstandingSets) {
  // The distance is taken modulo the 51200 entries: 3 + 51200 - 51198 = 5.
  EXPECT_EQ(OutstandingHistorySets(3, 51198), 5u);  // across the ring's end
  EXPECT_EQ(OutstandingHistorySets(100, 94), 6u);
  EXPECT_EQ(OutstandingHistorySets(7, 7), 0u);
  EXPECT_EQ(OutstandingHistorySets(UNKNOWN_HISTORY_INDEX, 5), UNKNOWN_HISTORY_INDEX);
  EXPECT_EQ(OutstandingHistorySets(5, UNKNOWN_HISTORY_INDEX), UNKNOWN_HISTORY_INDEX);
  // 51200 is the first index outside the ring and is treated like an unknown one, not wrapped to
  // 0.
  EXPECT_EQ(OutstandingHistorySets(51200, 0), UNKNOWN_HISTORY_INDEX);
}

TEST(Interval, TwelveBitsWithMarkerBit) {
  struct Case {
    unsigned interval;
    unsigned char b6, b7;
  } cases[] = {{4095, 0x8F, 0xFF}, {60, 0x80, 0x3C}, {3, 0x80, 0x03}, {0, 0x80, 0x00}, {0x123, 0x81, 0x23}};
  for (const auto& c : cases) {
    unsigned char out[2] = {};
    // The top four bits of the interval share a byte with the marker 0x80: 0x123 becomes 0x81
    // 0x23. Decoding has to drop the marker again to return the same number.
    EncodeInterval(out, c.interval);
    EXPECT_EQ(out[0], c.b6) << c.interval;
    EXPECT_EQ(out[1], c.b7) << c.interval;
    EXPECT_EQ(DecodeInterval(out), c.interval);
  }
  // Bits above 11 never reach bits 4-6 of the first byte.
  unsigned char out[2] = {};
  EncodeInterval(out, 0x7FFF);
  EXPECT_EQ(out[0], 0x8F);
}

TEST(AckReply, Layout) {
  FrameBuffer f = FrameFrom(0x123402);
  f.bytes[3] = 0x45;  // the request's type must not survive
  ASSERT_EQ(BuildAckFrame(f.bytes, ACTION_SEND_CURRENT, 0xBEEF, 51199, 60), ACK_REPLY_SIZE);
  EXPECT_EQ(Slice(f.bytes, 0, 11), (Bytes{0x12, 0x34, 0x02, 0x04, 0xBE, 0xEF, 0x80, 0x3C, 0x1F, 0xFF, 0xE0}));

  // The buffer still holds the previous reply, so this also shows that bytes 3 to 10 are all
  // rewritten. An unknown history index goes out as address FF FF FF.
  ASSERT_EQ(BuildAckFrame(f.bytes, ACTION_NO, 0x0102, UNKNOWN_HISTORY_INDEX, 4095), ACK_REPLY_SIZE);
  EXPECT_EQ(Slice(f.bytes, 3, 11), (Bytes{0x00, 0x01, 0x02, 0x8F, 0xFF, 0xFF, 0xFF, 0xFF}));
  ASSERT_EQ(BuildAckFrame(f.bytes, ACTION_FETCH_TIME, 0, 0, 3), ACK_REPLY_SIZE);
  EXPECT_EQ(Slice(f.bytes, 3, 11), (Bytes{0x01, 0x00, 0x00, 0x80, 0x03, 0x07, 0x00, 0x00}));
}

TEST(DeviceIdReply, Layout) {
  FrameBuffer f = FrameFrom(REGISTRATION_DEVICE_ID);
  f.bytes[3] = 0x51;
  ASSERT_EQ(BuildDeviceIdFrame(f.bytes, 3, 0x123402), DEVICE_ID_REPLY_SIZE);
  // The new id travels in bytes 8-10, while bytes 0-2 still address the receiver by the
  // registration id. The pair 80 03 is the interval coding of 3.
  EXPECT_EQ(Slice(f.bytes, 0, 11), (Bytes{0xF0, 0xF0, 0xFF, 0x03, 0xFF, 0xFF, 0x80, 0x03, 0x12, 0x34, 0x02}));
}

TEST(ConfigReply, CarriesTheEncodedPayload) {
  CDeviceConfig config;
  config.HistoryInterval() = 5;
  config.ETimeZone = 2;
  config.TemperatureAlarm(1).SetHighLimit(30.5f);
  config.TemperatureAlarm(1).SetHighAlarmOn(true);
  ASSERT_TRUE(config.SetName(0, "KITCHEN"));
  unsigned char expected[CDeviceConfig::kPayloadSize];
  const int checksum = config.Encode(expected);

  FrameBuffer f = FrameFrom(0x123402);
  ASSERT_EQ(BuildConfigFrame(f.bytes, config), CONFIG_REPLY_SIZE);
  EXPECT_EQ(Slice(f.bytes, 0, 5), (Bytes{0x12, 0x34, 0x02, 0x20, 0x64}));
  EXPECT_EQ(Slice(f.bytes, 5, 125), Bytes(expected, expected + sizeof expected));
  // The checksum that Encode returns is also the last two bytes of the 120-byte payload, which
  // starts at frame byte 5 and so ends at byte 124.
  EXPECT_EQ(static_cast<int>(Read16(f.bytes + 123)), checksum);
}

// Seconds, minutes and hours are plain BCD bytes, but from byte 9 on the digits are shifted by a
// nibble because the day of week, Monday 1 to Sunday 7, takes the low half. For Monday 2024-12-30
// byte 9 is 0x01 (day units 0, weekday 1), byte 10 is 0x23 (month units 2, day tens 3), byte 11 is
// 0x41 (year units 4, month tens 1) and byte 12 is the year tens.
TEST(TimeReply, DayOfWeekAndMixedBcd) {
  struct Case {
    COleDateTime time;
    Bytes bytes6to12;
  } cases[] = {
      // A Sunday.
      {COleDateTime(2010, 1, 3, 9, 5, 7), {0x07, 0x05, 0x09, 0x37, 0x10, 0x00, 0x01}},
      // A Monday; two-digit day, month and year digits all differ.
      {COleDateTime(2024, 12, 30, 23, 59, 58), {0x58, 0x59, 0x23, 0x01, 0x23, 0x41, 0x02}},
      // A Saturday.
      {COleDateTime(2031, 5, 17, 0, 0, 0), {0x00, 0x00, 0x00, 0x76, 0x51, 0x10, 0x03}},
  };
  for (const auto& c : cases) {
    FrameBuffer f = FrameFrom(0x123402);
    ASSERT_EQ(BuildTimeFrame(f.bytes, 0x1234, c.time), TIME_REPLY_SIZE);
    EXPECT_EQ(Slice(f.bytes, 0, 6), (Bytes{0x12, 0x34, 0x02, 0x60, 0x12, 0x34}));
    EXPECT_EQ(Slice(f.bytes, 6, 13), c.bytes6to12) << c.time.Format("%Y-%m-%d %H:%M:%S");
  }
}

// The interval leads to second 6 of a minute: at second 2 it is 4, and at 55 it is 11, since 55 +
// 11 = 66. From 6 to 54 the rule gives no interval.
TEST(MinuteRule, ShortWaitNearTheMinute) {
  struct Case {
    int seconds;
    std::optional<unsigned> interval;
  } cases[] = {{0, 6u},   {2, 4u},  {5, 1u}, {6, std::nullopt}, {30, std::nullopt}, {54, std::nullopt},
               {55, 11u}, {58, 8u}, {59, 7u}};
  for (const auto& c : cases) EXPECT_EQ(MinuteRuleInterval(c.seconds), c.interval) << c.seconds;
}

TEST(FrameAcceptance, OnlyExactTypeAndLength) {
  const unsigned lengths[] = {0, 1, 6, 7, 8, 11, 13, 40, 41, 42, 124, 125, 126, 180, 181, 182, 228, 229, 230, 270};
  struct Accepted {
    unsigned char type;
    unsigned length;
  } accepted[] = {{0x10, 7}, {0x20, 125}, {0x30, 229}, {0x40, 181}, {0x50, 7}, {0xC0, 41}, {0xC0, 181}};
  for (unsigned type = 0; type < 0x100; type += 0x10) {
    for (unsigned length : lengths) {
      bool expected = false;
      for (const auto& a : accepted) expected |= a.type == type && a.length == length;
      // The low nibble of byte 3 is a request code and must not affect acceptance, so each type is
      // tried with several codes.
      for (unsigned code : {0u, 1u, 0xFu}) {
        FrameBuffer f = FrameFrom(0x123402);
        f.bytes[3] = static_cast<unsigned char>(type | code);
        EXPECT_EQ(IsAcceptedFrame(f.bytes, length), expected) << std::hex << type << " " << std::dec << length;
      }
    }
  }
  FrameBuffer f;
  f.bytes[3] = 0x40;
  EXPECT_FALSE(IsAcceptedFrame(f.bytes, 41));
  f.bytes[3] = 0x30;
  EXPECT_FALSE(IsAcceptedFrame(f.bytes, 228));
}

TEST(FrameBuffer, ReportedLengthOver270IsNoFrame) {
  // The source is larger than any length passed below, so even a copy of 511 bytes would stay
  // inside it.
  std::vector<unsigned char> data(512, 0x30);
  FrameBuffer f;
  EXPECT_TRUE(f.SetReceived(data.data(), 229));
  EXPECT_EQ(f.length, 229u);
  EXPECT_TRUE(f.SetReceived(data.data(), 270));
  EXPECT_EQ(f.length, 270u);
  EXPECT_FALSE(f.SetReceived(data.data(), 271));
  // A refused length also clears the 270 left by the call before, so old contents can't be taken
  // for a new frame.
  EXPECT_EQ(f.length, 0u);
  EXPECT_FALSE(f.SetReceived(data.data(), 511));
  EXPECT_EQ(f.length, 0u);
  EXPECT_EQ(ReceivedLength(300), 0u);
  EXPECT_EQ(ReceivedLength(41), 41u);
}

TEST(FrameHeader, Fields) {
  const unsigned char frame[] = {0x12, 0x34, 0x02, 0x53, 0xE4, 0xAB, 0xCD};
  EXPECT_EQ(DeviceId(frame), 0x123402u);
  EXPECT_EQ(FrameType(frame), 0x50);
  EXPECT_EQ(RequestCode(frame), 3);
  EXPECT_EQ(LinkQuality(frame), 0x64u);  // bit 7 is not part of it
  EXPECT_EQ(WsAckChecksum(frame), 0xABCDu);
  EXPECT_EQ(HistoryRecordCount(41), 1u);
  EXPECT_EQ(HistoryRecordCount(181), 6u);
  // Record frames are 13 + 28 * n bytes long, giving 41 for one record and 181 for six; 229 fits
  // no such count.
  EXPECT_EQ(HistoryRecordCount(229), 0u);
}

TEST(HistoryRecord, ReversedInPlaceAndMarked) {
  unsigned char frame[HISTORY_SIZE_6] = {};
  for (unsigned r = 0; r < 6; ++r)
    for (unsigned j = 0; j < HISTORY_RECORD_SIZE; ++j)
      HistoryRecord(frame, r)[j] = static_cast<unsigned char>(r * 28 + j);
  EXPECT_EQ(HistoryRecord(frame, 0), frame + 13);
  EXPECT_EQ(HistoryRecord(frame, 5), frame + 153);
  // The mark is put in the last byte because the record arrives back to front; after the reversal
  // it is byte 0, where IsAlarmEventRecord finds it. Byte 27 then holds the former first byte, 5 *
  // 28 = 140.
  HistoryRecord(frame, 5)[27] = ALARM_EVENT_MARK;
  ReverseHistoryRecord(HistoryRecord(frame, 5));
  EXPECT_TRUE(IsAlarmEventRecord(HistoryRecord(frame, 5)));
  EXPECT_EQ(HistoryRecord(frame, 5)[27], 140);
  EXPECT_EQ(frame[152], 139);  // record 4 untouched
}
