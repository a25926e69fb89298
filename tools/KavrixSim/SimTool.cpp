/*
 * Turns command-line text into numbers and flash contents for the model, and takes SIGTERM and
 * SIGINT by waiting for them instead of through handlers. BlockStopSignals has to run first,
 * because both waits take the signal set it returns and count on those signals staying blocked.
 */
#include "SimTool.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace kavrixsim {

bool ParseNumber(const char* text, unsigned long max, unsigned long& out) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 0);
  // Empty text leaves end at the terminator just as a good number does, so it needs its own test.
  if (!*text || *end || value > max) return false;
  out = value;
  return true;
}

OptionResult TakeTransceiverOption(CTransceiverModel& model, const std::string& option, const char* value,
                                   unsigned long& vendor, unsigned long& product, std::string& error) {
  if (option == "--vendor" && ParseNumber(value, 0xFFFF, vendor)) return OptionResult::Taken;
  if (option == "--product" && ParseNumber(value, 0xFFFF, product)) return OptionResult::Taken;
  if (option == "--config-flash" || option == "--data-flash") {
    const auto area = option == "--config-flash" ? Flash::Config : Flash::Data;
    return model.LoadFlashFile(area, value, &error) ? OptionResult::Taken : OptionResult::Failed;
  }
  return OptionResult::NotMine;
}

sigset_t BlockStopSignals() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  return stopSignals;
}

void WaitForStop(const sigset_t& stopSignals) {
  int signal = 0;
  sigwait(&stopSignals, &signal);
}

bool WaitForStopFor(const sigset_t& stopSignals, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Each retry waits for what is left until the fixed deadline, so interruptions don't stretch
    // it: 1500 ms becomes 1 s and 500000000 ns. Once past it, zero still takes a signal already
    // pending.
    const auto left = std::max(std::chrono::nanoseconds(0), deadline - std::chrono::steady_clock::now());
    const timespec wait{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
    if (sigtimedwait(&stopSignals, nullptr, &wait) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace kavrixsim
