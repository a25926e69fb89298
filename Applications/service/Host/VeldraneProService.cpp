// The service program: a systemd service, or a console tool with a command
// word (see ServiceHost.h).
#include "CrashReporter.h"
#include "ServiceHost.h"

namespace {
// Crash reports from the moment the program is loaded until it ends.
CCrashReporter g_crashReporter;
}  // namespace

int main(int argc, char** argv) { return ServiceHost::HostMain(argc, argv); }
