#include "ChartWidget.h"

#include <QCategoryAxis>
#include <QGraphicsItem>
#include <QGraphicsLayout>
#include <QGraphicsRectItem>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRubberBand>
#include <QToolTip>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "ChartTime.h"
#include "Controls.h"
#include "Options.h"

namespace {

// Width of the side walls beside the plot, in pixels.
constexpr qreal kWallWidth = 4.0;
// Room a label needs across the axis, beyond the text's own height.
constexpr int kLabelGap = 10;
// Room around the chart; more at a side where flat date labels need it.
const QMargins kChartMargins(6, 6, 6, 6);
// Wanted distance of value-axis ticks, in pixels.
constexpr double kValueTickPixels = 40.0;
// How near the mouse pointer a point must be for its tip, in pixels.
constexpr double kTipRadius = 12.0;
// Segments of a line beyond which gaps no pixel column shows are closed,
// and beyond which the narrowest gaps are closed.
constexpr std::size_t kSegmentBudget = 64;
constexpr std::size_t kSegmentLimit = 128;
// Where Qt Charts puts its series among the chart's items: above the
// plot's background, grid and axes, beneath the legend.
constexpr qreal kLinesZValue = 4.0;
// A drag shorter than this does nothing.
constexpr int kDragThreshold = 4;

QColor ColorOf(COLORREF color) {
  return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                static_cast<int>((color >> 16) & 0xFF));
}

// Bottom to top: from the colour to white.
QBrush Gradient(COLORREF bottom) {
  QLinearGradient gradient(0.0, 1.0, 0.0, 0.0);
  gradient.setCoordinateMode(QGradient::ObjectBoundingMode);
  gradient.setColorAt(0.0, ColorOf(bottom));
  gradient.setColorAt(1.0, Qt::white);
  return QBrush(gradient);
}

Qt::PenStyle PenStyleOf(ChartPenStyle style) { return style == ChartPenStyle::SmallDots ? Qt::DotLine : Qt::SolidLine; }

// 1, 2 or 5 times a power of ten, at least raw.
double NiceStep(double raw) {
  if (!(raw > 0.0) || !std::isfinite(raw)) return 1.0;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double factor : {1.0, 2.0, 5.0, 10.0}) {
    if (factor * power >= raw * (1.0 - 1e-9)) return factor * power;
  }
  return 10.0 * power;
}

QString Q(const std::wstring& text) { return QString::fromStdWString(text); }

}  // namespace

void RegisterChartWindowClass() {
  RegisterWindowClass(kChartWindowClass,
                      [](const ControlTemplate&, QWidget* parent) { return new ChartWidget(parent); });
}

// ---------------------------------------------------------------------------
// ChartLine

void ChartLine::SetTitle(const std::wstring& title) {
  title_ = title;
  owner_.LinesChanged();
}

void ChartLine::SetColor(COLORREF color) {
  color_ = color;
  owner_.LinesChanged();
}

void ChartLine::SetPenStyle(ChartPenStyle style) {
  penStyle_ = style;
  owner_.LinesChanged();
}

void ChartLine::SetVerticalAxis(ChartVerticalAxis axis) {
  vertical_ = axis;
  owner_.LinesChanged();
}

void ChartLine::SetHorizontalAxis(ChartHorizontalAxis axis) {
  horizontal_ = axis;
  owner_.LinesChanged();
}

void ChartLine::SetActive(bool active) {
  active_ = active;
  owner_.LinesChanged();
}

void ChartLine::SetXValuesDateTime(bool dateTime) { dateTime_ = dateTime; }

void ChartLine::Reset() {
  title_.clear();
  color_ = kChartDefaultColor;
  penStyle_ = ChartPenStyle::Solid;
  vertical_ = ChartVerticalAxis::Left;
  horizontal_ = ChartHorizontalAxis::Bottom;
  active_ = true;
  dateTime_ = false;
  breakPending_ = false;
  points_.Clear();
  source_.reset();
  sourceDateTime_ = false;
  scanned_ = Scanned();
  inOrder_ = false;
  drawn_.clear();
  legend_ = nullptr;
}

void ChartLine::AddPoint(double x, double y, const std::wstring&, COLORREF color) {
  const ChartPoint point{x, y, color};
  AddPoints(std::span<const ChartPoint>(&point, 1));
}

void ChartLine::AddPoints(std::span<const ChartPoint> points) {
  if (source_) {
    // The source's points come first, kept from now on.
    LinePoints taken;
    bool pending = false;
    ReadSource(taken, pending);
    source_.reset();
    scanned_ = Scanned();
    inOrder_ = false;
    points_ = std::move(taken);
    breakPending_ = pending;
  }
  points_.Reserve(points_.Size() + points.size());
  for (const ChartPoint& p : points) {
    if (p.color == kChartNoColor || !std::isfinite(p.y) || !std::isfinite(p.x)) {
      breakPending_ = true;
      continue;
    }
    points_.Add(dateTime_ ? ChartTime::PointFromOleDate(p.x) : p.x, p.y, breakPending_);
    breakPending_ = false;
  }
  owner_.LinesChanged();
}

void ChartLine::SetPoints(std::shared_ptr<const ChartPointSource> source) {
  if (!source) return;
  if (source_ || !points_.Empty()) {
    IChartSeries::SetPoints(std::move(source));
    return;
  }
  source_ = std::move(source);
  sourceDateTime_ = dateTime_;
  scanned_ = Scanned();
  inOrder_ = false;
  owner_.LinesChanged();
}

LinePoints ChartLine::Points() const {
  if (!source_) return points_;
  LinePoints all;
  bool pending = false;
  ReadSource(all, pending);
  return all;
}

bool ChartLine::ReadSource(LinePoints& into, bool& breakPending) const {
  breakPending = false;
  const bool dateTime = sourceDateTime_;
  return source_->Points([&](std::span<const ChartPoint> run) {
    for (const ChartPoint& p : run) {
      if (p.color == kChartNoColor || !std::isfinite(p.y) || !std::isfinite(p.x)) {
        breakPending = true;
        continue;
      }
      into.Add(dateTime ? ChartTime::PointFromOleDate(p.x) : p.x, p.y, breakPending);
      breakPending = false;
    }
  });
}

