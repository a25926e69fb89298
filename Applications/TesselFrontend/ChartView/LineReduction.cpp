/*
 * Cuts a chart line down to the points a plot of limited width can show, as a list of separately
 * drawn segments. Stored points are clipped by binary search and thinned column by column, while
 * the one-pass reducer builds the same segments from points it sees once. In that reducer a point
 * goes into the open column, a finished column into the open segment, and the members carry both
 * from one Add to the next. Finish closes the last segment and may move its points out, so it is
 * called once, after the last Add. Such a segment list can then have its narrowest gaps joined.
 */
#include "LineReduction.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>

#include "ChartTime.h"

void LinePoints::Clear() {
  x_.clear();
  y_.clear();
  starts_.clear();
  // An empty line counts as sorted. The zero extents are placeholders that the first added point
  // overwrites.
  sorted_ = true;
  minX_ = maxX_ = minY_ = maxY_ = 0.0;
}

void LinePoints::Reserve(std::size_t points) {
  x_.reserve(points);
  y_.reserve(points);
}

namespace {

// Appends the points of [begin, end) that draw them per pixel column.
void ReduceRun(const double* x, const double* y, std::size_t begin, std::size_t end, const ReductionColumns& columnOf,
               QList<QPointF>& out) {
  std::size_t i = begin;
  while (i < end) {
    const int column = columnOf(x[i]);
    std::size_t lowest = i, highest = i, j = i + 1;
    while (j < end && columnOf(x[j]) == column) {
      if (y[j] < y[lowest]) lowest = j;
      if (y[j] > y[highest]) highest = j;
      ++j;
    }
    // At most four points stand for the column. With y values 3, 7, 1, 4, 4 the positions are 0,
    // 2, 1, 4, sorted to 0, 1, 2, 4 so that the line keeps running forward in x.
    std::array<std::size_t, 4> keep = {i, lowest, highest, j - 1};
    std::sort(keep.begin(), keep.end());
    for (std::size_t k = 0; k < keep.size(); ++k) {
      // One point can fill several roles: in a column of one point all four positions are equal,
      // and it is appended once.
      if (k > 0 && keep[k] == keep[k - 1]) continue;
      out.append(QPointF(x[keep[k]], y[keep[k]]));
    }
    i = j;
  }
}

}  // namespace

void ReduceLine(const LinePoints& line, double first, double last, int columns, std::vector<QList<QPointF>>& segments) {
  segments.clear();
  const std::vector<double>& x = line.X();
  const std::vector<double>& y = line.Y();
  const bool span = last > first && columns > 0;
  // The binary searches below need ascending x, so an unsorted line keeps its full segments.
  const bool clip = line.Sorted() && span;
  bool reduce = false;
  if (clip) {
    const auto lo = std::lower_bound(x.begin(), x.end(), first);
    const auto hi = std::upper_bound(lo, x.end(), last);
    // The count covers the whole line, not one segment, so either all segments are reduced or none
    // is.
    reduce = hi - lo > columns;
  }
  for (std::size_t s = 0; s < line.SegmentCount(); ++s) {
    std::size_t begin = line.SegmentBegin(s);
    std::size_t end = line.SegmentEnd(s);
    std::size_t inner = begin, innerEnd = end;
    if (clip) {
      // The searches stay inside the segment, so a neighbour is never taken from across a break.
      // With x values 0 to 5 and a span of 1.5 to 3.5, inner is 2 and innerEnd is 4, widened to
      // the points 1 to 4. A segment with no point in the span but one on each side keeps those
      // two, and its line still crosses the plot.
      inner = static_cast<std::size_t>(std::lower_bound(x.begin() + begin, x.begin() + end, first) - x.begin());
      innerEnd = static_cast<std::size_t>(std::upper_bound(x.begin() + inner, x.begin() + end, last) - x.begin());
      begin = inner > begin ? inner - 1 : inner;
      end = innerEnd < end ? innerEnd + 1 : innerEnd;
    }
    if (end - begin < 2) continue;
    QList<QPointF> out;
    if (!reduce) {
      out.reserve(static_cast<qsizetype>(end - begin));
      for (std::size_t i = begin; i < end; ++i) out.append(QPointF(x[i], y[i]));
    } else {
      // Four points per column and the two outside neighbours are the most a segment can need.
      out.reserve(
          static_cast<qsizetype>(std::min<std::size_t>(end - begin, 4 * static_cast<std::size_t>(columns) + 2)));
      if (begin < inner) out.append(QPointF(x[begin], y[begin]));
      ReduceRun(x.data(), y.data(), inner, innerEnd, ReductionColumns(first, last, columns), out);
      if (innerEnd < end) out.append(QPointF(x[innerEnd], y[innerEnd]));
    }
    segments.push_back(std::move(out));
  }
}

