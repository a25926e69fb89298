/*
 * Converts between calendar fields, time_t, text and the OLE day count, in which day 0 is
 * 1899-12-30 and the fraction is the time of day. SetDateTime checks the fields and encodes them;
 * the getters, Format and GetAsTimeT all go back through Decode. Because OLE values are not
 * monotonic below zero, comparison and arithmetic first turn them into a linear count, and results
 * are turned back before they are stored.
 */
#include "Platform/OleDateTime.h"

#include <cerrno>
#include <cmath>
#include <cwchar>
#include <vector>

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's method).
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so that a leap day is the last day of its year; January and
  // February belong to the year before.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. Taking 399 off first makes the division round down for
  // negative years: -1 falls in era -1, not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Months count from March as 0, and (153 * month + 2) / 5 gives the days before each: April is
  // 1, so 155 / 5 = 31.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 moves day 0 from 0000-03-01 to 1970-01-01. That date has y = 1969, era 4, yoe 369 and
  // doe 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  int year;
  int month;
  int day;
};

// The inverse of DaysFromCivil, with the same eras and March-based years.
constexpr Civil CivilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Leap days are taken out before dividing by 365. The last term serves the era's final day,
  // 146096, which would otherwise land in year 400 instead of 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return Civil{static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

// Day 0 of the OLE day count.
constexpr std::int64_t kOleEpochDays = DaysFromCivil(1899, 12, 30);

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m indexes the table and must be 1 to 12; SetDateTime tests the month before it calls this.
int DaysInMonth(int y, int m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// The OLE count runs backwards within negative days (-1.25 is 1899-12-29
// 06:00); the linear form is monotonic in time.
double OleToLinear(double dt) {
  // For -1.25 the day is -1 and the time 0.25, which gives -0.75.
  if (dt >= 0.0) return dt;
  const double day = std::trunc(dt);
  return day + std::fabs(dt - day);
}

double LinearToOle(double linear) {
  if (linear >= 0.0) return linear;
  // The way back: -0.75 has floor -1 and fraction 0.25, which gives -1.25.
  const double day = std::floor(linear);
  const double frac = linear - day;
  return frac == 0.0 ? day : day - frac;
}

// Limits of the field constructor, as linear day counts.
const double kMinLinear = static_cast<double>(DaysFromCivil(100, 1, 1) - kOleEpochDays);
// An exclusive limit: midnight after the last day of 9999.
const double kMaxLinear = static_cast<double>(DaysFromCivil(10000, 1, 1) - kOleEpochDays);

struct Fields {
  int year, month, day, hour, minute, second, dayOfWeek, dayOfYear;
};

// False when the day count is not a number or lies outside years 100..9999.
bool Decode(double dt, Fields& f) {
  const double linear = OleToLinear(dt);
  if (!std::isfinite(linear) || linear < kMinLinear || linear >= kMaxLinear) return false;
  // Most times have no exact binary fraction, so the count is rounded to the nearest second, not
  // cut. The rounding carries into the day: 0.999999 is 86399.91 seconds and becomes midnight of
  // the next day.
  const std::int64_t total = std::llround(linear * static_cast<double>(kSecondsPerDay));
  std::int64_t days = total / kSecondsPerDay;
  std::int64_t secs = total % kSecondsPerDay;
  // Division truncates toward zero, so times before day 0 leave negative seconds. Linear -0.75 is
  // -64800 seconds: days 0 and secs -64800 become days -1 and secs 21600, 06:00 on 1899-12-29.
  if (secs < 0) {
    secs += kSecondsPerDay;
    --days;
  }
  const std::int64_t unixDays = days + kOleEpochDays;
  const Civil c = CivilFromDays(unixDays);
  f.year = c.year;
  f.month = c.month;
  f.day = c.day;
  f.hour = static_cast<int>(secs / 3600);
  f.minute = static_cast<int>(secs / 60 % 60);
  f.second = static_cast<int>(secs % 60);
  // 1970-01-01 was a Thursday (5 counting Sunday as 1).
  f.dayOfWeek = static_cast<int>(((unixDays % 7) + 7 + 4) % 7) + 1;
  f.dayOfYear = static_cast<int>(unixDays - DaysFromCivil(c.year, 1, 1)) + 1;
  return true;
}

bool DecodeFor(const COleDateTime& t, Fields& f) { return t.GetStatus() == COleDateTime::valid && Decode(t.m_dt, f); }

bool ToTm(const COleDateTime& t, std::tm& tm) {
  Fields f{};
  if (!DecodeFor(t, f)) return false;
  tm = std::tm{};
  tm.tm_year = f.year - 1900;
  tm.tm_mon = f.month - 1;
  tm.tm_mday = f.day;
  tm.tm_hour = f.hour;
  tm.tm_min = f.minute;
  tm.tm_sec = f.second;
  tm.tm_wday = f.dayOfWeek - 1;
  tm.tm_yday = f.dayOfYear - 1;
  // A negative value makes mktime work out whether daylight saving time applies.
  tm.tm_isdst = -1;
  return true;
}

// The two overloads let FormatImpl serve both character types with one body.
std::size_t Strftime(char* out, std::size_t n, const char* format, const std::tm* tm) {
  return std::strftime(out, n, format, tm);
}
std::size_t Strftime(wchar_t* out, std::size_t n, const wchar_t* format, const std::tm* tm) {
  return std::wcsftime(out, n, format, tm);
}

template <typename Char>
std::basic_string<Char> FormatImpl(const COleDateTime& t, const Char* format) {
  std::tm tm{};
  if (format == nullptr || *format == 0 || !ToTm(t, tm)) return {};
  // strftime gives 0 both for "too small" and for an empty result; grow a
  // few times, then settle for empty.
  std::vector<Char> buffer(128);
  // The sizes tried run from 128 to 131072 characters, four times larger at each step.
  for (int attempt = 0; attempt < 6; ++attempt) {
    const std::size_t n = Strftime(buffer.data(), buffer.size(), format, &tm);
    if (n > 0) return std::basic_string<Char>(buffer.data(), n);
    buffer.resize(buffer.size() * 4);
  }
  return {};
}

}  // namespace

