/*
 * Adds a browse action to a line edit and turns its click into a message to the surrounding
 * dialog, which can then call BrowseForFile. The edit is held weakly, so the accessors must cope
 * with it being gone.
 */
#include "EditBrowserCtrl.h"

#include <QAction>
#include <QFileDialog>
#include <QStyle>

#include "Window.h"
#include "WindowHandles.h"

namespace {

BrowseForFileHook& Hook() {
  static BrowseForFileHook hook;
  return hook;
}

}  // namespace

bool CWtlEditBrowserCtrl::SubclassWindow(QWidget* edit) {
  auto* line = qobject_cast<QLineEdit*>(edit);
  // A second call is refused while the first edit lives, so one edit never gets two buttons from
  // this object.
  if (!line || edit_) return false;
  edit_ = line;
  QAction* browse = line->addAction(line->style()->standardIcon(QStyle::SP_DirOpenIcon), QLineEdit::TrailingPosition);
  browse->setObjectName(QStringLiteral("browse"));
  // The lambda captures the edit and not this object, so the button doesn't depend on the
  // control's lifetime.
  QObject::connect(browse, &QAction::triggered, line, [line] {
    if (WindowCore* dialog = WindowOf(line->parentWidget()))
      dialog->SendMessage(WM_EDITBROWSE, reinterpret_cast<WPARAM>(WindowLayer::HandleOf(line)), 0);
  });
  return true;
}

HWND CWtlEditBrowserCtrl::Handle() const { return WindowLayer::HandleOf(edit_); }

std::wstring CWtlEditBrowserCtrl::Text() const { return edit_ ? edit_->text().toStdWString() : std::wstring(); }

void CWtlEditBrowserCtrl::SetPath(const std::wstring& path) {
  if (!edit_) return;
  edit_->setText(QString::fromStdWString(path));
  edit_->selectAll();
}

bool BrowseForFile(QWidget* owner, std::wstring& path) {
  if (Hook()) return Hook()(owner, path);
  QFileDialog dialog(owner);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.selectFile(QString::fromStdWString(path));
  // On cancel, path keeps the proposed name.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  path = dialog.selectedFiles().front().toStdWString();
  return true;
}

void SetBrowseForFileHook(BrowseForFileHook hook) { Hook() = std::move(hook); }
