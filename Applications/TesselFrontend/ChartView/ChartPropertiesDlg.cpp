#include "ChartPropertiesDlg.h"

#include "Graph.h"
#include "Model.h"

namespace {

// An empty form until the panel's controls arrive.
DialogTemplate EmptyPanel() {
  using namespace Tpl;
  return Dialog(CChartPropertiesDlg::IDD, L"", Column({Label(-1), Stretch()}));
}

}  // namespace

CChartPropertiesDlg::CChartPropertiesDlg() : CDialogBase(EmptyPanel()) {}

void CChartPropertiesDlg::SetGraph(boost::shared_ptr<Graph> graph) { m_graph = std::move(graph); }

void CChartPropertiesDlg::Update(boost::shared_ptr<Model>) {}
