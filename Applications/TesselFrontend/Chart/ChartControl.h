#pragma once
// The chart component as the chart model sees it: series of points, four
// axes, a header, a legend and a tip tool. The chart page implements it on
// its chart widget; tests use a recording fake. Any call may throw a
// std::exception when the component fails; the update then ends there.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

using COLORREF = std::uint32_t;

// Colour of a point: the series' own colour.
inline constexpr COLORREF kChartDefaultColor = 0x20000000;
// Colour of a point: none. The point and the segment leading to it are not
// drawn, which breaks the line there.
inline constexpr COLORREF kChartNoColor = 0x1FFFFFFF;

enum class ChartAxisId { Left, Right, Top, Bottom };

// Which value axis a series is drawn against.
enum class ChartVerticalAxis { Left = 0, Right = 1 };
// Which date axis a series is drawn against.
enum class ChartHorizontalAxis { Top = 0, Bottom = 1 };

enum class ChartPenStyle { Solid = 0, SmallDots = 7 };

struct ChartPoint {
  double x;  // OLE automation date for date-time series
  double y;
  COLORREF color;  // kChartDefaultColor, kChartNoColor or a colour
};

struct ChartFont {
  std::wstring name;
  int size = 10;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  std::uint32_t extra = 0;  // passed through to the component unchanged
};

// The points of a line, produced anew each time they are asked for, so that
// a chart need not keep them: in order, as AddPoints takes them (a break is
// a point in kChartNoColor).
class ChartPointSource {
 public:
  using Sink = std::function<void(std::span<const ChartPoint>)>;

  virtual ~ChartPointSource() = default;
  // Calls sink with all points, in one or more runs. False when they are
  // no longer to be had (their records are gone); nothing is given then.
  virtual bool Points(const Sink& sink) const = 0;
  // The x range the points will most likely be shown over (the chart
  // model's window); false when there is none.
  virtual bool LikelySpan(double& first, double& last) const {
    (void)first;
    (void)last;
    return false;
  }
  // Whether PointsWith can give other's points from the same reading as
  // this source's own (they come from the same records).
  virtual bool ReadsWith(const ChartPointSource& other) const {
    (void)other;
    return false;
  }
  // This source's points to sinks[0] and those of others[i] to
  // sinks[i + 1], each in order, reading the records they share once
  // (ReadsWith each of others). False when the records are no longer to be
  // had. The default reads the sources one after the other.
  virtual bool PointsWith(std::span<const ChartPointSource* const> others, std::span<const Sink> sinks) const {
    bool read = Points(sinks[0]);
    for (std::size_t i = 0; i < others.size(); ++i) read = others[i]->Points(sinks[i + 1]) && read;
    return read;
  }
  // What a chart needs of a line's points to scale its axes: their count,
  // the extremes of x and y, and whether x never falls from one to the next.
  struct Extent {
    std::size_t count = 0;
    double minX = 0.0, maxX = 0.0, minY = 0.0, maxY = 0.0;
    bool inOrder = true;
  };
  // The extents of the points PointsWith would give this source's sink and
  // those of others (ReadsWith each), points without a finite value left
  // out, from one reading that makes no points. False when the source
  // cannot tell them so or its records are gone: the points are read then.
  virtual bool ExtentsWith(std::span<const ChartPointSource* const> others, std::span<Extent> extents) const {
    (void)others;
    (void)extents;
    return false;
  }
  // As PointsWith for a chart that shows first..last (x) only: a source
  // may leave out points far from it, as long as each sink gets every
  // point from first to last, the last point before first and the first
  // one after last, all points between those, and the breaks among them.
  // For points in order of x. The default gives all points.
  virtual bool PointsAround(double first, double last, std::span<const ChartPointSource* const> others,
                            std::span<const Sink> sinks) const {
    (void)first;
    (void)last;
    return PointsWith(others, sinks);
  }
};

class IChartSeries {
 public:
  virtual ~IChartSeries() = default;

  virtual void SetTitle(const std::wstring& title) = 0;
  virtual void SetColor(COLORREF color) = 0;
  virtual void SetPenStyle(ChartPenStyle style) = 0;
  virtual void SetVerticalAxis(ChartVerticalAxis axis) = 0;
  virtual void SetHorizontalAxis(ChartHorizontalAxis axis) = 0;
  // An inactive series is neither drawn nor listed in the legend, and its
  // values do not count for the axes' series extremes.
  virtual void SetActive(bool active) = 0;
  // The x values are OLE automation dates.
  virtual void SetXValuesDateTime(bool dateTime) = 0;
  virtual void AddPoint(double x, double y, const std::wstring& label, COLORREF color) = 0;
  // The same as AddPoint with an empty label for each point, in order; one
  // call so that large series load in bulk.
  virtual void AddPoints(std::span<const ChartPoint> points) = 0;
  // Adds the points of source as AddPoints would. A chart may keep the
  // source instead of the points and read them again whenever it needs
  // them; this one takes them at once, in one AddPoints call (none when
  // there are none).
  virtual void SetPoints(std::shared_ptr<const ChartPointSource> source) {
    std::vector<ChartPoint> points;
    source->Points([&](std::span<const ChartPoint> run) { points.insert(points.end(), run.begin(), run.end()); });
    if (!points.empty()) AddPoints(points);
  }
};

class IChartAxis {
 public:
  virtual ~IChartAxis() = default;

  virtual void SetVisible(bool visible) = 0;
  virtual void SetTitle(const std::wstring& title) = 0;
  virtual void SetLabelAngle(int degrees) = 0;
  virtual void SetGridColor(COLORREF color) = 0;
  virtual void SetGridVisible(bool visible) = 0;
  virtual void SetGridStyle(ChartPenStyle style) = 0;
  // The finer grid between the main grid lines.
  virtual void SetMinorGridVisible(bool visible) = 0;
  virtual void SetMinMax(double minimum, double maximum) = 0;
  // Extremes of the y values of the active series drawn against this axis;
  // 0 when there are none.
  virtual double MaxSeriesValue() const = 0;
  virtual double MinSeriesValue() const = 0;
};

class IChartControl {
 public:
  virtual ~IChartControl() = default;

  // While automatic repainting is off, changes are not shown until Repaint.
  virtual void SetAutoRepaint(bool on) = 0;
  virtual void Repaint() = 0;

  virtual void RemoveAllSeries() = 0;
  // A new line series at the end; returns its index.
  virtual int AddLineSeries() = 0;
  // Throws std::out_of_range for an index that names no series.
  virtual IChartSeries& Series(int index) = 0;

  virtual void ClearHeader() = 0;
  virtual void AddHeaderLine(const std::wstring& text) = 0;
  virtual void SetHeaderFont(const ChartFont& font) = 0;
  virtual void SetPanelColor(COLORREF color) = 0;
  virtual void SetLegendVisible(bool visible) = 0;

  virtual IChartAxis& Axis(ChartAxisId id) = 0;

  // A tool that shows a tip for the point under the mouse pointer; the tip
  // goes after hideDelayMs, style chooses its text. Returns the tool index.
  virtual int AddTipTool(int hideDelayMs, int style) = 0;
  virtual int ToolCount() const = 0;
  // The next three throw std::out_of_range for an index that names no tool.
  virtual bool IsToolActive(int index) const = 0;
  virtual void SetToolActive(int index, bool active) = 0;
  virtual void DeleteTool(int index) = 0;
};
