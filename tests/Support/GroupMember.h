#pragma once
// A desktop user who joined the store's group, acting against the service's
// files. Under root it is played by an account that is neither root nor the
// service's (nor in the password database), in the service account's group;
// its steps run in a forked child, system calls only, that a guard ends and
// reaps on every path out of the test.
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "Support/ChildProcess.h"
#include "Support/ServiceAccount.h"

namespace testsupport {

constexpr uid_t kGroupMemberUid = 4242;

// Only system calls: safe in a child between fork and exec.
inline bool BecomeGroupMember(uid_t uid = kGroupMemberUid) {
  const gid_t group = kServiceAccountGid;
  return ::setgroups(1, &group) == 0 && ::setgid(group) == 0 && ::setuid(uid) == 0;
}

// Starts `act` (system calls only) in a child as `uid` in the group; the
// child exits 0 when it returned true. No child runs when fork failed.
template <class Act>
ChildGuard StartAsMember(uid_t uid, Act act) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!BecomeGroupMember(uid)) ::_exit(2);
    ::_exit(act() ? 0 : 1);
  }
  return ChildGuard(pid > 0 ? pid : -1);
}

// Runs `act` as `uid` in the group to its end; true when it returned true.
template <class Act>
bool RunAsMember(uid_t uid, Act act) {
  ChildGuard child = StartAsMember(uid, act);
  if (!child.Running()) return false;
  const std::optional<int> status = child.Wait(std::chrono::seconds(60));
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

}  // namespace testsupport
