#pragma once
// One history record of a station: time, the values of all nine channels
// and one alarm-event flag per channel. The store holds it byte for byte
// (88 bytes); the history file holds the 84-byte form of Read/Write.
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <type_traits>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>

class CHistoryDataSet {
 public:
  static constexpr unsigned DATA_SIZE = 9;
  static constexpr std::size_t kRecordSize = 28;  // radio record
  static constexpr std::size_t kFileRecordSize = 84;

  // Not-a-date-time, every value its no-value marker, no alarm flag.
  CHistoryDataSet();
  explicit CHistoryDataSet(const boost::posix_time::ptime& time);
  // From a 28-byte radio record, already reversed by the frame handler.
  explicit CHistoryDataSet(const unsigned char* record28);
  // From one 84-byte file record (see Read), each member set once.
  struct FileRecord {};
  CHistoryDataSet(FileRecord, const unsigned char* record84);

  void Decode(const unsigned char* record28);

  const boost::posix_time::ptime& Timestamp() const { return m_Timestamp; }

  // Channels 0-8; 9 or more throw std::out_of_range "Invalid Index". The
  // getters are inline: a chart line reads one channel of a million records.
  float Temperature(unsigned channel) const {
    if (channel >= DATA_SIZE) ThrowInvalidChannel();
    return m_Temperature[channel];
  }
  void SetTemperature(unsigned channel, float value);
  float Humidity(unsigned channel) const {
    if (channel >= DATA_SIZE) ThrowInvalidChannel();
    return m_Humidity[channel];
  }
  void SetHumidity(unsigned channel, float value);
  float DewPoint(unsigned channel) const;

  std::bitset<DATA_SIZE> AlarmFlags() const { return std::bitset<DATA_SIZE>(m_AlarmFlags); }
  void SetAlarmFlags(std::bitset<DATA_SIZE> flags) { m_AlarmFlags = static_cast<std::uint32_t>(flags.to_ulong()); }

  // Time order over the 64-bit tick count, so not-a-date-time sorts last and
  // equals itself: a strict weak order std::sort can rely on.
  bool operator<(const CHistoryDataSet& other) const;
  // Same time; values are not compared.
  bool operator==(const CHistoryDataSet& other) const;
  bool operator!=(const CHistoryDataSet& other) const { return !(*this == other); }
  // Same time, values and alarm flags.
  bool IsIdentical(const CHistoryDataSet& other) const;

  // Predicates for the merge's filters.
  struct HasInvalidTime {
    bool operator()(const CHistoryDataSet& record) const { return record.Timestamp().is_not_a_date_time(); }
  };
  struct HasAlarmFlags {
    bool operator()(const CHistoryDataSet& record) const { return record.m_AlarmFlags != 0; }
  };
  // begin <= time <= end.
  struct TimestampInRange {
    TimestampInRange(const boost::posix_time::ptime& begin, const boost::posix_time::ptime& end)
        : m_Begin(begin), m_End(end) {}
    bool operator()(const CHistoryDataSet& record) const;
    boost::posix_time::ptime m_Begin, m_End;
  };

  // One 84-byte little-endian file record. A short read leaves the object
  // unchanged and fails the stream.
  std::istream& Read(std::istream& in);
  std::ostream& Write(std::ostream& out) const;
  // The same record in memory (84 bytes).
  void ToFileRecord(unsigned char* out) const;
  void FromFileRecord(const unsigned char* in);
  // Appends count file records (84 bytes each, back to back) to out, each
  // built once from its bytes: loading years of history goes through here.
  static void AppendFileRecords(const unsigned char* in, std::size_t count, std::vector<CHistoryDataSet>& out);

  // "CHistoryDataSet; Timestamp: ...; Temperatures: ...; Humidities: ..."
  // without a line end.
  void Print(std::wostream& out) const;

 private:
  [[noreturn]] static void ThrowInvalidChannel();

  // Store layout, in this order: a ptime is its 64-bit tick count.
  boost::posix_time::ptime m_Timestamp;
  float m_Temperature[DATA_SIZE];
  float m_Humidity[DATA_SIZE];
  std::uint32_t m_AlarmFlags;
};

std::wostream& operator<<(std::wostream& out, const CHistoryDataSet& record);

static_assert(sizeof(boost::posix_time::ptime) == 8);
static_assert(std::is_trivially_copyable_v<boost::posix_time::ptime>);
static_assert(sizeof(CHistoryDataSet) == 88);
static_assert(std::is_trivially_copyable_v<CHistoryDataSet>);
