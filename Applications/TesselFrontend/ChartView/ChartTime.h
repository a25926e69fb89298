#pragma once
// Time on the chart. Station times are wall-clock times without a zone; the
// chart carries them as UTC date-times built from the same fields, so that
// no point moves or doubles on a daylight-saving day and every label shows
// the wall-clock value. Also the table of date-time steps the date axes
// tick by, and the program's date formats in Qt's notation.
#include <QDateTime>
#include <QString>
#include <string>
#include <vector>

namespace ChartTime {

// Milliseconds since 1970-01-01 00:00 UTC of the wall-clock time an OLE
// automation date names (whole milliseconds), and back.
double FromOleDate(double oleDate);
double ToOleDate(double msecs);
// FromOleDate for the many points of a line: inline for the usual dates.
inline double PointFromOleDate(double oleDate) {
  // 1970 and later: rounding by truncation is exact for positive values.
  if (oleDate >= 25569.0 && oleDate < 2958466.0)
    return static_cast<double>(static_cast<long long>((oleDate - 25569.0) * 86400000.0 + 0.5));
  return FromOleDate(oleDate);
}
// The wall-clock time of msecs as a UTC date-time.
QDateTime ToDateTime(double msecs);

// The date-time steps, shortest first:
//   0  1 s     6  1 min   12  1 h     18  3 days    24  4 months
//   1  2 s     7  2 min   13  2 h     19  1 week    25  6 months
//   2  5 s     8  5 min   14  6 h     20  2 weeks   26  1 year
//   3 10 s     9 10 min   15 12 h     21  1 month   27  2 years
//   4 15 s    10 15 min   16  1 day   22  2 months  28  5 years
//   5 30 s    11 30 min   17  2 days  23  3 months  29 10 years
// Ticks fall on whole units of the wall clock: seconds, minutes and hours
// on multiples of the step within the day, days on midnight, weeks on
// Mondays, months on the first of the month, years on the 1st of January.
int StepCount();
// The step's length in days; a month counts 30 days and a year 365 for
// comparing spans. Throws std::out_of_range for an index outside the table.
double StepDays(int index);
// The smallest step at least that many days long (the longest for more).
int StepAtLeast(double days);
// The ticks of step index from first to last (milliseconds, both included).
std::vector<double> Ticks(int index, double first, double last);

// A date or date-and-time format as the program shows it to users
// ("dd.mm.yyyy hh:mm", "mm.dd.yy hh:mm AM/PM") in Qt's notation
// ("dd.MM.yyyy hh:mm", "MM.dd.yy hh:mm AP"): "mm" after an hour is the
// minute, elsewhere the month.
QString QtFormat(const std::wstring& displayFormat);
// The shortest step whose ticks the format tells apart: a format without
// a time needs whole days, one without seconds whole minutes.
int FinestStep(const QString& qtFormat);

}  // namespace ChartTime
