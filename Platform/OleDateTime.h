#pragma once
// Local wall-clock date and time as a day count since 1899-12-30 with a
// status, the form the store, the records and the windows exchange.
// The object is packed to 4 so that it is 12 bytes wherever a record embeds
// it (a double, then a 32-bit status); never take the address of m_dt.
#include <cstdint>
#include <ctime>
#include <string>
#include <type_traits>

class COleDateTimeSpan;

#pragma pack(push, 4)
class COleDateTime {
 public:
  enum DateTimeStatus : std::int32_t { valid = 0, invalid = 1, null = 2 };

  // The zero date, 1899-12-30 00:00:00, valid.
  constexpr COleDateTime() = default;
  // A raw day count; fraction = time of day (for negative counts the
  // fraction runs forwards from the day in the integer part).
  constexpr explicit COleDateTime(double oleDate, DateTimeStatus status = valid) : m_dt(oleDate), m_status(status) {}
  // Invalid (day count 0) unless the fields form a time: year 100..9999,
  // month 1..12, day 1..days of that month, hour 0..23, minute and second 0..59.
  COleDateTime(int year, int month, int day, int hour, int minute, int second);

  static COleDateTime GetCurrentTime();          // local time, whole seconds
  static COleDateTime FromTimeT(std::time_t t);  // local time; invalid when out of range
  static constexpr COleDateTime Invalid() { return COleDateTime(0.0, invalid); }

  // Same checks as the field constructor; returns 0 when valid, else 1.
  int SetDateTime(int year, int month, int day, int hour, int minute, int second);
  void SetStatus(DateTimeStatus status) { m_status = status; }
  DateTimeStatus GetStatus() const { return m_status; }
  bool IsValid() const { return m_status == valid; }

  double GetOleDate() const { return m_dt; }
  void SetOleDate(double oleDate) { m_dt = oleDate; }

  // Field getters round to the nearest second; -1 unless the status is valid
  // (or the day count lies outside years 100..9999).
  int GetYear() const;
  int GetMonth() const;
  int GetDay() const;
  int GetHour() const;
  int GetMinute() const;
  int GetSecond() const;
  int GetDayOfWeek() const;  // 1 = Sunday .. 7 = Saturday
  int GetDayOfYear() const;  // 1 = 1 January

  // Local time_t of the fields; false unless valid and representable.
  bool GetAsTimeT(std::time_t& out) const;

  // strftime-style text of the fields in the current C locale (LC_TIME);
  // empty unless the getters give fields.
  std::wstring Format(const wchar_t* format) const;
  std::string Format(const char* format) const;

  // Equal when both statuses are equal and, when valid, both day counts.
  bool operator==(const COleDateTime& other) const;
  bool operator!=(const COleDateTime& other) const { return !(*this == other); }
  // Valid times order by time; every valid time comes before every other
  // status, then invalid before null.
  bool operator<(const COleDateTime& other) const;
  bool operator>(const COleDateTime& other) const { return other < *this; }
  bool operator<=(const COleDateTime& other) const { return !(other < *this); }
  bool operator>=(const COleDateTime& other) const { return !(*this < other); }

  // Arithmetic keeps the status of the time; invalid or null stays so.
  COleDateTimeSpan operator-(const COleDateTime& other) const;
  COleDateTime operator+(const COleDateTimeSpan& span) const;
  COleDateTime operator-(const COleDateTimeSpan& span) const;
  COleDateTime& operator+=(const COleDateTimeSpan& span);
  COleDateTime& operator-=(const COleDateTimeSpan& span);

  double m_dt = 0.0;
  DateTimeStatus m_status = valid;
};
#pragma pack(pop)

static_assert(sizeof(COleDateTime) == 12);
static_assert(alignof(COleDateTime) == 4);
static_assert(std::is_trivially_copyable_v<COleDateTime>);

// A length of time in days (fraction = part of a day).
class COleDateTimeSpan {
 public:
  constexpr COleDateTimeSpan() = default;
  constexpr explicit COleDateTimeSpan(double days) : m_span(days) {}
  constexpr COleDateTimeSpan(long days, int hours, int minutes, int seconds)
      : m_span(static_cast<double>(days) + hours / 24.0 + minutes / 1440.0 + seconds / 86400.0) {}

  constexpr double GetTotalDays() const { return m_span; }
  constexpr double GetTotalHours() const { return m_span * 24.0; }
  constexpr double GetTotalMinutes() const { return m_span * 1440.0; }
  constexpr double GetTotalSeconds() const { return m_span * 86400.0; }

  constexpr auto operator<=>(const COleDateTimeSpan&) const = default;
  constexpr COleDateTimeSpan operator+(const COleDateTimeSpan& o) const { return COleDateTimeSpan(m_span + o.m_span); }
  constexpr COleDateTimeSpan operator-(const COleDateTimeSpan& o) const { return COleDateTimeSpan(m_span - o.m_span); }
  constexpr COleDateTimeSpan operator-() const { return COleDateTimeSpan(-m_span); }

  double m_span = 0.0;
};

// The store's 12-byte time record: a plain layout (day count, then status
// 0 valid, 1 invalid, 2 null) for code that maps raw store memory.
#pragma pack(push, 4)
struct OleDateTimeStore {
  double dt;
  std::int32_t status;
};
#pragma pack(pop)
static_assert(sizeof(OleDateTimeStore) == 12);
static_assert(std::is_trivially_copyable_v<OleDateTimeStore>);

// A status outside 0..2 read from the store becomes invalid.
OleDateTimeStore ToStoreForm(const COleDateTime& time);
COleDateTime FromStoreForm(const OleDateTimeStore& stored);
