#pragma once
// The chart properties panel at the right edge of the chart page. This is
// the panel's frame for now: it takes the page's chart model and is told
// after every refresh to show it; its controls are still to come.
#include <boost/shared_ptr.hpp>

#include "Dialog.h"

class Graph;
class Model;

class CChartPropertiesDlg : public CDialogBase {
 public:
  enum { IDD = 229 };

  CChartPropertiesDlg();

  // Before the panel is created.
  void SetGraph(boost::shared_ptr<Graph> graph);
  // Shows the graph and the model's logger.
  void Update(boost::shared_ptr<Model> model);

 private:
  boost::shared_ptr<Graph> m_graph;
};
