#pragma once
// Steps of another local user in tests run as root: a forked child that
// became the service's test account ("nobody", Support/ServiceAccount.h)
// runs them. `act` uses system calls only, unless the test process has no
// other thread.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include "Support/ChildProcess.h"
#include "Support/ServiceAccount.h"

namespace testsupport {

// Starts `act` in a child as the account; the guard ends and reaps it. The
// child exits with 0 when act returned true, 1 when false, 2 when it could
// not become the account.
template <class Act>
ChildGuard StartAsOtherUser(Act act) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() != 0 || !BecomeServiceAccount()) ::_exit(2);
    ::_exit(act() ? 0 : 1);
  }
  return pid < 0 ? ChildGuard() : ChildGuard(pid);
}

// A row of a table that lays out another user's entries needs root: said
// and skipped (true) otherwise.
inline bool SkippedWithoutRoot(const char* row, bool othersThings) {
  if (!othersThings || ::geteuid() == 0) return false;
  std::printf("skipped \"%s\": only root can lay out another user's entries\n", row);
  return true;
}

// Runs `act` as the account to its end; true when it returned true.
template <class Act>
bool AsOtherUser(Act act) {
  ChildGuard child = StartAsOtherUser(act);
  if (!child.Running()) return false;
  const std::optional<int> status = child.Wait(std::chrono::seconds(120));
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

}  // namespace testsupport
