#pragma once
// An edit field with a browse button inside it: the button sends the edit's
// dialog the browse message (wParam: the edit's window), and the dialog
// opens the file dialog with BrowseForFile.
#include <QLineEdit>
#include <QPointer>
#include <functional>
#include <string>

#include "WindowTypes.h"

// The browse message of the edit-with-browse control.
constexpr UINT WM_EDITBROWSE = 5468;

class CWtlEditBrowserCtrl {
 public:
  // Puts the browse button into the edit; false when it is no edit field.
  bool SubclassWindow(QWidget* edit);
  QLineEdit* Edit() const { return edit_; }
  HWND Handle() const;

  std::wstring Text() const;
  // Takes the path and selects the whole text.
  void SetPath(const std::wstring& path);

 private:
  QPointer<QLineEdit> edit_;
};

// The file-open dialog with path as the proposed name (no filter, no default
// extension; the file need not exist); true with the chosen path when the
// user confirmed.
bool BrowseForFile(QWidget* owner, std::wstring& path);

// Tests answer in place of the file dialog; an empty function restores it.
using BrowseForFileHook = std::function<bool(QWidget* owner, std::wstring& path)>;
void SetBrowseForFileHook(BrowseForFileHook hook);
