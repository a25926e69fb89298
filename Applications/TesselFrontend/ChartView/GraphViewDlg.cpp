#include "GraphViewDlg.h"

#include <cassert>
#include <cmath>
#include <map>

#include "BackEndComu.h"
#include "ChartWidget.h"
#include "DeviceConfig.h"
#include "Graph.h"
#include "MessageBox.h"
#include "MessageMap.h"
#include "Model.h"
#include "MultiLangString.h"
#include "Options.h"
#include "Tracer.h"

namespace {

const wchar_t kMessageCaption[] = L"Veldrane Pro";

// The smallest the chart shrinks to with the page.
const QSize kChartMinimumSize(160, 120);

constexpr double kMsPerDay = 86400000.0;

double Step(int index) { return ChartWidget::DateTimeStep(index); }

}  // namespace

CDeviceConfig ShownLoggerConfiguration(const boost::shared_ptr<Model>& model) {
  if (!model) return CDeviceConfig();
  // Window thread only: the configuration last read of each logger, shown
  // again while the store cannot be read.
  static std::map<unsigned, CDeviceConfig> lastRead;
  const unsigned device = static_cast<unsigned>(model->CurrentDevice().ProductionID());
  CBackEndComu& link = CBackEndComu::Instance();
  const StoreAnswer<bool> registered = link.ReadDeviceRegistered(device);
  if (registered.Read() && !registered.Value()) return CDeviceConfig();
  if (registered.Read()) {
    const StoreAnswer<CDeviceConfig> configuration = link.ReadConfiguration(device);
    if (configuration.Read()) return lastRead[device] = configuration.Value();
  }
  const auto known = lastRead.find(device);
  return known != lastRead.end() ? known->second : CDeviceConfig();
}

CGraphViewDlg::CGraphViewDlg() : CDialogBase(IDD) {}

CGraphViewDlg::CGraphViewDlg(DialogTemplate dialogTemplate) : CDialogBase(std::move(dialogTemplate)) {}

void CGraphViewDlg::SetGraph(boost::shared_ptr<Graph> graph) { m_graph = std::move(graph); }

bool CGraphViewDlg::ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD) {
  using Map = MessageMap<CGraphViewDlg>;
  static const Map map{Map::On(WM_INITDIALOG).Returns(&CGraphViewDlg::OnInitDialog)};
  return map.Process(*this, message, wParam, lParam, result);
}

LRESULT CGraphViewDlg::OnInitDialog() {
  m_chart = &Bind<ChartWidget>(ChartDialogIds::IDC_CHART);
  // The chart follows the dialog's size, down to the control's own minimum
  // rather than the template's.
  m_chart->setMinimumSize(kChartMinimumSize);
  // Every update keeps the tip tool as it was; it starts switched on, so
  // that the user gets the tip for the point under the mouse.
  if (m_graph) m_graph->ActivateTipTool(*m_chart);

  // Connecting to a live Qt object does not fail; the message stays for
  // the case that it ever should.
  const bool zoom = static_cast<bool>(QObject::connect(m_chart, &ChartWidget::Zoomed, this, [this] {
    Guarded(
        [this] {
          OnChartZoomed();
          return 0;
        },
        0);
  }));
  const bool scroll = static_cast<bool>(QObject::connect(m_chart, &ChartWidget::Scrolled, this, [this] {
    Guarded(
        [this] {
          OnChartScrolled();
          return 0;
        },
        0);
  }));
  if (!zoom || !scroll) {
    MessageBox(this, CMultiLangString(GetUiLanguage(), ChartDialogIds::IDS_NO_CHART_EVENTS), kMessageCaption,
               MB_OK | MB_ICONERROR);
    return 0;
  }
  return 1;
}

void CGraphViewDlg::OnChartZoomed() {
  m_chart->ReduceLines();
  AdjustTimeAxes();
}

void CGraphViewDlg::OnChartScrolled() { AdjustTimeAxes(); }

void CGraphViewDlg::updateView(boost::shared_ptr<Model> model) {
  assert(m_graph && "m_graph");
  if (!m_graph) return;
  Tracer::Instance().Log(5, "CGraphViewDlg::updateView");

  const CDeviceConfig configuration = ShownLoggerConfiguration(model);
  if (m_chart) {
    m_graph->UpdateChart(*m_chart, configuration);
    AdjustTimeAxes();
  }
  update();
}

void CGraphViewDlg::AdjustTimeAxes() {
  if (!m_chart) return;
  ChartWidget& chart = *m_chart;
  // In whole milliseconds, so that a span of exactly a step compares equal.
  const double span =
      std::round((chart.AxisMaximum(ChartAxisId::Bottom) - chart.AxisMinimum(ChartAxisId::Bottom)) * kMsPerDay) /
      kMsPerDay;
  if (span < Step(9)) {
    for (ChartAxisId id : {ChartAxisId::Bottom, ChartAxisId::Top}) {
      const double minimum = chart.AxisMinimum(id);
      chart.Axis(id).SetMinMax(minimum, minimum + Step(9));
    }
  }

  double bottom = Step(21);
  double top = Step(21);
  if (span <= Step(13)) {
    bottom = top = Step(7);
  } else if (span <= Step(15)) {
    bottom = top = Step(9);
  } else if (span <= 2 * Step(19)) {
    bottom = top = Step(12);
  } else if (span <= Step(23)) {
    bottom = Step(16);
    top = Step(12);
  } else if (span <= Step(26)) {
    bottom = top = Step(19);
  }
  chart.SetAxisIncrement(ChartAxisId::Bottom, bottom);
  chart.SetAxisIncrement(ChartAxisId::Top, top);

  const std::wstring format =
      span > 2 * Step(19) ? Options::GetDateFormatDisplay() : Options::GetDateTimeFormatDisplay();
  chart.SetAxisLabelFormat(ChartAxisId::Bottom, format);
  chart.SetAxisLabelFormat(ChartAxisId::Top, format);
  chart.Repaint();
}