bool ChartLine::ScannedFor(double first, double last, int columns) const {
  return scanned_.valid && scanned_.first == first && scanned_.last == last && scanned_.columns == columns;
}

void ChartLine::KeepScan(LineReducer& reducer, double first, double last, int columns, bool partial) const {
  if (!partial) inOrder_ = reducer.Sorted();
  Scanned scanned;
  scanned.valid = true;
  scanned.partial = partial;
  scanned.size = reducer.Size();
  scanned.minX = reducer.MinX();
  scanned.maxX = reducer.MaxX();
  scanned.minY = reducer.MinY();
  scanned.maxY = reducer.MaxY();
  scanned.first = first;
  scanned.last = last;
  scanned.columns = columns;
  scanned.reduced = reducer.Finish(scanned.segments);
  scanned_ = std::move(scanned);
}

void ChartLine::KeepExtent(const ChartPointSource::Extent& extent) const {
  // As KeepScan keeps a reducer's measure of all points, x as the points
  // take it (ReadSource).
  inOrder_ = extent.inOrder;
  Scanned scanned;
  scanned.valid = true;
  scanned.size = extent.count;
  const auto x = [this](double value) { return sourceDateTime_ ? ChartTime::PointFromOleDate(value) : value; };
  if (extent.count > 0) {
    scanned.minX = x(extent.minX);
    scanned.maxX = x(extent.maxX);
    scanned.minY = extent.minY;
    scanned.maxY = extent.maxY;
  }
  scanned_ = std::move(scanned);
}

bool ChartLine::ReduceScanned(double first, double last, int columns, std::vector<QList<QPointF>>& segments) const {
  if (!ScannedFor(first, last, columns)) return false;
  if (scanned_.reduced) {
    segments = scanned_.segments;
    return true;
  }
  // Out of order: from all its points, as a line that keeps them.
  LinePoints all;
  bool pending = false;
  if (!ReadSource(all, pending)) return false;
  ReduceLine(all, first, last, columns, segments);
  return true;
}

bool ChartLine::EmptyLine() const {
  if (!source_) return points_.Empty();
  // Not scanned whole (its records gone): nothing to count.
  return !scanned_.valid || scanned_.partial || scanned_.size == 0;
}

double ChartLine::MinX() const { return source_ ? scanned_.minX : points_.MinX(); }
double ChartLine::MaxX() const { return source_ ? scanned_.maxX : points_.MaxX(); }
double ChartLine::MinY() const { return source_ ? scanned_.minY : points_.MinY(); }
double ChartLine::MaxY() const { return source_ ? scanned_.maxY : points_.MaxY(); }

// ---------------------------------------------------------------------------
// ChartAxis

ChartAxis::ChartAxis(ChartWidget& owner, ChartAxisId id, QAbstractAxis* axis)
    : owner_(owner), id_(id), axis_(axis), gridColor_(ChartWidget::kGridColor) {
  ApplyGridPen();
}

void ChartAxis::SetVisible(bool visible) {
  axis_->setVisible(visible);
  owner_.ApplyGridVisibility();
  owner_.RequestSync();
}

void ChartAxis::SetTitle(const std::wstring& title) {
  axis_->setTitleText(Q(title));
  axis_->setTitleVisible(!title.empty());
}

void ChartAxis::SetLabelAngle(int degrees) {
  // Upwards text turns counter-clockwise; Qt counts clockwise.
  axis_->setLabelsAngle(-degrees);
  owner_.RequestSync();
}

void ChartAxis::SetGridColor(COLORREF color) {
  gridColor_ = color == kChartDefaultColor ? ChartWidget::kGridColor : color;
  ApplyGridPen();
}

void ChartAxis::SetGridVisible(bool visible) {
  gridVisible_ = visible;
  owner_.ApplyGridVisibility();
}

void ChartAxis::SetGridStyle(ChartPenStyle style) {
  gridStyle_ = style;
  ApplyGridPen();
}

void ChartAxis::SetMinorGridVisible(bool visible) {
  axis_->setMinorGridLineVisible(visible);
  if (!IsDateAxis()) static_cast<QValueAxis*>(axis_)->setMinorTickCount(visible ? 1 : 0);
}

void ChartAxis::ApplyGridPen() {
  // Width 0 is the same one-pixel line; with a width Qt outlines every
  // grid line with a path stroker for its bounds whenever it moves.
  QPen pen(ColorOf(gridColor_), 0.0, PenStyleOf(gridStyle_));
  pen.setCosmetic(true);
  axis_->setGridLinePen(pen);
  QPen minor = pen;
  minor.setStyle(Qt::DotLine);
  axis_->setMinorGridLinePen(minor);
}

void ChartAxis::SetMinMax(double minimum, double maximum) {
  if (IsDateAxis()) {
    minimum = ChartTime::FromOleDate(minimum);
    maximum = ChartTime::FromOleDate(maximum);
  }
  owner_.SetRange(*this, minimum, maximum, !owner_.zoomed_);
}

double ChartAxis::Extreme(bool largest) const {
  owner_.ScanForExtremes(id_);
  bool any = false;
  double result = 0.0;
  for (const auto& line : owner_.lines_) {
    if (!line->IsActive()) continue;
    double value = 0.0;
    switch (id_) {
      case ChartAxisId::Left:
      case ChartAxisId::Right:
        if ((id_ == ChartAxisId::Left) != (line->VerticalAxis() == ChartVerticalAxis::Left)) continue;
        if (line->EmptyLine()) continue;
        value = largest ? line->MaxY() : line->MinY();
        break;
      case ChartAxisId::Top:
      case ChartAxisId::Bottom:
        if ((id_ == ChartAxisId::Bottom) != (line->HorizontalAxis() == ChartHorizontalAxis::Bottom)) continue;
        if (line->EmptyLine()) continue;
        value = largest ? line->MaxX() : line->MinX();
        if (line->IsDateTime()) value = ChartTime::ToOleDate(value);
        break;
    }
    if (!any || (largest ? value > result : value < result)) result = value;
    any = true;
  }
  return result;
}

