/*
 * Replaces the chart component in tests with plain objects whose public fields can be read
 * afterwards. Interface calls on the chart, its series and its axes go through
 * RecordingChart::Call first, so one list holds them in a single order and one counter decides
 * which of them fails. Only when Call returns does the method change its fields. Series belong to
 * the chart and axes are part of it; both refer back to it, and an axis works out its extremes
 * from the points stored in the chart's series.
 */
#pragma once
// A chart component that keeps what it is told: every call in order, and
// the resulting state of series, axes, header and tools. It can be made to
// fail at a chosen call, as a broken component would.
#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ChartControl.h"

// Series and axes hold a reference to the chart, while the chart contains them, so the name has to
// be known first. Their methods are defined below the chart, where Call is visible.
class RecordingChart;

struct RecordedPoint {
  double x;
  double y;
  std::wstring label;
  COLORREF color;
};

class RecordingSeries : public IChartSeries {
 public:
  explicit RecordingSeries(RecordingChart& owner) : owner_(owner) {}

  void SetTitle(const std::wstring& value) override;
  void SetColor(COLORREF value) override;
  void SetPenStyle(ChartPenStyle value) override;
  void SetVerticalAxis(ChartVerticalAxis value) override;
  void SetHorizontalAxis(ChartHorizontalAxis value) override;
  void SetActive(bool value) override;
  void SetXValuesDateTime(bool value) override;
  void AddPoint(double x, double y, const std::wstring& label, COLORREF color) override;
  void AddPoints(std::span<const ChartPoint> list) override;
  // Keeps the source too, and takes its points as the interface's default.
  void SetPoints(std::shared_ptr<const ChartPointSource> from) override {
    // The pointer is copied before the next line moves it away; in the other order source would be
    // left null.
    source = from;
    IChartSeries::SetPoints(std::move(from));
  }

  std::shared_ptr<const ChartPointSource> source;
  std::wstring title;
  COLORREF color = kChartDefaultColor;
  ChartPenStyle penStyle = ChartPenStyle::Solid;
  ChartVerticalAxis vertical = ChartVerticalAxis::Left;
  ChartHorizontalAxis horizontal = ChartHorizontalAxis::Bottom;
  bool active = true;
  bool dateTime = false;
  std::vector<RecordedPoint> points;
  // Counts AddPoints calls, not points, so a test can tell a bulk transfer from points added one
  // at a time.
  int bulkCalls = 0;

 private:
  RecordingChart& owner_;
};

class RecordingAxis : public IChartAxis {
 public:
  RecordingAxis(RecordingChart& owner, ChartAxisId id) : owner_(owner), id_(id) {}

  void SetVisible(bool value) override;
  void SetTitle(const std::wstring& value) override;
  void SetLabelAngle(int value) override;
  void SetGridColor(COLORREF value) override;
  void SetGridVisible(bool value) override;
  void SetGridStyle(ChartPenStyle value) override;
  void SetMinorGridVisible(bool value) override;
  void SetMinMax(double min, double max) override;
  double MaxSeriesValue() const override;
  double MinSeriesValue() const override;

  bool visible = true;
  std::wstring title;
  int labelAngle = 0;
  COLORREF gridColor = 0;
  bool gridVisible = true;
  ChartPenStyle gridStyle = ChartPenStyle::Solid;
  bool minorGridVisible = true;
  double minimum = 0.0;
  double maximum = 0.0;
  // Tells a range of 0 to 0 that was really set from the initial zeros.
  bool rangeSet = false;
  std::vector<std::pair<double, double>> ranges;  // every SetMinMax in order

 private:
  // The values of the active series drawn against this axis.
  template <typename Pick>
  double Extreme(bool largest, Pick pick) const;

  RecordingChart& owner_;
  ChartAxisId id_;
};

class RecordingChart : public IChartControl {
 public:
  struct Tool {
    int hideDelayMs;
    int style;
    bool active;
  };

  // The axes store a reference to this chart, as each series does later, so the chart has to stay
  // at its address for as long as they are used.
  RecordingChart()
      : left(*this, ChartAxisId::Left),
        right(*this, ChartAxisId::Right),
        top(*this, ChartAxisId::Top),
        bottom(*this, ChartAxisId::Bottom) {}

