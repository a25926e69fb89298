// The chart dialog: the date axes' tick steps and label formats for the
// shown span, the shortest span, and the user's zooming and scrolling.
#include <QTest>
#include <stdexcept>
#include <string>

#include "ChartViewTestSupport.h"
#include "Graph.h"
#include "MessageBox.h"

namespace {

using namespace chartviewtest;

double Step(int index) { return ChartWidget::DateTimeStep(index); }

class GraphViewDlgTest : public GraphDialogFixture {
 protected:
  void SetUp() override {
    SetMessageBoxHook([this](QWidget*, const std::wstring&, const std::wstring&, UINT) {
      ++messageBoxes_;
      return IDOK;
    });
    GraphDialogFixture::SetUp();
    graph_->LeftAxis().Entry(0).SetDisplayed(true);
  }
  void TearDown() override {
    GraphDialogFixture::TearDown();
    SetMessageBoxHook(nullptr);
    EXPECT_EQ(messageBoxes_, 0);
  }

  // A specific window from begin, span long, with a record at its begin.
  void DrawSpan(double spanDays) {
    const ptime begin = time_from_string("2026-01-05 00:00:00");
    const ptime end = begin + boost::posix_time::seconds(static_cast<long>(std::llround(spanDays * 86400.0)));
    Period* period = PeriodFactory::Instance().create(10);
    period->SetPeriod(begin, end);
    period->LeftAxisData()->Assign({Record(begin, 20.0f), Record(end, 22.0f)});
    graph_->SetPeriod(period);
    dialog_->updateView(nullptr);
  }

  double Span() const { return chart_->AxisMaximum(ChartAxisId::Bottom) - chart_->AxisMinimum(ChartAxisId::Bottom); }