double ChartAxis::MaxSeriesValue() const { return Extreme(true); }
double ChartAxis::MinSeriesValue() const { return Extreme(false); }

// ---------------------------------------------------------------------------
// ChartWidget

// The lines over the plot, in the plot's coordinates as Qt Charts places
// its series. A Qt series outlines its whole line with a path stroker
// whenever its points or its axes' ranges change; this item only paints
// what the lines drew, as a Qt series paints it.
class ChartWidget::LinesItem final : public QGraphicsItem {
 public:
  LinesItem(const ChartWidget& owner, QGraphicsItem* parent) : QGraphicsItem(parent), owner_(owner) {
    setZValue(kLinesZValue);
    setAcceptedMouseButtons(Qt::NoButton);
  }

  void SetPlot(const QRectF& plot) {
    if (plot.topLeft() != pos()) setPos(plot.topLeft());
    // Antialiased pixels of a line along an edge reach beyond it.
    const QRectF bounds = QRectF(QPointF(0.0, 0.0), plot.size()).adjusted(-1.0, -1.0, 1.0, 1.0);
    if (bounds == bounds_) return;
    prepareGeometryChange();
    bounds_ = bounds;
  }

  QRectF boundingRect() const override { return bounds_; }
  void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override {
    owner_.PaintLines(*painter, pos());
  }

 private:
  const ChartWidget& owner_;
  QRectF bounds_;
};

ChartWidget::ChartWidget(QWidget* parent) : QChartView(new QChart, parent), chart_(chart()) {
  setFrameShape(QFrame::NoFrame);
  setRenderHint(QPainter::Antialiasing);
  setMouseTracking(true);
  viewport()->setMouseTracking(true);
  rubberBand_ = new QRubberBand(QRubberBand::Rectangle, viewport());
  rubberBand_->hide();

  chart_->setAnimationOptions(QChart::NoAnimation);
  chart_->setBackgroundRoundness(0);
  chart_->setMargins(kChartMargins);
  chart_->layout()->setContentsMargins(0, 0, 0, 0);
  chart_->setBackgroundPen(Qt::NoPen);
  chart_->setBackgroundBrush(Gradient(panelColor_));
  chart_->setPlotAreaBackgroundVisible(true);
  chart_->setPlotAreaBackgroundBrush(Gradient(kGradientColor));
  QPen frame(ColorOf(kAxisColor), 1.0);
  frame.setCosmetic(true);
  chart_->setPlotAreaBackgroundPen(frame);
  chart_->legend()->setAlignment(Qt::AlignBottom);
  chart_->legend()->setMarkerShape(QLegend::MarkerShapeFromSeries);
  chart_->legend()->setBackgroundVisible(false);

  // One pixel wide, as the grid's pen.
  QPen axisPen(ColorOf(kAxisColor), 0.0);
  axisPen.setCosmetic(true);
  const struct {
    ChartAxisId id;
    Qt::Alignment alignment;
  } places[] = {{ChartAxisId::Left, Qt::AlignLeft},
                {ChartAxisId::Right, Qt::AlignRight},
                {ChartAxisId::Top, Qt::AlignTop},
                {ChartAxisId::Bottom, Qt::AlignBottom}};
  for (const auto& place : places) {
    QAbstractAxis* axis = nullptr;
    if (place.id == ChartAxisId::Left || place.id == ChartAxisId::Right) {
      auto* value = new QValueAxis;
      value->setMinorTickCount(0);
      value->setTickType(QValueAxis::TicksDynamic);
      value->setTickAnchor(0.0);
      axis = value;
    } else {
      auto* date = new QCategoryAxis;
      date->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
      // Qt would cut upright labels to the ticks' distance; the ticks are
      // chosen so that the labels fit.
      date->setTruncateLabels(false);
      axis = date;
    }
    axis->setLinePen(axisPen);
    axis->setLabelsColor(Qt::black);
    axis->setShadesVisible(false);
    chart_->addAxis(axis, place.alignment);
    auto made = std::make_unique<ChartAxis>(*this, place.id, axis);
    switch (place.id) {
      case ChartAxisId::Left: left_ = std::move(made); break;
      case ChartAxisId::Right: right_ = std::move(made); break;
      case ChartAxisId::Top: top_ = std::move(made); break;
      case ChartAxisId::Bottom: bottom_ = std::move(made); break;
    }
  }
  top_->SetVisible(false);
  ApplyGridVisibility();
  // Until the first update: today on the date axes, the ranges of an empty
  // chart on the value axes.
  const QDate today = QDate::currentDate();
  const double day = static_cast<double>(QDateTime(today, QTime(0, 0), Qt::UTC).toMSecsSinceEpoch());
  for (ChartAxis* axis : {top_.get(), bottom_.get()}) {
    axis->format_ = ChartTime::QtFormat(Options::GetDateTimeFormatDisplay());
    SetRange(*axis, day, day + 86400000.0, true);
  }
  SetRange(*left_, -3.0, 3.0, true);
  SetRange(*right_, 0.0, 100.0, true);

  leftWall_ = new QGraphicsRectItem(chart_);
  rightWall_ = new QGraphicsRectItem(chart_);
  for (QGraphicsRectItem* wall : {leftWall_, rightWall_}) {
    wall->setBrush(ColorOf(kWallColor));
    wall->setPen(Qt::NoPen);
    // Above the plot's background, beneath grid and axes.
    wall->setZValue(0.5);
  }
  linesItem_ = new LinesItem(*this, chart_);
  connect(chart_, &QChart::plotAreaChanged, this, [this] {
    PlaceWalls();
    linesItem_->SetPlot(chart_->plotArea());
    RequestSync();
  });
}

ChartWidget::~ChartWidget() = default;

ChartAxis& ChartWidget::AxisAt(ChartAxisId id) {
  switch (id) {
    case ChartAxisId::Left: return *left_;
    case ChartAxisId::Right: return *right_;
    case ChartAxisId::Top: return *top_;
    case ChartAxisId::Bottom: return *bottom_;
  }
  throw std::out_of_range("no such axis");
}

const ChartAxis& ChartWidget::AxisAt(ChartAxisId id) const { return const_cast<ChartWidget*>(this)->AxisAt(id); }

