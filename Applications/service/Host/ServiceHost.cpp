#include "ServiceHost.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "DataStore.h"
#include "Engine.h"
#include "GlobalMutex.h"
#include "Platform/AtomicFile.h"
#include "Platform/Folders.h"
#include "Platform/PathWalk.h"
#include "Platform/Process.h"
#include "Tracer.h"
#include "UdevRule.h"

namespace ServiceHost {
namespace {

constexpr char kSigMain[] = "int __cdecl wmain(int,wchar_t *[])";
constexpr char kSigInstall[] = "int __cdecl SvcInstall(void)";
constexpr char kSigUninstall[] = "int __cdecl SvcUninstall(void)";
constexpr char kSigWaitDelete[] = "int __cdecl WaitForServiceDelete(struct SC_HANDLE__ *,unsigned long)";
constexpr char kSigStop[] = "int __cdecl DoStopSvc(unsigned long)";
constexpr char kSigSvcMain[] = "void __stdcall SvcMain(unsigned long,wchar_t **)";
constexpr char kSigSvcInit[] = "void __cdecl SvcInit(unsigned long,wchar_t **)";

constexpr auto kToolTimeout = std::chrono::seconds(30);

// The hidden command word of the store check process: the program runs
// itself with it and the store path, and reads the result from the exit
// status (kCheck...) and the reason from standard output.
constexpr char kCheckWord[] = "CHECK_STORE_FILE";
constexpr int kCheckSound = 0;
constexpr int kCheckDamaged = 3;
constexpr int kCheckUnreadable = 4;
// A sound store is checked in a few tens of milliseconds; the bound is for a
// damaged one that sends the check round in circles or leaves the file's own
// lock looking held (which would hang every process that opens it).
constexpr auto kCheckTimeout = std::chrono::seconds(15);
// How often a refused store that another process has open is tried again.
constexpr int kInUseRetryMs = 2000;
constexpr int kHighPriority = -10;

Tracer& Log() { return Tracer::Instance(); }

void LogFailed(const char* function, const char* signature, int code) {
  Log().Log(1, "\"%s\" in \"%s\" falied with LastError: 0x%08x", function, signature, static_cast<unsigned>(code));
}

void LogFailed(const char* function, const char* signature, int code, const std::string& text) {
  Log().Log(1, "\"%s\" in \"%s\" falied with LastError: 0x%08x, %s", function, signature, static_cast<unsigned>(code),
            text.c_str());
}

// Replaces an installed file (unit, udev rule) readable by all, whatever the
// umask. 0, or the errno of the failing step.
int WriteServiceFile(const std::filesystem::path& target, const std::string& text) {
  Platform::AtomicFileOptions options;
  options.mode = 0644;
  options.exactMode = true;
  Platform::AtomicFileError error;
  return Platform::WriteFileAtomically(target, text, options, &error) ? 0 : error.code;
}

// A tool's failure as a code and a text: errno when it did not start,
// ETIMEDOUT when it overran, else its exit status.
int ToolCode(const ProgramResult& r) {
  if (!r.started) return r.error;
  if (r.timedOut) return ETIMEDOUT;
  return r.exitCode;
}

std::string ToolText(const std::filesystem::path& tool, const std::string& verb, const ProgramResult& r) {
  const std::string what = tool.filename().string() + " " + verb;
  if (!r.started) return what + ": " + Platform::ErrnoText(r.error);
  if (r.timedOut) return what + ": timed out";
  if (r.exitCode < 0) return what + ": killed by a signal";
  return what + ": exit status " + std::to_string(r.exitCode);
}

bool ToolOk(const ProgramResult& r) { return r.started && !r.timedOut && r.exitCode == 0; }

ProgramResult Systemctl(const ServiceManagerSettings& s, std::vector<std::string> args,
                        std::chrono::milliseconds timeout = kToolTimeout, bool capture = false) {
  return RunProgram(s.systemctl, args, timeout, capture);
}

bool IEquals(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return i == a.size() && !b[i];
}

std::chrono::steady_clock::duration Elapsed(std::chrono::steady_clock::time_point start) {
  return std::chrono::steady_clock::now() - start;
}

bool LookupUser(const std::string& name, uid_t& uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
  uid = found->pw_uid;
  return true;
}

// Why `account` cannot be the service's; empty when it can. Root would lend
// the store's group root's rights; nobody is shared by unrelated daemons,
// any of which could then read the service's memory and trace it.
std::string AccountRefusal(const std::string& account) {
  uid_t uid = 0;
  const bool known = LookupUser(account, uid);
  if (account == "root" || (known && uid == 0)) return "the service account \"" + account + "\" is root";
  uid_t nobody = 0;
  if (account == "nobody" || (known && LookupUser("nobody", nobody) && uid == nobody))
    return "the service account \"" + account +
           "\" is the one unrelated daemons share: the service needs an account of its own";
  return {};
}

// true, logged, when `s` names an account AccountRefusal refuses.
bool RefuseAccount(const ServiceManagerSettings& s) {
  const std::string why = AccountRefusal(s.account);
  if (why.empty()) return false;
  LogFailed("CreateService", kSigInstall, EPERM, why);
  return true;
}

bool LookupGroup(const std::string& name, gid_t& gid) {
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  if (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
  gid = found->gr_gid;
  return true;
}

// A transceiver plugged in before the install gets the new rule at once.
// Without it the rule applies from the next plug or boot: logged, no failure.
void ReloadUdevRules(const ServiceManagerSettings& s) {
  if (s.udevadm.empty() || !s.systemdRunning) return;
  const std::vector<std::vector<std::string>> calls{{"control", "--reload"},
                                                    {"trigger", "--subsystem-match=hidraw", "--action=change"}};
  for (const auto& args : calls) {
    const ProgramResult r = RunProgram(s.udevadm, args, kToolTimeout);
    if (!ToolOk(r)) {
      Log().Log(2, "%s: the transceiver's rule applies once it is plugged in again",
                ToolText(s.udevadm, args.front(), r).c_str());
      return;
    }
  }
}

void RemoveUdevRule(const ServiceManagerSettings& s, const char* signature) {
  std::error_code ec;
  std::filesystem::remove(s.UdevRuleFile(), ec);
  if (ec) LogFailed("DeleteFile", signature, ec.value(), s.UdevRuleFile().string() + ": " + ec.message());
}

// ---- the service run by systemd ----

enum EServiceState { SERVICE_STOPPED = 1, SERVICE_START_PENDING = 2, SERVICE_STOP_PENDING = 3, SERVICE_RUNNING = 4 };
enum EServiceControl { SERVICE_CONTROL_STOP = 1, SERVICE_CONTROL_SHUTDOWN = 5 };
constexpr unsigned SERVICE_ACCEPT_STOP = 1;
constexpr unsigned SERVICE_ACCEPT_SHUTDOWN = 4;

struct ServiceStatus {
  unsigned state = SERVICE_STOPPED;
  unsigned exitCode = 0;
  unsigned waitHint = 0;
  unsigned controlsAccepted = 0;
  unsigned checkPoint = 0;
};
ServiceStatus g_status;
unsigned g_checkPoint = 1;

// Systemd learns readiness and stop-pending; the rest goes to its status line.
void ReportSvcStatus(unsigned state, unsigned exitCode, unsigned waitHint) {
  g_status.state = state;
  g_status.exitCode = exitCode;
  g_status.waitHint = waitHint;
  g_status.controlsAccepted = state == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
  g_status.checkPoint = (state == SERVICE_RUNNING || state == SERVICE_STOPPED) ? 0 : g_checkPoint++;
  switch (state) {
    case SERVICE_START_PENDING: SdNotify("STATUS=Starting"); break;
    case SERVICE_RUNNING: SdNotify("READY=1\nSTATUS=Running"); break;
    case SERVICE_STOP_PENDING: SdNotify("STOPPING=1\nSTATUS=Stopping"); break;
    default: SdNotify("STATUS=Stopped"); break;
  }
}

// Stop arrives as SIGTERM (systemctl stop, and the system's shutdown too),
// an interrupt as SIGINT, which stands for the shutdown control.
bool SvcCtrlHandler(unsigned control) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      Log().Log(4, "received SERVICE_CONTROL_STOP");
      ReportSvcStatus(SERVICE_STOP_PENDING, 0, 0);
      return true;
    case SERVICE_CONTROL_SHUTDOWN:
      Log().Log(4, "received SERVICE_CONTROL_SHUTDOWN");
      ReportSvcStatus(SERVICE_STOP_PENDING, 0, 0);
      return true;
    default: ReportSvcStatus(g_status.state, g_status.exitCode, g_status.waitHint); return false;
  }
}

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

// Blocked before any engine thread exists, so every thread leaves them to
// the one descriptor that waits for them.
int BlockStopSignals() {
  const sigset_t set = StopSignals();
  return pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// The signal read from a stop descriptor; 0 when none could be read.
int ReadStopSignal(int fd) {
  signalfd_siginfo info{};
  for (;;) {
    const ssize_t n = read(fd, &info, sizeof info);
    if (n == static_cast<ssize_t>(sizeof info)) return static_cast<int>(info.ssi_signo);
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

// The unit starts the service at its priority; an account may not raise
// its own, which is no fault: said once as it is, and the service goes on.
void RaisePriority(const char* signature) {
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, 0);
  if (errno == 0 && current <= kHighPriority) return;
  if (setpriority(PRIO_PROCESS, 0, kHighPriority) == 0) return;
  const int error = errno;
  if (error == EACCES || error == EPERM) {
    Log().Log(Tracer::LEVEL_STANDARD,
              "The service runs at its priority (nice %d): its account may not raise it to %d; the systemd unit "
              "starts it there",
              current, kHighPriority);
    return;
  }
  LogFailed("SetPriorityClass", signature, error);
}

enum class EStoreFile { Ready, Stopped, Failed };

// Checks the store file in a process of its own, so that a damaged file can
// crash or hang only that process. A refused file is set aside under a dated
// name and a fresh store created, once no other process has it open; until
// then this waits, reporting why, and gives up on a stop signal (Stopped).
// Failed, logged, when the check cannot run or the file cannot be set aside.
EStoreFile PrepareStoreFile(int stopFd) {
  const std::filesystem::path path = CDataStore::StorePath();
  if (path.empty()) return EStoreFile::Ready;  // the engine reports it
  bool waitLogged = false;
  for (int setAside = 0; setAside < 3;) {
    const ProgramResult r = RunProgram("/proc/self/exe", {kCheckWord, path.string()}, kCheckTimeout, true);
    std::string reason = r.output;
    while (!reason.empty() && std::isspace(static_cast<unsigned char>(reason.back()))) reason.pop_back();
    if (!r.started) {
      LogFailed("CreateProcess", kSigSvcInit, r.error, "the store check: " + Platform::ErrnoText(r.error));
      return EStoreFile::Failed;
    }
    if (!r.timedOut && r.exitCode == kCheckSound) return EStoreFile::Ready;
    if (!r.timedOut && r.exitCode == kCheckUnreadable) {
      // Not damaged: the engine's own open reports it.
      Log().Log(1, "data store \"%s\" cannot be checked: %s", path.c_str(), reason.c_str());
      return EStoreFile::Ready;
    }
    if (r.timedOut) reason = "its check did not end";
    else if (r.exitCode != kCheckDamaged) reason = "its check crashed";

    std::filesystem::path keptAs;
    int error = 0;
    const CDataStore::ESetAside result = CDataStore::SetAsideStoreFile(path, keptAs, error);
    if (result == CDataStore::ESetAside::Moved) {
      ++setAside;
      Log().Log(1,
                "data store \"%s\" is damaged (%s); it is kept as \"%s\" and a fresh store is created: the "
                "stations must be registered again",
                path.c_str(), reason.c_str(), keptAs.c_str());
      SdNotify("STATUS=Damaged data store kept as " + keptAs.filename().string() +
               "; fresh store created, the stations must be registered again");
      if (!CDataStore::CreateDataStore(false)) Log().Log(1, "Error creating Datastore!");
      continue;
    }
    if (result == CDataStore::ESetAside::Failed) {
      Log().Log(1, "data store \"%s\" is damaged (%s) and cannot be set aside: %s", path.c_str(), reason.c_str(),
                Platform::ErrnoText(error).c_str());
      SdNotify("STATUS=Damaged data store cannot be set aside");
      return EStoreFile::Failed;
    }
    if (!waitLogged) {
      waitLogged = true;
      Log().Log(1, "data store \"%s\" is damaged (%s) and open in another process; waiting until it is closed",
                path.c_str(), reason.c_str());
      SdNotify("STATUS=Damaged data store is open in another process; waiting until it is closed");
    }
    pollfd stop{stopFd, POLLIN, 0};
    if (poll(&stop, 1, kInUseRetryMs) > 0) return EStoreFile::Stopped;
  }
  return EStoreFile::Ready;
}

// Exit status of a service that refuses to run (as root, or in an unsafe
// store folder); the unit keeps systemd from restarting it over and over.
constexpr int kRefused = 78;
// Exit status of a service that failed to come up; the unit restarts it.
constexpr int kFailed = 1;
// Exit status of a service run that nothing started (by hand, without a
// command word): nothing ran.
constexpr int kNotStarted = 2;
// What a refused store folder keeps from happening.
constexpr char kServiceRefused[] = "the service does not start";
constexpr char kStoreRefused[] = "the store is not created";

// The store's folder is shared with the store's group: without the sticky
// bit any member could rename or remove the files in it (the store, its
// temporaries, the log) and put others in their place. Its owner or root
// sets the bit (a folder of an older install has none); false, said in the
// log, the status and on standard error with what is `refused`, when the
// folder lacks it and this process cannot set it.
bool KeepStoreFolderSticky(const char* signature, const char* refused) {
  const std::filesystem::path folder = Platform::CommonAppDataFolder();
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;  // opening the store reports it
  struct stat st {};
  std::string why;
  if (fstat(fd, &st) == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX)) {
    const char* writers = (st.st_mode & S_IWOTH) ? "everyone" : "its group";
    if (st.st_uid != geteuid() && geteuid() != 0) {
      why = std::string("may be written by ") + writers + " and has no sticky bit, which only its owner (uid " +
            std::to_string(st.st_uid) + ") or root can set";
    } else if (fchmod(fd, (st.st_mode & 07777) | S_ISVTX) != 0) {
      why = std::string("may be written by ") + writers +
            " and cannot be given the sticky bit: " + Platform::ErrnoText(errno);
    } else {
      Log().Log(2, "the store's folder \"%s\" may be written by %s: it has the sticky bit now", folder.c_str(),
                writers);
    }
  }
  close(fd);
  if (why.empty()) return true;
  const std::string text = "the store's folder \"" + folder.string() + "\" " + why +
                           "; without it any member of the group could replace the store or the log: " + refused;
  LogFailed("SetSecurityInfo", signature, EPERM, text);
  SdNotify("STATUS=Refused: the store's folder has no sticky bit");
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  return false;
}

// Says why the service or a command refuses, in the log, systemd's status
// and on standard error.
void SayRefused(const char* function, const char* signature, int code, const std::string& text, const char* status) {
  LogFailed(function, signature, code, text);
  SdNotify(std::string("STATUS=Refused: ") + status);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

// What a service without its store says: it never runs on without it,
// where no desktop program reaches it.
std::string StoreRefusal() {
  return "the store \"" + CDataStore::StorePath().string() +
         "\" cannot be opened (the log says why): the service does not run";
}

// A member of the store's group may put a link, a pipe, a folder or a file
// of its own at the store's name in the shared folder, and the service
// would run without its store. The folder's owner (the service's account)
// replaces it with a fresh store, which no member can move away in the
// sticky folder; anyone else refuses, with what is `refused`.
bool ClaimStoreName(const char* signature, const char* refused) {
  const std::filesystem::path path = CDataStore::StorePath();
  if (path.empty()) return true;  // opening the store reports it
  const std::string what = CDataStore::ForeignEntryAt(path, geteuid());
  if (what.empty()) return true;
  std::string fate;
  if (CDataStore::ReplaceForeignEntry(fate)) {
    Log().Log(1,
              "%s was at the store's name \"%s\"; it is %s and a fresh store is in its place: the stations must be "
              "registered again",
              what.c_str(), path.c_str(), fate.c_str());
    SdNotify("STATUS=A fresh store replaced what a member put at its name; the stations must be registered again");
    return true;
  }
  SayRefused("CreateFile", signature, EPERM,
             "the store's name \"" + path.string() + "\" holds " + what +
                 " that cannot be replaced (only the folder's owner or root can): " + refused,
             "something else is at the store's name");
  return false;
}

// The machine-wide folder, reached past no other user's link and by a way
// no other user can change later, as the desktop program's data folder is:
// install and createStore run as root, and a folder another user's link
// chose would be given to the account or get the store. It is root's,
// the service account's or this user's; made when missing. false, said.
bool WalkCommonFolder(const char* signature, const std::string& account) {
  const std::filesystem::path folder = Platform::CommonAppDataFolder();
  std::vector<uid_t> owners{0};
  if (uid_t uid = 0; LookupUser(account, uid)) owners.push_back(uid);
  Platform::PathWalkError error;
  const int fd = Platform::OpenFolderForUseByName(folder, 0755, error, owners);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  SayRefused("CreateDirectory", signature, error.code,
             "the machine-wide folder \"" + folder.string() + "\" is not used: " + error.Reason(&Platform::ErrnoText) +
                 "; nothing is made or changed there",
             "the machine-wide folder cannot be used");
  return false;
}

// The service's exit status: 0 after a stop, kRefused where the store
// cannot be opened at all, kFailed when the engine did not come up whole
// (the unit starts it again).
int SvcInit() {
  const sigset_t set = StopSignals();
  const int stopFd = signalfd(-1, &set, SFD_CLOEXEC);
  if (stopFd < 0) LogFailed("CreateEvent", kSigSvcInit, errno);
  // A stop while a refused store waits ends the service before its engine.
  int status = stopFd < 0 ? kFailed : 0;
  std::unique_ptr<IServiceEngine> engine;
  if (stopFd >= 0) {
    const EStoreFile store = PrepareStoreFile(stopFd);
    if (store == EStoreFile::Ready) engine = CreateServiceEngine();
    else if (store == EStoreFile::Failed) status = kFailed;
  }
  if (engine) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (engine->IsComplete()) {
      ReportSvcStatus(SERVICE_RUNNING, 0, 0);
      for (;;) {
        const int signo = ReadStopSignal(stopFd);
        const unsigned control = signo == SIGINT ? SERVICE_CONTROL_SHUTDOWN : SERVICE_CONTROL_STOP;
        if (SvcCtrlHandler(control)) break;
      }
      Log().Log(4, "received stop signal");
    } else {
      Log().Log(1, "failed to create instance of CCommunicationService.");
      status = kFailed;
      if (!engine->HasStore()) {
        // Never on without the store, and no restart either.
        SayRefused("CreateFile", kSigSvcInit, EIO, StoreRefusal(), "the store cannot be opened");
        status = kRefused;
      }
    }
  }
  if (stopFd >= 0) close(stopFd);
  // Stopped is reported only once the engine's threads have ended.
  engine.reset();
  ReportSvcStatus(SERVICE_STOPPED, 0, 0);
  return status;
}

// 0, kRefused or kFailed (see SvcInit).
int SvcMain() {
  if (const int rc = BlockStopSignals(); rc != 0) {
    LogFailed("RegisterServiceCtrlHandler", kSigSvcMain, rc);
    return kFailed;
  }
  // The unit names an unprivileged account; a service that finds itself
  // root (a changed unit, or started by hand under systemd-run) stops.
  if (geteuid() == 0) {
    Log().Log(1, "\"%s\" does not run as root: the unit must name the service account", kServiceName);
    SdNotify("STATUS=Refused to run as root");
    return kRefused;
  }
  if (!KeepStoreFolderSticky(kSigSvcMain, kServiceRefused)) return kRefused;
  if (!ClaimStoreName(kSigSvcMain, kServiceRefused)) return kRefused;
  RaisePriority(kSigSvcMain);
  ReportSvcStatus(SERVICE_START_PENDING, 0, 3000);
  return SvcInit();
}

void Beep(std::FILE* out, unsigned milliseconds) {
  std::fputc('\a', out);
  std::fflush(out);
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace

int ReadDecimal(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  return static_cast<int>(value);
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (IEquals(args[i], "LOGGING")) line.logLevels.push_back(i + 1 < args.size() ? ReadDecimal(args[i + 1]) : 0);
  }
  if (!args.empty()) {
    const std::string& word = args[0];
    if (IEquals(word, "install")) line.command = ECommand::Install;
    else if (IEquals(word, "uninstall")) line.command = ECommand::Uninstall;
    else if (IEquals(word, "createStore")) line.command = ECommand::CreateStore;
    else if (IEquals(word, "NON_SERVICE")) line.command = ECommand::NonService;
  }
  return line;
}

int DoStopSvc(const ServiceManagerSettings& s, unsigned long timeoutMs) {
  std::error_code ec;
  const bool installed = std::filesystem::exists(s.UnitFile(), ec);
  if (ec) {
    LogFailed("OpenService", kSigStop, ec.value());
    return 0;
  }
  // Not installed, or no systemd running to run it: nothing runs.
  if (!installed || !s.systemdRunning) {
    Log().Log(4, "Service stopped successfully!");
    return 1;
  }
  // systemctl stop returns once the unit has stopped.
  const ProgramResult r = Systemctl(s, {"stop", kUnitName}, std::chrono::milliseconds(timeoutMs));
  if (r.timedOut) {
    Log().Log(1, "Service stop timed out.");
    return 0;
  }
  if (!ToolOk(r)) {
    LogFailed("ControlService", kSigStop, ToolCode(r));
    return 0;
  }
  Log().Log(4, "Service stopped successfully!");
  return 1;
}

int WaitForServiceDelete(const ServiceManagerSettings& s, unsigned long timeoutMs) {
  const auto start = std::chrono::steady_clock::now();
  if (!s.systemdRunning) return std::filesystem::exists(s.UnitFile()) ? 0 : 1;
  for (;;) {
    const ProgramResult r =
        Systemctl(s, {"show", "--property=LoadState", "--value", kUnitName}, std::chrono::seconds(10), true);
    if (!ToolOk(r)) {
      Log().Log(1, "\"OpenService\" in \"%s\" failed while waiting for delete with LastError: 0x%08x", kSigWaitDelete,
                static_cast<unsigned>(ToolCode(r)));
      return 0;
    }
    std::string state = r.output;
    while (!state.empty() && std::isspace(static_cast<unsigned char>(state.back()))) state.pop_back();
    if (state == "not-found") return 1;
    if (Elapsed(start) > std::chrono::milliseconds(timeoutMs)) {
      Log().Log(1, "Service delete timed out.");
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

int SvcUninstall(const ServiceManagerSettings& s) {
  std::error_code ec;
  const bool installed = std::filesystem::exists(s.UnitFile(), ec);
  if (ec) {
    LogFailed("OpenService", kSigUninstall, ec.value(), ec.message());
    return 0;
  }
  if (!installed) {
    RemoveUdevRule(s, kSigUninstall);
    Log().Log(1, "\"OpenService\" in \"%s\" failed with LastError: 0x%08x, service does not exist", kSigUninstall,
              static_cast<unsigned>(ENOENT));
    return 1;
  }
  if (!s.systemctl.empty()) {
    const ProgramResult r = Systemctl(s, {"disable", kUnitName});
    if (!ToolOk(r)) {
      LogFailed("DeleteService", kSigUninstall, ToolCode(r));
      return 0;
    }
  }
  std::filesystem::remove(s.UnitFile(), ec);
  if (ec) {
    LogFailed("DeleteService", kSigUninstall, ec.value());
    return 0;
  }
  RemoveUdevRule(s, kSigUninstall);
  if (s.systemdRunning) {
    const ProgramResult r = Systemctl(s, {"daemon-reload"});
    if (!ToolOk(r)) LogFailed("DeleteService", kSigUninstall, ToolCode(r), ToolText(s.systemctl, "daemon-reload", r));
  }
  if (!WaitForServiceDelete(s, 30000)) return 0;
  Log().Log(4, "Service uninstalled successfully!");
  return 1;
}

namespace {

// Why the file open at fd, found at a name the store or a lock uses, is not
// given to the group; empty when it is. A member may link or move in there
// any file it can reach, root's private ones too (moved from a folder of
// its own on the same file system): only the account's own files pass
// (whatever their link count, as a backup made of hard links leaves them),
// and root's with one name where root's are expected, an empty lock file
// or a store.
std::string HandOverRefusal(int fd, const struct stat& st, uid_t account, bool store) {
  if (st.st_uid != 0 && st.st_uid != account) return "it belongs to another user";
  if (st.st_uid != account && st.st_nlink != 1) return "it has other names";
  if (store) {
    std::string why;
    if (!CDataStore::IsStoreFile(fd, why)) return "it is not a store: " + why;
  } else if (st.st_uid != account && st.st_size != 0) {
    return "it is root's and holds data, which no lock file does";
  }
  return {};
}

// Files an earlier run made before the group existed join it now.
int HandOverEarlierFiles(const ServiceManagerSettings& s, uid_t uid, gid_t gid) {
  int ok = 1;
  const std::filesystem::path store = CDataStore::StorePath();
  for (const std::filesystem::path& file :
       {store, GlobalMutexPath(CDataStore::STORE_NAME_W), GlobalMutexPath(L"VeldranePro")}) {
    // The group can write the folder: never follow a link planted there.
    if (file.empty()) continue;
    const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      continue;
    }
    if (const std::string why = HandOverRefusal(fd, st, uid, file == store); !why.empty()) {
      Log().Log(2, "\"%s\" is not given to the group \"%s\": %s", file.c_str(), s.group.c_str(), why.c_str());
    } else if (fchown(fd, static_cast<uid_t>(-1), gid) != 0 || fchmod(fd, 0660) != 0) {
      const int error = errno;
      LogFailed("SetSecurityInfo", kSigInstall, error, file.string() + ": " + Platform::ErrnoText(error));
      ok = 0;
    }
    close(fd);
  }
  return ok;
}

// PrepareServiceAccount for an account RefuseAccount has passed.
int PrepareCheckedAccount(const ServiceManagerSettings& s) {
  int ok = 1;
  const bool root = geteuid() == 0;
  const std::filesystem::path folder = Platform::CommonAppDataFolder();
  gid_t gid = 0;
  if (!LookupGroup(s.group, gid)) {
    if (root && !s.groupadd.empty()) {
      const ProgramResult r = RunProgram(s.groupadd, {"--system", s.group}, kToolTimeout);
      if (!ToolOk(r)) {
        LogFailed("groupadd", kSigInstall, ToolCode(r), ToolText(s.groupadd, s.group, r));
        ok = 0;
      }
    } else {
      Log().Log(2, "group \"%s\" is missing and cannot be created here", s.group.c_str());
    }
  }
  uid_t uid = 0;
  if (!LookupUser(s.account, uid)) {
    if (root && !s.useradd.empty()) {
      const ProgramResult r =
          RunProgram(s.useradd,
                     {"--system", "--gid", s.group, "--home-dir", folder.string(), "--no-create-home", "--shell",
                      "/usr/sbin/nologin", "--comment", kServiceName, s.account},
                     kToolTimeout);
      if (!ToolOk(r)) {
        LogFailed("useradd", kSigInstall, ToolCode(r), ToolText(s.useradd, s.account, r));
        ok = 0;
      }
    } else {
      Log().Log(2, "account \"%s\" is missing and cannot be created here", s.account.c_str());
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    LogFailed("CreateDirectory", kSigInstall, ec.value(), folder.string() + ": " + ec.message());
    return 0;
  }
  // The service account owns the folder, the desktop users share it through
  // the group, and files made in it take that group.
  if (root && LookupUser(s.account, uid) && LookupGroup(s.group, gid)) {
    // Sticky: a member of the group cannot rename or remove another's file
    // here (the service's store and its temporaries among them).
    if (chown(folder.c_str(), uid, gid) != 0 || chmod(folder.c_str(), S_ISGID | S_ISVTX | 0770) != 0) {
      const int error = errno;
      LogFailed("SetSecurityInfo", kSigInstall, error, folder.string() + ": " + Platform::ErrnoText(error));
      ok = 0;
    }
    if (!HandOverEarlierFiles(s, uid, gid)) ok = 0;
  }
  return ok;
}

// SvcInstall for an account RefuseAccount has passed.
int InstallCheckedService(const ServiceManagerSettings& s) {
  const std::filesystem::path program = Platform::ProgramPath();
  if (program.empty()) {
    LogFailed("GetModuleFileName", kSigInstall, ENOENT, Platform::ErrnoText(ENOENT));
    return 0;
  }
  std::error_code ec;
  std::filesystem::create_directories(s.unitFolder, ec);
  if (ec) {
    LogFailed("OpenSCManager", kSigInstall, ec.value(), s.unitFolder.string() + ": " + ec.message());
    return 0;
  }
  // A machine-wide folder other than the default goes into the unit, so the
  // service finds the store this install created.
  std::filesystem::path commonAppData;
  if (std::getenv("VELDRANE_COMMON_APPDATA")) commonAppData = Platform::CommonAppDataFolder();
  const auto text = MakeUnitText(s, program, commonAppData);
  if (!text) {
    LogFailed("CreateService", kSigInstall, EINVAL, "a path or name cannot be written into the unit");
    return 0;
  }
  std::filesystem::create_directories(s.udevFolder, ec);
  if (int error = ec ? ec.value() : WriteServiceFile(s.UdevRuleFile(), MakeUdevRuleText(s.group)); error != 0) {
    LogFailed("CreateFile", kSigInstall, error, s.UdevRuleFile().string() + ": " + Platform::ErrnoText(error));
    return 0;
  }
  ReloadUdevRules(s);
  if (const int error = WriteServiceFile(s.UnitFile(), *text); error != 0) {
    LogFailed("CreateService", kSigInstall, error, s.UnitFile().string() + ": " + Platform::ErrnoText(error));
    return 0;
  }
  if (s.systemctl.empty()) {
    Log().Log(2, "systemctl not found: \"%s\" is written but not enabled", s.UnitFile().c_str());
    return 1;
  }
  for (const char* verb : {"daemon-reload", "enable"}) {
    const bool reload = std::string(verb) == "daemon-reload";
    if (reload && !s.systemdRunning) continue;
    std::vector<std::string> args{verb};
    if (!reload) args.push_back(kUnitName);
    const ProgramResult r = Systemctl(s, args);
    if (!ToolOk(r)) {
      LogFailed("CreateService", kSigInstall, ToolCode(r), ToolText(s.systemctl, verb, r));
      return 0;
    }
  }
  return 1;
}

// The store for install: made when missing; what a member put at its name
// replaced by a fresh one; the account's or root's own file kept, for the
// service's check at its start. false, logged, when there is none.
bool InstallStore(const ServiceManagerSettings& s) {
  const std::filesystem::path path = CDataStore::StorePath();
  uid_t account = 0;
  if (!LookupUser(s.account, account)) account = 0;
  const std::string what = CDataStore::ForeignEntryAt(path, account);
  if (what.empty()) {
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return true;
    return CDataStore::CreateDataStore(false);
  }
  std::string fate;
  if (!CDataStore::ReplaceForeignEntry(fate)) return false;
  Log().Log(2, "%s was at the store's name \"%s\"; it is %s and a fresh store is in its place", what.c_str(),
            path.c_str(), fate.c_str());
  return true;
}

}  // namespace

int PrepareServiceAccount(const ServiceManagerSettings& s) { return RefuseAccount(s) ? 0 : PrepareCheckedAccount(s); }

int SvcInstall(const ServiceManagerSettings& s) { return RefuseAccount(s) ? 0 : InstallCheckedService(s); }

int RunConsole(int inputFd) {
  RaisePriority(kSigMain);
  if (GlobalMutexExists(CDataStore::STORE_NAME_W)) {
    std::fputs("Service already running! This instance will terminating now!\n", stdout);
    std::fflush(stdout);
    Beep(stdout, 750);
    Beep(stdout, 250);
    Beep(stdout, 750);
    return -10;
  }
  if (!KeepStoreFolderSticky(kSigMain, kServiceRefused)) return kRefused;
  if (!ClaimStoreName(kSigMain, kServiceRefused)) return kRefused;
  // A stop signal ends the console run like "q", with the engine shut down.
  int stopFd = -1;
  const sigset_t set = StopSignals();
  if (const int rc = BlockStopSignals(); rc != 0) {
    LogFailed("SetConsoleCtrlHandler", kSigMain, rc);
  } else if ((stopFd = signalfd(-1, &set, SFD_CLOEXEC)) < 0) {
    LogFailed("SetConsoleCtrlHandler", kSigMain, errno);
  }
  if (stopFd >= 0) {
    if (const EStoreFile store = PrepareStoreFile(stopFd); store != EStoreFile::Ready) {
      close(stopFd);
      return store == EStoreFile::Stopped ? 0 : kFailed;
    }
  }
  std::unique_ptr<IServiceEngine> engine = CreateServiceEngine();
  if (!engine->HasStore()) {
    engine.reset();
    if (stopFd >= 0) close(stopFd);
    SayRefused("CreateFile", kSigMain, EIO, StoreRefusal(), "the store cannot be opened");
    return kRefused;
  }

  bool done = false;
  while (!done) {
    pollfd fds[2] = {{inputFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    if (poll(fds, stopFd >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      LogFailed("ReadConsole", kSigMain, errno);
      break;
    }
    if (stopFd >= 0 && (fds[1].revents & POLLIN)) {
      ReadStopSignal(stopFd);
      break;
    }
    if (fds[0].revents == 0) continue;
    char buffer[256];
    const ssize_t n = read(inputFd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;  // end of input, or input that cannot be read
    for (ssize_t i = 0; i < n && !done; ++i) done = buffer[i] == 'q' || buffer[i] == 'Q';
  }
  engine.reset();
  if (stopFd >= 0) close(stopFd);
  return 0;
}

namespace {

// The words the program takes and how systemd runs it.
std::string UsageText() {
  const std::string program = Platform::ProgramPath().filename().string();
  const std::string account = ServiceManagerSettings::FromEnvironment().account;
  const std::string unit = kUnitName;
  std::string text = "Usage: " + program + " [WORD] [LOGGING n]\n";
  text += "  install      as root: the service's account and group \"" + account + "\", its store in " +
          Platform::CommonAppDataFolder().string() + ",\n";
  text += "               the transceiver's udev rule and the systemd unit " + unit + " (enabled, not started)\n";
  text += "  uninstall    as root: removes the unit and the rule again\n";
  text += "  createStore  deletes the store and makes it afresh\n";
  text += "  NON_SERVICE  runs the service in this console until q is typed, as its account, never root:\n";
  text +=
      "               runuser -u " + account + " -- " + Platform::ProgramPath().string() + " NON_SERVICE LOGGING 4\n";
  text += "  LOGGING n    anywhere on the line: the log's level, 0 (off) to 6 (all)\n";
  text += "Without a word it is the service that systemd runs through the unit " + unit + ":\n";
  text += "  sudo systemctl start " + unit + "\n";
  return text;
}

}  // namespace

int RunService(const std::string& firstWord) {
  // Only systemd hands us a service run; started by hand there is no one to
  // report to, as when the dispatcher cannot connect: nothing ran.
  if (!StartedBySystemd()) {
    // Asking for help is no start that failed: it leaves no log behind.
    const bool help = firstWord == "--help" || firstWord == "-h";
    if (!help) LogFailed("StartServiceCtrlDispatcher", kSigMain, ENOTCONN);
    std::FILE* out = help ? stdout : stderr;
    if (!help)
      std::fprintf(out, "%s was not started by systemd; without one of its words it does nothing.\n",
                   Platform::ProgramPath().filename().c_str());
    std::fputs(UsageText().c_str(), out);
    std::fflush(out);
    return kNotStarted;
  }
  return SvcMain();
}

int CheckStoreFileMain(const std::filesystem::path& path) {
  // Silent: the service that started this logs the outcome.
  Tracer::Instance().SetLevel(Tracer::LEVEL_NONE);
  std::string reason;
  const CDataStore::EFileCheck result = CDataStore::VerifyStoreFile(path, reason);
  std::fputs(reason.c_str(), stdout);
  std::fflush(stdout);
  switch (result) {
    case CDataStore::EFileCheck::Sound: return kCheckSound;
    case CDataStore::EFileCheck::Damaged: return kCheckDamaged;
    default: return kCheckUnreadable;
  }
}

int HostMain(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == kCheckWord) return CheckStoreFileMain(argv[2]);
  StartServiceLogSession();
  ApplyGroupSetting();
  const CommandLine line = ParseCommandLine(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  for (const int level : line.logLevels) {
    try {
      Log().SetLevel(level);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "log level %d: %s\n", level, e.what());
    }
  }
  switch (line.command) {
    case ECommand::Install: {
      const ServiceManagerSettings s = ServiceManagerSettings::FromEnvironment();
      // Refused before anything changes: an installation in place stays.
      if (RefuseAccount(s) || !WalkCommonFolder(kSigInstall, s.account)) return -1;
      DoStopSvc(s, 30000);
      SvcUninstall(s);
      const int accountReady = PrepareCheckedAccount(s);
      // Without its store the service would run on nothing: said, and no
      // success.
      const bool storeReady = InstallStore(s);
      if (!storeReady) {
        Log().Log(1, "Error creating Datastore!");
        std::fprintf(stderr, "The store \"%s\" could not be made; the log says why.\n",
                     CDataStore::StorePath().c_str());
        std::fflush(stderr);
      }
      const bool installed = InstallCheckedService(s) && accountReady && storeReady;
      if (installed) {
        std::printf(
            "Desktop users must join the group \"%s\" to use the service: usermod -aG %s USER, then log in "
            "again.\n",
            s.group.c_str(), s.group.c_str());
        std::fflush(stdout);
      }
      return installed ? 0 : -1;
    }
    case ECommand::Uninstall: {
      const ServiceManagerSettings s = ServiceManagerSettings::FromEnvironment();
      DoStopSvc(s, 30000);
      return SvcUninstall(s) ? 0 : -1;
    }
    case ECommand::CreateStore: {
      if (!WalkCommonFolder(kSigMain, ServiceManagerSettings::FromEnvironment().account)) {
        Log().Log(1, "Error creating Datastore!");
        return -1;
      }
      // Built there, the store could be swapped for another's file on its
      // way to its name, and replaced at any time after.
      if (KeepStoreFolderSticky(kSigMain, kStoreRefused) && CDataStore::CreateDataStore(true)) return 0;
      Log().Log(1, "Error creating Datastore!");
      return -1;
    }
    case ECommand::NonService: {
      // The store and the current-data path are open to the desktop users:
      // with root's rights behind them they would reach every file.
      if (geteuid() == 0) {
        const ServiceManagerSettings s = ServiceManagerSettings::FromEnvironment();
        Log().Log(1, "\"%s\" does not run as root: start the console mode as the service account \"%s\"", kServiceName,
                  s.account.c_str());
        std::printf(
            "%s does not run as root. Start it as the service account, for example:\n"
            "  runuser -u %s -- %s NON_SERVICE\n",
            kServiceName, s.account.c_str(), Platform::ProgramPath().c_str());
        std::fflush(stdout);
        return kRefused;
      }
      // A console run may be the first use of the machine-wide folder.
      std::error_code ec;
      std::filesystem::create_directories(Platform::CommonAppDataFolder(), ec);
      return RunConsole(STDIN_FILENO);
    }
    case ECommand::Service: break;
  }
  return RunService(argc > 1 ? argv[1] : "");
}

}  // namespace ServiceHost
