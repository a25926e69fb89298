#include "AboutDlg.h"

#include "DialogSupport.h"
#include "ImageIds.h"
#include "ImageStatic.h"
#include "ResourcePaths.h"

using namespace AboutIds;

bool CAboutDlg::ProcessDialogMessage(UINT message, WPARAM wParam, LPARAM, LRESULT&) {
  if (message == WM_COMMAND && (LOWORD(wParam) == IDC_OK || LOWORD(wParam) == IDCANCEL)) {
    EndDialog(static_cast<int>(LOWORD(wParam)));
    return true;
  }
  return false;
}

LRESULT CAboutDlg::OnInitDialog() {
  DialogSupport::SetUpTexts(*this);
  picture_ = &Bind<CxStatic>(IDC_PICTURE);
  picture_->LoadImage(TesselResources::ImagePath(ImageIds::IDB_LOGO));
  SkinControls();
  return 1;
}
