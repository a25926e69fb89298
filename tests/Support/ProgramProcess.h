#pragma once
// A program started by a test as a real process, ended and reaped by this
// guard on every path (SIGKILL in the destructor when the test did not end
// it). Its standard output and error go to a file; its standard input may
// be a pipe the test writes to.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Support/ChildInput.h"
#include "Support/FileAccess.h"
#include "Support/ServiceAccount.h"

extern char** environ;

namespace testsupport {

struct ChildOptions {
  std::map<std::string, std::string> env;  // set (or, with an empty value, removed) for the child
  std::filesystem::path output;            // appended; /dev/null when empty
  bool inputPipe = false;
  int inheritFd = -1;           // a descriptor the child keeps open
  bool fileModesBind = false;   // under root too (Support/FileAccess.h); exit 126 if impossible
  bool serviceAccount = false;  // under root as the service account (Support/ServiceAccount.h); exit 125 if impossible
  bool serviceGroup = false;    // under root also in the service account's group; exit 124 if impossible
};

class ChildProcess {
 public:
  using Options = ChildOptions;

  ChildProcess(const std::filesystem::path& program, std::vector<std::string> args, const Options& options = {}) {
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const auto eq = entry.find('=');
      if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : options.env) {
      if (value.empty()) env.erase(name);
      else env[name] = value;
    }
    std::vector<std::string> envText;
    for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
    std::vector<char*> argv, envp;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string out = options.output.empty() ? std::string("/dev/null") : options.output.string();
    const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (outFd < 0) throw std::runtime_error("cannot open " + out);
    int inPipe[2] = {-1, -1};
    if (options.inputPipe && ::pipe2(inPipe, O_CLOEXEC) != 0) {
      ::close(outFd);
      throw std::runtime_error("pipe failed");
    }
    const int keep = options.inheritFd;
    const bool modesBind = options.fileModesBind;
    const bool serviceAccount = options.serviceAccount;
    const bool serviceGroup = options.serviceGroup;
    pid_t pid = ::fork();
    if (pid == 0) {
      // Only async-signal-safe calls until exec.
      if (serviceGroup && !JoinServiceGroup()) ::_exit(124);
      if (modesBind && !DropFileAccessOverride()) ::_exit(126);
      if (serviceAccount && !BecomeServiceAccount()) ::_exit(125);
      if (inPipe[0] >= 0) ::dup2(inPipe[0], 0);
      else {
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, 0);
      }
      ::dup2(outFd, 1);
      ::dup2(outFd, 2);
      if (keep >= 0) ::fcntl(keep, F_SETFD, 0);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(outFd);
    if (inPipe[0] >= 0) ::close(inPipe[0]);
    input_ = inPipe[1];
    if (pid < 0) {
      if (input_ >= 0) ::close(input_);
      throw std::runtime_error("fork failed");
    }
    pid_ = pid;
  }

  ~ChildProcess() {
    CloseInput();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  bool Running() const { return pid_ > 0; }

  void Type(const std::string& text) {
    if (input_ < 0) return;
    [[maybe_unused]] const ssize_t n = WriteToChild(input_, text.data(), text.size());
  }
  void CloseInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
  void Signal(int signo) const {
    if (pid_ > 0) ::kill(pid_, signo);
  }

  // The exit code (-2 when a signal ended it); nothing while it still runs
  // after the timeout.
  std::optional<int> Wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        return status_;
      }
      if (done < 0 || std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  std::optional<int> status_;
};

// The full path of a program on PATH; empty when there is none.
inline std::filesystem::path FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string list = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t end = list.find(':', start);
    const std::filesystem::path candidate =
        std::filesystem::path(list.substr(start, end == std::string::npos ? std::string::npos : end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

}  // namespace testsupport
