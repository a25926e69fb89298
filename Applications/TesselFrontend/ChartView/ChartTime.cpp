/*
 * Converts chart times, which are milliseconds since the Unix epoch in UTC held as doubles, to and
 * from OLE dates, and works out axis ticks and picker formats. A fixed table of steps from one
 * second to ten years is addressed by index: StepAtLeast and FinestStep return such an index,
 * StepDays and Ticks take one. QtFormat translates a display format into Qt's letters, and
 * FinestStep reads a format in those letters. No state is kept between calls.
 */
#include "ChartTime.h"

#include <algorithm>
#include <cmath>
#include <cwctype>
#include <stdexcept>

namespace ChartTime {

namespace {

constexpr double kMsPerDay = 86400000.0;
// 1970-01-01 as an OLE automation date.
constexpr double kUnixEpochOle = 25569.0;
// 1970-01-05, the first Monday after the epoch, as a day number.
constexpr qint64 kFirstMonday = 4;

enum class Unit { Second, Day, Week, Month, Year };

struct Step {
  Unit unit;
  int count;
};

// Must stay in ascending length, since StepAtLeast returns the first entry that is long enough,
// and must begin with one second, since FinestStep returns 0 for it.
constexpr Step kSteps[] = {
    {Unit::Second, 1},     {Unit::Second, 2},    {Unit::Second, 5},    {Unit::Second, 10},   {Unit::Second, 15},
    {Unit::Second, 30},    {Unit::Second, 60},   {Unit::Second, 120},  {Unit::Second, 300},  {Unit::Second, 600},
    {Unit::Second, 900},   {Unit::Second, 1800}, {Unit::Second, 3600}, {Unit::Second, 7200}, {Unit::Second, 21600},
    {Unit::Second, 43200}, {Unit::Day, 1},       {Unit::Day, 2},       {Unit::Day, 3},       {Unit::Week, 1},
    {Unit::Week, 2},       {Unit::Month, 1},     {Unit::Month, 2},     {Unit::Month, 3},     {Unit::Month, 4},
    {Unit::Month, 6},      {Unit::Year, 1},      {Unit::Year, 2},      {Unit::Year, 5},      {Unit::Year, 10},
};
constexpr int kStepCount = static_cast<int>(sizeof kSteps / sizeof kSteps[0]);

const Step& StepAt(int index) {
  if (index < 0 || index >= kStepCount) throw std::out_of_range("no such date-time step");
  return kSteps[index];
}

// Rounds down for negative numbers too, where plain division rounds towards zero: -1 by 4 gives
// -1, not 0. Times before 1970 need this.
qint64 FloorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

double MsOfDate(const QDate& date) {
  return static_cast<double>(QDateTime(date, QTime(0, 0), Qt::UTC).toMSecsSinceEpoch());
}

}  // namespace

double FromOleDate(double oleDate) {
  // Before 1899-12-30 the fraction counts forward from the whole day while
  // the whole part counts backward.
  double days = oleDate;
  // For example, -1.25 is a quarter into the day before the origin: whole is -1, so days becomes
  // -1 + 0.25 = -0.75.
  if (oleDate < 0.0) {
    const double whole = std::trunc(oleDate);
    days = whole + (whole - oleDate);
  }
  // Rounding to whole milliseconds removes the small error of day fractions in binary.
  return std::round((days - kUnixEpochOle) * kMsPerDay);
}

double ToOleDate(double msecs) {
  const double days = msecs / kMsPerDay + kUnixEpochOle;
  if (days >= 0.0) return days;
  // The reverse of FromOleDate: -0.75 has the floor -1 and the fraction 0.25, which gives -1.25.
  const double whole = std::floor(days);
  return whole - (days - whole);
}

QDateTime ToDateTime(double msecs) {
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(msecs)), Qt::UTC);
}

int StepCount() { return kStepCount; }

// Months count as 30 days and years as 365. That is enough to compare steps; Ticks uses the real
// calendar.
double StepDays(int index) {
  const Step& step = StepAt(index);
  switch (step.unit) {
    case Unit::Second: return step.count / 86400.0;
    case Unit::Day: return step.count;
    case Unit::Week: return 7.0 * step.count;
    case Unit::Month: return 30.0 * step.count;
    case Unit::Year: return 365.0 * step.count;
  }
  return 0.0;
}

int StepAtLeast(double days) {
  for (int i = 0; i < kStepCount; ++i) {
    // A hair of tolerance: lengths in days are not exact binary fractions.
    if (StepDays(i) >= days * (1.0 - 1e-9)) return i;
  }
  // Longer than the longest step: the last one has to do.
  return kStepCount - 1;
}