IChartAxis& ChartWidget::Axis(ChartAxisId id) { return AxisAt(id); }

void ChartWidget::SetAutoRepaint(bool on) {
  autoRepaint_ = on;
  viewport()->setUpdatesEnabled(on);
  if (on) RequestSync();
}

void ChartWidget::Repaint() {
  const bool suspended = !autoRepaint_;
  autoRepaint_ = true;
  Sync();
  autoRepaint_ = !suspended;
  viewport()->update();
}

void ChartWidget::RemoveAllSeries() {
  // A chart is updated again and again with lines of the same sizes.
  for (auto line = lines_.rbegin(); line != lines_.rend(); ++line) {
    (*line)->Reset();
    spareLines_.push_back(std::move(*line));
  }
  lines_.clear();
  zoomed_ = false;
  LinesChanged();
}

int ChartWidget::AddLineSeries() {
  if (spareLines_.empty()) {
    lines_.push_back(std::make_unique<ChartLine>(*this));
  } else {
    lines_.push_back(std::move(spareLines_.back()));
    spareLines_.pop_back();
  }
  LinesChanged();
  return static_cast<int>(lines_.size()) - 1;
}

IChartSeries& ChartWidget::Series(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= lines_.size()) throw std::out_of_range("no such series");
  return *lines_[static_cast<std::size_t>(index)];
}

void ChartWidget::ClearHeader() {
  header_.clear();
  ApplyHeader();
}

void ChartWidget::AddHeaderLine(const std::wstring& text) {
  header_.append(Q(text));
  ApplyHeader();
}

void ChartWidget::ApplyHeader() {
  // Empty lines take no room. Qt lays the whole chart out again for any
  // title it is given, also the one it shows.
  const bool empty = std::all_of(header_.begin(), header_.end(), [](const QString& s) { return s.isEmpty(); });
  const QString title = empty ? QString() : header_.join(u'\n');
  if (chart_->title() != title) chart_->setTitle(title);
}

void ChartWidget::SetHeaderFont(const ChartFont& font) {
  QFont qtFont(Q(font.name));
  qtFont.setPointSize(font.size > 0 ? font.size : 10);
  qtFont.setBold(font.bold);
  qtFont.setItalic(font.italic);
  qtFont.setUnderline(font.underline);
  if (chart_->titleFont() != qtFont) chart_->setTitleFont(qtFont);
}

void ChartWidget::SetPanelColor(COLORREF color) {
  // A new brush lays the chart out again, also in the colour it has.
  if (color == panelColor_) return;
  panelColor_ = color;
  chart_->setBackgroundBrush(Gradient(panelColor_));
}

void ChartWidget::SetLegendVisible(bool visible) { chart_->legend()->setVisible(visible); }

int ChartWidget::AddTipTool(int hideDelayMs, int style) {
  tools_.push_back({hideDelayMs, style, true});
  return static_cast<int>(tools_.size()) - 1;
}

int ChartWidget::ToolCount() const { return static_cast<int>(tools_.size()); }

bool ChartWidget::IsToolActive(int index) const {
  if (index < 0 || index >= ToolCount()) throw std::out_of_range("no such tool");
  return tools_[static_cast<std::size_t>(index)].active;
}

void ChartWidget::SetToolActive(int index, bool active) {
  if (index < 0 || index >= ToolCount()) throw std::out_of_range("no such tool");
  tools_[static_cast<std::size_t>(index)].active = active;
  if (!active) {
    QToolTip::hideText();
    tipText_.clear();
  }
}

void ChartWidget::DeleteTool(int index) {
  if (index < 0 || index >= ToolCount()) throw std::out_of_range("no such tool");
  tools_.erase(tools_.begin() + index);
}

double ChartWidget::AxisMinimum(ChartAxisId id) const { return ChartTime::ToOleDate(AxisAt(id).min_); }
double ChartWidget::AxisMaximum(ChartAxisId id) const { return ChartTime::ToOleDate(AxisAt(id).max_); }

void ChartWidget::SetAxisIncrement(ChartAxisId id, double days) {
  AxisAt(id).increment_ = days;
  RequestSync();
}

void ChartWidget::SetAxisLabelFormat(ChartAxisId id, const std::wstring& displayFormat) {
  AxisAt(id).format_ = ChartTime::QtFormat(displayFormat);
  RequestSync();
}

double ChartWidget::DateTimeStep(int index) { return ChartTime::StepDays(index); }

QRectF ChartWidget::PlotArea() const { return chart_->plotArea(); }

QStringList ChartWidget::AxisLabels(ChartAxisId id) const { return AxisAt(id).labels_; }
double ChartWidget::AxisIncrement(ChartAxisId id) const { return AxisAt(id).increment_; }
QString ChartWidget::AxisLabelFormat(ChartAxisId id) const { return AxisAt(id).format_; }

void ChartWidget::LinesChanged() {
  linesChanged_ = true;
  RequestSync();
}

void ChartWidget::RequestSync() {
  if (!autoRepaint_ || syncQueued_) return;
  syncQueued_ = true;
  QMetaObject::invokeMethod(
      this, [this] { Sync(); }, Qt::QueuedConnection);
}

void ChartWidget::Sync() {
  syncQueued_ = false;
  if (!autoRepaint_) return;
  // The legend first: its lines take room from the plot, which the ticks
  // are built for.
  ListLines();
  // The ticks depend on the plot's size and the plot's size on the labels;
  // a second round settles what the first one's labels moved.
  chart_->setMargins(kChartMargins);
  for (int round = 0; round < 2; ++round) {
    chart_->layout()->activate();
    UpdateTicks();
    FitDateLabels();
  }
  chart_->layout()->activate();
  ReduceLines();
  // New lines change the legend, which lays itself out later otherwise.
  if (QGraphicsLayout* legend = chart_->legend()->layout()) legend->activate();
  chart_->layout()->activate();
  linesItem_->SetPlot(chart_->plotArea());
  linesItem_->update();
}

void ChartWidget::UpdateTicks() {
  const QRectF plot = chart_->plotArea();
  UpdateDateTicks(*bottom_, plot.width());
  UpdateDateTicks(*top_, plot.width());
  UpdateValueTicks(*left_, plot.height());
  UpdateValueTicks(*right_, plot.height());
}

