/*
 * Exercises CHistoryDataSet on its two binary forms, the 28-byte station record of decimal nibbles
 * and the 84-byte little-endian file record, and on ordering, comparison and printing.
 * HistoryRecord builds station records digit by digit, and AllMarkerKinds mixes good values with
 * error and filler digits, which decoding turns into the markers 81.1 and 136.0 for temperature or
 * 110 and 121 for humidity. An impossible time becomes not-a-date-time while the values are kept,
 * and such records sort after the dated ones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "BcdCodec.h"
#include "Formatting.h"
#include "HistoryDataSet.h"
#include "RecordsTestSupport.h"

using boost::gregorian::date;
using boost::posix_time::hours;
using boost::posix_time::minutes;
using boost::posix_time::ptime;
using RecordsTest::PutNibbles;

namespace {

// A reversed 28-byte history record (the order the decoder reads).
struct HistoryRecord {
  unsigned char b[28] = {};

  HistoryRecord& Time(int minute, int hour, int day, int month, int year2000) {
    // Each field is one byte of two decimal digits, tens in the high nibble, so minute 41 becomes
    // 0x41. The year counts from 2000: 9 means 2009.
    const int fields[5] = {minute, hour, day, month, year2000};
    for (int i = 0; i < 5; ++i) b[i] = static_cast<unsigned char>((fields[i] / 10) << 4 | fields[i] % 10);
    return *this;
  }
  // Digits tenths, units, tens of the raised temperature.
  HistoryRecord& Temperature(unsigned channel, int tenths, int units, int tens) {
    // The five time bytes take nibbles 0 to 9, so temperatures start at nibble 10, three for each
    // channel, and end at 36. Humidity starts at byte 19, which is nibble 38.
    PutNibbles(b, 10 + 3 * channel, {tenths, units, tens});
    return *this;
  }
  HistoryRecord& Humidity(unsigned channel, unsigned char byte) {
    b[19 + channel] = byte;
    return *this;
  }
};

HistoryRecord AllMarkerKinds() {
  HistoryRecord r;
  r.Time(41, 15, 31, 12, 9)
      .Temperature(0, 5, 3, 6)        // 63.5 -> 23.5
      .Temperature(1, 7, 4, 3)        // 34.7 -> -5.3
      .Temperature(2, 0xA, 3, 6)      // error digit
      .Temperature(3, 0xF, 0xF, 0xF)  // all filler: overflow, not empty
      .Temperature(4, 0xF, 0xB, 0xF)  // error wins over filler
      .Temperature(5, 5, 0xF, 6)      // one filler digit
      .Temperature(6, 0, 0, 0)        // 00.0 -> -40
      .Temperature(7, 9, 9, 9)        // 99.9 -> 59.9
      .Temperature(8, 1, 0, 4);       // 40.1 -> 0.1
  // The high nibble is the tens digit. 0x4A and 0xE1 contain an error digit and decode to 110,
  // while 0x4F, 0xFF and 0x1F contain the filler F and decode to 121.
  const unsigned char humidities[9] = {0x45, 0x4A, 0x4F, 0xFF, 0x00, 0x99, 0xE1, 0x1F, 0x07};
  for (unsigned c = 0; c < 9; ++c) r.Humidity(c, humidities[c]);
  return r;
}

}  // namespace

TEST(HistoryDataSet, DefaultsAndTimeConstructorUseMarkers) {
  const CHistoryDataSet empty;
  EXPECT_TRUE(empty.Timestamp().is_not_a_date_time());
  const ptime t(date(2010, 1, 2), hours(3));
  const CHistoryDataSet timed(t);
  EXPECT_EQ(timed.Timestamp(), t);
  // A record without measurements holds the error markers, not zeros, since 0 is a possible
  // reading.
  for (const CHistoryDataSet* r : {&empty, &timed}) {
    for (unsigned c = 0; c < 9; ++c) {
      EXPECT_EQ(r->Temperature(c), 81.1f);
      EXPECT_EQ(r->Humidity(c), 110.0f);
    }
    EXPECT_TRUE(r->AlarmFlags().none());
  }
}

TEST(HistoryDataSet, DecodesEveryMarkerKind) {
  HistoryRecord r = AllMarkerKinds();
  r.b[0] = 0x41;
  const CHistoryDataSet h(r.b);
  EXPECT_EQ(h.Timestamp(), ptime(date(2009, 12, 31), hours(15) + minutes(41)));
  const float temperatures[9] = {63.5f - 40.0f, 34.7f - 40.0f, 81.1f,         136.0f,       81.1f,
                                 136.0f,        -40.0f,        99.9f - 40.0f, 40.1f - 40.0f};
  const float humidities[9] = {45.0f, 110.0f, 121.0f, 121.0f, 0.0f, 99.0f, 110.0f, 121.0f, 7.0f};
  for (unsigned c = 0; c < 9; ++c) {
    EXPECT_EQ(h.Temperature(c), temperatures[c]) << "channel " << c;
    EXPECT_EQ(h.Humidity(c), humidities[c]) << "channel " << c;
  }
  // The steps' float, which is not the float nearest -5.3.
  EXPECT_EQ(h.Temperature(1), 34.7f - 40.0f);
  EXPECT_TRUE(h.AlarmFlags().none());
}

TEST(HistoryDataSet, DecodesTheRecordAsTheFrameCarriesIt) {
  // Frame order: most significant digit first, the record reversed as a
  // whole; the frame handler reverses it before decoding.
  HistoryRecord r = AllMarkerKinds();
  unsigned char frame[28];
  std::memcpy(frame, r.b, 28);
  ReverseBytes(frame, 28);
  EXPECT_EQ(frame[27], 0x41);
  EXPECT_EQ(frame[0], 0x07);  // humidity of channel 8
  ReverseBytes(frame, 28);
  // 63.5 and 40 are exact in binary, so the literal 23.5f equals their difference; channel 1 has
  // no such shortcut.
  EXPECT_EQ(CHistoryDataSet(frame).Temperature(0), 23.5f);
}

TEST(HistoryDataSet, InvalidTimeKeepsValuesAndLogs) {
  struct Case {
    const char* name;
    int minute, hour, day, month;
    unsigned char minuteByte;
  };
  const Case cases[] = {
      {"error digit in minute", 0, 10, 1, 1, 0x4C},
      {"31 April", 0, 10, 31, 4, 0},
      {"hour 24", 0, 24, 1, 1, 0},
  };
  for (const Case& c : cases) {
    // Has to exist before the record is built, because the constructor does the logging.
    RecordsTest::LogCapture log(Tracer::LEVEL_INFO);
    HistoryRecord r = AllMarkerKinds();
    r.Time(c.minute, c.hour, c.day, c.month, 9);
    // A zero minuteByte keeps the byte written by Time. 0x4C has to be set directly, as Time
    // produces only decimal digits.
    if (c.minuteByte) r.b[0] = c.minuteByte;
    const CHistoryDataSet h(r.b);
    EXPECT_TRUE(h.Timestamp().is_not_a_date_time()) << c.name;
    EXPECT_TRUE(CHistoryDataSet::HasInvalidTime()(h)) << c.name;
    EXPECT_EQ(h.Temperature(0), 23.5f) << c.name;
    EXPECT_EQ(h.Humidity(0), 45.0f) << c.name;
    // The message names 1999 although the record's year was 2009.
    EXPECT_NE(log.Text().find("Dataset has year 1999, will be removed as invalid, will not be included in rain "
                              "calculation"),
              std::string::npos)
        << c.name;
  }
}

TEST(HistoryDataSet, ChannelAccessorsCheckTheIndex) {
  CHistoryDataSet h;
  h.SetTemperature(8, 12.5f);
  h.SetHumidity(8, 50.0f);
  EXPECT_EQ(h.Temperature(8), 12.5f);
  EXPECT_EQ(h.Humidity(8), 50.0f);
  EXPECT_FLOAT_EQ(h.DewPoint(8), DewPoint(12.5f, 50.0f));
  for (auto call : std::vector<std::function<void()>>{[&] { h.Temperature(9); }, [&] { h.SetTemperature(9, 0); },
                                                      [&] { h.Humidity(9); }, [&] { h.SetHumidity(9, 0); },
                                                      [&] { h.DewPoint(9); }}) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "Invalid Index");
    }
  }
}

TEST(HistoryDataSet, EqualityIdentityAndOrder) {
  const ptime t(date(2009, 12, 31), hours(15));
  CHistoryDataSet a(t), b(t);
  // Equality looks at the time alone, so a changed temperature leaves a == b true; IsIdentical
  // also compares values and flags.
  b.SetTemperature(3, 1.0f);
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a != b);
  EXPECT_FALSE(a.IsIdentical(b));

  CHistoryDataSet c(t);
  EXPECT_TRUE(a.IsIdentical(c));
  c.SetAlarmFlags(std::bitset<9>().set(8));
  EXPECT_FALSE(a.IsIdentical(c));
  EXPECT_TRUE(CHistoryDataSet::HasAlarmFlags()(c));
  EXPECT_FALSE(CHistoryDataSet::HasAlarmFlags()(a));
  EXPECT_EQ(c.AlarmFlags(), std::bitset<9>().set(8));

  const CHistoryDataSet earlier(t - minutes(5));
  EXPECT_TRUE(earlier < a);
  EXPECT_FALSE(a < earlier);

  // Both ends belong to the range, and a record without a time is outside it.
  const CHistoryDataSet::TimestampInRange inRange(t - minutes(5), t);
  EXPECT_TRUE(inRange(earlier));
  EXPECT_TRUE(inRange(a));
  EXPECT_FALSE(inRange(CHistoryDataSet(t + minutes(1))));
  EXPECT_FALSE(inRange(CHistoryDataSet()));
}

TEST(HistoryDataSet, NotADateTimeSortsLastUnderAStrictWeakOrder) {
  const ptime t(date(2009, 12, 31), hours(15));
  const CHistoryDataSet invalid1, invalid2;
  const CHistoryDataSet valid(t);
  // Equivalent to each other, after every valid time.
  EXPECT_FALSE(invalid1 < invalid2);
  EXPECT_FALSE(invalid2 < invalid1);
  EXPECT_TRUE(invalid1 == invalid2);
  EXPECT_TRUE(valid < invalid1);
  EXPECT_FALSE(invalid1 < valid);

  std::mt19937 rng(7);
  std::vector<CHistoryDataSet> list;
  for (int i = 0; i < 200; ++i) {
    // About a quarter of the records get no time. The others share only 1000 possible minutes,
    // which makes equal times likely.
    if (rng() % 4 == 0) list.emplace_back();
    else list.emplace_back(t + minutes(static_cast<long>(rng() % 1000)));
  }
  // std::sort needs a strict weak order; if two invalid times each came before the other, its
  // behaviour would be undefined.
  std::sort(list.begin(), list.end());
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
  // In a sorted list everything from the first invalid record on must be invalid. The last two
  // checks make sure that the random list held both kinds.
  const auto firstInvalid = std::find_if(list.begin(), list.end(), CHistoryDataSet::HasInvalidTime());
  EXPECT_TRUE(std::all_of(firstInvalid, list.end(), CHistoryDataSet::HasInvalidTime()));
  EXPECT_NE(firstInvalid, list.begin());
  EXPECT_NE(firstInvalid, list.end());
}

TEST(HistoryDataSet, FileRecordIsEightyFourLittleEndianBytes) {
  HistoryRecord r = AllMarkerKinds();
  CHistoryDataSet h(r.b);
  // The leftmost digit of the string is bit 8, so bits 8, 2 and 0 are set. That is 0x105, found as
  // 0x05 at byte 80 and 0x01 at byte 81.
  h.SetAlarmFlags(std::bitset<9>("100000101"));

  std::stringstream file(std::ios::in | std::ios::out | std::ios::binary);
  h.Write(file);
  CHistoryDataSet(ptime(boost::posix_time::not_a_date_time)).Write(file);
  const std::string bytes = file.str();
  // Two records of 84 bytes: 8 for the time, 36 for nine temperatures from byte 8, 36 for nine
  // humidities from byte 44 and 4 for the flags.
  ASSERT_EQ(bytes.size(), 168u);
  auto u = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };

  // Julian day of 2009-12-31 is 2455197.
  const std::int64_t ticks = 2455197LL * 86400000000LL + (15 * 60 + 41) * 60000000LL;
  // The low byte comes first. The time of day adds 941 minutes of 60000000 microseconds to the
  // whole days.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(u(i), static_cast<unsigned char>(ticks >> (8 * i))) << i;
  std::uint32_t t0;
  const float expected = 23.5f;
  std::memcpy(&t0, &expected, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(u(8 + i), static_cast<unsigned char>(t0 >> (8 * i)));
  EXPECT_EQ(u(80), 0x05);
  EXPECT_EQ(u(81), 0x01);
  EXPECT_EQ(u(82), 0x00);
  // Not-a-date-time is written as the date library's own representation.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(u(84 + i), i == 0 ? 0xFE : 0xFF);
  // Together the eight bytes are 0x7FFFFFFFFFFFFFFE, one below the largest signed 64-bit value.
  EXPECT_EQ(u(91), 0x7F);

  // invalidBack starts with a real date, so the check below can tell that Read replaced it.
  CHistoryDataSet back, invalidBack(ptime(date(2000, 1, 1)));
  ASSERT_TRUE(back.Read(file));
  ASSERT_TRUE(invalidBack.Read(file));
  EXPECT_TRUE(back.IsIdentical(h));
  EXPECT_TRUE(invalidBack.Timestamp().is_not_a_date_time());

  // A short record fails the stream and leaves the object alone.
  std::stringstream shortFile(bytes.substr(0, 83), std::ios::in | std::ios::binary);
  CHistoryDataSet untouched(ptime(date(2001, 2, 3)));
  EXPECT_FALSE(untouched.Read(shortFile));
  EXPECT_EQ(untouched.Timestamp(), ptime(date(2001, 2, 3)));
  EXPECT_EQ(untouched.Temperature(0), 81.1f);
}

TEST(HistoryDataSet, FileTimesOutsideTheCalendarReadAsNotADateTime) {
  // The library's calendar runs from 1400 to 9999, roughly days 2.23 to 5.37 million. Counts 0 and
  // 1000 fall in day 0, and day 6000000 lies beyond the end.
  const std::int64_t cases[] = {-5, 0, 1000, std::int64_t{6000000} * 86400000000LL};
  for (std::int64_t ticks : cases) {
    unsigned char record[84] = {};
    for (int i = 0; i < 8; ++i) record[i] = static_cast<unsigned char>(static_cast<std::uint64_t>(ticks) >> (8 * i));
    CHistoryDataSet h(ptime(date(2001, 2, 3)));
    h.FromFileRecord(record);
    EXPECT_TRUE(h.Timestamp().is_not_a_date_time()) << ticks;
  }
}

// The file's tick count is taken apart by arithmetic alone; it must agree
// with the calendar (Julian day number, time of day) both ways, at the ends
// of the calendar and anywhere between, and give the same sort keys.
TEST(HistoryDataSet, FileTicksAgreeWithTheCalendar) {
  const auto calendarTicks = [](const ptime& t) {
    return static_cast<std::int64_t>(t.date().julian_day()) * 86400000000LL + t.time_of_day().total_microseconds();
  };
  // The ends are the first microsecond of 1400 and the last of 9999, since 59999999 microseconds
  // after 23:59 is 23:59:59.999999.
  std::vector<ptime> times = {
      ptime(date(1400, 1, 1)), ptime(date(1400, 1, 1), boost::posix_time::microseconds(1)), ptime(date(1899, 12, 30)),
      ptime(date(2000, 2, 29), hours(23) + minutes(59) + boost::posix_time::seconds(59)),
      ptime(date(9999, 12, 31), hours(23) + minutes(59) + boost::posix_time::microseconds(59999999))};
  std::mt19937 random(13);
  // Fewer than 8600 * 365 = 3139000 days are added, about 8594 calendar years, which keeps the
  // dates before the end of 9999.
  for (int i = 0; i < 2000; ++i)
    times.push_back(ptime(date(1400, 1, 1)) + hours(static_cast<long>(random() % (8600u * 365u * 24u))) +
                    boost::posix_time::microseconds(static_cast<long>(random() % 3600000000u)));
  for (const ptime& t : times) {
    unsigned char record[84] = {};
    CHistoryDataSet(t).ToFileRecord(record);
    std::int64_t written = 0;
    for (int i = 0; i < 8; ++i) written |= static_cast<std::int64_t>(record[i]) << (8 * i);
    ASSERT_EQ(written, calendarTicks(t)) << boost::posix_time::to_simple_string(t);
    // The FileRecord argument selects the constructor that takes 84 file bytes; a byte pointer
    // alone means a 28-byte station record.
    EXPECT_EQ(CHistoryDataSet(CHistoryDataSet::FileRecord{}, record).Timestamp(), t)
        << boost::posix_time::to_simple_string(t);
  }
  // Just outside the calendar on both sides.
  for (const std::int64_t ticks :
       {calendarTicks(ptime(date(1400, 1, 1))) - 1, calendarTicks(ptime(date(9999, 12, 31))) + 86400000000LL}) {
    // The first count is one microsecond before the calendar begins, the second the midnight that
    // ends its last day.
    unsigned char record[84] = {};
    for (int i = 0; i < 8; ++i) record[i] = static_cast<unsigned char>(static_cast<std::uint64_t>(ticks) >> (8 * i));
    EXPECT_TRUE(CHistoryDataSet(CHistoryDataSet::FileRecord{}, record).Timestamp().is_not_a_date_time()) << ticks;
  }
  // The sort key is the same count, and special times keep their places.
  for (const ptime& t : times) EXPECT_EQ(PosixTimeTicks(t), calendarTicks(t)) << boost::posix_time::to_simple_string(t);
  // The sort key differs from the file value here: the file holds INT64_MAX - 1 for
  // not-a-date-time, while the key uses INT64_MAX. That places it last, after positive infinity,
  // which takes INT64_MAX - 1.
  EXPECT_EQ(PosixTimeTicks(ptime(boost::posix_time::not_a_date_time)), INT64_MAX);
  EXPECT_EQ(PosixTimeTicks(ptime(boost::posix_time::pos_infin)), INT64_MAX - 1);
  EXPECT_EQ(PosixTimeTicks(ptime(boost::posix_time::neg_infin)), INT64_MIN);
}

// Loading builds records straight from the file bytes: the same records as
// reading them one by one, in order.
TEST(HistoryDataSet, AppendFileRecordsReadsLikeRead) {
  HistoryRecord r = AllMarkerKinds();
  CHistoryDataSet first(r.b);
  first.SetAlarmFlags(std::bitset<9>("100000101"));
  const CHistoryDataSet second(ptime(date(2010, 5, 6), hours(7)));
  std::stringstream file(std::ios::in | std::ios::out | std::ios::binary);
  first.Write(file);
  second.Write(file);
  CHistoryDataSet(ptime(boost::posix_time::not_a_date_time)).Write(file);
  const std::string bytes = file.str();

  std::vector<CHistoryDataSet> loaded = {second};
  // Reads three records of 84 bytes. The vector already holds one, so the new ones start at index
  // 1.
  CHistoryDataSet::AppendFileRecords(reinterpret_cast<const unsigned char*>(bytes.data()), 3, loaded);
  ASSERT_EQ(loaded.size(), 4u);
  EXPECT_TRUE(loaded[0].IsIdentical(second)) << "what was there stays";
  EXPECT_TRUE(loaded[1].IsIdentical(first));
  EXPECT_TRUE(loaded[2].IsIdentical(second));
  EXPECT_TRUE(loaded[3].Timestamp().is_not_a_date_time());
  // The last value of the last record, so a wrong step from record to record is likely to show
  // here.
  EXPECT_EQ(loaded[3].Humidity(8), 110.0f);
}

TEST(HistoryDataSet, PrintsOneLineOfText) {
  HistoryRecord r = AllMarkerKinds();
  const CHistoryDataSet h(r.b);
  std::wostringstream out;
  out << h;
  // Temperatures are printed with two decimals and humidities with none. Error markers appear as
  // --- and overflow markers as OFL instead of their numbers.
  EXPECT_EQ(out.str(),
            L"CHistoryDataSet; Timestamp: 2009-12-31T15:41:00;  Temperatures: 23.50, -5.30, ---, OFL, ---, OFL, "
            L"-40.00, 59.90, 0.10; Humidities: 45, ---, OFL, OFL, 0, 99, ---, OFL, 7");
  std::wostringstream invalid;
  CHistoryDataSet().Print(invalid);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(invalid.str().rfind(L"CHistoryDataSet; Timestamp: ---; ", 0), 0u);
}
