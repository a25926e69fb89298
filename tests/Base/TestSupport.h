#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "Support/FileText.h"
#include "Support/ScopedEnv.h"
#include "Support/TempFolder.h"

namespace basetest {

using TempDir = testsupport::TempFolder;
using testsupport::ReadFile;
using testsupport::ScopedEnv;
using testsupport::WriteFile;

// Standard error of this process into a file while it lives.
class CapturedStandardError {
 public:
  explicit CapturedStandardError(const std::filesystem::path& file) : file_(file) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~CapturedStandardError() { Release(); }
  // What was written, with standard error given back.
  std::string Text() {
    Release();
    return testsupport::ReadFile(file_);
  }

 private:
  void Release() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::filesystem::path file_;
  int saved_ = -1;
};

}  // namespace basetest
