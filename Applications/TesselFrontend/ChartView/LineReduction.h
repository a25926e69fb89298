#pragma once
// The points of a chart line, split into segments at its breaks, and their
// reduction to the pixel columns of the plot: a line of a year of minutes
// drawn a thousand pixels wide keeps, per column and segment, only its
// first, lowest, highest and last point, which draws the same picture.
#include <QList>
#include <QPointF>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "ChartControl.h"

class LinePoints {
 public:
  // Keeps the memory for the next points.
  void Clear();
  // A point; newSegment starts a new segment with it (the line breaks
  // before it).
  void Add(double x, double y, bool newSegment) {
    if (x_.empty()) {
      minX_ = maxX_ = x;
      minY_ = maxY_ = y;
    } else {
      if (x < x_.back()) sorted_ = false;
      if (x < minX_) minX_ = x;
      if (x > maxX_) maxX_ = x;
      if (y < minY_) minY_ = y;
      if (y > maxY_) maxY_ = y;
    }
    if (newSegment || starts_.empty()) starts_.push_back(x_.size());
    x_.push_back(x);
    y_.push_back(y);
  }
  void Reserve(std::size_t points);

  std::size_t Size() const { return x_.size(); }
  bool Empty() const { return x_.empty(); }
  const std::vector<double>& X() const { return x_; }
  const std::vector<double>& Y() const { return y_; }
  // Segment s holds the points from SegmentBegin(s) to SegmentEnd(s) (excluded).
  std::size_t SegmentCount() const { return starts_.size(); }
  std::size_t SegmentBegin(std::size_t segment) const { return starts_[segment]; }
  std::size_t SegmentEnd(std::size_t segment) const {
    return segment + 1 < starts_.size() ? starts_[segment + 1] : x_.size();
  }
  // False when an x value is smaller than the one before it; such a line
  // is drawn as it is, neither clipped nor reduced.
  bool Sorted() const { return sorted_; }

  double MinX() const { return minX_; }
  double MaxX() const { return maxX_; }
  double MinY() const { return minY_; }
  double MaxY() const { return maxY_; }

 private:
  std::vector<double> x_;
  std::vector<double> y_;
  std::vector<std::size_t> starts_;
  bool sorted_ = true;
  double minX_ = 0.0, maxX_ = 0.0, minY_ = 0.0, maxY_ = 0.0;
};

// The segments that draw the line between first and last (x values) on a
// plot that many pixel columns wide, each with its neighbour just outside
// the span so that it reaches the plot's edges. Segments left with fewer
// than two points draw nothing and are left out. When more points than
// columns fall in the span, each segment keeps per column its first,
// lowest, highest and last point, in their order; otherwise every point.
void ReduceLine(const LinePoints& line, double first, double last, int columns, std::vector<QList<QPointF>>& segments);

// The reduction of ReduceLine made while the points of a line go by, for a
// line whose points are not kept: one pass gives the same segments as long
// as the points come in order of x and there is a span to reduce for
// (first < last, columns > 0). Also what LinePoints tells of its points.
class LineReducer {
 public:
  LineReducer(double first, double last, int columns);

  // A point; newSegment starts a new segment with it, as LinePoints::Add.
  void Add(double x, double y, bool newSegment);
  // Points as a chart line takes them (ChartLine::AddPoints): one in
  // kChartNoColor, or without a finite value, breaks the line before the
  // next; with dateTime x is an OLE date, taken as the chart's time.
  // breakPending carries a break on to the next call.
  void Add(std::span<const ChartPoint> points, bool dateTime, bool& breakPending);

  // The segments ReduceLine gives for the points added; false, and no
  // segments, when one pass cannot tell (no span, or x out of order).
  bool Finish(std::vector<QList<QPointF>>& segments);

  std::size_t Size() const { return size_; }
  bool Sorted() const { return sorted_; }
  std::size_t SegmentCount() const { return segments_.size(); }
  double MinX() const { return minX_; }
  double MaxX() const { return maxX_; }
  double MinY() const { return minY_; }
  double MaxY() const { return maxY_; }

 private:
  struct Kept {
    std::size_t index;
    double x, y;
  };
  struct Segment {
    // The last point before first and the first one after last.
    bool hasBefore = false;
    bool hasAfter = false;
    QPointF before;
    QPointF after;
    std::size_t inSpan = 0;
    // Its points within the span while the line has no more of them than
    // columns: raw_[rawBegin, rawEnd).
    std::size_t rawBegin = 0;
    std::size_t rawEnd = 0;
    // Its points within the span, reduced per column.
    QList<QPointF> reduced;
  };

  // Takes the points next gives (next(x, y, newSegment) is false at the
  // end).
  template <typename Next>
  void Take(Next next);
  // Ends the segment that is gathered and starts the next.
  void StartSegment();
  // Keeps what was gathered of the segment.
  void EndSegment();
  // Appends the column's kept points to the segment.
  void EndColumn();

  double first_, last_, scale_ = 0.0;
  int columns_;
  bool span_;
  std::size_t size_ = 0;
  bool sorted_ = true;
  double lastX_ = 0.0;
  double minX_ = 0.0, maxX_ = 0.0, minY_ = 0.0, maxY_ = 0.0;
  std::vector<Segment> segments_;
  // The segment being gathered, until EndSegment.
  bool hasBefore_ = false;
  bool hasAfter_ = false;
  QPointF before_;
  QPointF after_;
  std::size_t segmentInSpan_ = 0;
  // Points within the span over all segments.
  std::size_t inSpan_ = 0;
  std::vector<QPointF> raw_;
  // The column being gathered (-1: none): its first, lowest, highest and
  // last point.
  int column_ = -1;
  Kept columnFirst_{}, columnLow_{}, columnHigh_{}, columnLast_{};
};

// Bounds the number of segments a line is drawn with, since each is a
// series of its own: beyond budget, segments whose gap lies within one
// pixel column (which no plot of that width can show) are joined; beyond
// limit still, the narrowest gaps are joined until limit segments remain.
void JoinNarrowGaps(std::vector<QList<QPointF>>& segments, double first, double last, int columns, std::size_t budget,
                    std::size_t limit);

// The pixel column of an x value on a plot that shows first to last in
// that many columns; last itself falls in the last column.
class ReductionColumns {
 public:
  ReductionColumns(double first, double last, int columns)
      : first_(first), scale_(columns / (last - first)), columns_(columns) {}
  int operator()(double x) const {
    const double column = std::floor((x - first_) * scale_);
    return column < 0.0 ? 0 : column >= columns_ ? columns_ - 1 : static_cast<int>(column);
  }

 private:
  double first_;
  double scale_;
  int columns_;
};
