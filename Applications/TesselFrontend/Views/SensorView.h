#pragma once
// A sensor page (tab pages 2 to 10, one per channel): a splitter with the
// channel's list of history records on the left and the channel's form on
// the right. The bar goes back to the middle whenever the page is resized.
#include <QSplitter>
#include <boost/signals2/signal.hpp>

#include "SensorDataView.h"
#include "SensorPropertiesView.h"
#include "Window.h"

class CHWManager;

class CSensorView : public CWindowImpl<QWidget> {
 public:
  CSensorView(CHWManager& hardware, int channel, QWidget* parent = nullptr);

  int Channel() const { return _Channel; }

  // The list's column widths, which the main frame keeps for all pages.
  void SetColumnWidth(int column, int width);
  int DefaultColumnWidth(int column) const;
  int GetColumnWidth(int column) const { return _DataView.GetColumnWidth(column); }
  int GetSelectedCount() const { return _DataView.GetSelectedCount(); }
  boost::signals2::signal<void(int, int)>& ColumnWidthChanged() { return _DataView.ColumnWidthChanged; }

  CSensorDataView& GetDataView() { return _DataView; }
  QSplitter& GetSplitter() { return _Splitter; }
  CSensorPropertiesView& GetPropertiesView() { return *_PropertiesView; }

  bool ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD mapId = 0) override;
  void OnMessageMapException(const char* what) override;

  // The splitter's: the form is never narrower than its texts.
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* e) override;

 private:
  void OnCreate();
  void OnInitialize() {}
  void OnSize(int width, int height);
  void CenterSplitterBar();

  CHWManager& _Hardware;
  int _Channel;
  QSplitter _Splitter;
  CSensorDataView _DataView;
  // The channel's form of current values and alarms (right pane), a child
  // of the splitter from the start.
  CSensorPropertiesView* _PropertiesView;
};
