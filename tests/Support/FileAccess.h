#pragma once
// Files a test may not read or write. Root opens every file whatever its
// mode, so under root these give up the two rights that let it (file access
// override and read/search override), that is what the modes then decide:
// DeniedFileAccess for the calling thread while it lives (threads started
// meanwhile keep the loss), DropFileAccessOverride for a child process
// between fork and exec. Any other user needs nothing of this.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace testsupport {

namespace file_access_detail {

constexpr unsigned kOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

inline bool GetCaps(__user_cap_header_struct& header, __user_cap_data_struct (&data)[2]) {
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;
  return ::syscall(SYS_capget, &header, data) == 0;
}

}  // namespace file_access_detail

// Only system calls: safe in a child between fork and exec. false when the
// rights could not be given up.
inline bool DropFileAccessOverride() {
  if (::geteuid() != 0) return true;
  using namespace file_access_detail;
  __user_cap_header_struct header{};
  __user_cap_data_struct data[2]{};
  if (!GetCaps(header, data)) return false;
  // Root regains at exec what the bounding and inheritable sets allow.
  data[0].effective &= ~kOverrides;
  data[0].inheritable &= ~kOverrides;
  if (::syscall(SYS_capset, &header, data) != 0) return false;
  ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  return ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) == 0 &&
         ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) == 0;
}

class DeniedFileAccess {
 public:
  DeniedFileAccess() {
    if (::geteuid() != 0) {
      works_ = true;
      return;
    }
    using namespace file_access_detail;
    if (!GetCaps(header_, saved_)) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~kOverrides;
    if (::syscall(SYS_capset, &header_, reduced) != 0) return;
    dropped_ = true;
    works_ = true;
  }
  ~DeniedFileAccess() {
    if (dropped_) ::syscall(SYS_capset, &header_, saved_);
  }
  DeniedFileAccess(const DeniedFileAccess&) = delete;
  DeniedFileAccess& operator=(const DeniedFileAccess&) = delete;

  // The rights are given up (or were never held).
  bool Works() const { return works_; }
  // Whether a file of mode 000 really stays closed now (try it on one).
  bool Denies(const std::filesystem::path& file) const {
    if (!works_) return false;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      return false;
    }
    return errno == EACCES;
  }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool dropped_ = false;
  bool works_ = false;
};

}  // namespace testsupport
