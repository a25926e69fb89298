// The station's encoders checked against the service's own decoders.
#include "StationEncoders.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/time_parsers.hpp>

#include "AlarmEvent.h"
#include "BcdCodec.h"
#include "RadioFrames.h"

using namespace stationsim;
using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

namespace {

// The special values for "no value" and "overflow" are codes and must come back exactly. Measured
// values may differ by 0.001, which allows for float rounding but not for a wrong tenth.
void ExpectValue(float actual, float expected, const char* what, unsigned channel) {
  if (expected == kTemperatureNoValue || expected == kTemperatureOverflow || expected == kHumidityNoValue ||
      expected == kHumidityOverflow)
    EXPECT_EQ(actual, expected) << what << " " << channel;
  else EXPECT_NEAR(actual, expected, 0.001) << what << " " << channel;
}

}  // namespace

TEST(CurrentDataEncoder, DecodesToTheGivenValues) {
  CCurrentData in;
  // Holds values near both ends of the range, both special values, and 0.0 beside -0.1, where a
  // lost sign or offset would show.
  const float temps[9] = {21.5f, -39.9f, 59.9f, kTemperatureNoValue, kTemperatureOverflow, 0.0f, -0.1f, 10.0f, 23.4f};
  const float hums[9] = {45, 0, 99, kHumidityNoValue, kHumidityOverflow, 1, 50, 10, 88};
  // Hours from each of the three codings (0-9, 10-19, 20-23).
  const int hours[9] = {0, 9, 10, 15, 19, 20, 23, 12, 5};
  for (unsigned c = 0; c < 9; ++c) {
    in.Temperature[c] = temps[c];
    in.Humidity[c] = hums[c];
    // The two flags after the value are error and overflow. The minima run from -5.5 to 2.5 over
    // the channels and so cross zero, while days, hours and minutes differ per channel, so
    // mixed-up channels are noticed.
    in.TemperatureMinMax(c).Min.Set(-5.5f + static_cast<float>(c), false, false,
                                    COleDateTime(2024, 1, 2 + c, hours[c], 7 * c, 0));
    in.TemperatureMinMax(c).Max.Set(30.2f, false, false, COleDateTime(2031, 12, 31, 23, 59, 0));
    // Takes the hours in reverse, so the humidity minimum of channel 0 has hour 5 while its
    // temperature minimum has hour 0.
    in.HumidityMinMax(c).Min.Set(static_cast<float>(20 + c), false, false,
                                 COleDateTime(2009, 10, 19, hours[8 - c], 41, 0));
    in.HumidityMinMax(c).Max.Set(95.0f, false, false, COleDateTime(2010, 2, 28, 14, 0, 0));
  }
  // These four replace ordinary extremes set in the loop: a special value comes with its matching
  // flag and an invalid time, and the decoder must give back all three.
  in.TemperatureMinMax(3).Max.Set(kTemperatureNoValue, true, false, COleDateTime::Invalid());
  in.TemperatureMinMax(4).Min.Set(kTemperatureOverflow, false, true, COleDateTime::Invalid());
  in.HumidityMinMax(5).Min.Set(kHumidityNoValue, true, false, COleDateTime::Invalid());
  in.HumidityMinMax(6).Max.Set(kHumidityOverflow, false, true, COleDateTime::Invalid());
  // Bits 15 and 16 lie on either side of a byte border and 35 is near the upper end, so swapped
  // bytes or a shifted order change the result.
  for (unsigned bit : {0u, 5u, 10u, 15u, 16u, 33u, 35u}) in.AlarmRingingFlags.set(bit);
  // Channel 8 is the ninth flag and no longer fits in a byte with the other eight.
  for (unsigned c : {0u, 1u, 8u}) in.BatteryLowFlags().set(c);

  Bytes bytes = EncodeCurrentData(in);
  ASSERT_EQ(bytes.size(), CCurrentData::kFrameDataSize);
  const CCurrentData out(bytes.data());
  for (unsigned c = 0; c < 9; ++c) {
    ExpectValue(out.Temperature[c], in.Temperature[c], "temperature", c);
    ExpectValue(out.Humidity[c], in.Humidity[c], "humidity", c);
    // Puts the given and decoded extreme side by side, so one loop checks value, flags and time of
    // the four kinds.
    const CMinMaxValue* pairs[4][2] = {{&in.TemperatureMinMax(c).Min, &out.TemperatureMinMax(c).Min},
                                       {&in.TemperatureMinMax(c).Max, &out.TemperatureMinMax(c).Max},
                                       {&in.HumidityMinMax(c).Min, &out.HumidityMinMax(c).Min},
                                       {&in.HumidityMinMax(c).Max, &out.HumidityMinMax(c).Max}};
    for (auto& [given, decoded] : pairs) {
      ExpectValue(decoded->Value(), given->Value(), "extreme", c);
      EXPECT_EQ(decoded->IsError(), given->IsError()) << c;
      EXPECT_EQ(decoded->IsOverflow(), given->IsOverflow()) << c;
      EXPECT_EQ(decoded->Time(), given->Time()) << c << " " << given->Time().Format("%Y-%m-%d %H:%M");
    }
  }
  EXPECT_EQ(out.AlarmRingingFlags.to_string(), in.AlarmRingingFlags.to_string());
  EXPECT_EQ(out.BatteryLowFlags().to_string(), in.BatteryLowFlags().to_string());
}

