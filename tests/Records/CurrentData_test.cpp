/*
 * Tests the decoding of a 222-byte current-data frame into values, extremes, times and flags for
 * nine channels, along with the text dump and the raw memory layout. Block collects one channel's
 * digits in decoding order, and Frame lays blocks and the six flag bytes out reversed, as the
 * station sends them. Constructing a CCurrentData from the frame reverses them back inside that
 * same buffer and reads the fields, so a frame can be decoded just once. Error and overflow digits
 * turn into substitute values plus flags, and they also invalidate the time stored with an
 * extreme.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <type_traits>

#include "BcdCodec.h"
#include "CurrentData.h"
#include "RecordsTestSupport.h"

using RecordsTest::PutNibbles;

namespace {

// One channel block in decoding order (after its reversal), plus helpers to
// lay it into a frame in the station's order.
struct Block {
  unsigned char b[24] = {};

  Block& Temperature(int tenths, int units, int tens) { return Put(0, {tenths, units, tens}); }
  Block& TemperatureMin(int tenths, int units, int tens) { return Put(3, {tenths, units, tens}); }
  Block& TemperatureMax(int tenths, int units, int tens) { return Put(6, {tenths, units, tens}); }
  Block& TemperatureMinTime(std::initializer_list<int> d) { return Put(9, d); }
  Block& TemperatureMaxTime(std::initializer_list<int> d) { return Put(17, d); }
  Block& Humidity(int units, int tens) { return Put(26, {units, tens}); }
  Block& HumidityMin(int units, int tens) { return Put(28, {units, tens}); }
  Block& HumidityMax(int units, int tens) { return Put(30, {units, tens}); }
  Block& HumidityMinTime(std::initializer_list<int> d) { return Put(32, d); }
  Block& HumidityMaxTime(std::initializer_list<int> d) { return Put(40, d); }

  Block& Put(unsigned nibble, std::initializer_list<int> digits) {
    PutNibbles(b, nibble, digits);
    return *this;
  }
};

struct Frame {
  unsigned char data[222] = {};

  // Reverses the block after copying it, so that the decoder's own reversal restores the order in
  // which Block was filled. Channels that are not set stay zero.
  void SetBlock(unsigned channel, const Block& block) {
    std::memcpy(data + 24 * channel, block.b, 24);
    ReverseBytes(data + 24 * channel, 24);
  }
  // t0..t5 in decoding order.
  void SetTail(std::initializer_list<unsigned char> t) {
    std::memcpy(data + 216, std::data(t), 6);
    ReverseBytes(data + 216, 6);
  }
};

// Packed time digits d0..d7 (minute units, minute tens (+10 for hours
// 10-19), hour digit (0xA-0xD for 20-23), day units, day tens, month,
// year units, year tens).
std::initializer_list<int> kT0941 = {1, 4, 9, 5, 1, 6, 9, 0};      // 2009-06-15 09:41
// The 0xE is 4 + 10: minute tens 4, with ten hours added to the hour digit 5, which gives 15:41.
// The month has a single nibble, so December is 0xC.
std::initializer_list<int> kT1541 = {1, 0xE, 5, 1, 3, 0xC, 9, 0};  // 2009-12-31 15:41
// From 20 on the ten hours sit in the hour digit itself: 0xB is 11, and 11 + 10 = 21, while the
// minute tens stay a plain 4.
std::initializer_list<int> kT2141 = {1, 4, 0xB, 0, 2, 2, 0, 1};    // 2010-02-20 21:41
std::initializer_list<int> kT1000 = {0, 0xA, 0, 1, 0, 1, 0, 1};    // 2010-01-01 10:00
std::initializer_list<int> kT1959 = {9, 0xF, 9, 8, 2, 2, 2, 1};    // 2012-02-28 19:59
std::initializer_list<int> kT2359 = {9, 5, 0xD, 9, 2, 2, 2, 1};    // 2012-02-29 23:59
std::initializer_list<int> kT2000 = {0, 0, 0xA, 1, 0, 3, 1, 1};    // 2011-03-01 20:00

COleDateTime At(int y, int mo, int d, int h, int mi) { return COleDateTime(y, mo, d, h, mi, 0); }

}  // namespace

TEST(CurrentData, DefaultState) {
  const CCurrentData d;
  for (unsigned c = 0; c < 9; ++c) {
    EXPECT_EQ(d.Temperature[c], 81.1f);
    EXPECT_EQ(d.Humidity[c], 110.0f);
    for (const CMinMax* m : {&d.TemperatureMinMax(c), &d.HumidityMinMax(c)}) {
      EXPECT_EQ(m->MinValue(), 0.0f);
      // A fresh extreme has both flags set, a state that marks it as never filled; a decoded
      // marker sets one of them. Its value of 0 therefore says nothing by itself.
      EXPECT_TRUE(m->MinIsError() && m->MinIsOverflow() && m->MaxIsError() && m->MaxIsOverflow());
      EXPECT_FALSE(m->MinTime().IsValid());
      EXPECT_FALSE(m->MaxTime().IsValid());
    }
  }
  EXPECT_TRUE(d.AlarmRingingFlags.none());
  EXPECT_TRUE(d.BatteryLowFlags().none());
  // The constant word of each extreme is 1 (store layout: value, word, flags, time).
  std::int32_t word;
  // The word has no accessor in use here, so it is read from memory, four bytes after the start of
  // Min and just behind the float value.
  std::memcpy(&word, reinterpret_cast<const unsigned char*>(&d.TemperatureMinMax(0).Min) + 4, 4);
  EXPECT_EQ(word, 1);
}

// The times cover hours below 10, 10 to 19 and 20 to 23, each with its own coding, and the last
// day of February in a leap year. The two blocks swap the roles of the minimum and maximum slots,
// so that a mix-up of nibble offsets would show.
TEST(CurrentData, DecodesValuesAndTimesInEveryHourCoding) {
  Frame f;
  f.SetBlock(0, Block()
                    .Temperature(5, 3, 6)     // 23.5
                    .TemperatureMin(7, 4, 3)  // -5.3
                    .TemperatureMax(9, 9, 9)  // 59.9
                    .TemperatureMinTime(kT0941)
                    .TemperatureMaxTime(kT1541)
                    .Humidity(5, 4)
                    .HumidityMin(0, 2)
                    .HumidityMax(9, 9)
                    .HumidityMinTime(kT2141)
                    .HumidityMaxTime(kT1000));
  f.SetBlock(4, Block()
                    .Temperature(0, 0, 4)
                    .TemperatureMin(0, 0, 0)
                    .TemperatureMax(1, 0, 4)
                    .TemperatureMinTime(kT1959)
                    .TemperatureMaxTime(kT2359)
                    .Humidity(1, 0)
                    .HumidityMin(1, 0)
                    .HumidityMax(2, 0)
                    .HumidityMinTime(kT2000)
                    .HumidityMaxTime(kT0941));
  CCurrentData d(f.data);

  EXPECT_EQ(d.Temperature[0], 23.5f);
  // Digits 7, 4, 3 are 34.7, less the offset of 40. The form is kept as a subtraction because the
  // comparison is exact and 34.7 has no exact float, unlike the 63.5 behind 23.5f.
  EXPECT_EQ(d.TemperatureMinMax(0).MinValue(), 34.7f - 40.0f);
  EXPECT_EQ(d.TemperatureMinMax(0).MaxValue(), 99.9f - 40.0f);
  EXPECT_EQ(d.TemperatureMinMax(0).MinTime(), At(2009, 6, 15, 9, 41));
  EXPECT_EQ(d.TemperatureMinMax(0).MaxTime(), At(2009, 12, 31, 15, 41));
  EXPECT_FALSE(d.TemperatureMinMax(0).MinIsError() || d.TemperatureMinMax(0).MinIsOverflow());
  EXPECT_EQ(d.Humidity[0], 45.0f);
  EXPECT_EQ(d.HumidityMinMax(0).MinValue(), 20.0f);
  EXPECT_EQ(d.HumidityMinMax(0).MaxValue(), 99.0f);
  EXPECT_EQ(d.HumidityMinMax(0).MinTime(), At(2010, 2, 20, 21, 41));
  EXPECT_EQ(d.HumidityMinMax(0).MaxTime(), At(2010, 1, 1, 10, 0));

  EXPECT_EQ(d.Temperature[4], 0.0f);
  EXPECT_EQ(d.TemperatureMinMax(4).MinValue(), -40.0f);
  EXPECT_EQ(d.TemperatureMinMax(4).MinTime(), At(2012, 2, 28, 19, 59));
  EXPECT_EQ(d.TemperatureMinMax(4).MaxTime(), At(2012, 2, 29, 23, 59));
  EXPECT_EQ(d.HumidityMinMax(4).MinTime(), At(2011, 3, 1, 20, 0));
  EXPECT_EQ(d.HumidityMinMax(4).MaxTime(), At(2009, 6, 15, 9, 41));
  EXPECT_EQ(d.Humidity[4], 1.0f);

  // Zero-filled blocks: valid digits 0, times with day 0 are invalid.
  EXPECT_EQ(d.Temperature[8], -40.0f);
  EXPECT_FALSE(d.TemperatureMinMax(8).MinTime().IsValid());
}

TEST(CurrentData, MarkersSetFlagsAndInvalidateTimes) {
  Frame f;
  // Digits such as 0xA and 0xC mean an error and 0xF an overflow. Every extreme of channel 1 gets
  // a valid time here, to prove that the marker in the value is what makes the time invalid.
  f.SetBlock(1, Block()
                    .Temperature(0xF, 0xF, 0xF)
                    .TemperatureMin(0xA, 0xF, 2)  // error wins: 81.1, time ignored
                    .TemperatureMax(0xF, 3, 3)    // overflow
                    .TemperatureMinTime(kT1541)
                    .TemperatureMaxTime(kT1541)
                    .Humidity(0xF, 0xF)
                    .HumidityMin(0xC, 4)
                    .HumidityMax(0xF, 4)
                    .HumidityMinTime(kT1541)
                    .HumidityMaxTime(kT1541));
  // The reverse case: the values are good and only the times are impossible. In the maximum time
  // 0xE adds ten hours and 0xA stands for 20, which makes hour 30. The value and its error flag
  // must not be affected.
  f.SetBlock(2, Block()
                    .Temperature(0xA, 0xF, 0xF)
                    .TemperatureMin(5, 3, 6)
                    .TemperatureMinTime({1, 4, 9, 5, 1, 0xD, 9, 0})  // month 13
                    .TemperatureMax(5, 3, 6)
                    .TemperatureMaxTime({1, 0xE, 0xA, 5, 1, 6, 9, 0})  // hour 30
                    .Humidity(5, 4));
  const CCurrentData d(f.data);

  EXPECT_EQ(d.Temperature[1], 136.0f);
  const CMinMax& t1 = d.TemperatureMinMax(1);
  EXPECT_EQ(t1.MinValue(), 81.1f);
  EXPECT_TRUE(t1.MinIsError());
  EXPECT_FALSE(t1.MinIsOverflow());
  EXPECT_FALSE(t1.MinTime().IsValid());
  EXPECT_EQ(t1.MaxValue(), 136.0f);
  EXPECT_TRUE(t1.MaxIsOverflow());
  EXPECT_FALSE(t1.MaxIsError());
  EXPECT_FALSE(t1.MaxTime().IsValid());
  EXPECT_EQ(d.Humidity[1], 121.0f);
  EXPECT_TRUE(d.HumidityMinMax(1).MinIsError());
  EXPECT_TRUE(d.HumidityMinMax(1).MaxIsOverflow());
  EXPECT_FALSE(d.HumidityMinMax(1).MinTime().IsValid());

  EXPECT_EQ(d.Temperature[2], 81.1f);
  EXPECT_EQ(d.TemperatureMinMax(2).MinValue(), 23.5f);
  EXPECT_FALSE(d.TemperatureMinMax(2).MinIsError());
  EXPECT_FALSE(d.TemperatureMinMax(2).MinTime().IsValid());
  EXPECT_FALSE(d.TemperatureMinMax(2).MaxTime().IsValid());
}

// A channel's four alarms take bits 4 * channel onward, in the order temperature high, temperature
// low, humidity high, humidity low. So channel 8 temperature low is bit 33 and channel 7 humidity
// high is bit 30. In the tail, t0 to t3 carry two channels each, the lower one in the low nibble,
// and channel 8 has the low nibble of t4. Battery bits are split: channel 0 is bit 7 of t4,
// channels 1 to 8 are bits 0 to 7 of t5.
TEST(CurrentData, TailFlags) {
  const struct {
    const char* name;
    std::initializer_list<unsigned char> tail;
    const char* alarms;  // bit 35 first
    const char* battery;
  } cases[] = {
      {"battery of channels 0 and 1", {0, 0, 0, 0, 0x80, 0x01}, "000000000000000000000000000000000000", "000000011"},
      {"battery of channel 8, bits 4-6 of t4 unused",
       {0, 0, 0, 0, 0x70, 0x80},
       "000000000000000000000000000000000000",
       "100000000"},
      {"channel 0 temperature high", {0x04, 0, 0, 0, 0, 0}, "000000000000000000000000000000000001", "000000000"},
      {"channel 1 all four", {0xF0, 0, 0, 0, 0, 0}, "000000000000000000000000000011110000", "000000000"},
      {"channel 8 temperature low, channel 7 humidity high",
       {0, 0, 0, 0x10, 0x08, 0},
       "001001000000000000000000000000000000",
       "000000000"},
      {"channel 2 humidity low", {0, 0x02, 0, 0, 0, 0}, "000000000000000000000000100000000000", "000000000"},
  };
  for (const auto& c : cases) {
    Frame f;
    f.SetTail(c.tail);
    const CCurrentData d(f.data);
    EXPECT_EQ(d.AlarmRingingFlags.to_string(), c.alarms) << c.name;
    EXPECT_EQ(d.BatteryLowFlags().to_string(), c.battery) << c.name;
  }
  CCurrentData::AlarmFlags alarms;
  CCurrentData::BatteryFlags battery;
  // Both sets start full, so the zero tail shows that DecodeFlags clears bits left from before and
  // does not just add new ones.
  alarms.set();
  battery.set();
  const unsigned char zero[6] = {};
  CCurrentData::DecodeFlags(zero, alarms, battery);
  EXPECT_TRUE(alarms.none());
  EXPECT_TRUE(battery.none());
}

TEST(CurrentData, DecodeChangesItsBuffer) {
  Frame f;
  f.SetBlock(0, Block().Temperature(5, 3, 6).Humidity(5, 4));
  const CCurrentData first(f.data);
  // The first constructor left the block turned round in the buffer, so this one reverses it again
  // and reads the digits from the wrong end. A caller that needs the frame later has to copy it
  // beforehand.
  const CCurrentData second(f.data);
  EXPECT_EQ(first.Temperature[0], 23.5f);
  EXPECT_NE(second.Temperature[0], 23.5f);
}

TEST(CurrentData, AccessorsCheckTheChannel) {
  CCurrentData d;
  d.TemperatureMinMax(8).Reset();
  // The unary plus turns each lambda into a plain function pointer. Without it the two would have
  // different types and could not share one braced list.
  for (auto call : {+[](CCurrentData& x) { x.TemperatureMinMax(9); }, +[](CCurrentData& x) { x.HumidityMinMax(9); }}) {
    try {
      call(d);
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "Invalid index");
    }
  }
}

TEST(CurrentData, PrintsTheDump) {
  Frame f;
  f.SetBlock(0, Block()
                    .Temperature(5, 3, 6)
                    .TemperatureMin(7, 4, 3)
                    .TemperatureMax(0xF, 0xF, 0xF)
                    .TemperatureMinTime(kT1541)
                    .Humidity(5, 4)
                    .HumidityMin(0xA, 0)
                    .HumidityMax(9, 9)
                    .HumidityMaxTime(kT2141));
  f.SetTail({0x04, 0, 0, 0, 0, 0});
  const CCurrentData d(f.data);
  std::wostringstream out;
  out << d;
  const std::wstring text = out.str();
  EXPECT_EQ(
      text.rfind(L"Temperatures:\n0 ; 23.50 ; Min: 2009-12-31T15:41:00 -5.3  Max: --- OV \n1 ; -40.00 ; Min: --- ", 0),
      0u)
      << text;
  EXPECT_NE(text.find(L"\nHumidities:\n0 ; 45 ; Min: --- ERR  Max: 2010-02-20T21:41:00 99 \n"), std::wstring::npos)
      << text;
  EXPECT_TRUE(text.ends_with(L"\nAlarmRingingFlags: 000000000000000000000000000000000001")) << text;

  std::wostringstream reset;
  reset << CMinMaxValue();
  EXPECT_EQ(reset.str(), L"--- ERR_OV ");
}

TEST(CurrentData, StoreLayoutIsPlain) {
  // The copies through raw bytes below are defined only for trivially copyable types, so a member
  // with its own copy logic must fail here at compile time.
  static_assert(std::is_trivially_copyable_v<CCurrentData>);
  Frame f;
  f.SetBlock(3, Block().Temperature(5, 3, 6).TemperatureMinTime(kT1541).TemperatureMin(1, 1, 1));
  f.SetTail({0, 0, 0, 0, 0x80, 0xFF});
  const CCurrentData d(f.data);
  unsigned char raw[sizeof(CCurrentData)];
  std::memcpy(raw, &d, sizeof raw);
  CCurrentData copy;
  std::memcpy(static_cast<void*>(&copy), raw, sizeof raw);
  EXPECT_EQ(copy.Temperature[3], 23.5f);
  EXPECT_EQ(copy.TemperatureMinMax(3).MinTime(), At(2009, 12, 31, 15, 41));
  EXPECT_TRUE(copy.BatteryLowFlags().all());
  // Battery word at 944, one bit per channel.
  std::uint32_t word;
  std::memcpy(&word, raw + 944, 4);
  // Nine set bits, one for each channel; the remaining bits of the word stay zero. Moving a member
  // in front of the battery flags would change the offset and break data stored in this layout.
  EXPECT_EQ(word, 0x1FFu);
}