void ChartWidget::UpdateDateTicks(ChartAxis& axis, double width) {
  auto* date = static_cast<QCategoryAxis*>(axis.axis_);
  const double first = axis.min_, last = axis.max_;
  // A hidden axis gets its ticks when it is shown.
  if (width < 1.0 || !(last > first) || !date->isVisible()) return;

  // Room per label along the axis: upright labels stand side by side by
  // their height, flat ones by their width.
  const QFontMetrics metrics(date->labelsFont());
  const QString sample = ChartTime::ToDateTime(last).toString(axis.format_);
  const bool upright = std::abs(date->labelsAngle()) >= 45;
  const double room = (upright ? metrics.height() : metrics.horizontalAdvance(sample)) + kLabelGap;
  const double fitting = std::max(1.0, std::floor(width / room));

  int step = axis.increment_ > 0.0 ? ChartTime::StepAtLeast(axis.increment_) : 0;
  step = std::max(step, ChartTime::FinestStep(axis.format_));
  const double spanDays = (last - first) / 86400000.0;
  while (step + 1 < ChartTime::StepCount() && spanDays / ChartTime::StepDays(step) > fitting) ++step;

  std::vector<double> ticks = ChartTime::Ticks(step, first, last);
  QStringList labels;
  for (double tick : ticks) {
    QString label = ChartTime::ToDateTime(tick).toString(axis.format_);
    // The axis keys its categories by label.
    while (labels.contains(label)) label += QChar(0x200B);
    labels.append(label);
  }
  if (ticks == axis.ticks_ && labels == axis.labels_ && date->startValue() < first + 1.0 &&
      date->startValue() > first - 2.0)
    return;

  for (const QString& old : date->categoriesLabels()) date->remove(old);
  // A tick on the first value still needs a category that ends there.
  date->setStartValue(first - 1.0);
  for (qsizetype i = 0; i < labels.size(); ++i) date->append(labels[i], ticks[static_cast<std::size_t>(i)]);
  axis.ticks_ = std::move(ticks);
  axis.labels_ = std::move(labels);
}

void ChartWidget::FitDateLabels() {
  const QRectF plot = chart_->plotArea();
  const QRectF whole(QPointF(0, 0), chart_->size());
  double left = 0.0, right = 0.0;
  for (const ChartAxis* axis : {bottom_.get(), top_.get()}) {
    const QAbstractAxis* date = axis->axis_;
    if (!date->isVisible() || std::abs(date->labelsAngle()) >= 45 || !(axis->max_ > axis->min_)) continue;
    const QFontMetrics metrics(date->labelsFont());
    for (std::size_t i = 0; i < axis->ticks_.size() && i < static_cast<std::size_t>(axis->labels_.size()); ++i) {
      const double x = plot.left() + (axis->ticks_[i] - axis->min_) / (axis->max_ - axis->min_) * plot.width();
      const double half = metrics.horizontalAdvance(axis->labels_[static_cast<qsizetype>(i)]) / 2.0 + 1.0;
      left = std::max(left, whole.left() - (x - half));
      right = std::max(right, x + half - whole.right());
    }
  }
  if (left <= 0.0 && right <= 0.0) return;
  QMargins margins = chart_->margins();
  margins.setLeft(margins.left() + static_cast<int>(std::ceil(left)));
  margins.setRight(margins.right() + static_cast<int>(std::ceil(right)));
  chart_->setMargins(margins);
}

void ChartWidget::UpdateValueTicks(ChartAxis& axis, double height) {
  if (height < 1.0 || !(axis.max_ > axis.min_)) return;
  SetTickInterval(axis, NiceStep((axis.max_ - axis.min_) * kValueTickPixels / height));
}

void ChartWidget::SetTickInterval(ChartAxis& axis, double interval) {
  auto* value = static_cast<QValueAxis*>(axis.axis_);
  if (interval == axis.tickInterval_) return;
  axis.tickInterval_ = interval;
  const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(interval) + 1e-9)));
  value->setTickInterval(interval);
  value->setLabelFormat(QStringLiteral("%.") + QString::number(decimals) + QStringLiteral("f"));
}

void ChartWidget::ApplyGridVisibility() {
  // During construction not every axis exists yet.
  if (!left_ || !right_ || !top_ || !bottom_) return;
  // Both value axes' lines would run across the same plot at ticks of
  // their own, doubling the horizontal grid.
  const bool leftDraws = left_->gridVisible_ && left_->axis_->isVisible();
  left_->axis_->setGridLineVisible(left_->gridVisible_);
  right_->axis_->setGridLineVisible(right_->gridVisible_ && !leftDraws);
  top_->axis_->setGridLineVisible(top_->gridVisible_);
  bottom_->axis_->setGridLineVisible(bottom_->gridVisible_);
}

void ChartWidget::PlaceWalls() {
  const QRectF plot = chart_->plotArea();
  leftWall_->setRect(plot.left() - kWallWidth, plot.top(), kWallWidth, plot.height());
  rightWall_->setRect(plot.right(), plot.top(), kWallWidth, plot.height());
}

void ChartWidget::SetRange(ChartAxis& axis, double minimum, double maximum, bool home) {
  if (home) {
    axis.homeMin_ = minimum;
    axis.homeMax_ = maximum;
  }
  double low = std::min(minimum, maximum), high = std::max(minimum, maximum);
  if (!(high > low)) {
    // An empty span: a millisecond on a date axis, one unit each way on a
    // value axis.
    if (axis.IsDateAxis()) {
      high = low + 1.0;
    } else {
      low -= 1.0;
      high += 1.0;
    }
  }
  // Qt labels a value axis at every tick of its range at once: a new range
  // with the old tick interval may be hundreds of labels, each laid out as
  // rich text. The interval the ticks will get goes first when it is the
  // longer one, else after the range.
  const double height = chart_->plotArea().height();
  const bool ticks = !axis.IsDateAxis() && height >= 1.0;
  const double interval = ticks ? NiceStep((high - low) * kValueTickPixels / height) : 0.0;
  if (ticks && interval > axis.tickInterval_) SetTickInterval(axis, interval);
  axis.min_ = low;
  axis.max_ = high;
  axis.axis_->setRange(low, high);
  if (ticks) SetTickInterval(axis, interval);
  RequestSync();
}

