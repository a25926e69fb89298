/*
 * Unpacks the 222-byte data part of a current-data frame into readings per channel, minima and
 * maxima with their times, and alarm and battery bits. Each channel block and the tail are
 * reversed in place before their digits are read, so the caller's buffer is altered and a second
 * Decode on it would see the bytes in the wrong order. Marker values from the BCD helpers become
 * error and overflow flags, and a flagged value carries no time.
 */
#include "CurrentData.h"

#include <stdexcept>

#include "BcdCodec.h"
#include "Formatting.h"
#include "RecordText.h"

namespace {

constexpr std::size_t kBlockSize = 24;
constexpr std::size_t kTailSize = 6;

void ReadMinMaxValue(CMinMaxValue& target, float value, float errorMarker, float overflowMarker,
                     const unsigned char* timeField, bool timeLowFirst) {
  // Exact float comparison works because the decoder returns these same constants unchanged. The
  // two markers differ, so at most one flag is set.
  const bool error = value == errorMarker;
  const bool overflow = value == overflowMarker;
  const COleDateTime time =
      (error || overflow) ? COleDateTime::Invalid() : BcdToDateTimePacked(timeField, timeLowFirst);
  target.Set(value, error, overflow, time);
}

}  // namespace

void CMinMaxValue::Reset() {
  m_Value = 0.0f;
  m_Constant = 1;
  // Both flags together mean a value not yet filled, since ReadMinMaxValue sets at most one. Print
  // shows this state as ERR_OV.
  m_Error = true;
  m_Overflow = true;
  m_Time = COleDateTime::Invalid();
}

void CMinMaxValue::Set(float value, bool error, bool overflow, const COleDateTime& time) {
  m_Value = value;
  m_Error = error;
  m_Overflow = overflow;
  m_Time = (error || overflow) ? COleDateTime::Invalid() : time;
}

void CMinMaxValue::Print(std::wostream& out) const {
  out << FormatTimestamp(m_Time) << L' ';
  if (m_Error && m_Overflow) out << L"ERR_OV ";
  else if (m_Error) out << L"ERR ";
  else if (m_Overflow) out << L"OV ";
  else out << RecordText::DefaultFloat(m_Value) << L' ';
}

void CMinMax::Print(std::wostream& out) const {
  out << L"Min: ";
  Min.Print(out);
  out << L" Max: ";
  Max.Print(out);
}

CCurrentData::CCurrentData() {
  for (unsigned c = 0; c < DATA_SIZE; ++c) {
    Temperature[c] = kTemperatureNoValue;
    Humidity[c] = kHumidityNoValue;
  }
  // CMinMax members reset themselves; the bit sets start clear.
}

CCurrentData::CCurrentData(unsigned char* data) : CCurrentData() { Decode(data); }

void CCurrentData::Decode(unsigned char* data) {
  // data must hold 9 * 24 + 6 = 222 writable bytes.
  for (unsigned c = 0; c < DATA_SIZE; ++c) {
    unsigned char* b = data + c * kBlockSize;
    ReverseBytes(b, kBlockSize);

    // Fields can begin in the middle of a byte, which is why lowFirst changes from field to field:
    // the reading ends in the low nibble of byte 1 and the minimum starts in its high nibble.
    Temperature[c] = BcdToTemperature(b + 0, true);
    CMinMax& t = m_TemperatureMinMax[c];
    // The minimum's time runs from the high nibble of byte 4 to the low nibble of byte 8, where
    // the maximum's time takes over.
    ReadMinMaxValue(t.Min, BcdToTemperature(b + 1, false), kTemperatureNoValue, kTemperatureOverflow, b + 4, false);
    ReadMinMaxValue(t.Max, BcdToTemperature(b + 3, true), kTemperatureNoValue, kTemperatureOverflow, b + 8, false);

    Humidity[c] = BcdToHumidity(b + 13, true);
    CMinMax& h = m_HumidityMinMax[c];
    ReadMinMaxValue(h.Min, BcdToHumidity(b + 14, true), kHumidityNoValue, kHumidityOverflow, b + 16, true);
    ReadMinMaxValue(h.Max, BcdToHumidity(b + 15, true), kHumidityNoValue, kHumidityOverflow, b + 20, true);
  }
  unsigned char* tail = data + DATA_SIZE * kBlockSize;
  ReverseBytes(tail, kTailSize);
  DecodeFlags(tail, AlarmRingingFlags, m_BatteryLowFlags);
}

