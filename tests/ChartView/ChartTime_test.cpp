// Time on the chart: wall-clock times carried as UTC, the date-time steps
// and their ticks, and the program's formats in Qt's notation.
#include "ChartTime.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

double Ms(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return static_cast<double>(QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC).toMSecsSinceEpoch());
}

}  // namespace

TEST(ChartTime, OleDatesBecomeTheSameWallClockFieldsInUtc) {
  const struct {
    double ole;
    double ms;
  } cases[] = {
      {25569.0, 0.0},                                   // 1970-01-01
      {46110.0 + 2.5 / 24.0, Ms(2026, 3, 29, 2, 30)},   // a time the local clock skips in spring
      {46320.0 + 2.5 / 24.0, Ms(2026, 10, 25, 2, 30)},  // a time the local clock shows twice in autumn
      {40179.0 + 13.0 / 24.0 + 45.0 / 1440.0 + 7.0 / 86400.0, Ms(2010, 1, 1, 13, 45, 7)},
      {0.0, Ms(1899, 12, 30)},
      {-1.25, Ms(1899, 12, 29, 6, 0)},  // before the epoch the fraction still counts forward
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChartTime::FromOleDate(c.ole), c.ms) << c.ole;
    EXPECT_NEAR(ChartTime::ToOleDate(c.ms), c.ole, 1e-9) << c.ole;
  }
  EXPECT_EQ(ChartTime::ToDateTime(Ms(2026, 3, 29, 2, 30)).toString(QStringLiteral("yyyy-MM-dd hh:mm")),
            QStringLiteral("2026-03-29 02:30"));
  EXPECT_EQ(ChartTime::ToDateTime(0).timeSpec(), Qt::UTC);
}

TEST(ChartTime, StepTableRunsFromSecondsToYears) {
  ASSERT_EQ(ChartTime::StepCount(), 30);
  EXPECT_DOUBLE_EQ(ChartTime::StepDays(0), 1.0 / 86400.0);
  const struct {
    int index;
    double days;
  } used[] = {{7, 2.0 / 1440.0}, {9, 10.0 / 1440.0}, {12, 1.0 / 24.0}, {13, 2.0 / 24.0}, {15, 0.5},
              {16, 1.0},         {19, 7.0},          {21, 30.0},       {23, 90.0},       {26, 365.0}};
  for (const auto& u : used) EXPECT_DOUBLE_EQ(ChartTime::StepDays(u.index), u.days) << u.index;
  for (int i = 1; i < ChartTime::StepCount(); ++i) EXPECT_GT(ChartTime::StepDays(i), ChartTime::StepDays(i - 1));
  EXPECT_THROW(ChartTime::StepDays(-1), std::out_of_range);
  EXPECT_THROW(ChartTime::StepDays(30), std::out_of_range);
  EXPECT_EQ(ChartTime::StepAtLeast(1.0 / 24.0), 12);
  EXPECT_EQ(ChartTime::StepAtLeast(1.5), 17);
  EXPECT_EQ(ChartTime::StepAtLeast(1e9), 29);
}

TEST(ChartTime, TicksFallOnWholeUnitsOfTheWallClock) {
  const struct {
    int step;
    double first, last;
    std::vector<double> ticks;
  } cases[] = {
      // Hours within the day; the ends count when they fall on a tick.
      {12, Ms(2026, 3, 29, 1, 30), Ms(2026, 3, 29, 4, 0), {Ms(2026, 3, 29, 2), Ms(2026, 3, 29, 3), Ms(2026, 3, 29, 4)}},
      // Six hours: 0, 6, 12, 18 o'clock.
      {14, Ms(2026, 1, 1, 5), Ms(2026, 1, 1, 19), {Ms(2026, 1, 1, 6), Ms(2026, 1, 1, 12), Ms(2026, 1, 1, 18)}},
      // Weeks on Mondays (2026-03-02 and 2026-03-09 are Mondays).
      {19, Ms(2026, 2, 28), Ms(2026, 3, 12), {Ms(2026, 3, 2), Ms(2026, 3, 9)}},
      // Months on the first; two months from January.
      {21, Ms(2026, 1, 15), Ms(2026, 4, 1), {Ms(2026, 2, 1), Ms(2026, 3, 1), Ms(2026, 4, 1)}},
      {22, Ms(2025, 12, 15), Ms(2026, 6, 1), {Ms(2026, 1, 1), Ms(2026, 3, 1), Ms(2026, 5, 1)}},
      // Years on the 1st of January; five years from years divisible by five.
      {26, Ms(2024, 6, 1), Ms(2026, 6, 1), {Ms(2025, 1, 1), Ms(2026, 1, 1)}},
      {28, Ms(2001, 1, 1), Ms(2012, 1, 1), {Ms(2005, 1, 1), Ms(2010, 1, 1)}},
      // Before 1970.
      {16, Ms(1969, 12, 30, 12), Ms(1970, 1, 1, 12), {Ms(1969, 12, 31), Ms(1970, 1, 1)}},
  };
  for (const auto& c : cases) EXPECT_EQ(ChartTime::Ticks(c.step, c.first, c.last), c.ticks) << c.step;
  EXPECT_TRUE(ChartTime::Ticks(12, 10.0, 5.0).empty());
}

TEST(ChartTime, DisplayFormatsInQtNotation) {
  const struct {
    const wchar_t* display;
    const char* qt;
    int finest;
  } cases[] = {
      {L"dd.mm.yyyy", "dd.MM.yyyy", 16},
      {L"dd.mm.yyyy hh:mm", "dd.MM.yyyy hh:mm", 6},
      {L"mm.dd.yy hh:mm AM/PM", "MM.dd.yy hh:mm AP", 6},
      {L"yyyy-mm-dd hh:mm", "yyyy-MM-dd hh:mm", 6},
      {L"hh:mm:ss", "hh:mm:ss", 0},
      {L"mm:ss", "mm:ss", 0},
      {L"dd.mm.yyyy hh", "dd.MM.yyyy hh", 12},
      {L"mm/yyyy", "MM/yyyy", 21},
  };
  for (const auto& c : cases) {
    const QString qt = ChartTime::QtFormat(c.display);
    EXPECT_EQ(qt, QString::fromLatin1(c.qt)) << c.qt;
    EXPECT_EQ(ChartTime::FinestStep(qt), c.finest) << c.qt;
  }
  const QDateTime evening(QDate(2026, 10, 25), QTime(21, 5), Qt::UTC);
  EXPECT_EQ(evening.toString(ChartTime::QtFormat(L"mm.dd.yy hh:mm AM/PM")), QStringLiteral("10.25.26 09:05 PM"));
}