ChartAxis& ChartWidget::HorizontalOf(const ChartLine& line) {
  return line.horizontal_ == ChartHorizontalAxis::Top ? *top_ : *bottom_;
}

const ChartAxis& ChartWidget::HorizontalOf(const ChartLine& line) const {
  return line.horizontal_ == ChartHorizontalAxis::Top ? *top_ : *bottom_;
}

void ChartWidget::ScanLines(std::vector<ScanRequest> requests) const {
  while (!requests.empty()) {
    // The first line's source and those reading the same records.
    const ChartPointSource& lead = *requests.front().line->source_;
    std::vector<ScanRequest> group{requests.front()}, rest;
    for (std::size_t i = 1; i < requests.size(); ++i)
      (lead.ReadsWith(*requests[i].line->source_) ? group : rest).push_back(requests[i]);
    requests.swap(rest);

    // Around the spans of them all, when all need only that.
    bool around = true;
    double first = group.front().first, last = group.front().last;
    for (const ScanRequest& request : group) {
      around = around && request.around;
      first = std::min(first, request.first);
      last = std::max(last, request.last);
    }
    if (around && group.front().line->sourceDateTime_) {
      first = ChartTime::ToOleDate(first);
      last = ChartTime::ToOleDate(last);
    }

    std::vector<const ChartPointSource*> others;
    for (std::size_t i = 1; i < group.size(); ++i) others.push_back(group[i].line->source_.get());
    // Only measured: the source may tell the extents without making points.
    const bool measure =
        std::all_of(group.begin(), group.end(), [](const ScanRequest& request) { return request.columns == 0; });
    if (measure) {
      std::vector<ChartPointSource::Extent> extents(group.size());
      if (lead.ExtentsWith(others, extents)) {
        for (std::size_t i = 0; i < group.size(); ++i) group[i].line->KeepExtent(extents[i]);
        continue;
      }
    }
    std::vector<LineReducer> reducers;
    reducers.reserve(group.size());
    std::unique_ptr<bool[]> pending(new bool[group.size()]());
    std::vector<ChartPointSource::Sink> sinks;
    for (std::size_t i = 0; i < group.size(); ++i) {
      reducers.emplace_back(group[i].first, group[i].last, group[i].columns);
      sinks.emplace_back([&reducers, &pending, i, dateTime = group[i].line->sourceDateTime_](
                             std::span<const ChartPoint> run) { reducers[i].Add(run, dateTime, pending[i]); });
    }
    const bool read = around ? lead.PointsAround(first, last, others, sinks) : lead.PointsWith(others, sinks);
    for (std::size_t i = 0; i < group.size(); ++i) {
      if (read) group[i].line->KeepScan(reducers[i], group[i].first, group[i].last, group[i].columns, around);
      else group[i].line->scanned_ = ChartLine::Scanned();
    }
  }
}

void ChartWidget::ScanForExtremes(ChartAxisId id) const {
  // A chart laid out anew (new titles, new labels) will change its plot's
  // width: the lines of the axis are only measured now and reduced when
  // they are drawn. Otherwise all lines not scanned yet are reduced now, in
  // one reading, for the width they will most likely be drawn at.
  const bool settled = chart_->layout()->isActivated();
  std::vector<ScanRequest> requests;
  for (const auto& line : lines_) {
    if (!line->active_ || !line->source_ || (line->scanned_.valid && !line->scanned_.partial)) continue;
    ScanRequest request{line.get(), 0.0, 0.0, 0};
    if (settled) {
      LikelyReduction(*line, request.first, request.last, request.columns);
    } else {
      const bool onAxis = id == ChartAxisId::Left || id == ChartAxisId::Right
                              ? (id == ChartAxisId::Left) == (line->vertical_ == ChartVerticalAxis::Left)
                              : (id == ChartAxisId::Bottom) == (line->horizontal_ == ChartHorizontalAxis::Bottom);
      if (!onAxis) continue;
    }
    requests.push_back(request);
  }
  ScanLines(std::move(requests));
}

void ChartWidget::LikelyReduction(const ChartLine& line, double& first, double& last, int& columns) const {
  const ChartAxis& horizontal = HorizontalOf(line);
  first = horizontal.min_;
  last = horizontal.max_;
  double from = 0.0, to = 0.0;
  if (line.source_ && line.source_->LikelySpan(from, to)) {
    // As SetMinMax and SetRange will take it.
    if (horizontal.IsDateAxis()) {
      from = ChartTime::FromOleDate(from);
      to = ChartTime::FromOleDate(to);
    }
    first = std::min(from, to);
    last = std::max(from, to);
    if (!(last > first)) last = first + 1.0;
  }
  columns = static_cast<int>(std::ceil(chart_->plotArea().width()));
}

ChartAxis& ChartWidget::VerticalOf(const ChartLine& line) {
  return line.vertical_ == ChartVerticalAxis::Right ? *right_ : *left_;
}

const ChartAxis& ChartWidget::VerticalOf(const ChartLine& line) const {
  return line.vertical_ == ChartVerticalAxis::Right ? *right_ : *left_;
}

void ChartWidget::ReduceLines() {
  const int columns = static_cast<int>(std::ceil(chart_->plotArea().width()));
  // Without a size there is nothing to reduce for; wait for one.
  if (columns < 1) return;
  const double span[4] = {bottom_->min_, bottom_->max_, top_->min_, top_->max_};
  if (!linesChanged_ && columns == reducedColumns_ && std::equal(span, span + 4, reducedSpan_)) return;
  linesChanged_ = false;
  reducedColumns_ = columns;
  std::copy(span, span + 4, reducedSpan_);

  // The lines read from a source are scanned for this reduction first,
  // those of the same records together.
  std::vector<ScanRequest> requests;
  for (const auto& line : lines_) {
    const ChartAxis& horizontal = HorizontalOf(*line);
    if (line->active_ && line->source_ && !line->ScannedFor(horizontal.min_, horizontal.max_, columns))
      requests.push_back({line.get(), horizontal.min_, horizontal.max_, columns, line->inOrder_});
  }
  ScanLines(std::move(requests));

  for (const auto& line : lines_) {
    if (!line->active_) {
      line->drawn_.clear();
      continue;
    }
    const ChartAxis& horizontal = HorizontalOf(*line);
    // A line whose records are gone keeps what it drew.
    bool reduced = true;
    if (line->source_) reduced = line->ReduceScanned(horizontal.min_, horizontal.max_, columns, line->drawn_);
    else ReduceLine(line->points_, horizontal.min_, horizontal.max_, columns, line->drawn_);
    if (reduced) JoinNarrowGaps(line->drawn_, horizontal.min_, horizontal.max_, columns, kSegmentBudget, kSegmentLimit);
  }
  ListLines();
  linesItem_->update();
}

