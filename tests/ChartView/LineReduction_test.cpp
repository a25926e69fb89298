// A line's points cut at its breaks and reduced to pixel columns: what is
// kept at the edges of the shown span, lines out of order, how the number
// of segments is bounded, and the reduction in one pass beside the
// reduction of the kept points.
#include "LineReduction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <span>
#include <vector>

namespace {

// Every y is ten times its x, so a test can compare x values alone and work out the extremes of y
// by hand. The first point of each segment is added with the break flag set, even the first of the
// whole line. That leading break opens no empty segment: two inner lists give a SegmentCount of 2.
LinePoints Line(const std::vector<std::vector<double>>& segments) {
  LinePoints line;
  for (const auto& segment : segments) {
    bool first = true;
    for (double x : segment) {
      line.Add(x, x * 10.0, first);
      first = false;
    }
  }
  return line;
}

// Keeps the split into segments but drops y, so one comparison of nested lists checks both where
// the line was cut and which points were kept.
std::vector<std::vector<double>> Xs(const std::vector<QList<QPointF>>& segments) {
  std::vector<std::vector<double>> out;
  for (const auto& segment : segments) {
    out.emplace_back();
    for (const QPointF& p : segment) out.back().push_back(p.x());
  }
  return out;
}

// With 100 columns for at most seven points, only the clipping to the span is at work. For 3.5 to
// 5.5 the points 4 and 5 lie inside, and 3 and 6 stay so that the line runs on to both edges. For
// the same reason {1, 9} is drawn over 4 to 5 although both ends lie outside. A segment wholly on
// one side is dropped, and so is a single point, as a line needs two.
TEST(LineReduction, FewPointsAreDrawnAsTheyAreWithOneNeighbourBeyondEachEdge) {
  const struct {
    const char* what;
    std::vector<std::vector<double>> line;
    double first, last;
    std::vector<std::vector<double>> drawn;
  } cases[] = {
      {"all shown", {{1, 2, 3}, {5, 6}}, 0, 10, {{1, 2, 3}, {5, 6}}},
      {"clipped", {{1, 2, 3, 4, 5, 6, 7}}, 3.5, 5.5, {{3, 4, 5, 6}}},
      {"a segment crossing the span without a point in it", {{1, 9}}, 4, 5, {{1, 9}}},
      {"segments beside the span draw nothing", {{1, 2}, {4, 5}, {8, 9}}, 3, 6, {{4, 5}}},
      {"a lone point draws nothing", {{1}, {3, 4}, {6}}, 0, 10, {{3, 4}}},
  };
  for (const auto& c : cases) {
    std::vector<QList<QPointF>> drawn;
    ReduceLine(Line(c.line), c.first, c.last, 100, drawn);
    EXPECT_EQ(Xs(drawn), c.drawn) << c.what;
  }
}

TEST(LineReduction, ManyPointsKeepFirstLowestHighestAndLastOfEachColumn) {
  LinePoints line;
  // Column 0: x 0.0 .. 0.9, column 1: x 1.0 .. 1.9 on a plot of 2 columns from 0 to 2.
  const double y[] = {5, 1, 7, 3, 4, 2, 2, 9, 0, 6};
  // Each column is 1 unit wide and gets five points. Column 0 drops 0.6 with y 3, which is neither
  // first, last nor extreme, and column 1 drops 1.2, whose y of 2 only repeats the first point's.
  for (int i = 0; i < 10; ++i) line.Add(i * 0.2, y[i], false);
  std::vector<QList<QPointF>> drawn;
  ReduceLine(line, 0.0, 2.0, 2, drawn);
  ASSERT_EQ(drawn.size(), 1u);
  // Written per column as first, lowest, highest, last. In column 1 the highest (1.4) comes before
  // the lowest (1.6), so the list is sorted by x below: the drawn points keep the order of the
  // line. QPointF compares with a tolerance, so a product such as 7 * 0.2 still matches 1.4.
  const QList<QPointF> expected = {{0.0, 5}, {0.2, 1}, {0.4, 7}, {0.8, 4}, {1.0, 2}, {1.6, 0}, {1.4, 9}, {1.8, 6}};
  QList<QPointF> sorted = expected;
  std::sort(sorted.begin(), sorted.end(), [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); });
  EXPECT_EQ(drawn.front(), sorted);
}

// Clipping and columns both rely on rising x. Once 2 follows 3, all five points come back in the
// order they were added, even 50, which lies far beyond the span's end at 10, and although there
// are more points than the two columns.
TEST(LineReduction, ALineOutOfOrderIsDrawnWhole) {
  LinePoints line;
  for (double x : {1.0, 3.0, 2.0, 50.0, 4.0}) line.Add(x, 1.0, false);
  EXPECT_FALSE(line.Sorted());
  std::vector<QList<QPointF>> drawn;
  ReduceLine(line, 0.0, 10.0, 2, drawn);
  EXPECT_EQ(Xs(drawn), (std::vector<std::vector<double>>{{1, 3, 2, 50, 4}}));
}

