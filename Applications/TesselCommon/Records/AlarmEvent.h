#pragma once
// An alarm event a station kept in its history memory (a 28-byte record
// marked 0xEE). The store holds it byte for byte (48 bytes); the alarm-event
// file holds the 44-byte form of Read/Write.
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <type_traits>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "Alarm.h"
#include "StoredBitset.h"

class CAlarmEvent {
 public:
  static constexpr unsigned DATA_SIZE = 9;
  static constexpr std::size_t kRecordSize = 28;
  static constexpr std::size_t kFileRecordSize = 44;
  // Bit k: 0 temperature high, 1 temperature low, 2 humidity high, 3 humidity low.
  using Flags = StoredBitset<4>;

  // Not-a-date-time, channel -1, no flags, no-value markers.
  CAlarmEvent();
  // From a 28-byte record already reversed by the frame handler.
  explicit CAlarmEvent(const unsigned char* record28);

  // Byte 0 (the 0xEE mark) is not tested. The channel is kept as read (0-15).
  void Decode(const unsigned char* record28);

  const boost::posix_time::ptime& Timestamp() const { return m_Timestamp; }
  int Channel() const { return m_Channel; }
  // 9 or more throws std::out_of_range "Invalid Channel No".
  void SetChannel(unsigned channel);
  std::bitset<4> AlarmFlags() const { return m_AlarmFlags.to_bitset(); }
  void SetAlarmFlags(std::bitset<4> flags) { m_AlarmFlags = flags; }
  Flags& ActiveAlarms() { return m_ActiveAlarms; }
  const Flags& ActiveAlarms() const { return m_ActiveAlarms; }
  float Temperature() const { return m_Temperature; }
  float TemperatureHighAlarm() const { return m_TemperatureHighAlarm; }
  float TemperatureLowAlarm() const { return m_TemperatureLowAlarm; }
  float Humidity() const { return m_Humidity; }
  float HumidityHighAlarm() const { return m_HumidityHighAlarm; }
  float HumidityLowAlarm() const { return m_HumidityLowAlarm; }

  // Same time and channel; flags and values are not compared.
  bool operator==(const CAlarmEvent& other) const;
  bool operator!=(const CAlarmEvent& other) const { return !(*this == other); }
  // By time (tick count, not-a-date-time last), then channel as unsigned
  // (so -1 sorts last).
  bool operator<(const CAlarmEvent& other) const;

  struct HasInvalidTime {
    bool operator()(const CAlarmEvent& event) const { return event.Timestamp().is_not_a_date_time(); }
  };
  // begin <= time <= end.
  struct TimestampInRange {
    TimestampInRange(const boost::posix_time::ptime& begin, const boost::posix_time::ptime& end)
        : m_Begin(begin), m_End(end) {}
    bool operator()(const CAlarmEvent& event) const;
    boost::posix_time::ptime m_Begin, m_End;
  };

  // One 44-byte little-endian file record. Reading keeps bits 0-3 of the
  // flag words and turns a channel outside 0-8 into -1; a short read leaves
  // the object unchanged and fails the stream.
  std::istream& Read(std::istream& in);
  std::ostream& Write(std::ostream& out) const;
  void ToFileRecord(unsigned char* out) const;
  void FromFileRecord(const unsigned char* in);

  void Print(std::wostream& out) const;

 private:
  // Store layout, in this order: a ptime is its 64-bit tick count.
  boost::posix_time::ptime m_Timestamp;
  std::int32_t m_Channel;
  Flags m_AlarmFlags;
  Flags m_ActiveAlarms;
  float m_Temperature;
  float m_TemperatureHighAlarm;
  float m_TemperatureLowAlarm;
  float m_Humidity;
  float m_HumidityHighAlarm;
  float m_HumidityLowAlarm;
};

std::wostream& operator<<(std::wostream& out, const CAlarmEvent& event);

static_assert(sizeof(CAlarmEvent) == 48);
static_assert(std::is_trivially_copyable_v<CAlarmEvent>);
