#pragma once
// The service program refuses to run as root, in console mode too. A test
// that runs as root starts it as the account "nobody" (group "nogroup")
// instead and lays its folders out for that account the way "install" lays
// out the machine-wide folder: owned by the group, writable by it, and
// files made in it take that group. Any other user runs the service as
// itself and needs none of this.
//
// The account must also reach the program: a clone inside a folder only
// root may enter (as /root) keeps it out of the build tree. So under root
// the programs a test runs as the account are taken, once per test process,
// into a folder of their own that others may enter and read (RunnableByService).
#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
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

// Whether the account may reach `path` with `mode` (access(2) flags), asked
// in a child that became the account.
inline bool ServiceAccountMayAccess(const std::filesystem::path& path, int mode) {
  if (!ServiceRunsAsOtherAccount()) return ::access(path.c_str(), mode) == 0;
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(BecomeServiceAccount() && ::access(path.c_str(), mode) == 0 ? 0 : 1);
  int status = 0;
  while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace service_account_detail {

// The folder with bin/ and lib/ as the build tree lays them out, so that a
// program finds libKavrix.so through $ORIGIN/../lib. Removed at the end of
// the process that made it (not by a forked child that exits).
class RunnableFolder {
 public:
  ~RunnableFolder() {
    if (root_.empty() || ::getpid() != owner_) return;
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::filesystem::path Take(const std::filesystem::path& program) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (root_.empty()) Make(program.parent_path().parent_path() / "lib");
    const std::filesystem::path taken = root_ / "bin" / program.filename();
    if (taken_.insert(program.filename().string()).second) Place(program, taken);
    return taken;
  }

 private:
  void Make(const std::filesystem::path& libraries) {
    std::string pattern = (std::filesystem::temp_directory_path() / "veldrane-programs-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    root_ = pattern;
    owner_ = ::getpid();
    for (const std::filesystem::path& folder : {root_, root_ / "bin", root_ / "lib"}) {
      std::filesystem::create_directories(folder);
      if (::chmod(folder.c_str(), 0755) != 0) throw std::runtime_error("chmod failed for " + folder.string());
    }
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(libraries, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("libKavrix.so", 0) == 0 && entry.is_regular_file()) Place(entry.path(), root_ / "lib" / name);
    }
    // A temporary folder others cannot enter (TMPDIR inside /root, say)
    // would keep the account out again: said here, not as a failed start.
    if (!ServiceAccountMayAccess(root_ / "bin", X_OK)) {
      const std::string folder = root_.string();
      std::error_code ignored;
      std::filesystem::remove_all(root_, ignored);
      root_.clear();
      throw std::runtime_error("the service's account cannot enter " + folder +
                               ": point TMPDIR at a folder other users may enter (as /tmp)");
    }
  }

  // A hard link where the file is open to others already, else a copy
  // that is.
  static void Place(const std::filesystem::path& from, const std::filesystem::path& to) {
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0) throw std::runtime_error("cannot find " + from.string());
    if ((st.st_mode & 0005) == 0005 && ::link(from.c_str(), to.c_str()) == 0) return;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    if (::chmod(to.c_str(), 0755) != 0) throw std::runtime_error("chmod failed for " + to.string());
  }

  std::mutex mutex_;
  std::filesystem::path root_;
  pid_t owner_ = 0;
  std::set<std::string> taken_;
};

inline RunnableFolder& Folder() {
  static RunnableFolder folder;
  return folder;
}

}  // namespace service_account_detail

// The path to start a program of the build tree by, as the service's
// account under root: the program itself otherwise.
inline std::filesystem::path RunnableByService(const std::filesystem::path& program) {
  if (!ServiceRunsAsOtherAccount() || program.empty()) return program;
  return service_account_detail::Folder().Take(program);
}

}  // namespace testsupport
