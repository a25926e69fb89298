#pragma once
// A virtual X server for whole-program runs, and the user's key press on
// the first-time configuration through it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Support/ProgramProcess.h"

namespace desktope2e {

// A virtual X server on a display it chooses itself.
class VirtualDisplay {
 public:
  explicit VirtualDisplay(const std::filesystem::path& xvfb, const std::filesystem::path& output) {
    using namespace std::chrono_literals;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    testsupport::ChildProcess::Options options;
    options.output = output;
    options.inheritFd = fds[1];
    server_ = std::make_unique<testsupport::ChildProcess>(
        xvfb,
        std::vector<std::string>{"-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24", "-nolisten",
                                 "tcp", "-noreset"},
        options);
    ::close(fds[1]);
    // The server writes its display number once it accepts clients.
    std::string number;
    pollfd wait{fds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      if (::poll(&wait, 1, 200) <= 0) continue;
      char buffer[32];
      const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      number.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    if (!number.empty()) display_ = ":" + number;
  }
  ~VirtualDisplay() {
    using namespace std::chrono_literals;
    if (server_) {
      server_->Signal(SIGTERM);
      if (!server_->Wait(20s)) server_.reset();  // the guard kills and reaps
    }
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  const std::string& Name() const { return display_; }

 private:
  std::unique_ptr<testsupport::ChildProcess> server_;
  std::string display_;
};

// What the user does in the first-time configuration once it shows: the
// dialog gets the keyboard and Enter presses its default button,
// Synchronize. False when the dialog did not show.
inline bool PressSynchronize(const std::filesystem::path& xdotool, const std::string& display,
                             const std::filesystem::path& output) {
  using namespace std::chrono_literals;
  testsupport::ChildProcess::Options options;
  options.env["DISPLAY"] = display;
  options.output = output;
  testsupport::ChildProcess press(xdotool,
                                  {"search", "--sync", "--onlyvisible", "--name", "^Synchronize\\.\\.\\.$",
                                   "windowfocus", "--sync", "key", "--clearmodifiers", "Return"},
                                  options);
  const std::optional<int> exit = press.Wait(180s);
  return exit.has_value() && *exit == 0;
}

}  // namespace desktope2e
