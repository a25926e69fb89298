#pragma once
// Accounts of a test's own: a child process (under root) sees a password
// and group database the test wrote, in a mount namespace of its own, and
// becomes one of those accounts. The machine's database stays as it is.
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace testsupport {

// Exit codes of a child that could not get there.
constexpr int kNoOwnNamespace = 77;
constexpr int kNoOwnAccount = 126;

// Only system calls: safe in a child between fork and exec. Binds the
// files `passwd` and `group` over the system's in a mount namespace of the
// child's own, then takes `uid` with the group of the same number; 0, or
// the exit code above that says what failed.
inline int BecomeOwnAccount(const char* passwd, const char* group, uid_t uid) {
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount(passwd, "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
      ::mount(group, "/etc/group", nullptr, MS_BIND, nullptr) != 0)
    return kNoOwnNamespace;
  const gid_t gid = uid;
  if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) return kNoOwnAccount;
  return 0;
}

}  // namespace testsupport
