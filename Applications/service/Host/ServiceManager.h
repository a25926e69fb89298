#pragma once
// The Linux service control manager as the host uses it: a systemd unit and
// a udev rule in their folders, systemctl, the service account, and the
// sd_notify datagrams to systemd. Every folder and tool can be redirected
// through the environment, so install and uninstall run in a test folder:
//   VELDRANE_UNIT_DIR         unit folder (default /etc/systemd/system)
//   VELDRANE_UDEV_DIR         udev rules folder (default /etc/udev/rules.d)
//   VELDRANE_SYSTEMCTL        systemctl program (default: found on PATH)
//   VELDRANE_UDEVADM          udevadm program (default: found on PATH)
//   VELDRANE_USERADD          useradd program (default: found on PATH or sbin)
//   VELDRANE_GROUPADD         groupadd program (likewise)
//   VELDRANE_SERVICE_ACCOUNT  the service's account (default "veldrane")
//   VELDRANE_SERVICE_GROUP    the group shared with the desktop users
//                             (default "veldrane"; also the group the
//                             store files get)
//   VELDRANE_SYSTEMD_RUNTIME  a folder that exists while systemd runs the
//                             machine (default /run/systemd/system)
// A variable set to the empty text means "none" for the programs.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ServiceHost {

inline constexpr const char kServiceName[] = "Veldrane Service";
inline constexpr const char kUnitName[] = "veldrane.service";
inline constexpr const char kDefaultAccount[] = "veldrane";

struct ServiceManagerSettings {
  std::filesystem::path unitFolder;
  std::filesystem::path udevFolder;
  std::filesystem::path systemctl;  // empty: no systemd here
  std::filesystem::path udevadm;    // empty: the rule waits for the next boot
  // systemd runs this machine: units can be stopped and reloaded. Without
  // it (a container, a chroot) systemctl only enables and disables.
  bool systemdRunning = false;
  std::filesystem::path useradd;  // empty: accounts cannot be created
  std::filesystem::path groupadd;
  std::string account;
  std::string group;  // the group shared with the desktop users

  static ServiceManagerSettings FromEnvironment();
  std::filesystem::path UnitFile() const { return unitFolder / kUnitName; }
  std::filesystem::path UdevRuleFile() const;
};

// Takes VELDRANE_SERVICE_GROUP as the shared group of the files made here.
void ApplyGroupSetting();

// An executable of that name on PATH, else in the sbin and bin folders;
// empty when there is none.
std::filesystem::path FindProgram(const std::string& name);

struct ProgramResult {
  bool started = false;
  bool timedOut = false;
  int exitCode = -1;  // the exit status; -1 when killed by a signal
  int error = 0;      // errno of a failed start
  std::string output;
};
// Runs program with args (no shell involved), standard input from
// /dev/null, and waits at most `timeout`; a program that overruns is
// killed. Standard output is kept when captureOutput, else inherited.
ProgramResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                         std::chrono::milliseconds timeout, bool captureOutput = false);

// One word of a unit file in double quotes, with the escapes systemd reads
// ("\\", "\"", "%%", and "$$" when `execLine`). Empty when the word holds a
// control character, which a unit line cannot carry.
std::optional<std::string> QuoteUnitWord(const std::string& word, bool execLine);

// The udev rule, giving the transceiver's node to `group`.
std::string MakeUdevRuleText(const std::string& group);

// The folders the service writes: the machine-wide folder and the folder
// its log goes to (the account's documents folder).
std::vector<std::filesystem::path> WritableFolders(const ServiceManagerSettings& settings,
                                                   const std::filesystem::path& commonAppData);
// Some folder lies under /home, /root or /run/user.
bool UnderHome(const std::vector<std::filesystem::path>& folders);

// The unit text: notify type, the account (never root), automatic start
// through multi-user.target, and the confinement of a daemon that parses
// what any transmitter nearby sends: no privileges, a read-only system
// apart from the machine-wide folder and the folder of its log, no network,
// the hidraw devices only. `commonAppData` is carried into the unit when
// the installer's machine-wide folder is not the default one. Empty when a
// path cannot be written into a unit.
std::optional<std::string> MakeUnitText(const ServiceManagerSettings& settings, const std::filesystem::path& program,
                                        const std::filesystem::path& commonAppData);

// true when systemd started this process as a service (it then set
// NOTIFY_SOCKET or INVOCATION_ID).
bool StartedBySystemd();
// Sends one sd_notify datagram ("READY=1", "STOPPING=1", "STATUS=..."), to
// the socket NOTIFY_SOCKET names. false when unset or not delivered.
bool SdNotify(const std::string& state);

}  // namespace ServiceHost