COleDateTime::COleDateTime(int year, int month, int day, int hour, int minute, int second) {
  // The result code is dropped here; a rejected date shows in the status instead.
  SetDateTime(year, month, day, hour, minute, second);
}

int COleDateTime::SetDateTime(int year, int month, int day, int hour, int minute, int second) {
  // The month is tested before DaysInMonth uses it, so the order of these conditions matters.
  if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour < 0 ||
      hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    m_dt = 0.0;
    m_status = invalid;
    return 1;
  }
  const double days = static_cast<double>(
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kOleEpochDays);
  const double time = static_cast<double>(hour * 3600 + minute * 60 + second) / static_cast<double>(kSecondsPerDay);
  // For 1899-12-29 06:00 the sum is -1 + 0.25 = -0.75, stored as -1.25.
  m_dt = LinearToOle(days + time);
  m_status = valid;
  return 0;
}

COleDateTime COleDateTime::GetCurrentTime() { return FromTimeT(std::time(nullptr)); }

COleDateTime COleDateTime::FromTimeT(std::time_t t) {
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return Invalid();
  // A system that counts leap seconds may report second 60, which SetDateTime would reject, so it
  // becomes 59.
  return COleDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                      tm.tm_sec > 59 ? 59 : tm.tm_sec);
}

// Like the other field getters, this decodes the value anew and gives -1 when the status is not
// valid or the date is out of range.
int COleDateTime::GetYear() const {
  Fields f{};
  return DecodeFor(*this, f) ? f.year : -1;
}
int COleDateTime::GetMonth() const {
  Fields f{};
  return DecodeFor(*this, f) ? f.month : -1;
}
int COleDateTime::GetDay() const {
  Fields f{};
  return DecodeFor(*this, f) ? f.day : -1;
}
int COleDateTime::GetHour() const {
  Fields f{};
  return DecodeFor(*this, f) ? f.hour : -1;
}
int COleDateTime::GetMinute() const {
  Fields f{};
  return DecodeFor(*this, f) ? f.minute : -1;
}
int COleDateTime::GetSecond() const {
  Fields f{};
  return DecodeFor(*this, f) ? f.second : -1;
}
int COleDateTime::GetDayOfWeek() const {
  Fields f{};
  return DecodeFor(*this, f) ? f.dayOfWeek : -1;
}
int COleDateTime::GetDayOfYear() const {
  Fields f{};
  return DecodeFor(*this, f) ? f.dayOfYear : -1;
}

