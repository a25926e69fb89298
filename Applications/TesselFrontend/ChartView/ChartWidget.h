#pragma once
// The chart control of the chart page, on Qt Charts: lines in their
// colours with breaks, a left and a right value axis, date axes at the
// bottom and the top, legend, grid, header and a tip for the point under
// the mouse. A line keeps the points added to it; a line given a point
// source keeps only the source and reads it again when it needs its
// points. What is drawn is the line reduced to the plot's pixel columns,
// computed again whenever the shown span or the plot's width changes; from
// a source in one pass that keeps no more than the reduced points. A break
// starts a new segment. The lines are painted by an item of the chart's own
// over the plot, each segment one polyline in the line's pen; Qt Charts
// keeps the axes, grid, legend and header, and lists each active line in
// the legend through a Qt series without points in the line's pen.
//
// The mouse: dragging a rectangle with the left button zooms into it,
// dragging to the left with the left button returns to the whole span,
// dragging with the right button moves the shown span.
#include <QChartView>
#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "ChartControl.h"
#include "LineReduction.h"
#include "ProgramTemplates.h"

QT_BEGIN_NAMESPACE
class QAbstractAxis;
class QCategoryAxis;
class QGraphicsRectItem;
class QLineSeries;
class QPainter;
class QRubberBand;
class QValueAxis;
QT_END_NAMESPACE

// Makes the chart control's window class (kChartWindowClass) known to the
// templates; the program calls it at start.
void RegisterChartWindowClass();

class ChartWidget;

// One line of the chart.
class ChartLine final : public IChartSeries {
 public:
  explicit ChartLine(ChartWidget& owner) : owner_(owner) {}

  void SetTitle(const std::wstring& title) override;
  void SetColor(COLORREF color) override;
  void SetPenStyle(ChartPenStyle style) override;
  void SetVerticalAxis(ChartVerticalAxis axis) override;
  void SetHorizontalAxis(ChartHorizontalAxis axis) override;
  void SetActive(bool active) override;
  // Applies to the points added afterwards.
  void SetXValuesDateTime(bool dateTime) override;
  // Labels are not shown. A point in kChartNoColor (or without a value)
  // breaks the line there; any other colour draws in the line's colour.
  void AddPoint(double x, double y, const std::wstring& label, COLORREF color) override;
  void AddPoints(std::span<const ChartPoint> points) override;
  // A line without points keeps the source (with the x values' kind as it
  // is now); otherwise its points are added as AddPoints adds them.
  void SetPoints(std::shared_ptr<const ChartPointSource> source) override;

  const std::wstring& Title() const { return title_; }
  COLORREF Color() const { return color_; }
  ChartPenStyle PenStyle() const { return penStyle_; }
  ChartVerticalAxis VerticalAxis() const { return vertical_; }
  ChartHorizontalAxis HorizontalAxis() const { return horizontal_; }
  bool IsActive() const { return active_; }
  bool IsDateTime() const { return dateTime_; }
  // All points; x in milliseconds of the wall-clock time as UTC for
  // date-time lines. Read from the source for a line that has one.
  LinePoints Points() const;
  bool HasSource() const { return static_cast<bool>(source_); }
  // The segments as drawn now, and the Qt series that lists the line in the
  // legend (none while the line is not drawn).
  const std::vector<QList<QPointF>>& Drawn() const { return drawn_; }
  QLineSeries* LegendSeries() const { return legend_; }

 private:
  friend class ChartWidget;
  friend class ChartAxis;

  // Back to a new line's state, keeping the memory of the points.
  void Reset();
  // The source's points as AddPoints takes them; breakPending tells whether
  // they end in a break. False when the source has none to give.
  bool ReadSource(LinePoints& into, bool& breakPending) const;
  // Whether the last scan of the source was for first..last on columns.
  bool ScannedFor(double first, double last, int columns) const;
  // What the scan for first..last on columns found; partial when only the
  // points around the span were read.
  void KeepScan(LineReducer& reducer, double first, double last, int columns, bool partial) const;
  // What the source told of all its points without a reduction.
  void KeepExtent(const ChartPointSource::Extent& extent) const;
  // The segments for first..last on columns from the scan for them; false
  // when there is none (the source had no points to give).
  bool ReduceScanned(double first, double last, int columns, std::vector<QList<QPointF>>& segments) const;
  // Number and extremes of the points, from the last scan for a source.
  bool EmptyLine() const;
  double MinX() const;
  double MaxX() const;
  double MinY() const;
  double MaxY() const;

