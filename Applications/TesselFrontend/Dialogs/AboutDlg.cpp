/*
 * Ends the dialog with the id of whichever command arrives; on initialisation it sets the texts,
 * puts the logo into the picture control and applies the skin.
 */
#include "AboutDlg.h"

#include "DialogSupport.h"
#include "ImageIds.h"
#include "ImageStatic.h"
#include "MessageMap.h"
#include "ResourcePaths.h"

using namespace AboutIds;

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
  // Picture() returns null until this line has run, so callers need an initialised dialog.
  picture_ = &Bind<CxStatic>(IDC_PICTURE);
  picture_->LoadImage(TesselResources::ImagePath(ImageIds::IDB_LOGO));
  SkinControls();
  return 1;
}
