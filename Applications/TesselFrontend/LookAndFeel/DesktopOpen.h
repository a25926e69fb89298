#pragma once
// Opening a file, a folder or a web page in the desktop's programs for a
// command of the user. Where the desktop cannot (no launcher such as
// xdg-open, no program for it, a file that is not there), a message box
// owned by `owner`, in `language`, names what could not be opened: at once,
// or when the launcher tells so. false when it was refused at once.
#include <QUrl>
#include <filesystem>

#include "WindowTypes.h"

class QWidget;

bool OpenFileOrSayWhy(QWidget* owner, LANGID language, const std::filesystem::path& path);
bool OpenWebPageOrSayWhy(QWidget* owner, LANGID language, const QUrl& url);
// The item selected in the file manager, else its folder opened.
bool ShowInFolderOrSayWhy(QWidget* owner, LANGID language, const std::filesystem::path& path);

// The message for what could not be opened (a path or an address).
std::wstring OpenFailedText(LANGID language, const std::wstring& what);
