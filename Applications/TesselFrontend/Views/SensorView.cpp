#include "SensorView.h"

#include <QEvent>
#include <algorithm>

#include "MessageMap.h"
#include "RegisteredMessages.h"
#include "Tracer.h"

// Shows one channel as a splitter page, the record list on the left and the properties form on the
// right. The constructor only builds the panes; WM_CREATE, routed by the message map, leads to
// OnCreate, which places them in the splitter and posts UWM_INITIALIZE. WM_SIZE later refits the
// splitter and centres the bar again.
CSensorView::CSensorView(CHWManager& hardware, int channel, QWidget* parent)
    : CWindowImpl<QWidget>(parent),
      _Hardware(hardware),
      _Channel(channel),
      _Splitter(Qt::Horizontal, this),
      _DataView(channel, &_Splitter),
      _PropertiesView(new CSensorPropertiesView(hardware, channel)) {
  // The splitter now owns the form and deletes it. _DataView is a member declared after _Splitter,
  // so it is destroyed first and has left the splitter by then.
  _PropertiesView->setParent(&_Splitter);
  _Splitter.setChildrenCollapsible(false);
  _Splitter.setOpaqueResize(true);
}

bool CSensorView::ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD) {
  using Map = MessageMap<CSensorView>;
  static const Map map{
      Map::On(WM_CREATE).Call(&CSensorView::OnCreate),
      Map::On(UWM_INITIALIZE).Call(&CSensorView::OnInitialize),
      Map::On(WM_SIZE).WithSize(&CSensorView::OnSize),
  };
  return map.Process(*this, message, wParam, lParam, result);
}

void CSensorView::OnMessageMapException(const char* what) {
  if (!what) {
    WindowCore::OnMessageMapException(what);
    return;
  }
  Tracer::Instance().Log(Tracer::LEVEL_ERROR, "CSensorView Unhandled exception in message map: %s", what);
}

void CSensorView::OnCreate() {
  _Splitter.setGeometry(rect());
  // addWidget moves a widget that is already inside to the end, so adding the list before the form
  // keeps the list on the left.
  _Splitter.addWidget(&_DataView);
  _DataView.CreateWindowMessages();
  _PropertiesView->Create(&_Splitter, true);
  _Splitter.addWidget(_PropertiesView);
  _Splitter.show();
  CenterSplitterBar();
  updateGeometry();
  PostMessage(UWM_INITIALIZE);
}

QSize CSensorView::minimumSizeHint() const { return _Splitter.minimumSizeHint(); }

bool CSensorView::event(QEvent* e) {
  // The splitter has no layout above it: what it needs reaches the tab view
  // from here.
  if (e->type() == QEvent::LayoutRequest) updateGeometry();
  return CWindowImpl<QWidget>::event(e);
}

void CSensorView::OnSize(int width, int height) {
  _Splitter.setGeometry(0, 0, width, height);
  CenterSplitterBar();
}

void CSensorView::CenterSplitterBar() {
  if (_Splitter.count() < 2) return;
  const int room = std::max(0, _Splitter.width() - _Splitter.handleWidth());
  // The right pane takes the odd pixel: a room of 401 splits into 200 and 201.
  _Splitter.setSizes({room / 2, room - room / 2});
}

void CSensorView::SetColumnWidth(int column, int width) { _DataView.SetColumnWidth(column, width); }

int CSensorView::DefaultColumnWidth(int column) const { return _DataView.DefaultColumnWidth(column); }
