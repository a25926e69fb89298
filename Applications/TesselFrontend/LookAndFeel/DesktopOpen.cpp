/*
 * Passes files, folders and web addresses to the shell functions together with a callback that
 * logs a warning and shows a message box if opening fails. A file that does not exist is reported
 * at once and never reaches the launcher.
 */
#include "DesktopOpen.h"

#include <QPointer>
#include <QWidget>

#include "MessageBox.h"
#include "MultiLangString.h"
#include "Shell.h"
#include "StringIds.h"
#include "StringUtils.h"
#include "Tracer.h"

namespace {

void SayWhy(QWidget* owner, LANGID language, const std::wstring& what) {
  Tracer::Instance().Log(Tracer::LEVEL_WARNING, "The desktop could not open \"%s\"", WideToUtf8(what).c_str());
  MessageBox(owner, OpenFailedText(language, what), CMultiLangString(language, StringIds::IDS_ERROR_CAPTION),
             MB_ICONERROR);
}

// The launcher may tell long after the command (its owner closed by then).
ShellOutcome SayWhyUnlessOpened(QWidget* owner, LANGID language, std::wstring what) {
  // The callback holds its own copy of the text and a guarded pointer to the owner, as both may be
  // gone when it runs; a destroyed owner reads as null here.
  return [owner = QPointer<QWidget>(owner), language, what = std::move(what)](bool opened) {
    if (!opened) SayWhy(owner.data(), language, what);
  };
}

}  // namespace

std::wstring OpenFailedText(LANGID language, const std::wstring& what) {
  CMultiLangString text;
  text.Format(language, StringIds::IDS_OPEN_FAILED, what);
  return text;
}

bool OpenFileOrSayWhy(QWidget* owner, LANGID language, const std::filesystem::path& path) {
  std::error_code ec;
  // The launcher would tell of a missing file only in its terminal.
  if (path.empty() || !std::filesystem::exists(path, ec)) {
    SayWhy(owner, language, PathToWide(path));
    return false;
  }
  return ShellOpenFile(path, SayWhyUnlessOpened(owner, language, PathToWide(path)));
}

bool OpenWebPageOrSayWhy(QWidget* owner, LANGID language, const QUrl& url) {
  return ShellOpenWebUrl(url, SayWhyUnlessOpened(owner, language, url.toString().toStdWString()));
}

bool ShowInFolderOrSayWhy(QWidget* owner, LANGID language, const std::filesystem::path& path) {
  return ShellShowInFolder(path, SayWhyUnlessOpened(owner, language, PathToWide(path)));
}
