/*
 * Gathers from the environment where units, rules and tools live, finds and runs programs, builds
 * the texts of the systemd unit and the udev rule, and reports state to systemd. FromEnvironment
 * fills the settings that MakeUnitText and WritableFolders later read, and it applies the shared
 * group on the way. The unit text is only built in memory here; a word or name that does not fit a
 * unit line gives nullopt instead of a text. RunProgram starts a tool without a shell, and
 * SdNotify is the service's side of the Type=notify setting that the unit carries.
 */
#include "ServiceManager.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "Platform/FileLock.h"
#include "Platform/Folders.h"
#include "UdevRule.h"

extern char** environ;

namespace ServiceHost {
namespace {

// nullopt when the variable is unset; an empty text is a value.
std::optional<std::string> Env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// A variable set to the empty text gives an empty path and ends there; the search runs only when
// the variable is unset.
std::filesystem::path ProgramSetting(const char* variable, const char* name) {
  if (auto value = Env(variable)) return *value;
  return FindProgram(name);
}

bool IsExecutable(const std::filesystem::path& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

void ApplyGroupSetting() {
  if (auto group = Env("VELDRANE_SERVICE_GROUP"); group && !group->empty()) Platform::SetSharedFileGroup(*group);
}

ServiceManagerSettings ServiceManagerSettings::FromEnvironment() {
  ServiceManagerSettings s;
  s.unitFolder = Env("VELDRANE_UNIT_DIR").value_or("/etc/systemd/system");
  s.udevFolder = Env("VELDRANE_UDEV_DIR").value_or("/etc/udev/rules.d");
  s.systemctl = ProgramSetting("VELDRANE_SYSTEMCTL", "systemctl");
  s.udevadm = ProgramSetting("VELDRANE_UDEVADM", "udevadm");
  std::error_code ec;
  s.systemdRunning = !s.systemctl.empty() &&
                     std::filesystem::is_directory(Env("VELDRANE_SYSTEMD_RUNTIME").value_or("/run/systemd/system"), ec);
  s.useradd = ProgramSetting("VELDRANE_USERADD", "useradd");
  s.groupadd = ProgramSetting("VELDRANE_GROUPADD", "groupadd");
  s.account = Env("VELDRANE_SERVICE_ACCOUNT").value_or(kDefaultAccount);
  // value_or covers only an unset variable; one set to the empty text would leave no account name,
  // which MakeUnitText refuses.
  if (s.account.empty()) s.account = kDefaultAccount;
  // The group is read back from Platform after the variable is applied. In the other order s.group
  // would miss VELDRANE_SERVICE_GROUP, and the unit could name another group than the files get.
  ApplyGroupSetting();
  s.group = Platform::SharedFileGroup();
  return s;
}

std::filesystem::path ServiceManagerSettings::UdevRuleFile() const { return udevFolder / kUdevRuleName; }

std::filesystem::path FindProgram(const std::string& name) {
  std::string folders = Env("PATH").value_or("");
  // The fixed folders come after PATH, so a program on PATH wins; they still find the sbin tools
  // for a caller whose PATH has no sbin.
  folders += ":/usr/local/sbin:/usr/sbin:/sbin:/usr/local/bin:/usr/bin:/bin";
  std::stringstream list(folders);
  for (std::string folder; std::getline(list, folder, ':');) {
    if (folder.empty() || folder[0] != '/') continue;  // never the working folder
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (IsExecutable(candidate)) return candidate;
  }
  return {};
}

// Spawns the program, then alternates between a non-blocking waitpid and a wait of up to 10 ms
// until the program ends, waitpid fails or the deadline passes. Output is read during the wait,
// because a program that fills the pipe would otherwise block and run into the time-out.
ProgramResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                         std::chrono::milliseconds timeout, bool captureOutput) {
  ProgramResult result;
  std::vector<std::string> words{program.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of words, so words must not grow or change from here until
  // posix_spawn has returned.
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int out[2] = {-1, -1};
  if (captureOutput && pipe2(out, O_CLOEXEC) != 0) {
    result.error = errno;
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (captureOutput) posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // The child starts with no blocked signals, whatever this process blocks.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent gives up its write end, otherwise read would never see the end of the output.
  if (captureOutput) close(out[1]);
  if (rc != 0) {
    if (captureOutput) close(out[0]);
    result.error = rc;
    return result;
  }
  result.started = true;

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  bool pipeOpen = captureOutput;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      result.error = errno;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // The killed child is reaped here so that no zombie stays; a signal that interrupts the wait
      // only repeats it.
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      result.timedOut = true;
      break;
    }
    if (pipeOpen) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 10) > 0) {
        char buffer[512];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n > 0) result.output.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0) pipeOpen = false;
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // The program may have written more between the last read and its exit; that rest is still in
  // the pipe.
  if (captureOutput) {
    char buffer[512];
    ssize_t n;
    while (pipeOpen && (n = read(out[0], buffer, sizeof buffer)) > 0)
      result.output.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
  }
  if (!result.timedOut && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

// The word 50% $X becomes "50%% $$X" on an Exec line and "50%% $X" elsewhere, since only Exec
// lines expand a dollar sign.
std::optional<std::string> QuoteUnitWord(const std::string& word, bool execLine) {
  std::string quoted = "\"";
  for (const char c : word) {
    // Compared as unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and count as
    // control characters.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return std::nullopt;
    switch (c) {
      case '\\': quoted += "\\\\"; break;
      case '"': quoted += "\\\""; break;
      case '%': quoted += "%%"; break;
      case '$': quoted += execLine ? "$$" : "$"; break;
      default: quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

std::string MakeUdevRuleText(const std::string& group) {
  std::string text = kUdevRuleText;
  const std::string from = "GROUP=\"veldrane\"";
  // Only the first match is replaced; without a match the rule text is returned as it stands.
  if (const auto at = text.find(from); at != std::string::npos)
    text.replace(at, from.size(), "GROUP=\"" + group + "\"");
  return text;
}

std::vector<std::filesystem::path> WritableFolders(const ServiceManagerSettings& settings,
                                                   const std::filesystem::path& commonAppData) {
  const std::filesystem::path common = commonAppData.empty() ? Platform::CommonAppDataFolder() : commonAppData;
  std::vector<std::filesystem::path> folders{common};
  // The log goes to the account's documents folder: its home, or the
  // "Documents" folder in it when that is the account's own (an account
  // that "install" creates has the machine-wide folder as its home, which
  // the store's group may write).
  std::filesystem::path home = common;
  // Stays -1 when the account does not exist yet, in which case home stays the machine-wide folder
  // as well.
  uid_t owner = static_cast<uid_t>(-1);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwnam_r(settings.account.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir) {
    home = found->pw_dir;
    owner = found->pw_uid;
  }
  const std::filesystem::path documents = Platform::DocumentsIn(home, owner);
  if (documents != common) folders.push_back(documents);
  return folders;
}

bool UnderHome(const std::vector<std::filesystem::path>& folders) {
  for (const std::filesystem::path& folder : folders) {
    // The added slash lets "/home" itself match while "/homes/x" does not; normalising first turns
    // "/srv/../home/x" into "/home/x".
    const std::string text = folder.lexically_normal().string() + "/";
    for (const char* top : {"/home/", "/root/", "/run/user/"})
      if (text.rfind(top, 0) == 0) return true;
  }
  return false;
}

std::optional<std::string> MakeUnitText(const ServiceManagerSettings& settings, const std::filesystem::path& program,
                                        const std::filesystem::path& commonAppData) {
  const auto exec = QuoteUnitWord(program.string(), true);
  if (!exec) return std::nullopt;
  // Account names are plain words; anything else would change the unit.
  for (const std::string* name : {&settings.account, &settings.group}) {
    if (name->empty()) return std::nullopt;
    for (const char c : *name)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) return std::nullopt;
  }
  std::string text;
  text += "# Written by \"VeldraneProService install\", removed by \"VeldraneProService uninstall\".\n";
  text += "[Unit]\n";
  text += std::string("Description=") + kServiceName + "\n";
  // A service that keeps failing at start stops being restarted.
  text += "StartLimitIntervalSec=600\n";
  // With RestartSec=5 below, a service that fails at once uses up its five starts in about 20
  // seconds and then stays down.
  text += "StartLimitBurst=5\n";
  text += "\n[Service]\n";
  // systemd counts the unit as started when a READY=1 datagram arrives, which SdNotify can send;
  // NotifyAccess=main accepts it from the main process only.
  text += "Type=notify\n";
  text += "NotifyAccess=main\n";
  text += "ExecStart=" + *exec + "\n";
  if (!commonAppData.empty()) {
    const auto env = QuoteUnitWord("VELDRANE_COMMON_APPDATA=" + commonAppData.string(), false);
    if (!env) return std::nullopt;
    text += "Environment=" + *env + "\n";
  }
  // ApplyGroupSetting takes the group from this variable; for the default group the line is left
  // out.
  if (settings.group != kDefaultAccount) text += "Environment=\"VELDRANE_SERVICE_GROUP=" + settings.group + "\"\n";
  text += "User=" + settings.account + "\n";
  text += "Group=" + settings.group + "\n";
  // The service raises its own priority; unprivileged it only may keep one
  // it was given.
  text += "Nice=-10\n";
  text += "Restart=on-failure\n";
  text += "RestartSec=5\n";
  // The service's exit status when it finds itself root: no restart.
  text += "RestartPreventExitStatus=78\n";
  text += "TimeoutStopSec=30\n";
  // Files it makes are for the account and the shared group only.
  text += "UMask=0007\n";
  // Confinement. It writes the machine-wide folder and its log.
  text += "NoNewPrivileges=yes\n";
  text += "ProtectSystem=strict\n";
  std::string readWrite = "ReadWritePaths=";
  for (const std::filesystem::path& folder : WritableFolders(settings, commonAppData)) {
    const auto quoted = QuoteUnitWord(folder.string(), false);
    if (!quoted) return std::nullopt;
    readWrite += (readWrite.back() == '=' ? "" : " ") + *quoted;
  }
  text += readWrite + "\n";
  // A log under a home folder leaves the homes readable, else they are hidden.
  text +=
      std::string("ProtectHome=") + (UnderHome(WritableFolders(settings, commonAppData)) ? "read-only" : "yes") + "\n";
  text += "PrivateTmp=yes\n";
  text += "PrivateMounts=yes\n";
  text += "PrivateNetwork=yes\n";
  // AF_UNIX has to stay allowed, as SdNotify reaches systemd through such a socket.
  text += "RestrictAddressFamilies=AF_UNIX\n";
  text += "IPAddressDeny=any\n";
  text += "DevicePolicy=closed\n";
  // The closed policy leaves the standard pseudo devices such as /dev/null; this line adds the
  // hidraw nodes for reading and writing.
  text += "DeviceAllow=char-hidraw rw\n";
  text += "ProtectKernelTunables=yes\n";
  text += "ProtectKernelModules=yes\n";
  text += "ProtectKernelLogs=yes\n";
  text += "ProtectControlGroups=yes\n";
  text += "ProtectClock=yes\n";
  text += "ProtectHostname=yes\n";
  text += "ProtectProc=invisible\n";
  text += "ProcSubset=pid\n";
  text += "RestrictNamespaces=yes\n";
  text += "RestrictRealtime=yes\n";
  text += "RestrictSUIDSGID=yes\n";
  text += "LockPersonality=yes\n";
  text += "MemoryDenyWriteExecute=yes\n";
  text += "RemoveIPC=yes\n";
  text += "KeyringMode=private\n";
  text += "SystemCallArchitectures=native\n";
  text += "SystemCallFilter=@system-service\n";
  // Nothing it does needs them: a file it makes has the shared group from
  // the start (the unit's group, the folder's), so it never changes owners.
  text += "SystemCallFilter=~@privileged\n";
  // A filtered call fails with EPERM instead of killing the process.
  text += "SystemCallErrorNumber=EPERM\n";
  text += "CapabilityBoundingSet=\n";
  text += "AmbientCapabilities=\n";
  text += "\n[Install]\n";
  text += "WantedBy=multi-user.target\n";
  return text;
}

bool StartedBySystemd() { return std::getenv("NOTIFY_SOCKET") != nullptr || std::getenv("INVOCATION_ID") != nullptr; }

bool SdNotify(const std::string& state) {
  const char* socketPath = std::getenv("NOTIFY_SOCKET");
  if (!socketPath || !*socketPath) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t length = std::strlen(socketPath);
  // The name must be an absolute path or an abstract name, and shorter than sun_path so that a
  // zero byte is left after it.
  if ((socketPath[0] != '/' && socketPath[0] != '@') || length >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, socketPath, length);
  if (address.sun_path[0] == '@') address.sun_path[0] = '\0';  // abstract name
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // The size covers just the bytes of the name: for "@run" it is the offset of sun_path plus 4. In
  // an abstract name trailing zeros would count as part of it, and the socket would not be found.
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  const ssize_t sent =
      sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address), size);
  close(fd);
  return sent == static_cast<ssize_t>(state.size());
}

}  // namespace ServiceHost
