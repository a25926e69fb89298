#pragma once
// Temporary folders, file helpers and locale switching for the current-data tests.
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <locale>
#include <string>

#include "Support/FileText.h"
#include "Support/TempFolder.h"

namespace CurrentDataTest {

using TempDir = testsupport::TempFolder;
using testsupport::ReadFile;
using testsupport::WriteFile;

inline std::size_t EntryCount(const std::filesystem::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

// Switches the C and C++ global locales to German for the scope, when the
// machine has it.
class GermanLocale {
 public:
  GermanLocale() : m_Saved(std::locale()) {
    m_Active = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    if (m_Active) std::locale::global(std::locale("de_DE.UTF-8"));
  }
  ~GermanLocale() {
    std::locale::global(m_Saved);
    std::setlocale(LC_ALL, "C");
  }
  bool Active() const { return m_Active; }

 private:
  std::locale m_Saved;
  bool m_Active = false;
};

// Runs check without the right to write into folders it does not own: as
// is when not root, else in a child process switched to "nobody" (the
// folders it looks at must be open to others for reading).
inline bool Unprivileged(const std::function<bool()>& check) {
  if (::geteuid() != 0) return check();
  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(check() ? 1 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) std::abort();
  return WEXITSTATUS(status) == 1;
}

}  // namespace CurrentDataTest