TEST(LineReduction, ExtremesAndSegmentsOfThePoints) {
  const LinePoints line = Line({{3, 1}, {7}});
  EXPECT_EQ(line.MinX(), 1.0);
  EXPECT_EQ(line.MaxX(), 7.0);
  EXPECT_EQ(line.MinY(), 10.0);
  EXPECT_EQ(line.MaxY(), 70.0);
  EXPECT_EQ(line.SegmentCount(), 2u);
}

// Segments of two points each, the gaps between them as given (x units).
std::vector<QList<QPointF>> Segments(const std::vector<double>& gaps) {
  std::vector<QList<QPointF>> segments;
  double x = 0.0;
  // One segment more than there are gaps, the last with no gap after it. A single gap of 5 gives
  // the segments 0 to 1 and 6 to 7.
  for (std::size_t i = 0; i <= gaps.size(); ++i) {
    segments.push_back({{x, 1.0}, {x + 1.0, 2.0}});
    x += 1.0 + (i < gaps.size() ? gaps[i] : 0.0);
  }
  return segments;
}

// The three calls work on the same vector in place, so their order matters: the first two must
// leave it alone for the third to start from 100 segments. Joining drops no points, hence 100
// times 2 at the end.
TEST(LineReduction, SegmentsBeyondTheBudgetLoseTheGapsNoColumnShows) {
  // 100 segments over 1000 columns of 1 unit each.
  std::vector<double> gaps(99, 5.0);
  auto segments = Segments(gaps);
  JoinNarrowGaps(segments, 0.0, 1000.0, 1000, 200, 500);
  EXPECT_EQ(segments.size(), 100u) << "within the budget";
  JoinNarrowGaps(segments, 0.0, 1000.0, 1000, 64, 500);
  EXPECT_EQ(segments.size(), 100u) << "every gap spans columns";
  // A column is now 10 units wide and each gap 5. The gap from 7 to 12 crosses the column boundary
  // at 10 and is joined all the same, so the width of a gap decides and not where it lies.
  JoinNarrowGaps(segments, 0.0, 10000.0, 1000, 64, 500);
  EXPECT_EQ(segments.size(), 1u) << "no gap spans a column of 10 units";
  std::size_t points = 0;
  for (const auto& s : segments) points += static_cast<std::size_t>(s.size());
  EXPECT_EQ(points, 200u);
}

// 37 and 299 share no factor, so the remainders run through 0 to 298 once each and the gaps are 10
// to 308 without a tie. A column is 10 units wide, so no gap is too narrow to show and only the
// limit of 128 segments forces joins. 128 segments have 127 gaps between them, which must be those
// from 182 to 308.
TEST(LineReduction, SegmentsBeyondTheLimitKeepTheWidestGaps) {
  std::vector<double> gaps;
  for (int i = 0; i < 299; ++i) gaps.push_back(10.0 + (i * 37) % 299);  // all different, all visible
  auto segments = Segments(gaps);
  JoinNarrowGaps(segments, 0.0, 100000.0, 10000, 64, 128);
  ASSERT_EQ(segments.size(), 128u);
  std::vector<double> kept;
  for (std::size_t i = 0; i + 1 < segments.size(); ++i)
    kept.push_back(segments[i + 1].front().x() - segments[i].back().x());
  // The kept gaps come in the order of the line, the expected ones by size, so both are sorted
  // first. All values are small whole numbers, which doubles hold exactly, so plain equality will
  // do.
  std::sort(kept.begin(), kept.end());
  std::sort(gaps.begin(), gaps.end());
  EXPECT_EQ(kept, std::vector<double>(gaps.end() - 127, gaps.end()));
}

}  // namespace

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

ChartPoint P(double x, double y) { return {x, y, kChartDefaultColor}; }
// The x only places the marker in the list for the reader; Kept skips the point before using it.
ChartPoint Break(double x = 0.0) { return {x, 0.0, kChartNoColor}; }

// The points as a chart line keeps them (ChartLine::AddPoints): a point in
// no colour or without a finite value breaks the line before the next.
LinePoints Kept(const std::vector<ChartPoint>& points) {
  LinePoints line;
  // Several breaks in a row count as one, and a break after the last point has no effect, as the
  // flag is used only when another point is added.
  bool pending = false;
  for (const ChartPoint& p : points) {
    if (p.color == kChartNoColor || !std::isfinite(p.x) || !std::isfinite(p.y)) {
      pending = true;
      continue;
    }
    line.Add(p.x, p.y, pending);
    pending = false;
  }
  return line;
}

