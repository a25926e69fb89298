/*
 * Asks the kernel and the C library about the running process, and keeps the test hooks' state:
 * one stop flag for the process, separate counts for each thread.
 */
#include "Platform/Process.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <system_error>

namespace Platform {

std::filesystem::path ProgramPath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

int CurrentThreadId() {
  // Initialised on a thread's first call, so its later calls make no system call.
  thread_local const int tid = static_cast<int>(::syscall(SYS_gettid));
  return tid;
}

std::string ErrnoText(int code) {
  // strerrordesc_np gives the text without the "Unknown error N" filler.
  const char* text = ::strerrordesc_np(code);
  return text ? std::string(text) : std::string();
}

void StopForTestAt([[maybe_unused]] const char* point) {
#ifdef VELDRANE_TEST_HOOKS
  static std::atomic<bool> stopped{false};
  const char* wanted = std::getenv("VELDRANE_TEST_STOP_AT");
  // The exchange comes last, so that only a matching point uses up the single stop.
  if (wanted == nullptr || std::strcmp(wanted, point) != 0 || stopped.exchange(true)) return;
  ::raise(SIGSTOP);
#endif
}

#ifdef VELDRANE_TEST_HOOKS
namespace {
std::map<std::string, unsigned>& ThreadCounts() {
  // Thread-local, so the increments need no lock.
  thread_local std::map<std::string, unsigned> counts;
  return counts;
}
}  // namespace
#endif

void CountForTest([[maybe_unused]] const char* point) {
#ifdef VELDRANE_TEST_HOOKS
  ++ThreadCounts()[point];
#endif
}

unsigned CountedForTest([[maybe_unused]] const char* point) {
#ifdef VELDRANE_TEST_HOOKS
  // Looked up with find, since operator[] would add an entry for a point never passed.
  const auto found = ThreadCounts().find(point);
  return found == ThreadCounts().end() ? 0 : found->second;
#else
  return 0;
#endif
}

}  // namespace Platform
