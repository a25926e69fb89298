#pragma once
// A private machine for whole-process runs of the desktop program: every
// folder variable points into a temporary folder for the life of the
// program, and the built programs are found through VELDRANE_TEST_BIN_DIR.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "Support/FileText.h"
#include "Support/ServiceAccount.h"
#include "Support/TempFolder.h"

namespace desktope2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline fs::path BinDir() {
  const char* dir = std::getenv("VELDRANE_TEST_BIN_DIR");
  return dir ? fs::path(dir) : fs::path();
}

// The service program, where its account may run it.
inline fs::path ServiceProgram() { return testsupport::RunnableByService(BinDir() / "VeldraneProService"); }

// Polls until done() holds; false after the deadline.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

inline std::size_t Count(const std::string& text, const std::string& part, std::size_t from = 0) {
  std::size_t n = 0;
  for (auto at = text.find(part, from); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class DesktopMachine {
 public:
  DesktopMachine() : root_("desktop-e2e") {
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR", "VELDRANE_COMMON_APPDATA",
                             "XDG_RUNTIME_DIR"}) {
      fs::create_directories(root_.Path() / name);
      fs::permissions(root_.Path() / name, fs::perms::owner_all, fs::perm_options::replace);
      ::setenv(name, (root_.Path() / name).c_str(), 1);
    }
    // The service writes its log and its store there; under root it runs as
    // another account.
    testsupport::LetServicePass(root_.Path());
    testsupport::ShareFolderWithService(root_.Path() / "XDG_DOCUMENTS_DIR");
    testsupport::ShareFolderWithService(Common());
  }
  DesktopMachine(const DesktopMachine&) = delete;
  DesktopMachine& operator=(const DesktopMachine&) = delete;

  const fs::path& Root() const { return root_.Path(); }
  fs::path Common() const { return root_.Path() / "VELDRANE_COMMON_APPDATA"; }
  fs::path DataFolder() const { return root_.Path() / "XDG_DATA_HOME" / "VeldranePro"; }
  fs::path ProgramLog() const { return DataFolder() / "VeldranePro.log"; }
  fs::path OptionsFile() const { return DataFolder() / "VeldranePro.xml"; }
  fs::path ServiceLog() const { return root_.Path() / "XDG_DOCUMENTS_DIR" / "VeldraneProService.log"; }
  std::string ProgramLogText() const { return testsupport::ReadFile(ProgramLog()); }

 private:
  testsupport::TempFolder root_;
};

}  // namespace desktope2e
