#pragma once
// Opening files, folders and web pages in the desktop's programs: always as
// a URL handed to the desktop, never as a command line.
#include <QUrl>
#include <filesystem>
#include <functional>

// A local file or folder as a file URL; false when the desktop refused it.
bool ShellOpenFile(const std::filesystem::path& path);
// A web page or mail address; false for any other scheme.
bool ShellOpenWebUrl(const QUrl& url);
// Shows the item selected in the file manager (over D-Bus), else opens its
// folder.
bool ShellShowInFolder(const std::filesystem::path& path);

// Tests see the URLs instead of the desktop opening them.
using ShellHook = std::function<bool(const QUrl& url, bool selectItem)>;
void SetShellHook(ShellHook hook);
