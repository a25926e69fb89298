/*
 * Holds the frame's pages in a tab widget and routes activation through the parent. A change of
 * the current tab goes to the parent window as WM_NOTIFY, and OnPageActivated then switches the
 * chart on or off. The overview, chart and sensor pointers are guarded: they turn null when their
 * page is deleted, so they are tested before use.
 */
#include "TesselFrontendView.h"

#include <QTabBar>

#include "MessageMap.h"
#include "RegisteredMessages.h"
#include "WindowHandles.h"

CTesselFrontendView::CTesselFrontendView(QWidget* parent) : CWindowImpl<QTabWidget>(parent) {
  setDocumentMode(true);
  // The base class tells the parent (the frame) which page became active;
  // the frame hands it back to OnPageActivated.
  connect(this, &QTabWidget::currentChanged, this, [this](int index) {
    WindowCore* parentWindow = WindowOf(parentWidget());
    // Qt reports index -1 when no page is left, which would be a meaningless page index for the
    // parent.
    if (!parentWindow || index < 0) return;
    NMHDR header;
    header.hwndFrom = m_hWnd;
    header.idFrom = static_cast<UINT_PTR>(index);
    header.code = TBVN_PAGEACTIVATED;
    ::SendMessage(parentWindow->m_hWnd, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
  });
}

CSensorView* CTesselFrontendView::GetSensorView(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= sensors_.size()) return nullptr;
  return sensors_[static_cast<std::size_t>(index)];
}

int CTesselFrontendView::DefaultSensorColumnWidth(int view, int column) const {
  CSensorView* page = GetSensorView(view);
  return page ? page->DefaultColumnWidth(column) : 0;
}

bool CTesselFrontendView::AnyPageUnread() const {
  // A deleted page leaves a null entry, so the positions of the other sensor pages do not shift.
  for (const QPointer<CSensorView>& page : sensors_)
    if (page && page->GetPropertiesView().ReadMissed()) return true;
  return false;
}

int CTesselFrontendView::AddPage(QWidget* page, const std::wstring& title) {
  const int index = addTab(page, QString::fromStdWString(title));
  // The tabs show no tooltips.
  tabBar()->setTabToolTip(index, QString());
  return index;
}

int CTesselFrontendView::InsertPage(int index, QWidget* page, const std::wstring& title) {
  // Qt appends when the index is out of range, so the tooltip and the caller need the returned
  // position.
  const int at = insertTab(index, page, QString::fromStdWString(title));
  tabBar()->setTabToolTip(at, QString());
  return at;
}

void CTesselFrontendView::RemovePage(int index) {
  QWidget* page = widget(index);
  if (!page) return;
  // removeTab only takes the page out of the tabs and does not delete it. The window is destroyed
  // while the object is still whole, then the page is deleted.
  removeTab(index);
  if (auto* window = dynamic_cast<WindowCore*>(page)) window->DestroyWindow();
  delete page;
}

std::wstring CTesselFrontendView::GetPageTitle(int index) const { return tabText(index).toStdWString(); }

void CTesselFrontendView::SetPageTitle(int index, const std::wstring& title) {
  setTabText(index, QString::fromStdWString(title));
}

void CTesselFrontendView::OnPageActivated(int page) {
  // The first page added becomes current at once, which can be before the chart is set.
  if (!chart_) return;
  if (page == CHART_PAGE) chart_->Activate();
  else chart_->Deactivate();
}

bool CTesselFrontendView::ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                               DWORD) {
  using Map = MessageMap<CTesselFrontendView>;
  static const Map map{Map::On(UWM_INITIALIZE).Swallow()};
  return map.Process(*this, message, wParam, lParam, result);
}