std::vector<double> Ticks(int index, double first, double last) {
  const Step& step = StepAt(index);
  std::vector<double> ticks;
  // Written as a negation so that NaN is turned away too. Infinite bounds would break the casts
  // below.
  if (!(last >= first) || !std::isfinite(first) || !std::isfinite(last)) return ticks;
  const qint64 from = static_cast<qint64>(std::ceil(first));
  const qint64 to = static_cast<qint64>(std::floor(last));
  switch (step.unit) {
    case Unit::Second:
    case Unit::Day:
    case Unit::Week: {
      const qint64 length = step.unit == Unit::Second ? qint64(step.count) * 1000
                            : step.unit == Unit::Day  ? qint64(step.count) * 86400000
                                                      : qint64(step.count) * 7 * 86400000;
      const qint64 origin = step.unit == Unit::Week ? kFirstMonday * 86400000 : 0;
      // Starts at the first multiple of the step not before the range, counted from the origin:
      // with 10 s steps and a start at 12000 ms, (12000 + 9999) / 10000 is 2, so the first tick is
      // 20000. Weeks count from a Monday.
      for (qint64 t = origin + FloorDiv(from - origin + length - 1, length) * length; t <= to; t += length)
        ticks.push_back(static_cast<double>(t));
      break;
    }
    case Unit::Month:
    case Unit::Year: {
      const int months = step.unit == Unit::Month ? step.count : 12 * step.count;
      const QDate start = ToDateTime(static_cast<double>(from)).date();
      // Months counted from year 0, so that every n months start together.
      qint64 index = qint64(start.year()) * 12 + (start.month() - 1);
      // Goes back to the start of the step: for three months, May 2023 has the index 24280, which
      // becomes 24279, April. That tick lies before the range and is skipped below, so July comes
      // first.
      index = FloorDiv(index, months) * months;
      for (;; index += months) {
        const QDate date(static_cast<int>(FloorDiv(index, 12)), static_cast<int>(index - FloorDiv(index, 12) * 12) + 1,
                         1);
        const double t = MsOfDate(date);
        if (t > static_cast<double>(to)) break;
        if (t >= static_cast<double>(from)) ticks.push_back(t);
      }
      break;
    }
  }
  return ticks;
}

// Walks through the format run by run, so that the length of a field, as in "dd" or "yyyy", is
// kept. Upper and lower case are treated alike, so "HH" becomes "hh", which Qt shows as 24 hours
// unless AM/PM is present.
QString QtFormat(const std::wstring& display) {
  QString out;
  bool hourSeen = false;
  std::size_t i = 0;
  auto run = [&](wchar_t c) {
    std::size_t n = 0;
    while (i + n < display.size() && static_cast<wchar_t>(std::towlower(display[i + n])) == c) ++n;
    return n;
  };
  // Whether the next field after position at is the seconds.
  auto secondsFollow = [&](std::size_t at) {
    for (; at < display.size(); ++at) {
      const wchar_t c = static_cast<wchar_t>(std::towlower(display[at]));
      if (c == L's') return true;
      if (std::iswalpha(display[at])) return false;
    }
    return false;
  };
  while (i < display.size()) {
    const wchar_t c = display[i];
    const wchar_t lower = static_cast<wchar_t>(std::towlower(c));
    if (display.compare(i, 5, L"AM/PM") == 0 || display.compare(i, 5, L"am/pm") == 0) {
      out += c == L'A' ? QStringLiteral("AP") : QStringLiteral("ap");
      i += 5;
      continue;
    }
    if (lower == L'd' || lower == L'y' || lower == L'h' || lower == L's' || lower == L'm' || lower == L'n') {
      const std::size_t n = run(lower);
      QChar letter;
      switch (lower) {
        case L'd': letter = u'd'; break;
        case L'y': letter = u'y'; break;
        case L'h':
          letter = u'h';
          hourSeen = true;
          break;
        case L's': letter = u's'; break;
        case L'n': letter = u'm'; break;
        // An m is minutes after an hour or before seconds, otherwise months: "HH:mm" and "mm:ss"
        // give minutes, "MM/dd" gives a month.
        default: letter = hourSeen || secondsFollow(i + n) ? u'm' : u'M'; break;
      }
      out += QString(static_cast<qsizetype>(n), letter);
      // A day or year ends the time part, so in "HH:mm dd.MM.yyyy" the second run of m is the
      // month again.
      if (lower != L'h' && lower != L'm' && lower != L'n' && lower != L's') hourSeen = false;
      i += n;
      continue;
    }
    if (std::iswalpha(c)) {
      // Any other letter is literal text.
      out += u'\'';
      out += QString::fromStdWString(std::wstring(1, c));
      out += u'\'';
    } else if (c == L'\'') {
      out += QStringLiteral("''");
    } else {
      out += QString::fromStdWString(std::wstring(1, c));
    }
    ++i;
  }
  return out;
}

int FinestStep(const QString& format) {
  bool seconds = false, minutes = false, hours = false, days = false, months = false;
  bool quoted = false;
  for (const QChar c : format) {
    // Quoted text is literal and its letters are no fields. A doubled quote toggles twice and
    // leaves the state as it was.
    if (c == u'\'') {
      quoted = !quoted;
      continue;
    }
    if (quoted) continue;
    if (c == u's') seconds = true;
    else if (c == u'm') minutes = true;
    else if (c == u'h' || c == u'H') hours = true;
    else if (c == u'd') days = true;
    else if (c == u'M') months = true;
  }
  // The smallest field shown decides, as ticks closer together would get equal labels: "hh:mm"
  // gives the 60 second step. A format with none of these fields gets the one year step.
  if (seconds) return 0;
  if (minutes) return StepAtLeast(1.0 / 1440.0);
  if (hours) return StepAtLeast(1.0 / 24.0);
  if (days) return StepAtLeast(1.0);
  if (months) return StepAtLeast(30.0);
  return StepAtLeast(365.0);
}

}  // namespace ChartTime
