#include "Shell.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QUuid>

namespace {

ShellHook g_hook;

QUrl FileUrl(const std::filesystem::path& path) {
  return QUrl::fromLocalFile(QString::fromStdString(std::filesystem::absolute(path).lexically_normal().string()));
}

bool Open(const QUrl& url) {
  if (g_hook) return g_hook(url, false);
  return QDesktopServices::openUrl(url);
}

}  // namespace

void SetShellHook(ShellHook hook) { g_hook = std::move(hook); }

bool ShellOpenFile(const std::filesystem::path& path) {
  if (path.empty()) return false;
  return Open(FileUrl(path));
}

bool ShellOpenWebUrl(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() ||
      (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("mailto")))
    return false;
  return Open(url);
}

bool ShellShowInFolder(const std::filesystem::path& path) {
  if (path.empty()) return false;
  const QUrl url = FileUrl(path);
  if (g_hook) return g_hook(url, true);
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << QStringList{url.toString()} << QUuid::createUuid().toString();
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
  if (reply.type() == QDBusMessage::ReplyMessage) return true;
  return QDesktopServices::openUrl(FileUrl(std::filesystem::absolute(path).parent_path()));
}
