/*
 * Watches a child process from the Qt event loop and reports its end through a callback.
 * WhenChildEnds picks a socket notifier on the child's descriptor, or a repeating timer if there
 * is none. Both watchers belong to the application object, call Reap on each wake-up, and
 * dismantle themselves before they pass on the status.
 */
#include "ChildEnd.h"

#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>

#include "Platform/ChildProgram.h"
#include "Platform/Process.h"
#include "Tracer.h"

namespace {

constexpr int kPollMilliseconds = 100;

// false while the child runs; else it is reaped and `status` holds what
// is known.
bool Reap(pid_t pid, std::optional<int>& status) {
  // WNOHANG makes waitpid return 0 at once for a running child, so the event loop never blocks
  // here.
  int raw = 0;
  pid_t done = -1;
  do {
    done = ::waitpid(pid, &raw, WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done == 0) return false;
  if (done == pid) {
    status = raw;
  } else {
    Tracer::Instance().Log(Tracer::LEVEL_WARNING, "Child process %d cannot be waited for (%s): how it ended is unknown",
                           static_cast<int>(pid), Platform::ErrnoText(errno).c_str());
    status.reset();
  }
  return true;
}

void WatchDescriptor(int fd, pid_t pid, ChildEnded ended) {
  auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, fd, pid, ended = std::move(ended)] {
    std::optional<int> status;
    if (!Reap(pid, status)) return;
    // The notifier is disabled before its descriptor is closed, since the number may be reused at
    // once. deleteLater is needed because this lambda, which holds ended, is still running inside
    // the notifier's signal.
    notifier->setEnabled(false);
    notifier->deleteLater();
    ::close(fd);
    ended(status);
  });
}

void Poll(pid_t pid, ChildEnded ended) {
  auto* timer = new QTimer(QCoreApplication::instance());
  QObject::connect(timer, &QTimer::timeout, timer, [timer, pid, ended = std::move(ended)] {
    std::optional<int> status;
    if (!Reap(pid, status)) return;
    timer->stop();
    timer->deleteLater();
    ended(status);
  });
  timer->start(kPollMilliseconds);
}

}  // namespace

void WhenChildEnds(pid_t pid, ChildEnded ended, ChildEndWatch watch) {
  if (watch == ChildEndWatch::Descriptor) {
    const int fd = Platform::ChildEndDescriptor(pid);
    // A negative descriptor falls through to the timer below.
    if (fd >= 0) return WatchDescriptor(fd, pid, std::move(ended));
    // Said once: the system stays as it is for the run.
    static bool said = false;
    if (!said) {
      said = true;
      Tracer::Instance().Log(3, "Child processes are watched by a timer: the system gives no descriptor for them (%s)",
                             Platform::ErrnoText(errno).c_str());
    }
  }
  Poll(pid, std::move(ended));
}
