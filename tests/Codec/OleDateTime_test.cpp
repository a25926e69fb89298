/*
 * Checks COleDateTime, a day count stored as a double together with a status, by building times
 * from fields, day counts, time_t values and store records and reading them back. Day 0 is
 * 1899-12-30. For earlier days the sign belongs to the day and the fraction still runs forwards,
 * so several tests cross that date, where plain arithmetic on the doubles goes wrong. Invalid and
 * null times must keep their status and give no calendar fields. The formatting and local time
 * tests set the locale or time zone they depend on.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstddef>
#include <cstring>
#include <ctime>

#include "Platform/OleDateTime.h"
#include "TestSupport.h"

namespace {

struct FieldCase {
  int year, month, day, hour, minute, second;
  bool valid;
};

class OleDateTimeFields : public ::testing::TestWithParam<FieldCase> {};

TEST_P(OleDateTimeFields, CalendarChecksAndRoundTrip) {
  const FieldCase c = GetParam();
  const COleDateTime t(c.year, c.month, c.day, c.hour, c.minute, c.second);
  // An assertion, since the rest of the test depends on which branch the status selects.
  ASSERT_EQ(t.GetStatus(), c.valid ? COleDateTime::valid : COleDateTime::invalid);
  if (!c.valid) {
    // Fields of an invalid time read as -1 and its text is empty, so callers must check the status
    // or these values.
    EXPECT_EQ(t.GetYear(), -1);
    EXPECT_EQ(t.GetSecond(), -1);
    EXPECT_EQ(t.Format(L"%Y"), L"");
    return;
  }
  EXPECT_EQ(t.GetYear(), c.year);
  EXPECT_EQ(t.GetMonth(), c.month);
  EXPECT_EQ(t.GetDay(), c.day);
  EXPECT_EQ(t.GetHour(), c.hour);
  EXPECT_EQ(t.GetMinute(), c.minute);
  EXPECT_EQ(t.GetSecond(), c.second);
}

// The rows include both ends of the accepted years: 100 and 9999 pass, 99 and 10000 fail. Fields
// out of range are rejected and not carried over, so 24:00 does not become the next day. The last
// row has a negative day count.
INSTANTIATE_TEST_SUITE_P(
    Table, OleDateTimeFields,
    ::testing::Values(FieldCase{2024, 2, 29, 0, 0, 0, true},    // leap year
                      FieldCase{2023, 2, 29, 0, 0, 0, false},   // not a leap year
                      FieldCase{2000, 2, 29, 12, 0, 0, true},   // divisible by 400
                      FieldCase{1900, 2, 29, 12, 0, 0, false},  // divisible by 100
                      FieldCase{2009, 11, 31, 0, 0, 0, false},  // 30 days in November
                      FieldCase{2009, 12, 31, 23, 59, 59, true}, FieldCase{2009, 12, 0, 0, 0, 0, false},
                      FieldCase{2009, 0, 1, 0, 0, 0, false}, FieldCase{2009, 13, 1, 0, 0, 0, false},
                      FieldCase{2009, 1, 1, 24, 0, 0, false}, FieldCase{2009, 1, 1, 0, 60, 0, false},
                      FieldCase{2009, 1, 1, 0, 0, 60, false}, FieldCase{2009, 1, 1, -1, 0, 0, false},
                      FieldCase{99, 1, 1, 0, 0, 0, false}, FieldCase{10000, 1, 1, 0, 0, 0, false},
                      FieldCase{100, 1, 1, 0, 0, 0, true}, FieldCase{9999, 12, 31, 23, 59, 59, true},
                      FieldCase{1899, 12, 29, 6, 0, 0, true}));

TEST(OleDateTime, DayCountMatchesTheOleEpoch) {
  EXPECT_EQ(COleDateTime().GetStatus(), COleDateTime::valid);
  EXPECT_EQ(COleDateTime().m_dt, 0.0);
  EXPECT_EQ(COleDateTime(1899, 12, 30, 0, 0, 0).m_dt, 0.0);
  EXPECT_EQ(COleDateTime(1900, 1, 1, 0, 0, 0).m_dt, 2.0);
  EXPECT_EQ(COleDateTime(2009, 12, 31, 0, 0, 0).m_dt, 40178.0);
  // 18 of 24 hours are 0.75 of a day.
  EXPECT_EQ(COleDateTime(2009, 12, 31, 18, 0, 0).m_dt, 40178.75);
  // Before the epoch the fraction runs forwards from the day: -1.25 is 06:00.
  EXPECT_EQ(COleDateTime(1899, 12, 29, 6, 0, 0).m_dt, -1.25);
  const COleDateTime back(-1.25);
  EXPECT_EQ(back.GetDay(), 29);
  EXPECT_EQ(back.GetHour(), 6);
  // The stored numbers are -1.25 and -1.75, so comparing them directly would put 18:00 before
  // 06:00.
  EXPECT_LT(COleDateTime(1899, 12, 29, 6, 0, 0), COleDateTime(1899, 12, 29, 18, 0, 0));
  EXPECT_EQ(COleDateTime(-0.25), COleDateTime(0.25));  // both 1899-12-30 06:00
}

TEST(OleDateTime, GettersRoundToTheNearestSecond) {
  const double day = 40178.0;  // 2009-12-31
  auto at = [&](double seconds) { return COleDateTime(day + seconds / 86400.0); };
  EXPECT_EQ(at(15 * 3600 + 41 * 60 + 29.4).GetSecond(), 29);
  EXPECT_EQ(at(15 * 3600 + 41 * 60 + 29.6).GetSecond(), 30);
  // 59.7 seconds round to 60, which must carry into the minute and give 15:42:00, not 15:41:60.
  const COleDateTime t = at(15 * 3600 + 41 * 60 + 59.7);
  EXPECT_EQ(t.GetMinute(), 42);
  EXPECT_EQ(t.GetSecond(), 0);
  // Rounding carries into the next year.
  const COleDateTime late = at(86399.6);
  EXPECT_EQ(late.GetYear(), 2010);
  EXPECT_EQ(late.GetMonth(), 1);
  EXPECT_EQ(late.GetDay(), 1);
  EXPECT_EQ(late.GetHour(), 0);
  EXPECT_EQ(late.GetDayOfYear(), 1);
}

TEST(OleDateTime, DayOfWeekStartsOnSunday) {
  EXPECT_EQ(COleDateTime(2009, 12, 31, 0, 0, 0).GetDayOfWeek(), 5);  // Thursday
  EXPECT_EQ(COleDateTime(2009, 12, 27, 0, 0, 0).GetDayOfWeek(), 1);  // Sunday
  // Day 0 is a Saturday. The next line is day -1, where a plain remainder of a negative number
  // would leave the range 1 to 7.
  EXPECT_EQ(COleDateTime(1899, 12, 30, 0, 0, 0).GetDayOfWeek(), 7);  // Saturday
  EXPECT_EQ(COleDateTime(1899, 12, 29, 0, 0, 0).GetDayOfWeek(), 6);
}

TEST(OleDateTime, StatusesCompareAndDecode) {
  const COleDateTime a(2009, 12, 31, 15, 41, 0);
  const COleDateTime b(2010, 1, 1, 0, 0, 0);
  const COleDateTime bad = COleDateTime::Invalid();
  // Keeps a usable day count, so the missing fields checked below are due to the status alone.
  COleDateTime nul(40178.0);
  nul.SetStatus(COleDateTime::null);

  EXPECT_LT(a, b);
  EXPECT_GT(b, a);
  EXPECT_LE(a, a);
  EXPECT_EQ(a, COleDateTime(2009, 12, 31, 15, 41, 0));
  EXPECT_NE(a, b);
  // Invalid times are equal whatever their day count; every valid time
  // orders before them, and invalid before null.
  EXPECT_EQ(bad, COleDateTime(123.0, COleDateTime::invalid));
  EXPECT_NE(bad, nul);
  EXPECT_LT(b, bad);
  EXPECT_LT(bad, nul);
  // Sorting needs this: nothing may order before itself.
  EXPECT_FALSE(bad < bad);

  EXPECT_EQ(nul.GetYear(), -1);
  EXPECT_EQ(nul.Format(L"%Y"), L"");
  std::time_t t = 0;
  EXPECT_FALSE(bad.GetAsTimeT(t));
  EXPECT_FALSE(nul.GetAsTimeT(t));
  // Converting NaN or 1e300 to an integer is undefined in C++, so such day counts must be caught
  // before the calendar calculation.
  EXPECT_EQ(COleDateTime(std::numeric_limits<double>::quiet_NaN()).GetYear(), -1);
  EXPECT_EQ(COleDateTime(1e300).GetYear(), -1);
}

TEST(OleDateTime, SpanArithmetic) {
  const COleDateTime a(2009, 12, 31, 15, 41, 0);
  const COleDateTime b(2010, 1, 1, 0, 0, 0);
  // From 15:41 to midnight are 8 hours and 19 minutes. The tolerance is needed because most day
  // fractions are not exact in binary.
  EXPECT_NEAR((b - a).GetTotalSeconds(), 8 * 3600 + 19 * 60, 1e-4);
  EXPECT_DOUBLE_EQ(COleDateTimeSpan(3650, 0, 0, 0).GetTotalDays(), 3650.0);
  const COleDateTime later = a + COleDateTimeSpan(0, 8, 19, 0);
  EXPECT_EQ(later.GetYear(), 2010);
  // The sum may fall a hair short of midnight. Rounding to the nearest second still gives hour 0
  // of the new year.
  EXPECT_EQ(later.GetHour(), 0);
  EXPECT_EQ((later - COleDateTimeSpan(1.0)).GetDay(), 31);
  // Across the epoch the linear time is used.
  const COleDateTime before(1899, 12, 29, 18, 0, 0);
  // Subtracting the stored numbers would give 0.25 - (-1.75) = 2 days. On a linear scale the
  // earlier time is -0.25, and the difference is half a day.
  EXPECT_DOUBLE_EQ((COleDateTime(1899, 12, 30, 6, 0, 0) - before).GetTotalHours(), 12.0);
  EXPECT_EQ((before + COleDateTimeSpan(0, 12, 0, 0)).GetHour(), 6);
  EXPECT_EQ((COleDateTime::Invalid() + COleDateTimeSpan(1.0)).GetStatus(), COleDateTime::invalid);
}

TEST(OleDateTime, StoreFormIsTwelveBytesAndRoundTrips) {
  // A double and a 4-byte status take 12 bytes only without padding at the end. Ordinary alignment
  // to 8 bytes would make it 16 and change the layout of stored records.
  static_assert(sizeof(OleDateTimeStore) == 12);
  static_assert(offsetof(OleDateTimeStore, status) == 8);
  const COleDateTime t(2009, 12, 31, 15, 41, 0);
  const OleDateTimeStore s = ToStoreForm(t);
  EXPECT_EQ(s.dt, t.m_dt);
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(FromStoreForm(s), t);
  // The value type has the same bytes as the store record.
  unsigned char raw[12];
  std::memcpy(raw, &t, sizeof raw);
  EXPECT_EQ(std::memcmp(raw, &s, sizeof raw), 0);

  EXPECT_EQ(ToStoreForm(COleDateTime::Invalid()).status, 1);
  EXPECT_EQ(FromStoreForm({0.0, 2}).GetStatus(), COleDateTime::null);
  // Status numbers other than 0, 1 and 2 are read as invalid, so a damaged record cannot pass for
  // a valid time.
  EXPECT_EQ(FromStoreForm({0.0, 7}).GetStatus(), COleDateTime::invalid);
  EXPECT_EQ(FromStoreForm({0.0, -1}).GetStatus(), COleDateTime::invalid);
}

TEST(OleDateTime, FormatsTheStrftimeSubset) {
  std::setlocale(LC_ALL, "C");
  const COleDateTime t(2009, 12, 31, 15, 41, 7);
  EXPECT_EQ(t.Format(L"%Y-%m-%dT%H:%M:%S"), L"2009-12-31T15:41:07");
  EXPECT_EQ(t.Format("%d.%m.%y %I:%M %p"), "31.12.09 03:41 PM");
  EXPECT_EQ(t.Format(L"%m.%d.%Y"), L"12.31.2009");
  EXPECT_EQ(t.Format(L"%c"), L"Thu Dec 31 15:41:07 2009");
  EXPECT_EQ(t.Format(L""), L"");
  // A result longer than the first buffer.
  std::wstring longFormat;
  for (int i = 0; i < 40; ++i) longFormat += L"%Y-%m-%d ";
  // Each round adds ten characters of date and a blank, so the result has 440 characters.
  EXPECT_EQ(t.Format(longFormat.c_str()).size(), 40u * 11u);
}

TEST(OleDateTime, LocalTimeConversions) {
  // A POSIX rule needs no time-zone database on the machine.
  ScopedEnv tz("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
  tzset();
  const std::time_t winter = 1262270460;  // 2009-12-31 14:41:00 UTC
  const COleDateTime t = COleDateTime::FromTimeT(winter);
  EXPECT_EQ(t, COleDateTime(2009, 12, 31, 15, 41, 0));
  std::time_t back = 0;
  ASSERT_TRUE(t.GetAsTimeT(back));
  EXPECT_EQ(back, winter);
  // 12:41 UTC plus two hours is 14:41, where the winter case above adds one.
  const std::time_t summer = 1246452060;  // 2009-07-01 12:41:00 UTC
  EXPECT_EQ(COleDateTime::FromTimeT(summer), COleDateTime(2009, 7, 1, 14, 41, 0));
  ASSERT_TRUE(COleDateTime(2009, 7, 1, 14, 41, 0).GetAsTimeT(back));
  EXPECT_EQ(back, summer);

  const COleDateTime now = COleDateTime::GetCurrentTime();
  ASSERT_TRUE(now.IsValid());
  // The clock is read twice, so the two times may differ by a second or so.
  EXPECT_LE(std::abs((now - COleDateTime::FromTimeT(std::time(nullptr))).GetTotalSeconds()), 2.0);
  unsetenv("TZ");
  tzset();
}

}  // namespace
