/*
 * Turns a station's packed alarm record into an object and moves that object to and from a fixed
 * 44-byte file form. Decode takes the digits apart through the BCD helpers, which answer bad
 * digits with marker values instead of failing, so a damaged record still fills the object and
 * shows up by its markers or an invalid time. Read and Write stage each record in a local buffer
 * and leave the byte layout to FromFileRecord and ToFileRecord, whose offsets must stay in step.
 * Sorting and matching use time and channel alone.
 */
#include "AlarmEvent.h"

#include <stdexcept>
#include <string>

#include "BcdCodec.h"
#include "Formatting.h"
#include "RecordIo.h"
#include "Tracer.h"

namespace {

std::wstring FlagText(const CAlarmEvent::Flags& flags) {
  const std::string bits = flags.to_string();
  return std::wstring(bits.begin(), bits.end());
}

}  // namespace

CAlarmEvent::CAlarmEvent()
    : m_Timestamp(boost::posix_time::not_a_date_time),
      m_Channel(-1),
      m_Temperature(kTemperatureNoValue),
      m_TemperatureHighAlarm(kTemperatureNoValue),
      m_TemperatureLowAlarm(kTemperatureNoValue),
      m_Humidity(kHumidityNoValue),
      m_HumidityHighAlarm(kHumidityNoValue),
      m_HumidityLowAlarm(kHumidityNoValue) {}

CAlarmEvent::CAlarmEvent(const unsigned char* record28) : CAlarmEvent() { Decode(record28); }

// The record must already be reversed. Bytes 1-5 hold the time, byte 6 the channel and alarm bits,
// bytes 7-14 the packed values; bytes after 14 are not read.
void CAlarmEvent::Decode(const unsigned char* r) {
  m_Timestamp = BcdToPosixTime(r + 1, true);

  // Byte 6 = 0x42 means channel 2 with temperature high: the low nibble gives 2 and bit 0x40 sets
  // flag 0.
  m_Channel = r[6] & 0x0F;
  m_AlarmFlags.reset();
  m_AlarmFlags.set(2, r[6] & 0x10);  // humidity high
  m_AlarmFlags.set(3, r[6] & 0x20);  // humidity low
  m_AlarmFlags.set(0, r[6] & 0x40);  // temperature high
  m_AlarmFlags.set(1, r[6] & 0x80);  // temperature low

  m_Temperature = BcdToTemperature(r + 7, true);

  // A limit whose digits are all filler is switched off.
  const bool tempLowOn = !BcdIsEmpty3(r + 9, true);
  // The filler test has to come first: BcdToTemperature would turn three 0xF digits into the
  // overflow marker 136.0. A limit with just some filler and no error digit stays switched on and
  // holds that marker.
  m_TemperatureLowAlarm = tempLowOn ? BcdToTemperature(r + 9, true) : kTemperatureNoValue;
  m_ActiveAlarms.set(1, tempLowOn);
  // The low limit ends in the low nibble of byte 10, so the high limit starts in that byte's high
  // nibble, hence lowFirst false.
  const bool tempHighOn = !BcdIsEmpty3(r + 10, false);
  m_TemperatureHighAlarm = tempHighOn ? BcdToTemperature(r + 10, false) : kTemperatureNoValue;
  m_ActiveAlarms.set(0, tempHighOn);

  m_Humidity = BcdToHumidity(r + 12, true);
  const bool humLowOn = !BcdIsEmpty2(r + 13, true);
  m_HumidityLowAlarm = humLowOn ? BcdToHumidity(r + 13, true) : kHumidityNoValue;
  m_ActiveAlarms.set(3, humLowOn);
  const bool humHighOn = !BcdIsEmpty2(r + 14, true);
  m_HumidityHighAlarm = humHighOn ? BcdToHumidity(r + 14, true) : kHumidityNoValue;
  m_ActiveAlarms.set(2, humHighOn);

  // The object keeps its other values, and HasInvalidTime can pick it out later. This branch runs
  // for whatever time BcdToPosixTime rejects, for example month 13.
  if (m_Timestamp.is_not_a_date_time())
    Tracer::Instance().Log(Tracer::LEVEL_INFO, "Dataset has year 1999, will be removed as invalid");
}

void CAlarmEvent::SetChannel(unsigned channel) {
  if (channel >= DATA_SIZE) throw std::out_of_range("Invalid Channel No");
  m_Channel = static_cast<std::int32_t>(channel);
}

bool CAlarmEvent::operator==(const CAlarmEvent& other) const {
  return PosixTimeTicks(m_Timestamp) == PosixTimeTicks(other.m_Timestamp) && m_Channel == other.m_Channel;
}

