#include "AboutDlg.h"

#include "DialogSupport.h"
#include "ImageStatic.h"
#include "ResourcePaths.h"

namespace {

constexpr int IDC_PICTURE = 1357;
constexpr int IDC_OK = 1358;
constexpr unsigned IDB_LOGO = 215;

}  // namespace

bool CAboutDlg::ProcessDialogMessage(UINT message, WPARAM wParam, LPARAM, LRESULT&) {
  if (message == WM_COMMAND && (LOWORD(wParam) == IDC_OK || LOWORD(wParam) == IDCANCEL)) {
    EndDialog(static_cast<int>(LOWORD(wParam)));
    return true;
  }
  return false;
}

LRESULT CAboutDlg::OnInitDialog() {
  DialogSupport::SetUpTexts(*this);
  picture_ = Item<CxStatic>(IDC_PICTURE);
  if (picture_) picture_->LoadImage(TesselResources::ImagePath(IDB_LOGO));
  SkinControls();
  return 1;
}
