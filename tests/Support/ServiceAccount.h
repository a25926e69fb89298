#pragma once
// The service program refuses to run as root, in console mode too. A test
// that runs as root starts it as the account "nobody" (group "nogroup")
// instead and lays its folders out for that account the way "install" lays
// out the machine-wide folder: owned by the group, writable by it, and
// files made in it take that group. Any other user runs the service as
// itself and needs none of this.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace testsupport {

constexpr uid_t kServiceAccountUid = 65534;  // nobody
constexpr gid_t kServiceAccountGid = 65534;  // nogroup

// Whether children marked for it run as the service account.
inline bool ServiceRunsAsOtherAccount() { return ::geteuid() == 0; }

// Only system calls: safe in a child between fork and exec. false when the
// account could not be taken.
inline bool BecomeServiceAccount() {
  if (::geteuid() != 0) return true;
  return ::setgroups(0, nullptr) == 0 && ::setgid(kServiceAccountGid) == 0 && ::setuid(kServiceAccountUid) == 0;
}

// Only system calls: safe in a child between fork and exec. Under root the
// child also belongs to the account's group, as a desktop user joins the
// store's group; it matters where root's own rights are given up.
inline bool JoinServiceGroup() {
  if (::geteuid() != 0) return true;
  const gid_t group = kServiceAccountGid;
  return ::setgroups(1, &group) == 0;
}

// Under root: the folder belongs to the account's group, which may write it,
// and whatever is made in it takes that group (also the store and the lock
// files made by this process, which give them to the group, mode 0660).
// Sticky, as "install" lays it out: the service refuses a store folder its
// group may write without it.
inline void ShareFolderWithService(const std::filesystem::path& folder) {
  if (!ServiceRunsAsOtherAccount()) return;
  std::filesystem::create_directories(folder);
  (void)::chown(folder.c_str(), static_cast<uid_t>(-1), kServiceAccountGid);
  (void)::chmod(folder.c_str(), S_ISGID | S_ISVTX | 0770);
}

// Under root: the account may pass through the folder to what is shared in it.
inline void LetServicePass(const std::filesystem::path& folder) {
  if (ServiceRunsAsOtherAccount()) (void)::chmod(folder.c_str(), 0711);
}

// Under root: the account's group may use the file (a socket, say).
inline void ShareFileWithService(const std::filesystem::path& file) {
  if (!ServiceRunsAsOtherAccount()) return;
  (void)::lchown(file.c_str(), static_cast<uid_t>(-1), kServiceAccountGid);
  (void)::chmod(file.c_str(), 0660);
}

// Empty when the account can run the program, else why not (for a skip):
// a clone inside a folder only root may enter (as /root) keeps it out.
inline std::string ServiceAccountCannotRun(const std::filesystem::path& program) {
  if (!ServiceRunsAsOtherAccount()) return {};
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(BecomeServiceAccount() && ::access(program.c_str(), X_OK) == 0 ? 0 : 1);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "the service refuses root, and the account nobody cannot run " + program.string() +
           " from here (a folder on its path is closed to other users); build in a folder others may enter, or "
           "run the tests as another user";
  return {};
}

}  // namespace testsupport
