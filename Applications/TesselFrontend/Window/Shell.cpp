/*
 * Hands files, web addresses and folders to the desktop, through xdg-open or the file manager's
 * D-Bus interface. The return value says whether the request got under way, while the optional
 * outcome callback reports how it ended, which for a launched child comes after the call has
 * returned. A hook, when set, replaces both routes.
 */
#include "Shell.h"

#include <sys/wait.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStandardPaths>
#include <QUuid>
#include <string>

#include "ChildEnd.h"
#include "Platform/ChildProgram.h"
#include "Platform/Process.h"
#include "Tracer.h"

namespace {

ShellHook g_hook;

QUrl FileUrl(const std::filesystem::path& path) {
  return QUrl::fromLocalFile(QString::fromStdString(std::filesystem::absolute(path).lexically_normal().string()));
}

// Reports and returns the same value, so callers can finish in one statement.
bool Tell(const ShellOutcome& outcome, bool opened) {
  if (outcome) outcome(opened);
  return opened;
}

// Starts the launcher with the URL as the program's own child, which takes
// nothing of the program along: a launcher with no desktop to hand the URL
// to runs as long as the viewer it starts, and may outlive the program.
// false when there is none to start.
bool Launch(const QUrl& url, const ShellOutcome& outcome) {
  // On false the outcome has not been called; that is left to Open, which keeps it from being
  // reported twice.
  const QString found = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (found.isEmpty() || !QCoreApplication::instance()) return false;
  const std::string launcher = found.toStdString();
  const Platform::StartedChild started =
      Platform::StartChildProgram(launcher, {url.toString(QUrl::FullyEncoded).toStdString()});
  if (started.error != 0) {
    Tracer::Instance().Log(Tracer::LEVEL_WARNING, "The desktop's launcher \"%s\" cannot be started (%s)",
                           launcher.c_str(), Platform::ErrnoText(started.error).c_str());
    return false;
  }
  WhenChildEnds(started.pid, [outcome](std::optional<int> status) {
    // An exit code exists only after a normal exit, so WIFEXITED is tested first. A missing
    // status, a death by signal or a non-zero code counts as not opened.
    Tell(outcome, status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  });
  return true;
}

bool Open(const QUrl& url, const ShellOutcome& outcome) {
  if (g_hook) return Tell(outcome, g_hook(url, false));
  if (!Launch(url, outcome)) return Tell(outcome, false);
  // True here means the launcher was started; the outcome follows when it ends.
  return true;
}

}  // namespace

void SetShellHook(ShellHook hook) { g_hook = std::move(hook); }

bool ShellOpenFile(const std::filesystem::path& path, ShellOutcome outcome) {
  if (path.empty()) return Tell(outcome, false);
  return Open(FileUrl(path), outcome);
}

// Takes http, https and mailto in any letter case; a file: URL or one without a scheme is refused
// before the hook or launcher sees it.
bool ShellOpenWebUrl(const QUrl& url, ShellOutcome outcome) {
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() ||
      (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("mailto")))
    return Tell(outcome, false);
  return Open(url, outcome);
}

bool ShellShowInFolder(const std::filesystem::path& path, ShellOutcome outcome) {
  if (path.empty()) return Tell(outcome, false);
  const QUrl url = FileUrl(path);
  // The second argument tells the hook to show the item in its folder rather than open it.
  if (g_hook) return Tell(outcome, g_hook(url, true));
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << QStringList{url.toString()} << QUuid::createUuid().toString();
  // Blocks the calling thread for up to 2000 ms.
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
  if (reply.type() == QDBusMessage::ReplyMessage) return Tell(outcome, true);
  return Open(FileUrl(std::filesystem::absolute(path).parent_path()), outcome);
}
