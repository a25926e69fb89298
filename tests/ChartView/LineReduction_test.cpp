// A line's points cut at its breaks and reduced to pixel columns: what is
// kept at the edges of the shown span, lines out of order, and how the
// number of segments is bounded.
#include "LineReduction.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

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

std::vector<std::vector<double>> Xs(const std::vector<QList<QPointF>>& segments) {
  std::vector<std::vector<double>> out;
  for (const auto& segment : segments) {
    out.emplace_back();
    for (const QPointF& p : segment) out.back().push_back(p.x());
  }
  return out;
}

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
  for (int i = 0; i < 10; ++i) line.Add(i * 0.2, y[i], false);
  std::vector<QList<QPointF>> drawn;
  ReduceLine(line, 0.0, 2.0, 2, drawn);
  ASSERT_EQ(drawn.size(), 1u);
  const QList<QPointF> expected = {{0.0, 5}, {0.2, 1}, {0.4, 7}, {0.8, 4}, {1.0, 2}, {1.6, 0}, {1.4, 9}, {1.8, 6}};
  QList<QPointF> sorted = expected;
  std::sort(sorted.begin(), sorted.end(), [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); });
  EXPECT_EQ(drawn.front(), sorted);
}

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
  for (std::size_t i = 0; i <= gaps.size(); ++i) {
    segments.push_back({{x, 1.0}, {x + 1.0, 2.0}});
    x += 1.0 + (i < gaps.size() ? gaps[i] : 0.0);
  }
  return segments;
}

TEST(LineReduction, SegmentsBeyondTheBudgetLoseTheGapsNoColumnShows) {
  // 100 segments over 1000 columns of 1 unit each.
  std::vector<double> gaps(99, 5.0);
  auto segments = Segments(gaps);
  JoinNarrowGaps(segments, 0.0, 1000.0, 1000, 200, 500);
  EXPECT_EQ(segments.size(), 100u) << "within the budget";
  JoinNarrowGaps(segments, 0.0, 1000.0, 1000, 64, 500);
  EXPECT_EQ(segments.size(), 100u) << "every gap spans columns";
  JoinNarrowGaps(segments, 0.0, 10000.0, 1000, 64, 500);
  EXPECT_EQ(segments.size(), 1u) << "no gap spans a column of 10 units";
  std::size_t points = 0;
  for (const auto& s : segments) points += static_cast<std::size_t>(s.size());
  EXPECT_EQ(points, 200u);
}

TEST(LineReduction, SegmentsBeyondTheLimitKeepTheWidestGaps) {
  std::vector<double> gaps;
  for (int i = 0; i < 299; ++i) gaps.push_back(10.0 + (i * 37) % 299);  // all different, all visible
  auto segments = Segments(gaps);
  JoinNarrowGaps(segments, 0.0, 100000.0, 10000, 64, 128);
  ASSERT_EQ(segments.size(), 128u);
  std::vector<double> kept;
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) kept.push_back(segments[i + 1].front().x() - segments[i].back().x());
  std::sort(kept.begin(), kept.end());
  std::sort(gaps.begin(), gaps.end());
  EXPECT_EQ(kept, std::vector<double>(gaps.end() - 127, gaps.end()));
}

}  // namespace
