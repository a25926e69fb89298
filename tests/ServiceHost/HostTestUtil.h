#pragma once
// A temporary machine for the service program: its folders, fake
// systemctl/useradd/groupadd that record their calls, and the program run as
// a real process with pipes on its standard input and output.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Support/ChildInput.h"
#include "Support/FileText.h"
#include "Support/GroupMember.h"
#include "Support/ServiceAccount.h"
#include "Support/TempFolder.h"

namespace fs = std::filesystem;

using testsupport::ReadFile;
using testsupport::WriteFile;

struct ChildProcess {
  pid_t pid = -1;
  int input = -1;   // its standard input
  int output = -1;  // its standard output

  void CloseInput() {
    if (input >= 0) close(input);
    input = -1;
  }
  void Send(const std::string& text) const {
    [[maybe_unused]] ssize_t n = testsupport::WriteToChild(input, text.data(), text.size());
  }
  // The exit status as the shell sees it, -2 when ended by a signal, nullopt
  // when still running after `timeout`.
  std::optional<int> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int status = 0;
      const pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        pid = -1;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return -2;
      }
      if (done < 0 || std::chrono::steady_clock::now() >= end) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  bool Running() {
    int status = 0;
    return pid > 0 && waitpid(pid, &status, WNOHANG) == 0;
  }
  // Everything written to standard output until it was closed.
  std::string ReadOutput() {
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(output, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }
  ~ChildProcess() {
    CloseInput();
    if (output >= 0) close(output);
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

class HostTest : public ::testing::Test {
 protected:
  // The account an unprivileged child of a root test runs as.
  static constexpr uid_t kNobody = testsupport::kServiceAccountUid;

  void SetUp() override {
    const char* binDir = std::getenv("VELDRANE_TEST_BIN_DIR");
    ASSERT_NE(binDir, nullptr) << "VELDRANE_TEST_BIN_DIR is not set";
    ASSERT_TRUE(fs::exists(fs::path(binDir) / "VeldraneProService"));
    // Where the unprivileged account of a root test may run it too.
    program_ = testsupport::RunnableByService(fs::path(binDir) / "VeldraneProService");
    folder_.emplace("veldrane-host-test");
    dir_ = folder_->Path();
    setenv("VELDRANE_COMMON_APPDATA", Common().c_str(), 1);
    setenv("HOME", dir_.c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", dir_.c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    setenv("VELDRANE_UNIT_DIR", Units().c_str(), 1);
    setenv("VELDRANE_UDEV_DIR", Udev().c_str(), 1);
    setenv("VELDRANE_SERVICE_ACCOUNT", "veldrane-test-account", 1);
    unsetenv("NOTIFY_SOCKET");
    unsetenv("INVOCATION_ID");
    unsetenv("VELDRANE_SERVICE_GROUP");
    for (const char* tool : {"systemctl", "udevadm", "useradd", "groupadd"}) {
      const fs::path script = dir_ / tool;
      std::string text = "#!/bin/sh\n";
      text += "echo \"" + std::string(tool) + " $*\" >> '" + Calls().string() + "'\n";
      if (std::string(tool) == "systemctl")
        text += "if [ \"$1\" = show ]; then cat '" + (dir_ / "loadstate").string() +
                "' 2>/dev/null || echo not-found; fi\n";
      text += "rc='" + (dir_ / tool).string() + "-'\"$1\".rc\n";
      text += "if [ -f \"$rc\" ]; then exit \"$(cat \"$rc\")\"; fi\nexit 0\n";
      WriteFile(script, text);
      fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }
    setenv("VELDRANE_SYSTEMCTL", (dir_ / "systemctl").c_str(), 1);
    setenv("VELDRANE_UDEVADM", (dir_ / "udevadm").c_str(), 1);
    setenv("VELDRANE_SYSTEMD_RUNTIME", dir_.c_str(), 1);
    setenv("VELDRANE_USERADD", (dir_ / "useradd").c_str(), 1);
    setenv("VELDRANE_GROUPADD", (dir_ / "groupadd").c_str(), 1);
  }

  void TearDown() override { folder_.reset(); }

  fs::path Common() const { return dir_ / "common"; }
  fs::path Units() const { return dir_ / "units"; }
  fs::path Udev() const { return dir_ / "udev"; }
  fs::path Calls() const { return dir_ / "calls.log"; }
  fs::path UnitFile() const { return Units() / "veldrane.service"; }
  fs::path RuleFile() const { return Udev() / "60-veldrane-transceiver.rules"; }
  fs::path StoreFile() const { return Common() / "VeldraneServiceDataStore"; }
  fs::path LogFile() const { return dir_ / "VeldraneProService.log"; }
  std::string Log() const { return ReadFile(LogFile()); }
  // Where every child's standard error goes.
  fs::path StandardError() const { return dir_ / "stderr.txt"; }

  std::vector<std::string> CallLines() const {
    std::vector<std::string> lines;
    std::stringstream in(ReadFile(Calls()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Makes a fake tool's verb exit with `rc`.
  void FailTool(const std::string& tool, const std::string& verb, int rc) const {
    WriteFile(dir_ / (tool + "-" + verb + ".rc"), std::to_string(rc));
  }

  // Who a child of a root test runs as: root itself, the service's account,
  // or a member of its group (Support/GroupMember.h).
  enum class As { Root, ServiceAccount, GroupMember };

  // Starts the program with args; as an unprivileged account when
  // `unprivileged` and this test runs as root.
  ChildProcess Start(const std::vector<std::string>& args, bool unprivileged = false) {
    return Start(args, unprivileged ? As::ServiceAccount : As::Root);
  }
  ChildProcess Start(const std::vector<std::string>& args, As as) {
    ChildProcess child;
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return child;
    std::vector<std::string> words{program_.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int err = open(StandardError().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    const bool root = geteuid() == 0;
    const bool drop = as == As::ServiceAccount && root;
    const bool member = as == As::GroupMember && root;
    if (drop) OpenToEveryone();
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      if (err >= 0) dup2(err, STDERR_FILENO);
      if (drop && !testsupport::BecomeServiceAccount()) _exit(120);
      if (member && !testsupport::BecomeGroupMember()) _exit(120);
      execv(argv[0], argv.data());
      _exit(121);
    }
    close(in[0]);
    close(out[1]);
    if (err >= 0) close(err);
    child.pid = pid;
    child.input = in[1];
    child.output = out[0];
    return child;
  }

  // Runs the program to its end with no input; its exit status. Its
  // standard output goes to *output when given.
  int Run(const std::vector<std::string>& args, std::string* output = nullptr, As as = As::Root) {
    ChildProcess child = Start(args, as);
    child.CloseInput();
    std::string text = child.ReadOutput();
    const auto status = child.Wait(std::chrono::seconds(60));
    EXPECT_TRUE(status.has_value()) << "still running";
    if (output) *output = text;
    return status.value_or(-3);
  }

  // The test folder for an unprivileged child of a root test (sticky, as
  // the service refuses a store folder everyone may write without it).
  void OpenToEveryone() const {
    std::error_code ec;
    fs::create_directories(Common(), ec);
    for (const fs::path& p : {dir_, Common()}) chmod(p.c_str(), 01777);
  }

  static std::size_t Find(const std::vector<std::string>& lines, const std::string& line) {
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i] == line) return i;
    return std::string::npos;
  }

  fs::path program_;
  std::optional<testsupport::TempFolder> folder_;
  fs::path dir_;
};
