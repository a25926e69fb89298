/*
 * Translates between raw radio frame bytes and the values the service works with, in both
 * directions. A received frame is stored by SetReceived, checked by IsAcceptedFrame, and only then
 * read through the field helpers, because those helpers do no length checks. The builders write a
 * reply over the same buffer, so whatever is needed from the request must be read before one is
 * called. Nothing is kept between calls; the caller's buffer is the only state.
 */
#include "RadioFrames.h"

#include <algorithm>
#include <cstring>

#include "BcdCodec.h"
#include "DeviceConfig.h"

namespace radio {

namespace {

// Packs two decimal digits into one byte, so 59 becomes 0x59. Negative input becomes 0 and
// hundreds are dropped, which keeps both nibbles within 0-9.
unsigned char Bcd(int value) {
  const int v = value < 0 ? 0 : value % 100;
  return static_cast<unsigned char>((v / 10) << 4 | (v % 10));
}

}  // namespace

bool FrameBuffer::SetReceived(const unsigned char* data, std::size_t reportedLength) {
  // The length is limited before the copy, so at most 270 bytes go into the 300-byte array. Bytes
  // beyond the new length keep their former content.
  length = ReceivedLength(reportedLength);
  if (length == 0 || !data) {
    length = 0;
    return false;
  }
  std::memcpy(bytes, data, length);
  return true;
}

std::uint32_t Read24(const unsigned char* p) { return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2]; }

void Write24(unsigned char* p, std::uint32_t value) {
  p[0] = static_cast<unsigned char>(value >> 16);
  p[1] = static_cast<unsigned char>(value >> 8);
  p[2] = static_cast<unsigned char>(value);
}

unsigned Read16(const unsigned char* p) { return unsigned{p[0]} << 8 | p[1]; }

void Write16(unsigned char* p, unsigned value) {
  p[0] = static_cast<unsigned char>(value >> 8);
  p[1] = static_cast<unsigned char>(value);
}

// The type must already have its low nibble cleared. FRAME_TIME exists only as a reply and
// therefore falls to the default. Single-record history is accepted under 0xC0 but not under 0x40.
bool IsAcceptedFrameType(unsigned char type, unsigned length) {
  switch (type) {
    case FRAME_WS_ACK: return length == WS_ACK_SIZE;
    case FRAME_CONFIG: return length == CONFIG_SIZE;
    case FRAME_CURRENT_DATA: return length == CURRENT_DATA_SIZE;
    case FRAME_HISTORY: return length == HISTORY_SIZE_6;
    case FRAME_NEXT_ACTION: return length == NEXT_ACTION_SIZE;
    case FRAME_HISTORY_C0: return length == HISTORY_SIZE_1 || length == HISTORY_SIZE_6;
    default: return false;
  }
}

bool IsAcceptedFrame(const unsigned char* frame, unsigned length) {
  // Every accepted length covers the header, so byte 3 is only read then.
  if (!frame || length < WS_ACK_SIZE || length > MAX_RECEIVED_FRAME) return false;
  // Masking off the low nibble lets a request code through: byte 3 = 0x53 with length 7 passes as
  // a next-action frame.
  return IsAcceptedFrameType(FrameType(frame), length);
}

// The two lengths are the 13-byte header plus whole 28-byte records: 13 + 28 = 41 and 13 + 6 * 28
// = 181.
unsigned HistoryRecordCount(unsigned length) {
  if (length == HISTORY_SIZE_1) return 1;
  if (length == HISTORY_SIZE_6) return 6;
  return 0;
}

void ReverseHistoryRecord(unsigned char* record) { ReverseBytes(record, HISTORY_RECORD_SIZE); }

std::uint32_t HistoryIndexToAddress(unsigned index) {
  if (index >= HISTORY_RING_ENTRIES) return NO_HISTORY_ADDRESS;
  // Index 1 gives 0x70020 and the last index, 51199, gives 0x1FFFE0, so every ring address fits
  // the 24-bit field.
  return HISTORY_BASE_ADDRESS + HISTORY_ENTRY_SIZE * index;
}

unsigned HistoryAddressToIndex(std::uint32_t address) {
  // Below the ring the unsigned difference would wrap into a huge index.
  if (address < HISTORY_BASE_ADDRESS) return UNKNOWN_HISTORY_INDEX;
  const std::uint32_t index = (address - (HISTORY_BASE_ADDRESS - 1)) / HISTORY_ENTRY_SIZE;
  // The missing-address mark 0xFFFFFF divides to 509952, far past the ring, so it needs no test of
  // its own.
  return index < HISTORY_RING_ENTRIES ? index : UNKNOWN_HISTORY_INDEX;
}

