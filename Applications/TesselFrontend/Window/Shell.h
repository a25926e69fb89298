#pragma once
// Opening files, folders and web pages in the desktop's programs: always as
// a URL handed to the desktop's launcher (xdg-open), never as a command
// line. The launcher runs as a child of the program that takes nothing of
// it along (no descriptor, no lock, no mapping), so it may outlive the
// program. It tells by its exit status whether it found a program for the
// URL, which may be long after the call: the outcome is reported to the
// function given, once, on the calling (window) thread.
#include <QUrl>
#include <filesystem>
#include <functional>

// true when the desktop opened it; false when it could not.
using ShellOutcome = std::function<void(bool opened)>;

// A local file or folder as a file URL; false when it was refused at once
// (no launcher), the outcome told then too.
bool ShellOpenFile(const std::filesystem::path& path, ShellOutcome outcome = {});
// A web page or mail address; false for any other scheme.
bool ShellOpenWebUrl(const QUrl& url, ShellOutcome outcome = {});
// Shows the item selected in the file manager (over D-Bus), else opens its
// folder.
bool ShellShowInFolder(const std::filesystem::path& path, ShellOutcome outcome = {});

// Tests see the URLs instead of the desktop opening them; the hook's answer
// is the outcome.
using ShellHook = std::function<bool(const QUrl& url, bool selectItem)>;
void SetShellHook(ShellHook hook);