TEST(HistoryEncoder, DecodesToTheGivenRecord) {
  // A leap day shortly before midnight: a wrong month length or hour coding would give another
  // date.
  CHistoryDataSet in(time_from_string("2024-02-29 23:58:00"));
  const float temps[9] = {21.5f, -40.0f, 59.9f, kTemperatureNoValue, kTemperatureOverflow, 0.0f, -12.3f, 33.3f, 1.1f};
  const float hums[9] = {45, 0, 99, kHumidityNoValue, kHumidityOverflow, 1, 50, 10, 88};
  for (unsigned c = 0; c < 9; ++c) {
    in.SetTemperature(c, temps[c]);
    in.SetHumidity(c, hums[c]);
  }
  Bytes record = EncodeHistoryRecord(in);
  ASSERT_EQ(record.size(), 28u);
  // The encoder writes the bytes in the order they travel and the decoder reads the opposite one,
  // so the record is turned round in place first. The check for the record kind also needs the
  // turned order.
  radio::ReverseHistoryRecord(record.data());
  // Alarm events and plain records share the history, and this check decides which decoder may
  // read the bytes.
  ASSERT_FALSE(radio::IsAlarmEventRecord(record.data()));
  const CHistoryDataSet out(record.data());
  EXPECT_EQ(out.Timestamp(), in.Timestamp());
  for (unsigned c = 0; c < 9; ++c) {
    ExpectValue(out.Temperature(c), in.Temperature(c), "temperature", c);
    ExpectValue(out.Humidity(c), in.Humidity(c), "humidity", c);
  }
}

TEST(AlarmEventEncoder, DecodesToTheGivenEvent) {
  struct Case {
    AlarmEventSetup in;
    // The alarms that are switched on, to be derived from the limits that are present, not from
    // alarmFlags.
    std::bitset<4> active;
  };
  AlarmEventSetup all;
  all.time = time_from_string("2010-01-03 09:05:00");
  all.channel = 8;
  // A bitset text starts with the highest bit: "1010" sets flags 3 and 1, and "0101" below sets
  // flags 2 and 0.
  all.alarmFlags = std::bitset<4>("1010");
  all.temperature = -20.5f;
  all.temperatureHigh = 30.0f;
  all.temperatureLow = -25.0f;
  all.humidity = 95;
  all.humidityHigh = 90;
  all.humidityLow = 20;
  // Starts as a copy, so the time stays the same; the limits are then removed and the values
  // replaced by special ones.
  AlarmEventSetup none = all;
  none.channel = 0;
  none.alarmFlags = std::bitset<4>("0101");
  none.temperatureHigh.reset();
  none.temperatureLow.reset();
  none.humidityHigh.reset();
  none.humidityLow.reset();
  none.temperature = kTemperatureOverflow;
  none.humidity = kHumidityNoValue;
  // With four limits present the active alarms are 1111 although the flags are 1010; without
  // limits they are 0000 although the flags are 0101. The two sets must stay independent.
  for (const auto& c : {Case{all, std::bitset<4>("1111")}, Case{none, std::bitset<4>("0000")}}) {
    Bytes record = EncodeAlarmEvent(c.in);
    radio::ReverseHistoryRecord(record.data());
    ASSERT_TRUE(radio::IsAlarmEventRecord(record.data()));
    CAlarmEvent out(record.data());
    EXPECT_EQ(out.Timestamp(), c.in.time);
    EXPECT_EQ(out.Channel(), static_cast<int>(c.in.channel));
    EXPECT_EQ(out.AlarmFlags(), c.in.alarmFlags);
    EXPECT_EQ(out.ActiveAlarms().to_bitset(), c.active);
    ExpectValue(out.Temperature(), c.in.temperature, "temperature", 0);
    ExpectValue(out.Humidity(), c.in.humidity, "humidity", 0);
    // The record has no empty optional: a missing limit is decoded as the "no value" code.
    ExpectValue(out.TemperatureHighAlarm(), c.in.temperatureHigh.value_or(kTemperatureNoValue), "t high", 0);
    ExpectValue(out.TemperatureLowAlarm(), c.in.temperatureLow.value_or(kTemperatureNoValue), "t low", 0);
    ExpectValue(out.HumidityHighAlarm(), c.in.humidityHigh.value_or(kHumidityNoValue), "h high", 0);
    ExpectValue(out.HumidityLowAlarm(), c.in.humidityLow.value_or(kHumidityNoValue), "h low", 0);
  }
}