  ChartWidget& owner_;
  std::wstring title_;
  COLORREF color_ = kChartDefaultColor;
  ChartPenStyle penStyle_ = ChartPenStyle::Solid;
  ChartVerticalAxis vertical_ = ChartVerticalAxis::Left;
  ChartHorizontalAxis horizontal_ = ChartHorizontalAxis::Bottom;
  bool active_ = true;
  bool dateTime_ = false;
  bool breakPending_ = false;
  LinePoints points_;
  std::shared_ptr<const ChartPointSource> source_;
  bool sourceDateTime_ = false;
  // What the last scan of the source found, and the segments it reduced
  // to for its span and columns (when it could).
  struct Scanned {
    bool valid = false;
    // Only the points around the span were read: the counts and extremes
    // are not the line's.
    bool partial = false;
    std::size_t size = 0;
    double minX = 0.0, maxX = 0.0, minY = 0.0, maxY = 0.0;
    bool reduced = false;
    double first = 0.0, last = 0.0;
    int columns = 0;
    std::vector<QList<QPointF>> segments;
  };
  mutable Scanned scanned_;
  // The last reading of all the source's points found them in order of x:
  // a reduction may then read only the points around its span.
  mutable bool inOrder_ = false;
  std::vector<QList<QPointF>> drawn_;
  QLineSeries* legend_ = nullptr;
};

// One of the four axes. The bottom and top axes are date axes: their values
// are OLE automation dates at this interface.
class ChartAxis final : public IChartAxis {
 public:
  ChartAxis(ChartWidget& owner, ChartAxisId id, QAbstractAxis* axis);

  void SetVisible(bool visible) override;
  void SetTitle(const std::wstring& title) override;
  void SetLabelAngle(int degrees) override;
  // kChartDefaultColor gives the control's grid colour.
  void SetGridColor(COLORREF color) override;
  // The value axes share one set of horizontal grid lines: the left axis
  // draws its grid, the right one only while the left shows none.
  void SetGridVisible(bool visible) override;
  void SetGridStyle(ChartPenStyle style) override;
  void SetMinorGridVisible(bool visible) override;
  // A maximum below the minimum is drawn the other way round; an empty
  // range is drawn a little wider.
  void SetMinMax(double minimum, double maximum) override;
  double MaxSeriesValue() const override;
  double MinSeriesValue() const override;

  ChartAxisId Id() const { return id_; }
  bool IsDateAxis() const { return id_ == ChartAxisId::Bottom || id_ == ChartAxisId::Top; }
  QAbstractAxis* QtAxis() const { return axis_; }

 private:
  friend class ChartWidget;

  void ApplyGridPen();
  double Extreme(bool largest) const;

  ChartWidget& owner_;
  ChartAxisId id_;
  QAbstractAxis* axis_;
  COLORREF gridColor_;
  // Whether the grid is wanted; what is drawn may differ (SetGridVisible).
  bool gridVisible_ = true;
  // The control's grid is dotted until told otherwise.
  ChartPenStyle gridStyle_ = ChartPenStyle::SmallDots;
  // The range set through the interface, in Qt's units (milliseconds on
  // the date axes); zooming and scrolling return to it.
  double homeMin_ = 0.0;
  double homeMax_ = 1.0;
  // The range shown.
  double min_ = 0.0;
  double max_ = 1.0;
  // Date axes: the shortest tick step in days (0: any) and the label format.
  double increment_ = 0.0;
  QString format_;
  // What the ticks were last built from.
  std::vector<double> ticks_;
  QStringList labels_;
  double tickInterval_ = 0.0;
};

class ChartWidget : public QChartView, public IChartControl {
  Q_OBJECT

 public:
  // The control's own colours (COLORREF).
  static constexpr COLORREF kGridColor = 0xA9A9A9;
  static constexpr COLORREF kAxisColor = 0x404040;
  static constexpr COLORREF kWallColor = 0xE0FFFF;
  static constexpr COLORREF kGradientColor = 0xEAEAEA;

  explicit ChartWidget(QWidget* parent = nullptr);
  ~ChartWidget() override;

  // IChartControl
  void SetAutoRepaint(bool on) override;
  void Repaint() override;
  void RemoveAllSeries() override;
  int AddLineSeries() override;
  IChartSeries& Series(int index) override;
  void ClearHeader() override;
  void AddHeaderLine(const std::wstring& text) override;
  void SetHeaderFont(const ChartFont& font) override;
  // The panel's gradient runs from this colour at the bottom to white.
  void SetPanelColor(COLORREF color) override;
  void SetLegendVisible(bool visible) override;
  IChartAxis& Axis(ChartAxisId id) override;
  // The tip shows the line's title, the value and the time of the drawn
  // point nearest to the mouse pointer.
  int AddTipTool(int hideDelayMs, int style) override;
  int ToolCount() const override;
  bool IsToolActive(int index) const override;
  void SetToolActive(int index, bool active) override;
  void DeleteTool(int index) override;

  // The date axes as the chart page adjusts them: the shown range in days
  // (OLE automation dates), the shortest tick step in days (the axis takes
  // a longer one from the step table when the labels would not fit), and
  // the label format as the program shows formats ("dd.mm.yyyy hh:mm").
  double AxisMinimum(ChartAxisId id) const;
  double AxisMaximum(ChartAxisId id) const;
  void SetAxisIncrement(ChartAxisId id, double days);
  void SetAxisLabelFormat(ChartAxisId id, const std::wstring& displayFormat);
  // Length in days of step index of the control's date-time steps.
  static double DateTimeStep(int index);