// The results of one line reduced both ways. streamed is worth comparing only where oneReading is
// true.
struct Both {
  std::vector<QList<QPointF>> kept;      // reduced from all points
  std::vector<QList<QPointF>> streamed;  // reduced while they go by
  bool oneReading = false;
};

// The points through both reductions; the streamed ones in runs of run.
// The counts and extremes must agree as well.
Both Reduce(const std::vector<ChartPoint>& points, double first, double last, int columns, std::size_t run) {
  Both out;
  const LinePoints line = Kept(points);
  ReduceLine(line, first, last, columns, out.kept);
  LineReducer reducer(first, last, columns);
  // Declared outside the loop so that one flag serves all runs. With a run of 1 a break stands
  // alone in its call, and the point it has to cut off comes only with the next.
  bool pending = false;
  for (std::size_t at = 0; at < points.size(); at += run)
    reducer.Add(std::span<const ChartPoint>(points).subspan(at, std::min(run, points.size() - at)), false, pending);
  EXPECT_EQ(reducer.Size(), line.Size());
  EXPECT_EQ(reducer.Sorted(), line.Sorted());
  EXPECT_EQ(reducer.SegmentCount(), line.SegmentCount());
  // An empty line has no extremes to compare. The checks above and below also run for lines that
  // cannot be reduced in one pass, so the counts and extremes must be right there too.
  if (!line.Empty()) {
    EXPECT_EQ(reducer.MinX(), line.MinX());
    EXPECT_EQ(reducer.MaxX(), line.MaxX());
    EXPECT_EQ(reducer.MinY(), line.MinY());
    EXPECT_EQ(reducer.MaxY(), line.MaxY());
  }
  out.oneReading = reducer.Finish(out.streamed);
  return out;
}

}  // namespace

// Where one pass could go wrong: the reduction made while the points go by
// gives the segments the reduction of all kept points gives.
TEST(LineReduction, OnePassGivesWhatTheKeptPointsGive) {
  std::vector<ChartPoint> many;
  for (int i = 0; i < 40; ++i) many.push_back(P(i * 0.25, (i * 7) % 11));
  std::vector<ChartPoint> boundaries;
  for (int i = 0; i <= 20; ++i) boundaries.push_back(P(i * 0.5, (i * 5) % 3));
  // Integer division puts three points in a row at each x from 0 to 9.
  std::vector<ChartPoint> sameTimes;
  for (int i = 0; i < 30; ++i) sameTimes.push_back(P(static_cast<double>(i / 3), i % 4));
  // Covers a break before the first point, two breaks together, a missing value in y and in x, and
  // a lone point at 2. With the loop below, which breaks at 10, 15, 20 and 25, the line falls into
  // nine segments: 0 to 1, 2, 4 to 5, 6 to 7, 8 to 9, 11 to 14, 16 to 19, 21 to 24 and 26 to 29.
  std::vector<ChartPoint> markers = {Break(), P(0, 1), P(1, 5),    Break(1), Break(1), P(2, 3), P(3, kNaN),
                                     P(4, 2), P(5, 2), P(kNaN, 1), P(6, 8),  P(7, 0),  Break(7)};
  for (int i = 8; i < 30; ++i) markers.push_back(i % 5 == 0 ? Break(i) : P(i, i % 6));

  // The cases sit on the limits of the reduction: five and six points on five columns, points
  // exactly on a column's or the span's edge, and spans with no point in them, such as 2.51 to
  // 2.74 between the points 2.5 and 2.75.
  const struct {
    const char* what;
    std::vector<ChartPoint> points;
    double first, last;
    int columns;
  } cases[] = {
      {"empty line", {}, 0, 10, 5},
      {"one point", {P(3, 1)}, 0, 10, 5},
      {"few points, all shown", {P(1, 1), P(2, 5), P(3, 2)}, 0, 10, 5},
      {"as many points as columns: not reduced", {P(1, 1), P(2, 5), P(3, 2), P(4, 0), P(5, 9)}, 0, 10, 5},
      {"one point more than columns: reduced", {P(1, 1), P(1.5, 5), P(2, 2), P(2.5, 0), P(3, 9), P(3.5, 3)}, 0, 10, 5},
      {"many points in few columns", many, 0, 10, 4},
      {"points on both edges of the span", many, 2.5, 7.5, 3},
      {"neighbours beyond both edges", many, 2.6, 7.4, 3},
      {"neighbours beyond both edges, few points", many, 2.6, 4.4, 30},
      {"the span between two points", many, 2.51, 2.74, 3},
      {"the span before all points", many, -5, -1, 3},
      {"the span after all points", many, 20, 30, 3},
      {"points on column boundaries", boundaries, 0, 10, 5},
      {"the last point on the span's end", boundaries, 1, 10, 3},
      {"points at the same time", sameTimes, 0, 10, 4},
      {"gaps, markers and lone points", markers, 0, 30, 6},
      {"gaps, markers and lone points, edges inside", markers, 1.5, 22.5, 4},
      {"gaps, markers and lone points, not reduced", markers, 1.5, 22.5, 400},
      {"a segment crossing the span without a point in it", {P(1, 1), P(9, 2), Break(), P(10, 3), P(11, 3)}, 4, 5, 2},
      {"segments beside the span, a lone one inside",
       {P(1, 1), P(2, 2), Break(), P(4, 1), Break(), P(8, 1), P(9, 0)},
       3,
       6,
       1},
  };
  for (const auto& c : cases) {
    // Runs of 1 put each call's boundary between two points, runs of 3 let it fall at changing
    // places, and 512 is longer than any line here, so the whole line goes in one call.
    for (const std::size_t run : {std::size_t{1}, std::size_t{3}, std::size_t{512}}) {
      SCOPED_TRACE(::testing::Message() << c.what << ", runs of " << run);
      const Both both = Reduce(c.points, c.first, c.last, c.columns, run);
      ASSERT_TRUE(both.oneReading);
      EXPECT_EQ(both.streamed, both.kept);
    }
  }
}

