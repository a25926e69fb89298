#pragma once
// Temporary folders, file helpers and locale switching for the current-data tests.
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <locale>
#include <sstream>
#include <string>

namespace CurrentDataTest {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "curdat-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    m_Path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(m_Path, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(m_Path, ec);
  }
  const std::filesystem::path& Path() const { return m_Path; }

 private:
  std::filesystem::path m_Path;
};

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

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
