#include "Shell.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QUuid>
#include <cerrno>
#include <memory>
#include <string>

extern char** environ;

namespace {

ShellHook g_hook;

QUrl FileUrl(const std::filesystem::path& path) {
  return QUrl::fromLocalFile(QString::fromStdString(std::filesystem::absolute(path).lexically_normal().string()));
}

bool Tell(const ShellOutcome& outcome, bool opened) {
  if (outcome) outcome(opened);
  return opened;
}

// Reads what the launcher's watcher writes when the launcher ends ('1' when
// it opened the URL) and tells the outcome once the pipe closes.
void WatchOutcome(int fd, ShellOutcome outcome) {
  auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, QCoreApplication::instance());
  auto status = std::make_shared<std::string>();
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, fd, status, outcome] {
    char buffer[16];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      status->append(buffer, static_cast<std::size_t>(n));
      return;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    notifier->setEnabled(false);
    notifier->deleteLater();
    ::close(fd);
    Tell(outcome, *status == "1");
  });
}

// Starts the launcher with the URL in a process of its own that the program
// neither waits for nor ends with itself (a browser it starts may outlive
// the program); false when there is none to start.
bool Launch(const QUrl& url, const ShellOutcome& outcome) {
  const QString found = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (found.isEmpty() || !QCoreApplication::instance()) return false;
  // Everything the children need is made before the fork.
  std::string launcher = found.toStdString();
  std::string address = url.toString(QUrl::FullyEncoded).toStdString();
  char* argv[] = {launcher.data(), address.data(), nullptr};
  int status[2];
  if (::pipe2(status, O_CLOEXEC) != 0) return false;
  const pid_t first = ::fork();
  if (first == 0) {
    // Only async-signal-safe calls. This process ends at once, so the
    // watcher below is not the program's child and is left to the system.
    if (::fork() != 0) ::_exit(0);
    ::setsid();
    // The program blocks its stop signals; what the launcher starts must not.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The launcher gets no end of the pipe (close-on-exec): only the
    // watcher holds it, so it closes when the launcher has ended.
    const pid_t started = ::fork();
    if (started == 0) {
      ::execve(argv[0], argv, environ);
      ::_exit(127);
    }
    int result = 0;
    while (started > 0 && ::waitpid(started, &result, 0) < 0 && errno == EINTR) {
    }
    const char opened = started > 0 && WIFEXITED(result) && WEXITSTATUS(result) == 0 ? '1' : '0';
    [[maybe_unused]] const ssize_t written = ::write(status[1], &opened, 1);
    ::_exit(0);
  }
  ::close(status[1]);
  if (first < 0) {
    ::close(status[0]);
    return false;
  }
  while (::waitpid(first, nullptr, 0) < 0 && errno == EINTR) {
  }
  WatchOutcome(status[0], outcome);
  return true;
}

bool Open(const QUrl& url, const ShellOutcome& outcome) {
  if (g_hook) return Tell(outcome, g_hook(url, false));
  if (!Launch(url, outcome)) return Tell(outcome, false);
  return true;
}

}  // namespace

void SetShellHook(ShellHook hook) { g_hook = std::move(hook); }

bool ShellOpenFile(const std::filesystem::path& path, ShellOutcome outcome) {
  if (path.empty()) return Tell(outcome, false);
  return Open(FileUrl(path), outcome);
}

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
  if (g_hook) return Tell(outcome, g_hook(url, true));
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << QStringList{url.toString()} << QUuid::createUuid().toString();
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
  if (reply.type() == QDBusMessage::ReplyMessage) return Tell(outcome, true);
  return Open(FileUrl(std::filesystem::absolute(path).parent_path()), outcome);
}
