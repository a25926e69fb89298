/*
 * Installs one handler for a set of fatal signals while a reporter object lives and puts the
 * earlier actions back when it is destroyed; these are kept in one static array, so two reporters
 * must not overlap.
 */
#include "CrashReporter.h"

#include <execinfo.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>
#include <cstddef>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kInstall = false;
#else
constexpr bool kInstall = true;
#endif

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];

void WriteText(const char* text) { [[maybe_unused]] ssize_t n = write(STDERR_FILENO, text, strlen(text)); }

// Only async-signal-safe calls; backtrace() was loaded beforehand.
void OnFatalSignal(int signo) {
  char number[16];
  // Digits are filled in from the end, without stdio, which is not async-signal-safe: signal 11
  // puts '1' at 14 and 13, and the text starts at number + 13.
  int at = sizeof number - 1;
  number[at] = '\0';
  unsigned value = static_cast<unsigned>(signo);
  do {
    number[--at] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value && at > 0);
  WriteText("VeldraneProService: fatal signal ");
  WriteText(number + at);
  WriteText(", backtrace:\n");
  void* frames[64];
  const int count = backtrace(frames, 64);
  // Writes straight to the descriptor; backtrace_symbols() would call malloc, whose heap may be
  // what broke.
  backtrace_symbols_fd(frames, count, STDERR_FILENO);
  // The handler was reset on entry: the signal now ends the process.
  raise(signo);
}

}  // namespace

CCrashReporter::CCrashReporter() {
  if (!kInstall) return;
  void* warmUp[1];
  backtrace(warmUp, 1);  // loads the unwinder now, not inside the handler
  struct sigaction action {};
  action.sa_handler = OnFatalSignal;
  sigemptyset(&action.sa_mask);
  // SA_NODEFER leaves the signal unblocked, so the handler's raise() acts at once, on the default
  // action SA_RESETHAND restored.
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
    sigaction(kSignals[i], &action, &g_previous[i]);
}

CCrashReporter::~CCrashReporter() {
  // Nothing was saved then: restoring the zeroed array would set default actions over the handlers
  // in place.
  if (!kInstall) return;
  for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
    sigaction(kSignals[i], &g_previous[i], nullptr);
}