LineReducer::LineReducer(double first, double last, int columns)
    : first_(first), last_(last), columns_(columns), span_(last > first && columns > 0) {
  // The same scale as ReductionColumns, so that every point falls in the
  // same column.
  if (span_) scale_ = columns / (last - first);
}

template <typename Next>
void LineReducer::Take(Next next) {
  // What every point changes stays in locals for the loop; the members get
  // it back before anything that reads them. Most points fall in the
  // column of the one before: for them a comparison with the column's end
  // and a few selections without branches.
  const double first = first_, last = last_, scale = scale_;
  const int columns = columns_;
  const bool span = span_;
  std::size_t size = size_, inSpan = inSpan_, segmentInSpan = segmentInSpan_;
  bool sorted = sorted_;
  double lastX = lastX_, minX = minX_, maxX = maxX_, minY = minY_, maxY = maxY_;
  int column = column_;
  // The end is in column units. With 100 columns, column 7 ends at 8 and column 99 never ends, so
  // a point exactly at last stays in it. No open column (-1) gives -1.0, which makes the next
  // point in the span open one.
  auto endOf = [columns](int c) {
    return c < 0 ? -1.0 : c + 1 >= columns ? std::numeric_limits<double>::infinity() : c + 1.0;
  };
  double columnEnd = endOf(column);
  std::size_t lowIndex = columnLow_.index, highIndex = columnHigh_.index, latestIndex = columnLast_.index;
  double lowX = columnLow_.x, lowY = columnLow_.y, highX = columnHigh_.x, highY = columnHigh_.y;
  double latestX = columnLast_.x, latestY = columnLast_.y;
  auto keepColumn = [&] {
    column_ = column;
    columnLow_ = {lowIndex, lowX, lowY};
    columnHigh_ = {highIndex, highX, highY};
    columnLast_ = {latestIndex, latestX, latestY};
    segmentInSpan_ = segmentInSpan;
  };
  double x = 0.0, y = 0.0;
  bool newSegment = false;
  while (next(x, y, newSegment)) {
    if (size == 0) {
      minX = maxX = x;
      minY = maxY = y;
    } else {
      if (x < lastX) sorted = false;
      minX = x < minX ? x : minX;
      maxX = x > maxX ? x : maxX;
      minY = y < minY ? y : minY;
      maxY = y > maxY ? y : maxY;
    }
    lastX = x;
    const std::size_t index = size++;
    // The locals must reach the members first, since StartSegment closes the open column and
    // segment from them. The column is then read back as -1, so that no column runs on across a
    // break.
    if (newSegment || index == 0) {
      keepColumn();
      StartSegment();
      column = column_;
      columnEnd = endOf(column);
      segmentInSpan = 0;
    }
    // Finish gives no segments in these cases, so only the size, the order and the extents are
    // still tracked.
    if (!span || !sorted) continue;
    if (x < first) {
      before_ = QPointF(x, y);
      hasBefore_ = true;
      continue;
    }
    if (x > last) {
      // Only the first point past the span is kept, whereas before_ is overwritten until the last
      // one ahead of it remains.
      if (!hasAfter_) after_ = QPointF(x, y);
      hasAfter_ = true;
      continue;
    }
    ++segmentInSpan;
    // Storage stops at as many points as columns. One more point means the line will be reduced,
    // and the raw points are then not read.
    if (++inSpan <= static_cast<std::size_t>(columns)) raw_.emplace_back(x, y);
    // The column as ReductionColumns gives it: within the span the product
    // is not negative, so truncation is the floor, and the points of column
    // c are those from c to c + 1.
    const double at = (x - first) * scale;
    // x does not decrease here, so passing the column's upper end is the only way to leave it. The
    // old column is appended before its values are replaced.
    if (!(at < columnEnd)) {
      keepColumn();
      EndColumn();
      column = at >= columns ? columns - 1 : static_cast<int>(at);
      columnEnd = endOf(column);
      columnFirst_ = {index, x, y};
      lowIndex = highIndex = latestIndex = index;
      lowX = highX = latestX = x;
      lowY = highY = latestY = y;
      continue;
    }
    latestIndex = index;
    latestX = x;
    latestY = y;
    // Strict comparisons keep the earliest of equal values, as ReduceRun does.
    const bool lower = y < lowY;
    lowIndex = lower ? index : lowIndex;
    lowX = lower ? x : lowX;
    lowY = lower ? y : lowY;
    const bool higher = y > highY;
    highIndex = higher ? index : highIndex;
    highX = higher ? x : highX;
    highY = higher ? y : highY;
  }
  // The last column stays open, so the next Add can continue it.
  keepColumn();
  size_ = size;
  inSpan_ = inSpan;
  sorted_ = sorted;
  lastX_ = lastX;
  minX_ = minX;
  maxX_ = maxX;
  minY_ = minY;
  maxY_ = maxY;
}