void ChartWidget::ListLines() {
  std::size_t used = 0;
  for (const auto& line : lines_) {
    line->legend_ = nullptr;
    // Also an active line without points has its place in the legend.
    if (line->active_) List(used++, *line);
  }
  for (std::size_t i = used; i < pool_.size(); ++i) Retire(i);
  // After an update with many more lines, give most of the series back.
  if (pool_.size() > 2 * used + 16) {
    for (std::size_t i = pool_.size(); i-- > used + 16;) {
      chart_->removeSeries(pool_[i]);
      delete pool_[i];
    }
    pool_.resize(used + 16);
    poolAxes_.resize(used + 16);
  }
}

QLineSeries* ChartWidget::PoolSeries(std::size_t index) {
  while (pool_.size() <= index) {
    auto* series = new QLineSeries;
    chart_->addSeries(series);
    series->attachAxis(bottom_->axis_);
    series->attachAxis(left_->axis_);
    pool_.push_back(series);
    poolAxes_.emplace_back(bottom_->axis_, left_->axis_);
  }
  return pool_[index];
}

void ChartWidget::List(std::size_t index, ChartLine& line) {
  QLineSeries* series = PoolSeries(index);
  line.legend_ = series;
  QAbstractAxis* horizontal = HorizontalOf(line).axis_;
  QAbstractAxis* vertical = VerticalOf(line).axis_;
  auto& attached = poolAxes_[index];
  if (attached.first != horizontal) {
    series->detachAxis(attached.first);
    series->attachAxis(horizontal);
    attached.first = horizontal;
  }
  if (attached.second != vertical) {
    series->detachAxis(attached.second);
    series->attachAxis(vertical);
    attached.second = vertical;
  }
  const COLORREF color = line.color_ == kChartDefaultColor ? 0 : line.color_;
  QPen pen(ColorOf(color), 1.0, PenStyleOf(line.penStyle_));
  pen.setCosmetic(true);
  if (series->pen() != pen) series->setPen(pen);
  const QString title = Q(line.title_);
  if (series->name() != title) series->setName(title);
  if (!series->isVisible()) series->setVisible(true);
  for (QLegendMarker* marker : chart_->legend()->markers(series))
    if (!marker->isVisible()) marker->setVisible(true);
}

void ChartWidget::PaintLines(QPainter& painter, const QPointF& at) const {
  const QSizeF size = chart_->plotArea().size();
  if (size.width() < 1.0 || size.height() < 1.0) return;
  // Clipped as a Qt series clips itself: up to half a pixel wider where the
  // plot's edges lie between pixels, so that a line along an edge shows,
  // but never beyond the plot's pixels.
  QRectF clip(QPointF(0.0, 0.0), size);
  const qreal x1 = at.x() - std::floor(at.x());
  const qreal y1 = at.y() - std::floor(at.y());
  const qreal x2 = (size.width() + 0.5) - std::floor(size.width() + 0.5);
  const qreal y2 = (size.height() + 0.5) - std::floor(size.height() + 0.5);
  clip.adjust(-x1, -y1, std::max(x1, x2), std::max(y1, y2));
  painter.save();
  painter.setClipRect(clip);
  painter.setBrush(Qt::NoBrush);
  QPolygonF polyline;
  std::vector<QLineF> lines;
  for (const auto& line : lines_) {
    if (!line->active_ || !line->legend_) continue;
    const ChartAxis& h = HorizontalOf(*line);
    const ChartAxis& v = VerticalOf(*line);
    // Qt's own mapping, so that the pixels are the ones a series drew.
    const double deltaX = size.width() / (h.max_ - h.min_);
    const double deltaY = size.height() / (v.max_ - v.min_);
    const QPen& pen = line->legend_->pen();
    painter.setPen(pen);
    const bool solid = pen.style() == Qt::SolidLine;
    for (const QList<QPointF>& segment : line->drawn_) {
      if (segment.size() < 2) continue;
      polyline.resize(segment.size());
      QPointF* out = polyline.data();
      for (const QPointF& p : segment)
        *out++ = QPointF((p.x() - h.min_) * deltaX, (p.y() - v.min_) * -deltaY + size.height());
      if (!solid) {
        // One path, so that the pattern runs on from piece to piece.
        QPainterPath path(polyline.front());
        for (qsizetype i = 1; i < polyline.size(); ++i) path.lineTo(polyline[i]);
        painter.drawPath(path);
        continue;
      }
      // A solid line is drawn a straight piece at a time, as Qt draws it.
      lines.resize(static_cast<std::size_t>(polyline.size() - 1));
      for (qsizetype i = 1; i < polyline.size(); ++i)
        lines[static_cast<std::size_t>(i - 1)] = QLineF(polyline[i - 1], polyline[i]);
      painter.drawLines(lines.data(), static_cast<int>(lines.size()));
    }
  }
  painter.restore();
}

void ChartWidget::Retire(std::size_t index) {
  QLineSeries* series = pool_[index];
  if (series->count() > 0) series->clear();
  if (series->isVisible()) series->setVisible(false);
  for (QLegendMarker* marker : chart_->legend()->markers(series)) marker->setVisible(false);
}

// ---------------------------------------------------------------------------
// The mouse: tips, zooming and scrolling

QPointF ChartWidget::ChartPos(const QPoint& viewportPos) const { return chart_->mapFromScene(mapToScene(viewportPos)); }

