#pragma once
// Command-line and signal plumbing shared by the simulator programs.
#include <signal.h>

#include <chrono>
#include <string>

#include "TransceiverModel.h"

namespace kavrixsim {

// A number in C notation (decimal, 0x hex, 0 octal) no larger than max.
bool ParseNumber(const char* text, unsigned long max, unsigned long& out);

enum class OptionResult {
  NotMine,  // not a transceiver option, or a bad id: the caller goes on
  Taken,
  Failed,  // a flash file could not be loaded; error says why
};

// The transceiver's options that take a value: --vendor, --product,
// --config-flash, --data-flash.
OptionResult TakeTransceiverOption(CTransceiverModel& model, const std::string& option, const char* value,
                                   unsigned long& vendor, unsigned long& product, std::string& error);

// Blocks SIGTERM and SIGINT; call before any thread starts so that none of
// them takes the signal meant for WaitForStop.
sigset_t BlockStopSignals();
void WaitForStop(const sigset_t& stopSignals);
// True when a stop signal came within the timeout.
bool WaitForStopFor(const sigset_t& stopSignals, std::chrono::milliseconds timeout);

}  // namespace kavrixsim