void LineReducer::Add(double x, double y, bool newSegment) {
  bool given = false;
  Take([&](double& px, double& py, bool& pNew) {
    if (given) return false;
    given = true;
    px = x;
    py = y;
    pNew = newSegment;
    return true;
  });
}

void LineReducer::Add(std::span<const ChartPoint> points, bool dateTime, bool& breakPending) {
  const ChartPoint* p = points.data();
  const ChartPoint* const end = p + points.size();
  bool pending = breakPending;
  // p and pending live outside the lambda, so each call resumes after the point given last.
  // Several unusable points in a row make one break, and a break at the end of the span is handed
  // back through breakPending.
  Take([&](double& x, double& y, bool& newSegment) {
    for (; p != end; ++p) {
      if (p->color == kChartNoColor || !std::isfinite(p->y) || !std::isfinite(p->x)) {
        pending = true;
        continue;
      }
      x = dateTime ? ChartTime::PointFromOleDate(p->x) : p->x;
      y = p->y;
      newSegment = pending;
      pending = false;
      ++p;
      return true;
    }
    return false;
  });
  breakPending = pending;
}

void LineReducer::StartSegment() {
  EndSegment();
  segments_.emplace_back();
  segments_.back().rawBegin = raw_.size();
}

void LineReducer::EndSegment() {
  if (segments_.empty()) return;
  // The column goes into segments_.back(), so it has to be closed before StartSegment appends a
  // new segment.
  EndColumn();
  Segment& segment = segments_.back();
  segment.hasBefore = hasBefore_;
  segment.hasAfter = hasAfter_;
  segment.before = before_;
  segment.after = after_;
  segment.inSpan = segmentInSpan_;
  segment.rawEnd = raw_.size();
  hasBefore_ = hasAfter_ = false;
  segmentInSpan_ = 0;
}

void LineReducer::EndColumn() {
  if (column_ < 0) return;
  column_ = -1;
  // In the order of the points: the lowest and the highest lie between the
  // first and the last.
  const bool lowFirst = columnLow_.index <= columnHigh_.index;
  // With the first point at 10, the highest at 11, the lowest at 13 and the last at 14, the order
  // is 10, 11, 13, 14. In a flat column lowest and highest are both the first point, and only the
  // first and last remain.
  const Kept keep[4] = {columnFirst_, lowFirst ? columnLow_ : columnHigh_, lowFirst ? columnHigh_ : columnLow_,
                        columnLast_};
  QList<QPointF>& out = segments_.back().reduced;
  for (std::size_t k = 0; k < 4; ++k) {
    if (k > 0 && keep[k].index == keep[k - 1].index) continue;
    out.append(QPointF(keep[k].x, keep[k].y));
  }
}