  // Reduces the lines for the shown span and width now when anything
  // changed since the last time (otherwise it waits for the next repaint).
  void ReduceLines();

  // For the page and its tests.
  int LineCount() const { return static_cast<int>(lines_.size()); }
  ChartLine& Line(int index) { return *lines_.at(static_cast<std::size_t>(index)); }
  ChartAxis& AxisAt(ChartAxisId id);
  const ChartAxis& AxisAt(ChartAxisId id) const;
  QRectF PlotArea() const;
  // The labels of a date axis, in order; its shortest step and its format
  // in Qt's notation.
  QStringList AxisLabels(ChartAxisId id) const;
  double AxisIncrement(ChartAxisId id) const;
  QString AxisLabelFormat(ChartAxisId id) const;
  // The pixel columns the lines were last reduced to.
  int ReducedColumns() const { return reducedColumns_; }
  // The text of the last tip shown (empty while none shows).
  QString TipText() const { return tipText_; }
  // The tip for the point nearest to pos (viewport coordinates), as the
  // mouse shows it.
  void ShowTipAt(const QPoint& pos);

 signals:
  // The user zoomed in or back out.
  void Zoomed();
  // The user moved the shown span.
  void Scrolled();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  friend class ChartLine;
  friend class ChartAxis;

  struct ScanRequest {
    const ChartLine* line;
    double first, last;
    int columns;
    // Only the points around first..last are needed.
    bool around = false;
  };
  // Reads the sources of the lines once each, those that share their
  // records in one reading, reducing each for its span and columns.
  void ScanLines(std::vector<ScanRequest> requests) const;
  // Scans the active lines with a source not scanned yet for the extremes
  // of the axis: reduced for the drawing they will most likely need, or
  // (while the chart's layout changes) only measured.
  void ScanForExtremes(ChartAxisId id) const;
  // The span and columns the line will most likely be reduced for: its
  // source's span as the date axis takes it, and the plot's width now.
  void LikelyReduction(const ChartLine& line, double& first, double& last, int& columns) const;
  void LinesChanged();
  // The header lines as the chart's title.
  void ApplyHeader();
  void RequestSync();
  // Lays the chart out, builds the ticks and reduces the lines.
  void Sync();
  void UpdateTicks();
  void UpdateDateTicks(ChartAxis& axis, double width);
  // Widens the chart's side margins where flat date labels reach past it.
  void FitDateLabels();
  void UpdateValueTicks(ChartAxis& axis, double height);
  // The distance of a value axis's ticks, and its labels' decimals.
  void SetTickInterval(ChartAxis& axis, double interval);
  void PlaceWalls();
  void ApplyGridVisibility();
  void SetRange(ChartAxis& axis, double minimum, double maximum, bool home);
  ChartAxis& HorizontalOf(const ChartLine& line);
  const ChartAxis& HorizontalOf(const ChartLine& line) const;
  ChartAxis& VerticalOf(const ChartLine& line);
  const ChartAxis& VerticalOf(const ChartLine& line) const;
  QLineSeries* PoolSeries(std::size_t index);
  // Lists the active lines in the legend, and no other.
  void ListLines();
  // Lists the line in the legend with the Qt series index of the pool.
  void List(std::size_t index, ChartLine& line);
  void Retire(std::size_t index);
  // Paints the drawn segments of the active lines, clipped to the plot, in
  // coordinates with the plot's top left corner, which lies at at, as origin.
  void PaintLines(QPainter& painter, const QPointF& at) const;
  // Chart coordinates of a viewport point.
  QPointF ChartPos(const QPoint& viewportPos) const;
  void ZoomTo(const QRectF& rect);
  void UndoZoom();
  void ScrollBy(const QPointF& delta);

  struct Tool {
    int hideDelayMs;
    int style;
    bool active;
  };

  QChart* chart_;
  std::unique_ptr<ChartAxis> left_, right_, top_, bottom_;
  std::vector<std::unique_ptr<ChartLine>> lines_;
  // Removed lines, reused by the next update with their memory (last first).
  std::vector<std::unique_ptr<ChartLine>> spareLines_;
  class LinesItem;
  LinesItem* linesItem_;
  // Qt series in the chart for the legend, reused from update to update.
  std::vector<QLineSeries*> pool_;
  std::vector<std::pair<QAbstractAxis*, QAbstractAxis*>> poolAxes_;
  std::vector<Tool> tools_;
  QStringList header_;
  COLORREF panelColor_ = kGradientColor;
  QGraphicsRectItem* leftWall_;
  QGraphicsRectItem* rightWall_;
  bool autoRepaint_ = true;
  bool syncQueued_ = false;
  bool linesChanged_ = true;
  bool zoomed_ = false;
  // What the lines were last reduced for.
  int reducedColumns_ = 0;
  double reducedSpan_[4] = {0, 0, 0, 0};
  QString tipText_;
  QRubberBand* rubberBand_;
  Qt::MouseButton dragButton_ = Qt::NoButton;
  QPoint dragStart_;
  QPoint dragLast_;
};
