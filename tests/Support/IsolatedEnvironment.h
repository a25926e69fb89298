#pragma once
// Points every folder variable the programs read at a folder of the same
// name inside root (created), so nothing of this machine's own is read or
// written; restored at the end of the scope.
#include <filesystem>
#include <list>

#include "Support/ScopedEnv.h"

namespace testsupport {

class IsolatedEnvironment {
 public:
  static constexpr const char* kVariables[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR",
                                               "VELDRANE_COMMON_APPDATA"};

  explicit IsolatedEnvironment(const std::filesystem::path& root) : root_(root) {
    for (const char* name : kVariables) {
      std::filesystem::create_directories(Folder(name));
      env_.emplace_back(name, Folder(name));
    }
  }
  IsolatedEnvironment(const IsolatedEnvironment&) = delete;
  IsolatedEnvironment& operator=(const IsolatedEnvironment&) = delete;

  // Where the variable points.
  std::filesystem::path Folder(const char* variable) const { return root_ / variable; }

 private:
  std::filesystem::path root_;
  std::list<ScopedEnv> env_;
};

}  // namespace testsupport