bool LineReducer::Finish(std::vector<QList<QPointF>>& segments) {
  segments.clear();
  EndSegment();
  if (!span_ || !sorted_) return false;
  // As ReduceLine: every point is drawn unless the line has more of them
  // within the span than columns.
  const bool reduce = inSpan_ > static_cast<std::size_t>(columns_);
  for (Segment& segment : segments_) {
    const std::size_t count = (segment.hasBefore ? 1 : 0) + segment.inSpan + (segment.hasAfter ? 1 : 0);
    if (count < 2) continue;
    QList<QPointF> out;
    // Without neighbours to add at either end, the reduced list can be handed over instead of
    // copied.
    if (reduce && !segment.hasBefore && !segment.hasAfter) {
      out = std::move(segment.reduced);
    } else {
      out.reserve(static_cast<qsizetype>(reduce ? segment.reduced.size() + 2 : count));
      if (segment.hasBefore) out.append(segment.before);
      if (reduce) out.append(segment.reduced);
      else
        for (std::size_t i = segment.rawBegin; i < segment.rawEnd; ++i) out.append(raw_[i]);
      if (segment.hasAfter) out.append(segment.after);
    }
    segments.push_back(std::move(out));
  }
  return true;
}

namespace {

// Joins segment i + 1 into segment i wherever join[i] is set.
void Join(std::vector<QList<QPointF>>& segments, const std::vector<bool>& join) {
  std::vector<QList<QPointF>> joined;
  joined.reserve(segments.size());
  for (std::size_t i = 0; i < segments.size(); ++i) {
    // Neighbouring flags chain: true, true, false turns four segments into two, the first three
    // together and the last alone.
    if (i > 0 && join[i - 1]) joined.back().append(segments[i]);
    else joined.push_back(std::move(segments[i]));
  }
  segments.swap(joined);
}

}  // namespace

void JoinNarrowGaps(std::vector<QList<QPointF>>& segments, double first, double last, int columns, std::size_t budget,
                    std::size_t limit) {
  // An empty list always returns here, so size() - 1 below cannot wrap around. The segments
  // themselves must hold points, as their ends are read.
  if (segments.size() <= budget || !(last > first) || columns < 1) return;
  const ReductionColumns columnOf(first, last, columns);
  std::vector<bool> join(segments.size() - 1);
  // What counts is the column, not the width. With one column per unit, a gap from 10.2 to 11.9
  // joins columns 10 and 11, while one from 10.9 to 12.1 stays open.
  for (std::size_t i = 0; i + 1 < segments.size(); ++i)
    join[i] = columnOf(segments[i + 1].front().x()) - columnOf(segments[i].back().x()) <= 1;
  Join(segments, join);
  if (segments.size() <= limit) return;
  // No gap may remain, and the selection below would index before its first element. Even a limit
  // of 0 leaves one segment.
  if (limit < 2) {
    join.assign(segments.size() - 1, true);
    Join(segments, join);
    return;
  }

  // Keep the limit - 1 widest gaps.
  std::vector<double> widths(segments.size() - 1);
  for (std::size_t i = 0; i + 1 < segments.size(); ++i)
    widths[i] = segments[i + 1].front().x() - segments[i].back().x();
  std::vector<double> sorted = widths;
  const auto keep = static_cast<std::ptrdiff_t>(limit - 1);
  // Puts the narrowest gap worth keeping in its place without a full sort. For widths 4, 1, 7, 4,
  // 2 and a limit of 3, two gaps stay and this value is 4.
  std::nth_element(sorted.begin(), sorted.begin() + keep - 1, sorted.end(), std::greater<double>());
  const double narrowestKept = sorted[static_cast<std::size_t>(keep - 1)];
  std::size_t kept = 0;
  join.assign(widths.size(), true);
  for (std::size_t i = 0; i < widths.size(); ++i) {
    // Wider gaps are counted first so that ties cannot use up their places. In that example 7 is
    // kept here and the first 4 below, which leaves three segments.
    if (widths[i] > narrowestKept) {
      join[i] = false;
      ++kept;
    }
  }
  // Of gaps as wide as the narrowest kept one, the first ones stay.
  for (std::size_t i = 0; i < widths.size() && kept < static_cast<std::size_t>(keep); ++i) {
    if (join[i] && widths[i] == narrowestKept) {
      join[i] = false;
      ++kept;
    }
  }
  Join(segments, join);
}
