#pragma once
// Byte layouts of the radio frames between the service and the stations:
// what a station sends, and the replies the service builds. Pure functions
// over a frame buffer; which reply is due is the dispatcher's business.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "Platform/OleDateTime.h"

class CDeviceConfig;

namespace radio {

// A reply is built in the buffer of the frame it answers.
constexpr std::size_t FRAME_BUFFER_SIZE = 300;
// The transceiver cannot hand over more; a larger reported length is no frame.
constexpr unsigned MAX_RECEIVED_FRAME = 270;

constexpr std::uint32_t REGISTRATION_DEVICE_ID = 0xF0F0FF;

// Frame types (byte 3, high nibble).
constexpr unsigned char FRAME_WS_ACK = 0x10;
constexpr unsigned char FRAME_CONFIG = 0x20;
constexpr unsigned char FRAME_CURRENT_DATA = 0x30;
constexpr unsigned char FRAME_HISTORY = 0x40;
constexpr unsigned char FRAME_NEXT_ACTION = 0x50;
constexpr unsigned char FRAME_TIME = 0x60;
constexpr unsigned char FRAME_HISTORY_C0 = 0xC0;

// Lengths of station frames.
constexpr unsigned WS_ACK_SIZE = 7;
constexpr unsigned CONFIG_SIZE = 125;
constexpr unsigned CURRENT_DATA_SIZE = 229;
constexpr unsigned HISTORY_SIZE_1 = 41;
constexpr unsigned HISTORY_SIZE_6 = 181;
constexpr unsigned NEXT_ACTION_SIZE = 7;

// Lengths of replies.
constexpr unsigned ACK_REPLY_SIZE = 11;
constexpr unsigned DEVICE_ID_REPLY_SIZE = 11;
constexpr unsigned CONFIG_REPLY_SIZE = 125;
constexpr unsigned TIME_REPLY_SIZE = 13;

// Offsets inside station frames.
constexpr std::size_t CONFIG_PAYLOAD_OFFSET = 5;
constexpr std::size_t CURRENT_DATA_OFFSET = 7;
constexpr std::size_t HISTORY_LATEST_OFFSET = 7;
constexpr std::size_t HISTORY_THIS_OFFSET = 10;
constexpr std::size_t HISTORY_RECORDS_OFFSET = 13;
constexpr std::size_t HISTORY_RECORD_SIZE = 28;
constexpr unsigned char ALARM_EVENT_MARK = 0xEE;

// Codes of a next-action request (byte 3, low nibble).
constexpr unsigned char NEXT_ACTION_REGISTER = 1;
constexpr unsigned char NEXT_ACTION_CONFIG = 2;
constexpr unsigned char NEXT_ACTION_TIME = 3;

// What the station is to do next (acknowledge reply, byte 3).
enum EAction : unsigned char {
  ACTION_NO = 0,
  ACTION_FETCH_TIME = 1,
  ACTION_FETCH_CONFIG = 2,
  ACTION_SEND_CONFIG = 3,
  ACTION_SEND_CURRENT = 4,
};

// The station's history ring.
constexpr unsigned HISTORY_RING_ENTRIES = 51200;
constexpr std::uint32_t HISTORY_BASE_ADDRESS = 0x70000;
constexpr std::uint32_t HISTORY_ENTRY_SIZE = 32;
constexpr std::uint32_t NO_HISTORY_ADDRESS = 0xFFFFFF;
constexpr unsigned UNKNOWN_HISTORY_INDEX = 0xFFFFFFFF;

// Intervals of the service's own choosing.
constexpr unsigned INTERVAL_INACTIVE = 4095;
constexpr unsigned INTERVAL_REGISTRATION = 3;

struct FrameBuffer {
  unsigned char bytes[FRAME_BUFFER_SIZE] = {};
  unsigned length = 0;

