#include "DesktopOpen.h"

#include <QWidget>

#include "MessageBox.h"
#include "MultiLangString.h"
#include "Shell.h"
#include "StringIds.h"
#include "StringUtils.h"
#include "Tracer.h"

namespace {

bool SayWhy(QWidget* owner, LANGID language, const std::wstring& what) {
  Tracer::Instance().Log(Tracer::LEVEL_WARNING, "The desktop could not open \"%s\"", WideToUtf8(what).c_str());
  MessageBox(owner, OpenFailedText(language, what), CMultiLangString(language, StringIds::IDS_ERROR_CAPTION),
             MB_ICONERROR);
  return false;
}

}  // namespace

std::wstring OpenFailedText(LANGID language, const std::wstring& what) {
  CMultiLangString text;
  text.Format(language, StringIds::IDS_OPEN_FAILED, what);
  return text;
}

bool OpenFileOrSayWhy(QWidget* owner, LANGID language, const std::filesystem::path& path) {
  std::error_code ec;
  // The launcher would report a missing file only in its own terminal.
  if (path.empty() || !std::filesystem::exists(path, ec) || !ShellOpenFile(path))
    return SayWhy(owner, language, PathToWide(path));
  return true;
}

bool OpenWebPageOrSayWhy(QWidget* owner, LANGID language, const QUrl& url) {
  if (!ShellOpenWebUrl(url)) return SayWhy(owner, language, url.toString().toStdWString());
  return true;
}

bool ShowInFolderOrSayWhy(QWidget* owner, LANGID language, const std::filesystem::path& path) {
  if (!ShellShowInFolder(path)) return SayWhy(owner, language, PathToWide(path));
  return true;
}