  void SetAutoRepaint(bool on) override {
    // A bool becomes 1 or 0 here, so the recorded text is SetAutoRepaint(0) or SetAutoRepaint(1),
    // and tests have to look for exactly that.
    Call("SetAutoRepaint(" + std::to_string(on) + ")");
    autoRepaint = on;
  }
  void Repaint() override {
    Call("Repaint");
    ++repaints;
  }
  void RemoveAllSeries() override {
    Call("RemoveAllSeries");
    // Destroys the series, so references obtained earlier from Series or SeriesAt must not be used
    // after this.
    series.clear();
  }
  int AddLineSeries() override {
    Call("AddLineSeries");
    // Held by pointer so that a series keeps its address, and references to it stay valid, while
    // the vector grows. The index returned is the position in the vector: 0 for the first.
    series.push_back(std::make_unique<RecordingSeries>(*this));
    return static_cast<int>(series.size()) - 1;
  }
  IChartSeries& Series(int index) override {
    // Recorded before the index is checked, so a call with a bad index still appears in the list
    // and then throws.
    Call("Series(" + std::to_string(index) + ")");
    return SeriesAt(index);
  }
  void ClearHeader() override {
    Call("ClearHeader");
    header.clear();
  }
  void AddHeaderLine(const std::wstring& text) override {
    Call("AddHeaderLine");
    header.push_back(text);
  }
  void SetHeaderFont(const ChartFont& value) override {
    Call("SetHeaderFont");
    font = value;
  }
  void SetPanelColor(COLORREF value) override {
    Call("SetPanelColor");
    panelColor = value;
  }
  void SetLegendVisible(bool value) override {
    Call("SetLegendVisible(" + std::to_string(value) + ")");
    legendVisible = value;
  }
  IChartAxis& Axis(ChartAxisId id) override {
    Call("Axis");
    return AxisAt(id);
  }
  int AddTipTool(int hideDelayMs, int style) override {
    Call("AddTipTool");
    // A new tool starts out active, and its index is its position in the list.
    tools.push_back({hideDelayMs, style, true});
    return static_cast<int>(tools.size()) - 1;
  }
  int ToolCount() const override {
    Call("ToolCount");
    return static_cast<int>(tools.size());
  }
  bool IsToolActive(int index) const override {
    Call("IsToolActive");
    return ToolAt(index).active;
  }
  void SetToolActive(int index, bool active) override {
    Call("SetToolActive(" + std::to_string(active) + ")");
    tools.at(static_cast<std::size_t>(CheckTool(index))).active = active;
  }
  void DeleteTool(int index) override {
    Call("DeleteTool");
    // Later tools move down by one: of three tools, deleting 0 turns the former 1 into 0, so
    // stored indices have to be adjusted.
    tools.erase(tools.begin() + CheckTool(index));
  }

  // For looking at a series without leaving a trace: unlike Series, this adds nothing to the list
  // and so does not shift the call at which failAt strikes. AxisAt does the same for axes.
  RecordingSeries& SeriesAt(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= series.size()) throw std::out_of_range("no such series");
    return *series[static_cast<std::size_t>(index)];
  }
  RecordingAxis& AxisAt(ChartAxisId id) {
    switch (id) {
      case ChartAxisId::Left: return left;
      case ChartAxisId::Right: return right;
      case ChartAxisId::Top: return top;
      case ChartAxisId::Bottom: return bottom;
    }
    throw std::out_of_range("no such axis");
  }

  // Every call counts, series and axis calls included; the call numbered
  // failAt (from 0) throws instead of doing anything.
  void Call(const std::string& name) const {
    // The list's length before the call is that call's number. With failAt = 2 two calls pass and
    // the third finds two entries and throws. The failed call is recorded as well, so the length
    // moves on to 3 and later calls work again.
    if (failAt >= 0 && static_cast<long>(calls.size()) == failAt) {
      calls.push_back(name + " failed");
      throw std::runtime_error("chart call failed: " + name);
    }
    calls.push_back(name);
  }
  // Compares whole texts, so arguments count as part of the name, and a call that failed is not
  // included because of its suffix.
  std::size_t CountCalls(const std::string& name) const {
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), name));
  }

  // Mutable because const queries such as ToolCount are recorded too. Clearing it starts the
  // numbering for failAt again from 0.
  mutable std::vector<std::string> calls;
  long failAt = -1;

  bool autoRepaint = true;
  int repaints = 0;
  std::vector<std::unique_ptr<RecordingSeries>> series;
  std::vector<std::wstring> header;
  ChartFont font;
  COLORREF panelColor = 0;
  bool legendVisible = false;
  RecordingAxis left, right, top, bottom;
  std::vector<Tool> tools;

 private:
  // Returns the index it has checked, so it can stand directly inside the expression that uses it.
  int CheckTool(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= tools.size()) throw std::out_of_range("no such tool");
    return index;
  }
  const Tool& ToolAt(int index) const { return tools[static_cast<std::size_t>(CheckTool(index))]; }
};