// One config exists in two byte orders: the one the station sends, read by Decode, and the one
// Encode writes, read by DecodeReceivedConfig. Both must lead to the same checksum and names.
TEST(ConfigEncoder, StationOrderDecodesWithTheServiceDecoder) {
  CDeviceConfig in;
  in.ClockMode = 1;
  in.LCDContrast = 5;
  in.HistoryInterval() = 7;
  in.EDCFMode = 1;
  // 250 doesn't fit a signed byte, where it would turn into -6; it must come back as 250.
  in.ETimeZone = 250;
  in.TemperatureAlarm(2).SetHighLimit(30.5f);
  in.TemperatureAlarm(2).SetHighAlarmOn(true);
  // This limit is set without its alarm being switched on, as is the high limit of humidity
  // channel 8 below. Limits must survive on their own.
  in.TemperatureAlarm(2).SetLowLimit(-10.0f);
  in.HumidityAlarm(8).SetLowLimit(20);
  in.HumidityAlarm(8).SetHighLimit(85);
  in.HumidityAlarm(8).SetLowAlarmOn(true);
  ASSERT_TRUE(in.SetName(0, "KITCHEN"));
  // Slot 7 belongs to sensor 8, the last one, and a single letter shows that the unused rest of a
  // name doesn't come back as text.
  ASSERT_TRUE(in.SetName(7, "B"));
  in.ResetMinMaxFlags().set(0);

  int checksum = 0;
  Bytes payload = EncodeStationConfig(in, &checksum);
  unsigned char encoderOrder[120];
  // Both encoders must agree on the checksum even though their bytes are ordered differently.
  EXPECT_EQ(in.Encode(encoderOrder), checksum);
  // Groups travel reversed, so the station's bytes differ from the encoder's.
  EXPECT_NE(Bytes(encoderOrder, encoderOrder + 120), payload);

  CDeviceConfig out;
  ASSERT_TRUE(out.Decode(payload.data()));
  EXPECT_EQ(out.CheckSum, checksum);
  EXPECT_EQ(out.ClockMode, 1);
  EXPECT_EQ(out.LCDContrast, 5);
  EXPECT_EQ(out.HistoryInterval(), 7);
  EXPECT_EQ(out.ETimeZone, 250);
  EXPECT_FLOAT_EQ(out.TemperatureAlarm(2).HighLimit(), 30.5f);
  EXPECT_TRUE(out.TemperatureAlarm(2).HighAlarmOn());
  EXPECT_FLOAT_EQ(out.TemperatureAlarm(2).LowLimit(), -10.0f);
  EXPECT_FLOAT_EQ(out.HumidityAlarm(8).LowLimit(), 20.0f);
  EXPECT_FLOAT_EQ(out.HumidityAlarm(8).HighLimit(), 85.0f);
  EXPECT_TRUE(out.HumidityAlarm(8).LowAlarmOn());
  EXPECT_EQ(out.GetName(0), "KITCHEN");
  EXPECT_EQ(out.GetName(7), "B");
  EXPECT_TRUE(out.ResetMinMaxFlags()[0]);

  // What the service sends back (encoder order) is what the station takes.
  const CDeviceConfig taken = DecodeReceivedConfig(encoderOrder);
  EXPECT_TRUE(taken.IsValid());
  EXPECT_EQ(taken.CheckSum, checksum);
  EXPECT_EQ(taken.GetName(0), "KITCHEN");
}

TEST(TimeReplyDecoder, ReadsWhatTheServiceBuilds) {
  // The times cover single digits in most fields, the end of a year, and midnight in a late year.
  for (const COleDateTime& t : {COleDateTime(2010, 1, 3, 9, 5, 7), COleDateTime(2024, 12, 30, 23, 59, 58),
                                COleDateTime(2099, 10, 21, 0, 0, 0)}) {
    radio::FrameBuffer f;
    radio::Write24(f.bytes, 0x123402);
    ASSERT_EQ(radio::BuildTimeFrame(f.bytes, 0, t), radio::TIME_REPLY_SIZE);
    int day = 0;
    EXPECT_EQ(DecodeTimeReply(f.bytes, &day), t);
    // The day of the week travels beside the date and could be wrong while the date is right, so
    // it is compared separately.
    EXPECT_EQ(day, radio::StationDayOfWeek(t));
  }
}