  int messageBoxes_ = 0;
};

TEST_F(GraphViewDlgTest, TickStepsAndFormatsFollowTheSpan) {
  const QString dateTime = QStringLiteral("dd.MM.yyyy hh:mm");
  const QString date = QStringLiteral("dd.MM.yyyy");
  const struct {
    double span;
    int bottom, top;
    QString format;
  } cases[] = {
      {Step(9), 7, 7, dateTime},
      {Step(13), 7, 7, dateTime},
      {Step(13) + 1.0 / 1440, 9, 9, dateTime},
      {Step(15), 9, 9, dateTime},
      {Step(15) + 1.0 / 1440, 12, 12, dateTime},
      {2 * Step(19), 12, 12, dateTime},
      {2 * Step(19) + 1.0 / 1440, 16, 12, date},
      {Step(23), 16, 12, date},
      {Step(23) + 1.0, 19, 19, date},
      {Step(26), 19, 19, date},
      {Step(26) + 1.0, 21, 21, date},
      {3 * Step(26), 21, 21, date},
  };
  for (const auto& c : cases) {
    DrawSpan(c.span);
    EXPECT_NEAR(Span(), c.span, 1e-6) << c.span;
    EXPECT_DOUBLE_EQ(chart_->AxisIncrement(ChartAxisId::Bottom), Step(c.bottom)) << c.span;
    EXPECT_DOUBLE_EQ(chart_->AxisIncrement(ChartAxisId::Top), Step(c.top)) << c.span;
    EXPECT_EQ(chart_->AxisLabelFormat(ChartAxisId::Bottom), c.format) << c.span;
    EXPECT_EQ(chart_->AxisLabelFormat(ChartAxisId::Top), c.format) << c.span;
  }
}

TEST_F(GraphViewDlgTest, ASpanBelowTenMinutesIsWidened) {
  DrawSpan(3.0 / 1440.0);
  EXPECT_NEAR(Span(), Step(9), 1e-9);
  EXPECT_NEAR(chart_->AxisMaximum(ChartAxisId::Top) - chart_->AxisMinimum(ChartAxisId::Top), Step(9), 1e-9);
  EXPECT_DOUBLE_EQ(chart_->AxisIncrement(ChartAxisId::Bottom), Step(7));
  // Labels every two minutes from the window's begin.
  const QStringList labels = chart_->AxisLabels(ChartAxisId::Bottom);
  ASSERT_FALSE(labels.isEmpty());
  EXPECT_EQ(labels.front(), QStringLiteral("05.01.2026 00:00"));
  EXPECT_EQ(labels.back(), QStringLiteral("05.01.2026 00:10"));
}

TEST_F(GraphViewDlgTest, LabelsThinOutWhereTheyWouldNotFit) {
  // A year drawn 1000 pixels wide cannot show 52 upright labels.
  DrawSpan(Step(26));
  const QStringList labels = chart_->AxisLabels(ChartAxisId::Bottom);
  EXPECT_GT(labels.size(), 8);
  EXPECT_LE(labels.size() * (chart_->fontMetrics().height()), chart_->PlotArea().width());
  for (const QString& label : labels) {
    const QDate day = QDate::fromString(label, QStringLiteral("dd.MM.yyyy"));
    ASSERT_TRUE(day.isValid()) << label.toStdString();
    EXPECT_EQ(day.dayOfWeek(), 1) << label.toStdString();  // weeks start on Mondays
  }
}

TEST_F(GraphViewDlgTest, ZoomingAndScrollingAdjustTheDateAxes) {
  DrawSpan(Step(26));
  ASSERT_DOUBLE_EQ(chart_->AxisIncrement(ChartAxisId::Bottom), Step(19));
  QWidget* viewport = chart_->viewport();
  const QRect plot = chart_->mapFromScene(chart_->chart()->mapToScene(chart_->PlotArea())).boundingRect();
  // A rectangle of a few pixels: a span of days, ticks by the hour.
  const QPoint from = plot.center();
  const QPoint to = from + QPoint(8, 40);
  QTest::mousePress(viewport, Qt::LeftButton, {}, from);
  QTest::mouseMove(viewport, to);
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
  const double zoomed = Span();
  EXPECT_LT(zoomed, 2 * Step(19));
  EXPECT_GT(zoomed, Step(15));
  EXPECT_DOUBLE_EQ(chart_->AxisIncrement(ChartAxisId::Bottom), Step(12));
  EXPECT_EQ(chart_->AxisLabelFormat(ChartAxisId::Bottom), QStringLiteral("dd.MM.yyyy hh:mm"));

  // Dragging with the right button moves the span and keeps its length.
  const double before = chart_->AxisMinimum(ChartAxisId::Bottom);
  QTest::mousePress(viewport, Qt::RightButton, {}, from);
  QTest::mouseMove(viewport, from + QPoint(100, 0));
  QTest::mouseRelease(viewport, Qt::RightButton, {}, from + QPoint(100, 0));
  EXPECT_LT(chart_->AxisMinimum(ChartAxisId::Bottom), before);
  EXPECT_NEAR(Span(), zoomed, 1e-6);
  EXPECT_DOUBLE_EQ(chart_->AxisIncrement(ChartAxisId::Bottom), Step(12));

  // Dragging to the left returns to the whole year.
  QTest::mousePress(viewport, Qt::LeftButton, {}, from);
  QTest::mouseMove(viewport, from - QPoint(50, 0));
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, from - QPoint(50, 0));
  EXPECT_NEAR(Span(), Step(26), 1e-6);
  EXPECT_DOUBLE_EQ(chart_->AxisIncrement(ChartAxisId::Bottom), Step(19));
  EXPECT_EQ(chart_->AxisLabelFormat(ChartAxisId::Bottom), QStringLiteral("dd.MM.yyyy"));
}

// A template without the chart is a fault of the program: the dialog is
// not made, and what it was not made for does nothing.
TEST_F(GraphViewDlgTest, ADialogWithoutTheChartIsRefusedAndDrawsNothing) {
  using namespace Tpl;
  CGraphViewDlg bare(Dialog(CGraphViewDlg::IDD, L"", Column({Label(1, L"no chart")})));
  bare.SetGraph(graph_);
  try {
    bare.Create(nullptr, false);
    ADD_FAILURE() << "a dialog without its chart was made";
  } catch (const std::logic_error& e) {
    EXPECT_EQ(e.what(), "dialog template " + std::to_string(ChartDialogIds::IDD) + ": control " +
                            std::to_string(ChartDialogIds::IDC_CHART) + " is missing");
  }
  EXPECT_EQ(bare.Chart(), nullptr);
  EXPECT_NO_THROW(bare.updateView(nullptr));
}

}  // namespace
