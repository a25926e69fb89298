#include "AboutDlg.h"

#include "DialogSupport.h"
#include "ImageStatic.h"
#include "MessageMap.h"
#include "ResourcePaths.h"

namespace {

constexpr int IDC_PICTURE = 1357;
constexpr int IDC_OK = 1358;
constexpr unsigned IDB_LOGO = 215;

}  // namespace

bool CAboutDlg::ProcessDialogMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  using Map = MessageMap<CAboutDlg>;
  static const Map map{
      Map::OnCommand(IDC_OK).Call([](CAboutDlg& dialog) { dialog.EndDialog(IDC_OK); }),
      Map::OnCommand(IDCANCEL).Call([](CAboutDlg& dialog) { dialog.EndDialog(IDCANCEL); }),
  };
  return map.Process(*this, message, wParam, lParam, result);
}

LRESULT CAboutDlg::OnInitDialog() {
  DialogSupport::SetUpTexts(*this);
  picture_ = Item<CxStatic>(IDC_PICTURE);
  if (picture_) picture_->LoadImage(TesselResources::ImagePath(IDB_LOGO));
  SkinControls();
  return 1;
}
