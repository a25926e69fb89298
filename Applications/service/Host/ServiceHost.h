#pragma once
// The service program "VeldraneProService": its command line, the install
// and uninstall of the systemd service, the service run under systemd and
// the console mode. Exit codes are the int the functions return; the shell
// sees them modulo 256 (-1 as 255, -10 as 246).
#include <filesystem>
#include <string>
#include <vector>

#include "ServiceManager.h"

namespace ServiceHost {

enum class ECommand { Service, Install, Uninstall, CreateStore, NonService };

struct CommandLine {
  ECommand command = ECommand::Service;
  // Each "LOGGING" on the line, in order: the level it sets.
  std::vector<int> logLevels;
};

// args without the program name. Only the first argument can be a command
// word; words are compared without regard to case.
CommandLine ParseCommandLine(const std::vector<std::string>& args);
// A decimal integer as the C library reads one (leading blanks, a sign,
// digits up to the first other character); 0 when there is none.
int ReadDecimal(const std::string& text);

// The program's entry point.
int HostMain(int argc, char** argv);
// The store check process: checks the store file at `path` (see
// CDataStore::VerifyStoreFile); its exit status tells the result.
int CheckStoreFileMain(const std::filesystem::path& path);

// 1 registered, 0 failed.
int SvcInstall(const ServiceManagerSettings& settings);
// 1 removed or not installed, 0 failed.
int SvcUninstall(const ServiceManagerSettings& settings);
// 1 when systemd no longer knows the unit, 0 on time-out or error.
int WaitForServiceDelete(const ServiceManagerSettings& settings, unsigned long timeoutMs);
// 1 when the service is stopped or not installed, 0 otherwise.
int DoStopSvc(const ServiceManagerSettings& settings, unsigned long timeoutMs);
// The service account and its group (created when missing, as root) and the
// machine-wide folder they share. 1 when all is in place, 0 otherwise.
int PrepareServiceAccount(const ServiceManagerSettings& settings);

// Console mode on the given input: 0 after "q" or the end of input or a stop
// signal, -10 when the service runs already, 78 when the store's folder may
// be written by others and has no sticky bit the service can set or the
// store cannot be opened, 1 when the store's check cannot run.
int RunConsole(int inputFd);
// Service mode: runs the service when systemd started us: 0 after a stop, 78
// when it refuses to run as root, in a store folder as RunConsole refuses or
// without its store, 1 when it failed to come up (the unit restarts it).
// Started otherwise (by hand, `firstWord` no command word) it says which
// words it takes and returns 2: nothing ran.
int RunService(const std::string& firstWord);

}  // namespace ServiceHost
