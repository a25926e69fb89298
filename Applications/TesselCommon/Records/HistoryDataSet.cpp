/*
 * Holds one timestamped set of temperatures and humidities per channel and moves it between the
 * station's packed BCD record, a fixed-size file record and printed text. Channels start out as
 * "no value" markers, and both decoders then overwrite every channel. Ordering, equality and range
 * tests look at the timestamp's tick count alone; only IsIdentical compares the readings and flags
 * too.
 */
#include "HistoryDataSet.h"

#include <stdexcept>

#include "BcdCodec.h"
#include "Formatting.h"
#include "RecordIo.h"
#include "Tracer.h"

namespace {

void CheckChannel(unsigned channel) {
  if (channel >= CHistoryDataSet::DATA_SIZE) throw std::out_of_range("Invalid Index");
}

// Byte and nibble side of each channel's three temperature digits, packed
// without gaps from the low nibble of byte 5.
constexpr struct {
  // Three digits fill one and a half bytes: channel 0 takes byte 5 and the low nibble of byte 6,
  // channel 1 the high nibble of 6 and all of 7. The pattern then repeats every three bytes, so
  // even channels start on a low nibble.
  unsigned char byte;
  bool lowFirst;
} kTemperatureField[CHistoryDataSet::DATA_SIZE] = {{5, true},   {6, false}, {8, true},   {9, false}, {11, true},
                                                   {12, false}, {14, true}, {15, false}, {17, true}};

}  // namespace

CHistoryDataSet::CHistoryDataSet() : CHistoryDataSet(boost::posix_time::ptime(boost::posix_time::not_a_date_time)) {}

CHistoryDataSet::CHistoryDataSet(const boost::posix_time::ptime& time) : m_Timestamp(time), m_AlarmFlags(0) {
  for (unsigned c = 0; c < DATA_SIZE; ++c) {
    m_Temperature[c] = kTemperatureNoValue;
    m_Humidity[c] = kHumidityNoValue;
  }
}

CHistoryDataSet::CHistoryDataSet(const unsigned char* record28) : CHistoryDataSet() { Decode(record28); }

// Needs 28 readable bytes. Alarm flags are not taken from this record, so those of an earlier use
// are cleared.
void CHistoryDataSet::Decode(const unsigned char* record28) {
  m_AlarmFlags = 0;
  m_Timestamp = BcdToPosixTime(record28, true);
  for (unsigned c = 0; c < DATA_SIZE; ++c)
    m_Temperature[c] = BcdToTemperature(record28 + kTemperatureField[c].byte, kTemperatureField[c].lowFirst);
  // One byte per channel from 19 on, so channel 8 uses byte 27, the last of the record.
  for (unsigned c = 0; c < DATA_SIZE; ++c) m_Humidity[c] = BcdToHumidity(record28 + 19 + c, true);
  // The record is only logged here and keeps its not-a-date-time stamp; removing it is left to the
  // caller.
  if (m_Timestamp.is_not_a_date_time())
    Tracer::Instance().Log(
        Tracer::LEVEL_INFO,
        "Dataset has year 1999, will be removed as invalid, will not be included in rain calculation");
}

void CHistoryDataSet::ThrowInvalidChannel() { throw std::out_of_range("Invalid Index"); }

void CHistoryDataSet::SetTemperature(unsigned channel, float value) {
  CheckChannel(channel);
  m_Temperature[channel] = value;
}

void CHistoryDataSet::SetHumidity(unsigned channel, float value) {
  CheckChannel(channel);
  m_Humidity[channel] = value;
}

float CHistoryDataSet::DewPoint(unsigned channel) const {
  CheckChannel(channel);
  // The leading :: is needed because the member of the same name hides the free function.
  return ::DewPoint(m_Temperature[channel], m_Humidity[channel]);
}

// Comparing ticks gives a total order in which records without a time sort last and equal one
// another.
bool CHistoryDataSet::operator<(const CHistoryDataSet& other) const {
  return PosixTimeTicks(m_Timestamp) < PosixTimeTicks(other.m_Timestamp);
}

bool CHistoryDataSet::operator==(const CHistoryDataSet& other) const {
  return PosixTimeTicks(m_Timestamp) == PosixTimeTicks(other.m_Timestamp);
}