void ChartWidget::ShowTipAt(const QPoint& pos) {
  const bool active = std::any_of(tools_.begin(), tools_.end(), [](const Tool& t) { return t.active; });
  if (!active) return;
  const QRectF plot = chart_->plotArea();
  const QPointF at = ChartPos(pos);
  const ChartLine* nearestLine = nullptr;
  QPointF nearest;
  double best = kTipRadius * kTipRadius;
  if (plot.width() >= 1.0 && plot.height() >= 1.0) {
    for (const auto& line : lines_) {
      if (!line->active_) continue;
      const ChartAxis& h = HorizontalOf(*line);
      const ChartAxis& v = VerticalOf(*line);
      const double xScale = plot.width() / (h.max_ - h.min_);
      const double yScale = plot.height() / (v.max_ - v.min_);
      const double from = h.min_ + (at.x() - kTipRadius - plot.left()) / xScale;
      const double to = h.min_ + (at.x() + kTipRadius - plot.left()) / xScale;
      for (const QList<QPointF>& segment : line->drawn_) {
        auto it = std::lower_bound(segment.begin(), segment.end(), from,
                                   [](const QPointF& p, double x) { return p.x() < x; });
        for (; it != segment.end() && it->x() <= to; ++it) {
          const double dx = plot.left() + (it->x() - h.min_) * xScale - at.x();
          const double dy = plot.bottom() - (it->y() - v.min_) * yScale - at.y();
          if (dx * dx + dy * dy < best) {
            best = dx * dx + dy * dy;
            nearestLine = line.get();
            nearest = *it;
          }
        }
      }
    }
  }
  if (!nearestLine) {
    tipText_.clear();
    QToolTip::hideText();
    return;
  }
  const Tool& tool = *std::find_if(tools_.begin(), tools_.end(), [](const Tool& t) { return t.active; });
  QString time =
      nearestLine->IsDateTime()
          ? ChartTime::ToDateTime(nearest.x()).toString(ChartTime::QtFormat(Options::GetDateTimeFormatDisplay()))
          : QString::number(nearest.x());
  QStringList parts;
  if (!nearestLine->title_.empty()) parts << Q(nearestLine->title_);
  parts << QString::number(nearest.y(), 'g', 6) << time;
  tipText_ = parts.join(u'\n');
  QToolTip::showText(viewport()->mapToGlobal(pos), tipText_, viewport(), QRect(), tool.hideDelayMs);
}

void ChartWidget::mousePressEvent(QMouseEvent* event) {
  if (dragButton_ == Qt::NoButton && (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) &&
      chart_->plotArea().contains(ChartPos(event->position().toPoint()))) {
    dragButton_ = event->button();
    dragStart_ = dragLast_ = event->position().toPoint();
    event->accept();
    return;
  }
  QChartView::mousePressEvent(event);
}

void ChartWidget::mouseMoveEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  if (dragButton_ == Qt::LeftButton) {
    const QRect band = QRect(dragStart_, pos).normalized();
    if (pos.x() > dragStart_.x() && band.width() >= kDragThreshold && band.height() >= kDragThreshold) {
      rubberBand_->setGeometry(band);
      rubberBand_->show();
    } else {
      rubberBand_->hide();
    }
  } else if (dragButton_ == Qt::RightButton) {
    if ((pos - dragStart_).manhattanLength() >= kDragThreshold || zoomed_) {
      ScrollBy(ChartPos(pos) - ChartPos(dragLast_));
      dragLast_ = pos;
    }
  } else {
    ShowTipAt(pos);
  }
  QChartView::mouseMoveEvent(event);
}

void ChartWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != dragButton_) {
    QChartView::mouseReleaseEvent(event);
    return;
  }
  const QPoint pos = event->position().toPoint();
  dragButton_ = Qt::NoButton;
  if (event->button() == Qt::LeftButton) {
    rubberBand_->hide();
    const QRect band = QRect(dragStart_, pos).normalized();
    if (pos.x() > dragStart_.x() && band.width() >= kDragThreshold && band.height() >= kDragThreshold) {
      ZoomTo(QRectF(ChartPos(band.topLeft()), ChartPos(band.bottomRight())).normalized());
    } else if (dragStart_.x() - pos.x() >= kDragThreshold) {
      UndoZoom();
    }
  }
  event->accept();
}

void ChartWidget::ZoomTo(const QRectF& rect) {
  const QRectF plot = chart_->plotArea();
  const QRectF area = rect.intersected(plot);
  if (area.width() < 1.0 || area.height() < 1.0) return;
  zoomed_ = true;
  for (ChartAxis* axis : {bottom_.get(), top_.get()}) {
    const double scale = (axis->max_ - axis->min_) / plot.width();
    const double from = axis->min_ + (area.left() - plot.left()) * scale;
    SetRange(*axis, from, from + area.width() * scale, false);
  }
  for (ChartAxis* axis : {left_.get(), right_.get()}) {
    const double scale = (axis->max_ - axis->min_) / plot.height();
    const double from = axis->min_ + (plot.bottom() - area.bottom()) * scale;
    SetRange(*axis, from, from + area.height() * scale, false);
  }
  emit Zoomed();
}

void ChartWidget::UndoZoom() {
  zoomed_ = false;
  for (ChartAxis* axis : {bottom_.get(), top_.get(), left_.get(), right_.get()})
    SetRange(*axis, axis->homeMin_, axis->homeMax_, true);
  emit Zoomed();
}

void ChartWidget::ScrollBy(const QPointF& delta) {
  const QRectF plot = chart_->plotArea();
  if (plot.width() < 1.0 || plot.height() < 1.0 || delta.isNull()) return;
  zoomed_ = true;
  for (ChartAxis* axis : {bottom_.get(), top_.get()}) {
    const double shift = -delta.x() * (axis->max_ - axis->min_) / plot.width();
    SetRange(*axis, axis->min_ + shift, axis->max_ + shift, false);
  }
  for (ChartAxis* axis : {left_.get(), right_.get()}) {
    const double shift = delta.y() * (axis->max_ - axis->min_) / plot.height();
    SetRange(*axis, axis->min_ + shift, axis->max_ + shift, false);
  }
  emit Scrolled();
}
