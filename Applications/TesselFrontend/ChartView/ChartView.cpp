#include "ChartView.h"

#include <QEvent>
#include <QScrollArea>
#include <QSplitter>
#include <QStyle>
#include <algorithm>
#include <boost/bind/bind.hpp>

#include "ChartPropertiesDlg.h"
#include "Graph.h"
#include "GraphViewDlg.h"
#include "MessageMap.h"
#include "Model.h"
#include "RegisteredMessages.h"
#include "Tracer.h"

CChartView::CChartView()
    : m_graph(new Graph),
      m_graphDlg(std::make_unique<CGraphViewDlg>()),
      m_properties(std::make_unique<CChartPropertiesDlg>()) {
  // A missing or broken settings file leaves the defaults; Load logs why.
  std::wstring error;
  m_graph->Load(error);
  m_graphDlg->SetGraph(m_graph);
  m_properties->SetGraph(m_graph);
}

CChartView::~CChartView() {
  // No slot may reach the page any more; callbacks already on their way
  // find its handle gone and are dropped unrun.
  m_currentModelConnection.disconnect();
  m_modelConnection.disconnect();
  m_graphConnection.disconnect();
  DestroyWindow();
  std::wstring error;
  m_graph->Save(error);
}

bool CChartView::Create(QWidget* parent) {
  setParent(parent);
  if (!CreateWindowMessages()) return false;
  show();
  return true;
}

bool CChartView::ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD) {
  using Map = MessageMap<CChartView>;
  static const Map map{
      Map::On(WM_CREATE).Returns(&CChartView::OnCreate),
      Map::On(WM_SIZE).WithSize(&CChartView::OnSize),
      Map::OnTimer().WithTimerId(&CChartView::OnTimer),
      Map::On(UWM_INITIALIZE).Call(&CChartView::OnInitialize),
      Map::Callback(),
  };
  return map.Process(*this, message, wParam, lParam, result);
}

void CChartView::OnMessageMapException(const char* what) {
  Tracer::Instance().Log(1, "CChartView Unhandled exception in message map: %s", what ? what : "unknown exception");
}

LRESULT CChartView::OnCreate() {
  m_splitter = new QSplitter(Qt::Horizontal, this);
  m_splitter->setChildrenCollapsible(false);
  m_splitter->setGeometry(rect());
  m_graphDlg->Create(m_splitter, true);
  m_scroll = new QScrollArea(m_splitter);
  m_scroll->setWidgetResizable(true);
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_properties->Create(m_scroll, true);
  m_scroll->setWidget(m_properties.get());
  m_properties->installEventFilter(this);
  m_splitter->addWidget(m_graphDlg.get());
  m_splitter->addWidget(m_scroll);
  // The panel keeps its width when the page changes size.
  m_splitter->setStretchFactor(0, 1);
  m_splitter->setStretchFactor(1, 0);
  PostMessage(UWM_INITIALIZE);
  return 0;
}

void CChartView::OnSize(int cx, int cy) {
  if (!m_splitter) return;
  m_splitter->setGeometry(0, 0, cx, cy);
  const int bar = m_splitter->handleWidth();
  m_panelColumn = PanelColumnWidth();
  m_splitter->setSizes({std::max(0, cx - m_panelColumn), std::max(0, m_panelColumn - bar)});
}

QSize CChartView::minimumSizeHint() const {
  if (!m_splitter) return CWindowImpl<QWidget>::minimumSizeHint();
  const QSize chart = m_graphDlg->minimumSizeHint().expandedTo(QSize(0, 0));
  return QSize(chart.width() + PanelColumnWidth(), std::max(chart.height(), m_scroll->minimumSizeHint().height()));
}

int CChartView::PanelColumnWidth() const {
  if (!m_scroll || !m_properties) return kPanelWidth;
  // The panel is laid out for 245 pixels in the program's usual UI font; a
  // wider desktop font widens the column rather than cutting the panel.
  const int scrollBar = m_scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_scroll);
  const int needed =
      m_properties->minimumSizeHint().width() + scrollBar + 2 * m_scroll->frameWidth() + m_splitter->handleWidth();
  return std::max(kPanelWidth, needed);
}

bool CChartView::eventFilter(QObject* watched, QEvent* event) {
  // The panel's needs change with its texts and formats.
  if (watched == m_properties.get() && event->type() == QEvent::LayoutRequest && m_splitter &&
      PanelColumnWidth() != m_panelColumn) {
    QMetaObject::invokeMethod(
        this, [this] { OnSize(width(), height()); }, Qt::QueuedConnection);
    updateGeometry();
  }
  return CWindowImpl<QWidget>::eventFilter(watched, event);
}

void CChartView::OnTimer(UINT_PTR id) {
  if (id != m_timerId || m_timerId == 0) return;
  KillTimer(m_timerId);
  m_timerId = 0;
  Refresh();
  m_refreshPending = false;
}

void CChartView::OnInitialize() {
  // The slots run on whatever thread emits; they only send the work to the
  // page's thread, by its handle, and wait until it is done.
  const HWND self = m_hWnd;
  m_currentModelConnection = ConnectCurrentModelChanged([self, this](boost::shared_ptr<Model> model) {
    SendCallback(self, boost::bind(&CChartView::OnModelChanged, this, model));
  });
  m_graphConnection =
      m_graph->Changed.connect([self, this] { SendCallback(self, boost::bind(&CChartView::RequestRefresh, this)); });
  m_graph->MarkAllModified();
}

void CChartView::OnModelChanged(boost::shared_ptr<Model> model) {
  if (model != m_model) {
    m_model = model;
    m_modelConnection.disconnect();
    if (m_model) {
      const HWND self = m_hWnd;
      m_modelConnection = m_model->Changed.connect(
          [self, this] { SendCallback(self, boost::bind(&CChartView::RequestRefresh, this)); });
    }
  }
  RequestRefresh();
}

void CChartView::RequestRefresh() {
  // Without a model (none chosen yet, or the last logger removed) the chart
  // is drawn without records.
  m_refreshPending = true;
  if (!m_active && m_drawnOnce) return;
  if (m_timerId) KillTimer(m_timerId);
  m_timerId = SetTimer(kRefreshTimer, kRefreshDelayMs);
}

void CChartView::Refresh() {
  m_graph->GetPeriod()->Update(m_model, m_graph->DataInterval());
  m_properties->Update(m_model);
  m_graphDlg->updateView(m_model);
  m_drawnOnce = true;
  if (m_refreshObserver) m_refreshObserver();
}

void CChartView::Activate() {
  m_active = true;
  if (m_refreshPending) RequestRefresh();
}

void CChartView::Deactivate() { m_active = false; }