// Lines out of order and spans without room cannot be reduced in one pass:
// the line is then drawn from all its points.
TEST(LineReduction, OnePassTellsWhenItCannotReduce) {
  const std::vector<ChartPoint> unordered = {P(1, 1), P(3, 2), P(2, 3), P(5, 1)};
  EXPECT_FALSE(Reduce(unordered, 0, 10, 2, 512).oneReading);
  const std::vector<ChartPoint> ordered = {P(1, 1), P(3, 2), P(5, 1)};
  EXPECT_FALSE(Reduce(ordered, 4, 4, 2, 512).oneReading) << "an empty span";
  EXPECT_FALSE(Reduce(ordered, 0, 10, 0, 512).oneReading) << "no columns";
  // The same points with one column succeed, so the two refusals above come from the span and the
  // column count and not from the line.
  EXPECT_TRUE(Reduce(ordered, 0, 10, 1, 512).oneReading);
}

// Random lines: gaps, markers, several points at one time, spans in and
// beyond the data, from one column to many.
TEST(LineReduction, OnePassGivesWhatTheKeptPointsGiveForRandomLines) {
  // The seed is fixed so that a failing round can be repeated. The standard fixes the generator's
  // numbers but not how the distributions use them, so another standard library may draw other
  // lines.
  std::mt19937 random(20240611);
  for (int round = 0; round < 300; ++round) {
    const int count = std::uniform_int_distribution<int>(0, 3000)(random);
    std::vector<ChartPoint> points;
    double x = std::uniform_real_distribution<double>(-100.0, 100.0)(random);
    double y = 20.0;
    for (int i = 0; i < count; ++i) {
      const int kind = std::uniform_int_distribution<int>(0, 99)(random);
      if (kind < 3) {
        points.push_back(Break(x));
        continue;
      }
      if (kind < 5) {
        points.push_back(P(x, kNaN));
        continue;
      }
      // Kinds 5 to 9 leave x as it is, which gives several points at one time. x never falls, so
      // each line stays in order and the single pass has to succeed in every round.
      if (kind >= 10) x += std::uniform_real_distribution<double>(0.0, 2.0)(random);
      y += std::uniform_real_distribution<double>(-3.0, 3.0)(random);
      // Rounding to tenths makes equal values likely, so both reductions must also choose the same
      // point among equal lowest or highest ones.
      points.push_back(P(x, std::round(y * 10.0) / 10.0));
    }
    // x is at least -100, so the upper bound stays above -150 as the distribution requires. The
    // span may miss the data on either side, but it is at least 0.001 long and has at least one
    // column, so it is never refused.
    const double from = std::uniform_real_distribution<double>(-150.0, x + 50.0)(random);
    const double to = from + std::uniform_real_distribution<double>(0.001, 4000.0)(random);
    const int columns = std::uniform_int_distribution<int>(1, 600)(random);
    const std::size_t run = std::uniform_int_distribution<std::size_t>(1, 700)(random);
    SCOPED_TRACE(::testing::Message() << "round " << round << ": " << count << " points, " << from << " to " << to
                                      << " on " << columns << " columns, runs of " << run);
    const Both both = Reduce(points, from, to, columns, run);
    ASSERT_TRUE(both.oneReading);
    ASSERT_EQ(both.streamed, both.kept);
  }
}