void CCurrentData::DecodeFlags(const unsigned char* tail, AlarmFlags& alarms, BatteryFlags& battery) {
  alarms.reset();
  battery.reset();
  for (unsigned k = 0; k < DATA_SIZE; ++k) {
    // Even channels use the low half of a byte. The stored bit order differs from the frame's:
    // nibble 0x9 of channel 3 sets bits 13 (temperature low) and 14 (humidity high).
    const unsigned nibble = (k % 2 == 0) ? (tail[k / 2] & 0x0F) : (tail[k / 2] >> 4);
    alarms.set(4 * k + 0, nibble & 0x4);  // temperature high
    alarms.set(4 * k + 1, nibble & 0x8);  // temperature low
    alarms.set(4 * k + 2, nibble & 0x1);  // humidity high
    alarms.set(4 * k + 3, nibble & 0x2);  // humidity low
  }
  // The nine alarm nibbles end in the low half of byte 4. Its top bit is channel 0's battery, and
  // byte 5 holds channels 1-8 from bit 0 up.
  battery.set(0, tail[4] & 0x80);
  for (unsigned c = 1; c < DATA_SIZE; ++c) battery.set(c, (tail[5] >> (c - 1)) & 1);
}

CMinMax& CCurrentData::TemperatureMinMax(unsigned channel) {
  // A channel of -1, as CAlarmEvent may hold, converts to a large unsigned number and throws as
  // well.
  if (channel >= DATA_SIZE) throw std::out_of_range("Invalid index");
  return m_TemperatureMinMax[channel];
}

const CMinMax& CCurrentData::TemperatureMinMax(unsigned channel) const {
  if (channel >= DATA_SIZE) throw std::out_of_range("Invalid index");
  return m_TemperatureMinMax[channel];
}

CMinMax& CCurrentData::HumidityMinMax(unsigned channel) {
  if (channel >= DATA_SIZE) throw std::out_of_range("Invalid index");
  return m_HumidityMinMax[channel];
}

const CMinMax& CCurrentData::HumidityMinMax(unsigned channel) const {
  if (channel >= DATA_SIZE) throw std::out_of_range("Invalid index");
  return m_HumidityMinMax[channel];
}

void CCurrentData::Print(std::wostream& out) const {
  out << L"Temperatures:\n";
  for (unsigned c = 0; c < DATA_SIZE; ++c) {
    out << RecordText::Int(c) << L" ; " << FormatTemperature(Temperature[c]) << L" ; ";
    m_TemperatureMinMax[c].Print(out);
    out << L'\n';
  }
  out << L"Humidities:\n";
  for (unsigned c = 0; c < DATA_SIZE; ++c) {
    out << RecordText::Int(c) << L" ; " << FormatHumidity(Humidity[c]) << L" ; ";
    m_HumidityMinMax[c].Print(out);
    out << L'\n';
  }
  // The battery flags are not part of this text.
  const std::string bits = AlarmRingingFlags.to_string();
  out << L"AlarmRingingFlags: " << std::wstring(bits.begin(), bits.end());
}

std::wostream& operator<<(std::wostream& out, const CMinMaxValue& value) {
  value.Print(out);
  return out;
}

std::wostream& operator<<(std::wostream& out, const CMinMax& value) {
  value.Print(out);
  return out;
}

std::wostream& operator<<(std::wostream& out, const CCurrentData& data) {
  data.Print(out);
  return out;
}
