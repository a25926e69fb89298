/*
 * Tests alarm events from the 28-byte radio record to the 44-byte file record and the printed
 * text, and the limit classes that hold alarm settings. EventRecord builds the input in decoding
 * order, already reversed, and its chained setters replace single fields of a valid default.
 * CAlarmEvent decodes such a record in its constructor; the tests then look at its accessors, its
 * ordering, or the bytes that Write produces and Read takes back. Limits that are switched off or
 * partly filled show up twice, as a substitute value and in the active alarm bits. Floats are
 * compared exactly, so expected values repeat the decoder's arithmetic.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <vector>

#include "Alarm.h"
#include "AlarmEvent.h"
#include "RecordsTestSupport.h"

using boost::gregorian::date;
using boost::posix_time::hours;
using boost::posix_time::minutes;
using boost::posix_time::ptime;
using RecordsTest::PutNibbles;

namespace {

// A reversed 28-byte alarm-event record.
struct EventRecord {
  unsigned char b[28] = {};

  // Byte 0 carries the alarm-event mark, and the time defaults to 2009-12-31 15:41, so a test that
  // sets other fields still gets a valid timestamp.
  EventRecord() {
    b[0] = 0xEE;
    Time(41, 15, 31, 12, 9);
  }
  EventRecord& Time(int minute, int hour, int day, int month, int year2000) {
    const int fields[5] = {minute, hour, day, month, year2000};
    // Packs two decimal digits per byte, tens in the high nibble: minute 41 becomes 0x41. The year
    // is counted from 2000, so 9 stands for 2009.
    for (int i = 0; i < 5; ++i) b[1 + i] = static_cast<unsigned char>((fields[i] / 10) << 4 | fields[i] % 10);
    return *this;
  }
  // The low nibble is the channel and the high nibble the alarms that went off, so 0x43 means
  // channel 3 with the temperature-high alarm.
  EventRecord& ChannelAndFlags(unsigned char byte) {
    b[6] = byte;
    return *this;
  }
  // Each three digits: tenths, units, tens of the raised temperature.
  EventRecord& Temperature(int tenths, int units, int tens) {
    // Positions count nibbles, not bytes: 14 is the start of byte 7. The low limit at 18-20 and
    // the high limit at 21-23 follow each other directly and share byte 10.
    PutNibbles(b, 14, {tenths, units, tens});
    return *this;
  }
  EventRecord& TemperatureLow(int tenths, int units, int tens) {
    PutNibbles(b, 18, {tenths, units, tens});
    return *this;
  }
  EventRecord& TemperatureHigh(int tenths, int units, int tens) {
    PutNibbles(b, 21, {tenths, units, tens});
    return *this;
  }
  // Unlike the temperatures, each humidity is a whole BCD byte, so 0x55 reads as 55 and 0xFF marks
  // a limit that is off.
  EventRecord& Humidity(unsigned char value, unsigned char low, unsigned char high) {
    b[12] = value;
    b[13] = low;
    b[14] = high;
    return *this;
  }
};

CAlarmEvent MakeEvent(int minute, int channel) {
  EventRecord r;
  r.Time(minute, 10, 1, 2, 10).ChannelAndFlags(static_cast<unsigned char>(channel));
  return CAlarmEvent(r.b);
}

}  // namespace

TEST(AlarmEvent, DefaultState) {
  const CAlarmEvent e;
  EXPECT_TRUE(e.Timestamp().is_not_a_date_time());
  EXPECT_EQ(e.Channel(), -1);
  EXPECT_TRUE(e.AlarmFlags().none());
  EXPECT_TRUE(e.ActiveAlarms().none());
  EXPECT_EQ(e.Temperature(), 81.1f);
  EXPECT_EQ(e.TemperatureHighAlarm(), 81.1f);
  EXPECT_EQ(e.TemperatureLowAlarm(), 81.1f);
  EXPECT_EQ(e.Humidity(), 110.0f);
  EXPECT_EQ(e.HumidityHighAlarm(), 110.0f);
  EXPECT_EQ(e.HumidityLowAlarm(), 110.0f);
}

// The active bits are, from bit 0 up, temperature high, temperature low, humidity high and
// humidity low. A limit made up entirely of F digits is off: its bit is cleared and the value
// becomes 81.1 or 110. With just some F digits the limit stays active and reads 136 or 121
// instead.
TEST(AlarmEvent, DecodesLimitsOnOffAndPartlyFilled) {
  struct Case {
    const char* name;
    EventRecord record;
    std::bitset<4> active;
    float tempHigh, tempLow, humHigh, humLow;
  };
  auto base = [] {
    EventRecord r;
    r.ChannelAndFlags(0x43).Temperature(2, 5, 6).TemperatureLow(0, 0, 4).TemperatureHigh(5, 0, 7).Humidity(0x55, 0x20,
                                                                                                           0x80);
    return r;
  };
  std::vector<Case> cases;
  cases.push_back({"all on", base(), std::bitset<4>("1111"), 70.5f - 40.0f, 0.0f, 80.0f, 20.0f});
  {
    EventRecord r = base();
    r.TemperatureHigh(0xF, 0xF, 0xF);
    cases.push_back({"temperature high off", r, std::bitset<4>("1110"), 81.1f, 0.0f, 80.0f, 20.0f});
  }
  {
    EventRecord r = base();
    r.TemperatureLow(0xF, 5, 0xF);
    cases.push_back({"temperature low partly filled", r, std::bitset<4>("1111"), 70.5f - 40.0f, 136.0f, 80.0f, 20.0f});
  }
  {
    EventRecord r = base();
    r.Humidity(0x55, 0xFF, 0xF8);
    cases.push_back(
        {"humidity low off, high partly filled", r, std::bitset<4>("0111"), 70.5f - 40.0f, 0.0f, 121.0f, 110.0f});
  }
  {
    EventRecord r = base();
    r.Humidity(0x55, 0x20, 0xFF).TemperatureLow(0xF, 0xF, 0xF);
    cases.push_back(
        {"humidity high and temperature low off", r, std::bitset<4>("1001"), 70.5f - 40.0f, 81.1f, 110.0f, 20.0f});
  }
  for (const Case& c : cases) {
    const CAlarmEvent e(c.record.b);
    EXPECT_EQ(e.Timestamp(), ptime(date(2009, 12, 31), hours(15) + minutes(41))) << c.name;
    EXPECT_EQ(e.Channel(), 3) << c.name;
    EXPECT_EQ(e.AlarmFlags(), std::bitset<4>("0001")) << c.name;  // 0x4_: temperature high
    EXPECT_EQ(e.ActiveAlarms().to_bitset(), c.active) << c.name;
    // Digits 2, 5, 6 give 65.2, and the transmitted value is raised by 40. The subtraction is
    // written out because in float it does not have the same bits as the literal 25.2f.
    EXPECT_EQ(e.Temperature(), 65.2f - 40.0f) << c.name;
    EXPECT_EQ(e.TemperatureHighAlarm(), c.tempHigh) << c.name;
    EXPECT_EQ(e.TemperatureLowAlarm(), c.tempLow) << c.name;
    EXPECT_EQ(e.Humidity(), 55.0f) << c.name;
    EXPECT_EQ(e.HumidityHighAlarm(), c.humHigh) << c.name;
    EXPECT_EQ(e.HumidityLowAlarm(), c.humLow) << c.name;
  }
}

// The alarm bits are not in the order of the flag set: 0x10 is humidity high (bit 2), 0x20
// humidity low (bit 3), 0x40 temperature high (bit 0) and 0x80 temperature low (bit 1). The
// channel nibble is taken without a range check, so 10 is kept here although SetChannel refuses
// it.
TEST(AlarmEvent, ChannelNibbleAndAlarmBits) {
  const struct {
    unsigned char byte6;
    int channel;
    const char* flags;
  } cases[] = {
      {0x4A, 10, "0001"}, {0x10, 0, "0100"}, {0x20, 0, "1000"}, {0x80, 0, "0010"}, {0xF5, 5, "1111"},
  };
  for (const auto& c : cases) {
    EventRecord r;
    r.ChannelAndFlags(c.byte6);
    const CAlarmEvent e(r.b);
    EXPECT_EQ(e.Channel(), c.channel) << int(c.byte6);
    EXPECT_EQ(e.AlarmFlags(), std::bitset<4>(c.flags)) << int(c.byte6);
  }
}

TEST(AlarmEvent, InvalidTimeStillDecodesValues) {
  // The capture has to exist before the event is constructed, because the message is logged while
  // the record is being decoded.
  RecordsTest::LogCapture log(Tracer::LEVEL_INFO);
  EventRecord r;
  // April 31 does not exist, so the timestamp becomes not-a-date-time. The rest of the record is
  // still decoded, and it is left to the HasInvalidTime predicate to pick such events out.
  r.Time(0, 10, 31, 4, 9).ChannelAndFlags(0x02).Temperature(2, 5, 6);
  const CAlarmEvent e(r.b);
  EXPECT_TRUE(e.Timestamp().is_not_a_date_time());
  EXPECT_TRUE(CAlarmEvent::HasInvalidTime()(e));
  EXPECT_EQ(e.Channel(), 2);
  EXPECT_EQ(e.Temperature(), 65.2f - 40.0f);
  EXPECT_NE(log.Text().find("Dataset has year 1999, will be removed as invalid"), std::string::npos);
}

TEST(AlarmEvent, EqualityAndOrder) {
  const CAlarmEvent a = MakeEvent(10, 5);
  EventRecord other;
  other.Time(10, 10, 1, 2, 10).ChannelAndFlags(0xF5).Temperature(1, 1, 1);
  EXPECT_TRUE(a == CAlarmEvent(other.b));  // flags and values are not compared
  EXPECT_FALSE(a == MakeEvent(10, 4));
  EXPECT_TRUE(a != MakeEvent(11, 5));

  std::vector<CAlarmEvent> events = {MakeEvent(20, 5), MakeEvent(20, 2), MakeEvent(10, 7), CAlarmEvent(),
                                     MakeEvent(20, 2)};
  std::sort(events.begin(), events.end());
  // Time decides first, then the channel, so channel 7 at 10:10 comes before channel 2 at 10:20.
  // The default event has no time and ends up last, despite its channel of -1.
  const int channels[] = {7, 2, 2, 5, -1};
  for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].Channel(), channels[i]) << i;
  EXPECT_TRUE(CAlarmEvent::HasInvalidTime()(events.back()));

  // Equal times: channel -1 sorts after 0-15 (unsigned comparison).
  const ptime t(date(2010, 2, 1), hours(10) + minutes(20));
  CAlarmEvent noChannel = MakeEvent(20, 0);
  unsigned char record[44];
  noChannel.ToFileRecord(record);
  // Bytes 8-11 are the channel word of the file record. Filling them with 0xFF gives an event with
  // a valid time but channel -1, which the radio record's nibble cannot express.
  record[8] = record[9] = record[10] = record[11] = 0xFF;
  noChannel.FromFileRecord(record);
  EXPECT_EQ(noChannel.Channel(), -1);
  EXPECT_TRUE(MakeEvent(20, 15) < noChannel);
  EXPECT_FALSE(noChannel < MakeEvent(20, 15));

  // Both ends of the range belong to it, and an event without a time is in no range.
  const CAlarmEvent::TimestampInRange range(t - minutes(10), t);
  EXPECT_TRUE(range(MakeEvent(10, 1)));
  EXPECT_TRUE(range(MakeEvent(20, 1)));
  EXPECT_FALSE(range(MakeEvent(21, 1)));
  EXPECT_FALSE(range(CAlarmEvent()));
}

TEST(AlarmEvent, SetChannelChecksTheRange) {
  CAlarmEvent e;
  e.SetChannel(8);
  // 8 is the highest channel the setter takes; 9 throws.
  EXPECT_EQ(e.Channel(), 8);
  try {
    e.SetChannel(9);
    ADD_FAILURE() << "no exception";
  } catch (const std::exception& ex) {
    EXPECT_STREQ(ex.what(), "Invalid Channel No");
  }
  e.SetAlarmFlags(std::bitset<4>("1010"));
  EXPECT_EQ(e.AlarmFlags(), std::bitset<4>("1010"));
  e.ActiveAlarms().set(2);
  EXPECT_TRUE(e.ActiveAlarms().test(2));
}

TEST(AlarmEvent, FileRecordIsFortyFourBytes) {
  EventRecord r;
  r.ChannelAndFlags(0x14)
      .Temperature(7, 4, 3)
      .TemperatureLow(0xF, 0xF, 0xF)
      .TemperatureHigh(0, 5, 6)
      .Humidity(0x61, 0x10, 0xFF);
  const CAlarmEvent e(r.b);
  std::stringstream file(std::ios::in | std::ios::out | std::ios::binary);
  e.Write(file);
  const std::string bytes = file.str();
  ASSERT_EQ(bytes.size(), 44u);
  auto u32 = [&](std::size_t i) {
    std::uint32_t v = 0;
    // The cast to unsigned char comes first because plain char may be signed, and a byte of 0x80
    // or more would then spread ones over the higher bits.
    for (int k = 0; k < 4; ++k) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + k])) << (8 * k);
    return v;
  };
  auto f32 = [&](std::size_t i) {
    const std::uint32_t v = u32(i);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
  };
  // The time is a 64-bit count of microseconds, low word first: the day number times the
  // microseconds of a day, plus 941 minutes for 15:41. The high word is widened before the shift,
  // as shifting a 32-bit value by 32 is undefined.
  EXPECT_EQ(u32(0) | static_cast<std::uint64_t>(u32(4)) << 32,
            2455197ULL * 86400000000ULL + (15 * 60 + 41) * 60000000ULL);
  EXPECT_EQ(u32(8), 4u);
  EXPECT_EQ(u32(12), 0b0100u);  // humidity high
  EXPECT_EQ(u32(16), 0b1001u);  // temperature low and humidity high off
  EXPECT_EQ(f32(20), 34.7f - 40.0f);
  EXPECT_EQ(f32(24), 65.0f - 40.0f);
  EXPECT_EQ(f32(28), 81.1f);
  EXPECT_EQ(f32(32), 61.0f);
  EXPECT_EQ(f32(36), 110.0f);
  EXPECT_EQ(f32(40), 10.0f);

  CAlarmEvent back;
  ASSERT_TRUE(back.Read(file));
  std::stringstream again(std::ios::in | std::ios::out | std::ios::binary);
  back.Write(again);
  // Comparing the rewritten bytes covers the values and limits too, which operator== ignores.
  EXPECT_EQ(again.str(), bytes);
  EXPECT_TRUE(back == e);
  EXPECT_EQ(back.ActiveAlarms().to_bitset(), e.ActiveAlarms().to_bitset());

  // Reading keeps bits 0-3 of the flag words and refuses channels past 8.
  std::string patched = bytes;
  patched[8] = 9;
  patched[12] = static_cast<char>(0xF5);
  patched[16] = static_cast<char>(0xF9);
  // This byte holds bits 8-15 of the active flags. Word(0) below shows that they are dropped on
  // reading, not merely hidden by the four-bit view.
  patched[17] = 0x7F;
  std::stringstream patchedFile(patched, std::ios::in | std::ios::binary);
  CAlarmEvent p;
  ASSERT_TRUE(p.Read(patchedFile));
  EXPECT_EQ(p.Channel(), -1);
  EXPECT_EQ(p.AlarmFlags(), std::bitset<4>("0101"));
  EXPECT_EQ(p.ActiveAlarms().to_bitset(), std::bitset<4>("1001"));
  EXPECT_EQ(p.ActiveAlarms().Word(0), 0b1001u);

  // One byte short of a record: Read reports failure and leaves the event as it was, without
  // filling in the fields that did arrive.
  std::stringstream shortFile(bytes.substr(0, 43), std::ios::in | std::ios::binary);
  CAlarmEvent untouched;
  EXPECT_FALSE(untouched.Read(shortFile));
  EXPECT_EQ(untouched.Channel(), -1);
  EXPECT_TRUE(untouched.Timestamp().is_not_a_date_time());
}

TEST(AlarmEvent, PrintsTheTextForm) {
  EventRecord r;
  r.ChannelAndFlags(0x14)
      .Temperature(7, 4, 3)
      .TemperatureLow(0xF, 0xF, 0xF)
      .TemperatureHigh(0, 5, 6)
      .Humidity(0x61, 0x10, 0xFF);
  std::wostringstream out;
  out << CAlarmEvent(r.b);
  // A limit that is off prints as dashes, not as its substitute 81.1 or 110. Temperatures get two
  // decimals, humidities none.
  EXPECT_EQ(out.str(),
            L"CAlarmEvent; Timestamp: 2009-12-31T15:41:00; Channel 4; Alarm 0100; Active Alarms 1001; "
            L"Temperature -5.30; Hi Alarm 25.00; Lo Alarm ---; Humidity 61; Hi Alarm ---; Lo Alarm 10");
  std::wostringstream empty;
  empty << CAlarmEvent();
  EXPECT_EQ(empty.str(),
            L"CAlarmEvent; Timestamp: ---; Channel -1; Alarm 0000; Active Alarms 0000; Temperature ---; Hi Alarm ---; "
            L"Lo Alarm ---; Humidity ---; Hi Alarm ---; Lo Alarm ---");
}

TEST(AlarmLimits, PrintAndCopy) {
  CHighLowAlarm a;
  a.SetHighAlarmOn(true);
  a.SetHighLimit(30.5f);
  a.SetLowLimit(5.0f);
  std::wostringstream out;
  out << a;
  // The state is padded to three characters and the limit right-aligned in six, hence the uneven
  // gaps after ON and OFF.
  EXPECT_EQ(out.str(), L"HIGH: ON    30.5 LOW: OFF      5 ");

  CHighLowAlarm copy(a);
  EXPECT_TRUE(copy.AlarmOn());
  EXPECT_EQ(copy.HighLimit(), 30.5f);
  EXPECT_EQ(copy.LowLimit(), 5.0f);
  EXPECT_FALSE(copy.LowAlarmOn());
  // Changed after copying, so the assignment below has to carry over a state that the original did
  // not have.
  copy.SetLowAlarmOn(true);
  a = copy;
  EXPECT_TRUE(a.LowAlarmOn());

  std::wostringstream plain;
  CAlarm off;
  plain << off;
  CHighAlarm high;
  high.SetHighLimit(-12.25f);
  plain << high;
  EXPECT_EQ(plain.str(), L"OFF HIGH: OFF -12.25 ");

  // Through the base class: the virtual slots reach the derived forms.
  const CHighAlarm& asHigh = a;
  EXPECT_EQ(asHigh.HighLimit(), 30.5f);
}
