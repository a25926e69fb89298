#include "LineReduction.h"

#include <algorithm>
#include <array>
#include <functional>

void LinePoints::Clear() {
  x_.clear();
  y_.clear();
  starts_.clear();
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
    std::array<std::size_t, 4> keep = {i, lowest, highest, j - 1};
    std::sort(keep.begin(), keep.end());
    for (std::size_t k = 0; k < keep.size(); ++k) {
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
  const bool clip = line.Sorted() && span;
  bool reduce = false;
  if (clip) {
    const auto lo = std::lower_bound(x.begin(), x.end(), first);
    const auto hi = std::upper_bound(lo, x.end(), last);
    reduce = hi - lo > columns;
  }
  for (std::size_t s = 0; s < line.SegmentCount(); ++s) {
    std::size_t begin = line.SegmentBegin(s);
    std::size_t end = line.SegmentEnd(s);
    std::size_t inner = begin, innerEnd = end;
    if (clip) {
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
      out.reserve(static_cast<qsizetype>(std::min<std::size_t>(end - begin, 4 * static_cast<std::size_t>(columns) + 2)));
      if (begin < inner) out.append(QPointF(x[begin], y[begin]));
      ReduceRun(x.data(), y.data(), inner, innerEnd, ReductionColumns(first, last, columns), out);
      if (innerEnd < end) out.append(QPointF(x[innerEnd], y[innerEnd]));
    }
    segments.push_back(std::move(out));
  }
}

namespace {

// Joins segment i + 1 into segment i wherever join[i] is set.
void Join(std::vector<QList<QPointF>>& segments, const std::vector<bool>& join) {
  std::vector<QList<QPointF>> joined;
  joined.reserve(segments.size());
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0 && join[i - 1]) joined.back().append(segments[i]);
    else joined.push_back(std::move(segments[i]));
  }
  segments.swap(joined);
}

}  // namespace

void JoinNarrowGaps(std::vector<QList<QPointF>>& segments, double first, double last, int columns,
                    std::size_t budget, std::size_t limit) {
  if (segments.size() <= budget || !(last > first) || columns < 1) return;
  const ReductionColumns columnOf(first, last, columns);
  std::vector<bool> join(segments.size() - 1);
  for (std::size_t i = 0; i + 1 < segments.size(); ++i)
    join[i] = columnOf(segments[i + 1].front().x()) - columnOf(segments[i].back().x()) <= 1;
  Join(segments, join);
  if (segments.size() <= limit) return;
  if (limit < 2) {
    join.assign(segments.size() - 1, true);
    Join(segments, join);
    return;
  }

  // Keep the limit - 1 widest gaps.
  std::vector<double> widths(segments.size() - 1);
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) widths[i] = segments[i + 1].front().x() - segments[i].back().x();
  std::vector<double> sorted = widths;
  const auto keep = static_cast<std::ptrdiff_t>(limit - 1);
  std::nth_element(sorted.begin(), sorted.begin() + keep - 1, sorted.end(), std::greater<double>());
  const double narrowestKept = sorted[static_cast<std::size_t>(keep - 1)];
  std::size_t kept = 0;
  join.assign(widths.size(), true);
  for (std::size_t i = 0; i < widths.size(); ++i) {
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