  // Takes a frame as the transceiver reported it; a reported length over
  // MAX_RECEIVED_FRAME leaves no frame (length 0) and returns false.
  bool SetReceived(const unsigned char* data, std::size_t reportedLength);
};

// Clamps a reported length: anything over MAX_RECEIVED_FRAME is no frame.
inline unsigned ReceivedLength(std::size_t reportedLength) {
  return reportedLength > MAX_RECEIVED_FRAME ? 0 : static_cast<unsigned>(reportedLength);
}

// Big-endian fields.
std::uint32_t Read24(const unsigned char* p);
void Write24(unsigned char* p, std::uint32_t value);
unsigned Read16(const unsigned char* p);
void Write16(unsigned char* p, unsigned value);

inline std::uint32_t DeviceId(const unsigned char* frame) { return Read24(frame); }
inline unsigned char FrameType(const unsigned char* frame) { return frame[3] & 0xF0; }
inline unsigned char RequestCode(const unsigned char* frame) { return frame[3] & 0x0F; }
inline unsigned LinkQuality(const unsigned char* frame) { return frame[4] & 0x7F; }
// Acknowledge frame: the checksum of the configuration the station holds.
inline unsigned WsAckChecksum(const unsigned char* frame) { return Read16(frame + 5); }

// True only for a station frame of exactly a known type and its length.
bool IsAcceptedFrameType(unsigned char type, unsigned length);
bool IsAcceptedFrame(const unsigned char* frame, unsigned length);

// 1 for a 41-byte history frame, 6 for 181 bytes, else 0.
unsigned HistoryRecordCount(unsigned length);
// Record r (0 = bytes 13-40) of a history frame.
inline unsigned char* HistoryRecord(unsigned char* frame, unsigned r) {
  return frame + HISTORY_RECORDS_OFFSET + r * HISTORY_RECORD_SIZE;
}
// Reverses a 28-byte record in place into the order the decoders read.
void ReverseHistoryRecord(unsigned char* record);
// Of a reversed record.
inline bool IsAlarmEventRecord(const unsigned char* reversed) { return reversed[0] == ALARM_EVENT_MARK; }

// Entry indexes a history frame reports: the station's newest record and
// the frame's record 0 (UNKNOWN_HISTORY_INDEX when outside the ring).
unsigned HistoryLatestIndex(const unsigned char* frame);
unsigned HistoryThisIndex(const unsigned char* frame);

// Ring index -> address; any index past the ring (UNKNOWN_HISTORY_INDEX
// included) is NO_HISTORY_ADDRESS.
std::uint32_t HistoryIndexToAddress(unsigned index);
// Address -> ring index, rounded down; an address outside the ring
// (NO_HISTORY_ADDRESS included) is UNKNOWN_HISTORY_INDEX, never a wrapped number.
unsigned HistoryAddressToIndex(std::uint32_t address);
// Entries the station still holds after `current`, across the ring's end;
// UNKNOWN_HISTORY_INDEX when either index is unknown.
unsigned OutstandingHistorySets(unsigned latest, unsigned current);

// 12-bit interval: out[0] = 0x80 | bits 8-11, out[1] = bits 0-7.
void EncodeInterval(unsigned char* out, unsigned interval);
unsigned DecodeInterval(const unsigned char* in);

// The short wait that makes a station ask for the time again 6 seconds after
// the minute has turned, or nothing when the time may be sent now.
std::optional<unsigned> MinuteRuleInterval(int seconds);

// Monday 1 .. Sunday 7.
int StationDayOfWeek(const COleDateTime& time);

// Reply builders; each keeps bytes 0-2 (the device id) and returns the length.
unsigned BuildAckFrame(unsigned char* frame, unsigned char action, unsigned checksum, unsigned historyIndex,
                       unsigned interval);
// Bytes 0-2 are set to the registration id.
unsigned BuildDeviceIdFrame(unsigned char* frame, unsigned interval, std::uint32_t newDeviceId);
unsigned BuildConfigFrame(unsigned char* frame, const CDeviceConfig& config);
unsigned BuildTimeFrame(unsigned char* frame, unsigned checksum, const COleDateTime& localTime);

}  // namespace radio