unsigned HistoryLatestIndex(const unsigned char* frame) {
  return HistoryAddressToIndex(Read24(frame + HISTORY_LATEST_OFFSET));
}

unsigned HistoryThisIndex(const unsigned char* frame) {
  return HistoryAddressToIndex(Read24(frame + HISTORY_THIS_OFFSET));
}

unsigned OutstandingHistorySets(unsigned latest, unsigned current) {
  if (latest >= HISTORY_RING_ENTRIES || current >= HISTORY_RING_ENTRIES) return UNKNOWN_HISTORY_INDEX;
  // When the newest index has wrapped past the end, one ring length is added: latest 5 and current
  // 51190 give 15. Equal indexes give 0.
  return latest >= current ? latest - current : latest + HISTORY_RING_ENTRIES - current;
}

// Only 12 bits survive: 4095 becomes 8F FF, while 4096 would be sent as 0. DecodeInterval masks
// the 0x80 marker off again.
void EncodeInterval(unsigned char* out, unsigned interval) {
  out[0] = static_cast<unsigned char>(0x80 | ((interval >> 8) & 0x0F));
  out[1] = static_cast<unsigned char>(interval);
}

unsigned DecodeInterval(const unsigned char* in) { return (unsigned{in[0]} & 0x0F) << 8 | in[1]; }

// Second 57 gives 9 and second 2 gives 4, both ending at second 6. Seconds 6 to 54 need no wait.
std::optional<unsigned> MinuteRuleInterval(int seconds) {
  if (seconds < 6) return static_cast<unsigned>(6 - seconds);
  if (seconds > 54) return static_cast<unsigned>(66 - seconds);
  return std::nullopt;
}

int StationDayOfWeek(const COleDateTime& time) {
  const int sundayFirst = time.GetDayOfWeek();  // 1 Sunday .. 7 Saturday
  return sundayFirst == 1 ? 7 : sundayFirst - 1;
}

// The reply can be longer than its request (11 bytes against 7), so frame must have room beyond
// the received length. An unknown history index goes out as FF FF FF.
unsigned BuildAckFrame(unsigned char* frame, unsigned char action, unsigned checksum, unsigned historyIndex,
                       unsigned interval) {
  frame[3] = action & 0x0F;
  Write16(frame + 4, checksum);
  EncodeInterval(frame + 6, interval);
  Write24(frame + 8, HistoryIndexToAddress(historyIndex));
  return ACK_REPLY_SIZE;
}

unsigned BuildDeviceIdFrame(unsigned char* frame, unsigned interval, std::uint32_t newDeviceId) {
  Write24(frame, REGISTRATION_DEVICE_ID);
  frame[3] = 0x03;
  frame[4] = 0xFF;
  frame[5] = 0xFF;
  EncodeInterval(frame + 6, interval);
  // Same layout as the acknowledge reply, but the new id takes the place of the history address.
  Write24(frame + 8, newDeviceId);
  return DEVICE_ID_REPLY_SIZE;
}

unsigned BuildConfigFrame(unsigned char* frame, const CDeviceConfig& config) {
  frame[3] = FRAME_CONFIG;
  frame[4] = 0x64;
  config.Encode(frame + CONFIG_PAYLOAD_OFFSET);
  return CONFIG_REPLY_SIZE;
}

// Wednesday 25 December 2024 fills bytes 9-12 with 53 22 41 02: day units and weekday, month units
// and day tens, year units and month tens, year tens.
unsigned BuildTimeFrame(unsigned char* frame, unsigned checksum, const COleDateTime& localTime) {
  const int year = localTime.GetYear() - 2000;
  const int month = localTime.GetMonth();
  const int day = localTime.GetDay();
  frame[3] = FRAME_TIME;
  Write16(frame + 4, checksum);
  frame[6] = Bcd(localTime.GetSecond());
  frame[7] = Bcd(localTime.GetMinute());
  frame[8] = Bcd(localTime.GetHour());
  // Day, month and year are packed one digit per nibble across byte borders.
  frame[9] = static_cast<unsigned char>((day % 10) << 4 | (StationDayOfWeek(localTime) & 0x0F));
  frame[10] = static_cast<unsigned char>((month % 10) << 4 | (day / 10));
  frame[11] = static_cast<unsigned char>(((year % 10) & 0x0F) << 4 | (month / 10));
  frame[12] = static_cast<unsigned char>(year / 10);
  return TIME_REPLY_SIZE;
}

}  // namespace radio