bool CHistoryDataSet::IsIdentical(const CHistoryDataSet& other) const {
  if (!(*this == other) || m_AlarmFlags != other.m_AlarmFlags) return false;
  // Floats are compared exactly. Markers match themselves, but a NaN reading makes a record differ
  // even from itself.
  for (unsigned c = 0; c < DATA_SIZE; ++c)
    if (m_Temperature[c] != other.m_Temperature[c] || m_Humidity[c] != other.m_Humidity[c]) return false;
  return true;
}

bool CHistoryDataSet::TimestampInRange::operator()(const CHistoryDataSet& record) const {
  const std::int64_t t = PosixTimeTicks(record.Timestamp());
  // Both ends are included. A not-a-date-time end maps to the largest tick count and so leaves the
  // range open above.
  return PosixTimeTicks(m_Begin) <= t && t <= PosixTimeTicks(m_End);
}

// Layout: time in bytes 0-7, then a temperature and humidity pair of 8 bytes per channel, with
// channel 8 at 72 and 76, and the flags at 80. The reading constructor must use the same offsets.
void CHistoryDataSet::ToFileRecord(unsigned char* out) const {
  RecordIo::PutI64(out, RecordIo::TimeToFileTicks(m_Timestamp));
  for (unsigned c = 0; c < DATA_SIZE; ++c) {
    RecordIo::PutFloat(out + 8 + 8 * c, m_Temperature[c]);
    RecordIo::PutFloat(out + 12 + 8 * c, m_Humidity[c]);
  }
  RecordIo::PutU32(out + 80, m_AlarmFlags);
}

// Only the low nine flag bits are kept; higher bits in the file are dropped.
CHistoryDataSet::CHistoryDataSet(FileRecord, const unsigned char* in)
    : m_Timestamp(RecordIo::FileTicksToTime(RecordIo::GetI64(in))), m_AlarmFlags(RecordIo::GetU32(in + 80) & 0x1FFu) {
  for (unsigned c = 0; c < DATA_SIZE; ++c) {
    m_Temperature[c] = RecordIo::GetFloat(in + 8 + 8 * c);
    m_Humidity[c] = RecordIo::GetFloat(in + 12 + 8 * c);
  }
}

void CHistoryDataSet::FromFileRecord(const unsigned char* in) { *this = CHistoryDataSet(FileRecord{}, in); }

// Existing entries of the vector stay. The input must hold count whole records.
void CHistoryDataSet::AppendFileRecords(const unsigned char* in, std::size_t count, std::vector<CHistoryDataSet>& out) {
  // Built in place: a record made elsewhere and copied in costs as much again.
  for (std::size_t i = 0; i < count; ++i, in += kFileRecordSize) out.emplace_back(FileRecord{}, in);
}

std::istream& CHistoryDataSet::Read(std::istream& in) {
  unsigned char buffer[kFileRecordSize];
  // A short read leaves the record unchanged and the stream failed, which is how the caller learns
  // of it.
  if (in.read(reinterpret_cast<char*>(buffer), kFileRecordSize)) FromFileRecord(buffer);
  return in;
}

std::ostream& CHistoryDataSet::Write(std::ostream& out) const {
  // Zeroed first so that no byte of the record is written out undefined.
  unsigned char buffer[kFileRecordSize] = {};
  ToFileRecord(buffer);
  return out.write(reinterpret_cast<const char*>(buffer), kFileRecordSize);
}

void CHistoryDataSet::Print(std::wostream& out) const {
  // A record without a time becomes an invalid COleDateTime and prints as "---".
  out << L"CHistoryDataSet; Timestamp: " << FormatTimestamp(ToOleDateTime(m_Timestamp)) << L"; ";
  out << L" Temperatures: ";
  for (unsigned c = 0; c < DATA_SIZE; ++c) out << (c ? L", " : L"") << FormatTemperature(m_Temperature[c]);
  out << L"; Humidities: ";
  for (unsigned c = 0; c < DATA_SIZE; ++c) out << (c ? L", " : L"") << FormatHumidity(m_Humidity[c]);
}

std::wostream& operator<<(std::wostream& out, const CHistoryDataSet& record) {
  record.Print(out);
  return out;
}
