#pragma once
// The processes a script started, found through /proc: a child by its
// program, all below a process, and who holds a descriptor of a file.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Support/FileText.h"

namespace scripttest {

// The value of a "Name:" line of /proc/PID/status, empty when there is none.
inline std::string StatusField(pid_t pid, const std::string& name) {
  std::istringstream status(testsupport::ReadFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.rfind(name + ":", 0) == 0) return line.substr(name.size() + 1);
  return {};
}

// The file name of the program a process runs; empty once it has ended.
inline std::string ProgramOf(pid_t pid) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename().string();
}

// Every process below `root` now, by its parent links.
inline std::vector<pid_t> Descendants(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> links;  // pid, parent
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    long ppid = 0;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (std::istringstream(StatusField(pid, "PPid")) >> ppid) links.emplace_back(pid, static_cast<pid_t>(ppid));
  }
  std::vector<pid_t> found{root};
  for (std::size_t i = 0; i < found.size(); ++i)
    for (const auto& [pid, parent] : links)
      if (parent == found[i]) found.push_back(pid);
  found.erase(found.begin());
  return found;
}

// The child of `parent` that runs `program` now.
inline std::optional<pid_t> ChildRunning(pid_t parent, const std::string& program) {
  for (const pid_t pid : Descendants(parent)) {
    long ppid = 0;
    if ((std::istringstream(StatusField(pid, "PPid")) >> ppid) && ppid == parent && ProgramOf(pid) == program)
      return pid;
  }
  return std::nullopt;
}

// The processes among `pids` that hold a descriptor of `file`, with their
// program's name.
inline std::string HoldersOf(const std::vector<pid_t>& pids, const std::filesystem::path& file) {
  std::string holders;
  for (const pid_t pid : pids) {
    std::error_code ec;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& fd : std::filesystem::directory_iterator(fds, ec))
      if (std::filesystem::read_symlink(fd.path(), ec) == file)
        holders += ProgramOf(pid) + " (" + std::to_string(pid) + ") holds fd " + fd.path().filename().string() + "\n";
  }
  return holders;
}

}  // namespace scripttest