// Uses the same two keys as operator==, so two events are equal exactly when neither sorts before
// the other. The cast turns channel -1 into 4294967295, behind 0-8.
bool CAlarmEvent::operator<(const CAlarmEvent& other) const {
  const std::int64_t a = PosixTimeTicks(m_Timestamp);
  const std::int64_t b = PosixTimeTicks(other.m_Timestamp);
  if (a != b) return a < b;
  return static_cast<std::uint32_t>(m_Channel) < static_cast<std::uint32_t>(other.m_Channel);
}

bool CAlarmEvent::TimestampInRange::operator()(const CAlarmEvent& event) const {
  const std::int64_t t = PosixTimeTicks(event.Timestamp());
  return PosixTimeTicks(m_Begin) <= t && t <= PosixTimeTicks(m_End);
}

// out needs room for 44 bytes: 8 for the time and nine 4-byte fields. A channel of -1 goes out as
// 0xFFFFFFFF, which FromFileRecord turns back into -1.
void CAlarmEvent::ToFileRecord(unsigned char* out) const {
  for (std::size_t i = 0; i < kFileRecordSize; ++i) out[i] = 0;
  RecordIo::PutI64(out, RecordIo::TimeToFileTicks(m_Timestamp));
  RecordIo::PutU32(out + 8, static_cast<std::uint32_t>(m_Channel));
  RecordIo::PutU32(out + 12, m_AlarmFlags.Word(0));
  RecordIo::PutU32(out + 16, m_ActiveAlarms.Word(0));
  RecordIo::PutFloat(out + 20, m_Temperature);
  RecordIo::PutFloat(out + 24, m_TemperatureHighAlarm);
  RecordIo::PutFloat(out + 28, m_TemperatureLowAlarm);
  RecordIo::PutFloat(out + 32, m_Humidity);
  RecordIo::PutFloat(out + 36, m_HumidityHighAlarm);
  RecordIo::PutFloat(out + 40, m_HumidityLowAlarm);
}

void CAlarmEvent::FromFileRecord(const unsigned char* in) {
  m_Timestamp = RecordIo::FileTicksToTime(RecordIo::GetI64(in));
  const std::uint32_t channel = RecordIo::GetU32(in + 8);
  // Decode can leave a channel of 9-15 in the object; after a trip through the file it comes back
  // as -1.
  m_Channel = channel < DATA_SIZE ? static_cast<std::int32_t>(channel) : -1;
  m_AlarmFlags.SetWord(0, RecordIo::GetU32(in + 12));
  m_ActiveAlarms.SetWord(0, RecordIo::GetU32(in + 16));
  m_Temperature = RecordIo::GetFloat(in + 20);
  m_TemperatureHighAlarm = RecordIo::GetFloat(in + 24);
  m_TemperatureLowAlarm = RecordIo::GetFloat(in + 28);
  m_Humidity = RecordIo::GetFloat(in + 32);
  m_HumidityHighAlarm = RecordIo::GetFloat(in + 36);
  m_HumidityLowAlarm = RecordIo::GetFloat(in + 40);
}

std::istream& CAlarmEvent::Read(std::istream& in) {
  unsigned char buffer[kFileRecordSize];
  // Fields change only after all 44 bytes have arrived, so a truncated last record can't leave a
  // half-filled event.
  if (in.read(reinterpret_cast<char*>(buffer), kFileRecordSize)) FromFileRecord(buffer);
  return in;
}

std::ostream& CAlarmEvent::Write(std::ostream& out) const {
  unsigned char buffer[kFileRecordSize];
  ToFileRecord(buffer);
  return out.write(reinterpret_cast<const char*>(buffer), kFileRecordSize);
}

void CAlarmEvent::Print(std::wostream& out) const {
  out << L"CAlarmEvent; Timestamp: " << FormatTimestamp(ToOleDateTime(m_Timestamp)) << L"; " << L"Channel "
      << std::to_wstring(m_Channel) << L"; " << L"Alarm " << FlagText(m_AlarmFlags) << L"; " << L"Active Alarms "
      << FlagText(m_ActiveAlarms) << L"; " << L"Temperature " << FormatTemperature(m_Temperature) << L"; "
      << L"Hi Alarm " << FormatTemperature(m_TemperatureHighAlarm) << L"; " << L"Lo Alarm "
      << FormatTemperature(m_TemperatureLowAlarm) << L"; " << L"Humidity " << FormatHumidity(m_Humidity) << L"; "
      << L"Hi Alarm " << FormatHumidity(m_HumidityHighAlarm) << L"; " << L"Lo Alarm "
      << FormatHumidity(m_HumidityLowAlarm);
}

std::wostream& operator<<(std::wostream& out, const CAlarmEvent& event) {
  event.Print(out);
  return out;
}