// Defined outside the class because Call needs the complete chart type, and inline so that several
// source files can include this header.
inline void RecordingSeries::SetTitle(const std::wstring& value) {
  owner_.Call("Series.SetTitle");
  title = value;
}
inline void RecordingSeries::SetColor(COLORREF value) {
  owner_.Call("Series.SetColor");
  color = value;
}
inline void RecordingSeries::SetPenStyle(ChartPenStyle value) {
  owner_.Call("Series.SetPenStyle");
  penStyle = value;
}
inline void RecordingSeries::SetVerticalAxis(ChartVerticalAxis value) {
  owner_.Call("Series.SetVerticalAxis");
  vertical = value;
}
inline void RecordingSeries::SetHorizontalAxis(ChartHorizontalAxis value) {
  owner_.Call("Series.SetHorizontalAxis");
  horizontal = value;
}
inline void RecordingSeries::SetActive(bool value) {
  owner_.Call("Series.SetActive(" + std::to_string(value) + ")");
  active = value;
}
inline void RecordingSeries::SetXValuesDateTime(bool value) {
  owner_.Call("Series.SetXValuesDateTime");
  dateTime = value;
}
inline void RecordingSeries::AddPoint(double x, double y, const std::wstring& label, COLORREF value) {
  owner_.Call("Series.AddPoint");
  points.push_back({x, y, label, value});
}
inline void RecordingSeries::AddPoints(std::span<const ChartPoint> list) {
  // The whole list is one call, however long it is, so for failAt a thousand points count the same
  // as one. Points added this way get an empty label.
  owner_.Call("Series.AddPoints");
  ++bulkCalls;
  points.reserve(points.size() + list.size());
  for (const ChartPoint& p : list) points.push_back({p.x, p.y, std::wstring(), p.color});
}

inline void RecordingAxis::SetVisible(bool value) {
  owner_.Call("Axis.SetVisible");
  visible = value;
}
inline void RecordingAxis::SetTitle(const std::wstring& value) {
  owner_.Call("Axis.SetTitle");
  title = value;
}
inline void RecordingAxis::SetLabelAngle(int value) {
  owner_.Call("Axis.SetLabelAngle");
  labelAngle = value;
}
inline void RecordingAxis::SetGridColor(COLORREF value) {
  owner_.Call("Axis.SetGridColor");
  gridColor = value;
}
inline void RecordingAxis::SetGridVisible(bool value) {
  owner_.Call("Axis.SetGridVisible");
  gridVisible = value;
}
inline void RecordingAxis::SetGridStyle(ChartPenStyle value) {
  owner_.Call("Axis.SetGridStyle");
  gridStyle = value;
}
inline void RecordingAxis::SetMinorGridVisible(bool value) {
  owner_.Call("Axis.SetMinorGridVisible");
  minorGridVisible = value;
}
inline void RecordingAxis::SetMinMax(double min, double max) {
  owner_.Call("Axis.SetMinMax");
  minimum = min;
  maximum = max;
  rangeSet = true;
  // Minimum and maximum show only the last range; this list also keeps the earlier ones, in the
  // order given and without checking that min is below max.
  ranges.emplace_back(min, max);
}

template <typename Pick>
double RecordingAxis::Extreme(bool largest, Pick pick) const {
  // Tells whether a value has been taken yet. The first point always sets the result: for -5 and
  // -3 the largest is -3, where comparing with the initial 0 would wrongly give 0. Without any
  // matching point the result stays 0.
  bool any = false;
  double result = 0.0;
  for (const auto& s : owner_.series) {
    if (!s->active) continue;
    // A series has one vertical and one horizontal axis, so its points count for two of the four
    // axes, for instance Left by their y and Bottom by their x.
    const bool onThisAxis = (id_ == ChartAxisId::Left && s->vertical == ChartVerticalAxis::Left) ||
                            (id_ == ChartAxisId::Right && s->vertical == ChartVerticalAxis::Right) ||
                            (id_ == ChartAxisId::Bottom && s->horizontal == ChartHorizontalAxis::Bottom) ||
                            (id_ == ChartAxisId::Top && s->horizontal == ChartHorizontalAxis::Top);
    if (!onThisAxis) continue;
    for (const RecordedPoint& p : s->points) {
      const double v = pick(p);
      if (!any || (largest ? v > result : v < result)) result = v;
      any = true;
    }
  }
  return result;
}

inline double RecordingAxis::MaxSeriesValue() const {
  owner_.Call("Axis.MaxSeriesValue");
  // Left and right axes measure y, top and bottom measure x. The query itself is recorded and can
  // be the call that fails.
  const bool vertical = id_ == ChartAxisId::Left || id_ == ChartAxisId::Right;
  return Extreme(true, [vertical](const RecordedPoint& p) { return vertical ? p.y : p.x; });
}
inline double RecordingAxis::MinSeriesValue() const {
  owner_.Call("Axis.MinSeriesValue");
  const bool vertical = id_ == ChartAxisId::Left || id_ == ChartAxisId::Right;
  return Extreme(false, [vertical](const RecordedPoint& p) { return vertical ? p.y : p.x; });
}
