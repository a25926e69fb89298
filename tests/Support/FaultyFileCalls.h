#pragma once
// The system calls of the atomic file replacement with one step made to
// fail and every step counted. Installed for the lifetime of the object.
#include <cerrno>
#include <functional>
#include <map>

#include "Platform/AtomicFile.h"

namespace testsupport {

class FaultyFileCalls final : public Platform::FileCalls {
 public:
  using Step = Platform::AtomicStep;

  FaultyFileCalls() : previous_(Platform::SetFileCalls(this)) {}
  ~FaultyFileCalls() { Platform::SetFileCalls(previous_); }
  FaultyFileCalls(const FaultyFileCalls&) = delete;
  FaultyFileCalls& operator=(const FaultyFileCalls&) = delete;

  // The nth call of step fails with code.
  void Fail(Step step, int nth, int code) {
    step_ = step;
    nth_ = nth;
    code_ = code;
  }
  int Count(Step step) const {
    const auto it = counts_.find(step);
    return it == counts_.end() ? 0 : it->second;
  }
  int Links() const { return links_; }
  // Hard links fail as on a file system without them.
  void RefuseLinks() { refuseLinks_ = true; }

  // Runs before each temporary is created, with its folder descriptor
  // (AT_FDCWD for a path) and its name.
  std::function<void(int at, const char* path)> beforeCreate;
  // Runs before each rename, with its folder descriptor and both names.
  std::function<void(int at, const char* from, const char* to)> beforeRename;

  int CreateTemporary(int at, const char* path, mode_t mode) override {
    if (beforeCreate) beforeCreate(at, path);
    return Hit(Step::CreateTemporary) ? -1 : FileCalls::CreateTemporary(at, path, mode);
  }
  ssize_t Write(int fd, const void* data, std::size_t size) override {
    return Hit(Step::Write) ? -1 : FileCalls::Write(fd, data, size);
  }
  int SyncFile(int fd) override { return Hit(Step::SyncFile) ? -1 : FileCalls::SyncFile(fd); }
  // The descriptor is gone after a failed close too.
  int Close(int fd) override {
    const int result = FileCalls::Close(fd);
    return Hit(Step::Close) ? -1 : result;
  }
  int Rename(int at, const char* from, const char* to, bool replace) override {
    if (beforeRename) beforeRename(at, from, to);
    return Hit(Step::Rename) ? -1 : FileCalls::Rename(at, from, to, replace);
  }
  int Link(int at, const char* from, const char* to) override {
    ++links_;
    if (!refuseLinks_) return FileCalls::Link(at, from, to);
    errno = EPERM;
    return -1;
  }
  int SyncFolder(int at, const char* folder) override {
    return Hit(Step::SyncFolder) ? -1 : FileCalls::SyncFolder(at, folder);
  }

 private:
  bool Hit(Step step) {
    if (++counts_[step] != nth_ || step != step_) return false;
    errno = code_;
    return true;
  }

  Platform::FileCalls* previous_;
  Step step_ = Step::None;
  int nth_ = 0;
  int code_ = 0;
  std::map<Step, int> counts_;
  int links_ = 0;
  bool refuseLinks_ = false;
};

}  // namespace testsupport