bool COleDateTime::GetAsTimeT(std::time_t& out) const {
  std::tm tm{};
  if (!ToTm(*this, tm)) return false;
  // mktime does not clear errno, so an old value would make a genuine -1 look like a failure.
  errno = 0;
  const std::time_t t = std::mktime(&tm);
  // -1 is also a real time (one second before the epoch); mktime then
  // leaves errno alone and fills the fields.
  if (t == static_cast<std::time_t>(-1) && errno != 0) return false;
  out = t;
  return true;
}

std::wstring COleDateTime::Format(const wchar_t* format) const { return FormatImpl(*this, format); }
std::string COleDateTime::Format(const char* format) const { return FormatImpl(*this, format); }

bool COleDateTime::operator==(const COleDateTime& other) const {
  if (m_status != other.m_status) return false;
  // Without a valid status, equal statuses suffice and m_dt is ignored. Otherwise the linear form
  // counts: -0.25 and 0.25 are both 06:00 on 1899-12-30.
  return m_status != valid || OleToLinear(m_dt) == OleToLinear(other.m_dt);
}

bool COleDateTime::operator<(const COleDateTime& other) const {
  if (m_status == valid && other.m_status == valid) return OleToLinear(m_dt) < OleToLinear(other.m_dt);
  // Unless both are valid, the status values decide the order, so two dates sharing another status
  // are equivalent.
  return m_status < other.m_status;
}

COleDateTimeSpan COleDateTime::operator-(const COleDateTime& other) const {
  // From -1.25 to 1.0 is 1.75 days, because -1.25 is -0.75 in linear form; subtracting the raw
  // values would give 2.25.
  return COleDateTimeSpan(OleToLinear(m_dt) - OleToLinear(other.m_dt));
}

COleDateTime COleDateTime::operator+(const COleDateTimeSpan& span) const {
  // The status is carried over from the left side. The range is not checked here; Decode refuses a
  // result outside it when the fields are read.
  return COleDateTime(LinearToOle(OleToLinear(m_dt) + span.m_span), m_status);
}

COleDateTime COleDateTime::operator-(const COleDateTimeSpan& span) const {
  return COleDateTime(LinearToOle(OleToLinear(m_dt) - span.m_span), m_status);
}

COleDateTime& COleDateTime::operator+=(const COleDateTimeSpan& span) { return *this = *this + span; }
COleDateTime& COleDateTime::operator-=(const COleDateTimeSpan& span) { return *this = *this - span; }

OleDateTimeStore ToStoreForm(const COleDateTime& time) {
  return OleDateTimeStore{time.m_dt, static_cast<std::int32_t>(time.m_status)};
}

COleDateTime FromStoreForm(const OleDateTimeStore& stored) {
  const std::int32_t s = stored.status;
  // A stored number that is neither valid nor null becomes invalid, so no unknown value enters the
  // enum; dt is passed on as it was.
  const auto status = (s == COleDateTime::valid || s == COleDateTime::null)
                          ? static_cast<COleDateTime::DateTimeStatus>(s)
                          : COleDateTime::invalid;
  return COleDateTime(stored.dt, status);
}
