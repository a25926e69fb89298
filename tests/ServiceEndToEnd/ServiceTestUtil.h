#pragma once
// A private machine for the service (folders, log, transceiver socket), the
// simulated transceiver with its stations served in this process, and the
// service program run as a real process.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "SimServer.h"
#include "StationPeer.h"
#include "Support/ProgramProcess.h"
#include "Support/ServiceAccount.h"
#include "TransceiverModel.h"

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Positions of each text in order, each searched after the previous one;
// false when one is missing.
inline bool InOrder(const std::string& text, const std::vector<std::string>& parts, std::size_t from = 0) {
  for (const std::string& part : parts) {
    const std::size_t at = text.find(part, from);
    if (at == std::string::npos) return false;
    from = at + part.size();
  }
  return true;
}

// How often part occurs in text.
inline std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

inline const std::vector<std::string>& TerminationLines() {
  static const std::vector<std::string> lines{"terminating WeatherStation communication thread.",
                                              "terminating TimeChecker thread.", "terminating CurLastChecker thread."};
  return lines;
}

constexpr float kTemperatureNoValue = 81.1f;
constexpr float kTemperatureOverflow = 136.0f;
constexpr float kHumidityNoValue = 110.0f;
constexpr float kHumidityOverflow = 121.0f;

// A new station waiting to be registered: current values with the markers
// of both kinds, six history records and an alarm event among them.
inline stationsim::StationSetup NewStation() {
  const boost::posix_time::ptime t0(boost::gregorian::date(2026, 5, 4), boost::posix_time::hours(8));
  stationsim::StationSetup stationSetup;
  stationSetup.awaitRegistration = true;
  stationSetup.callPeriod = 40ms;
  stationSetup.currentEveryCalls = 2;
  stationSetup.current.Temperature[0] = 21.5f;
  stationSetup.current.Humidity[0] = 45.0f;
  stationSetup.current.Temperature[1] = kTemperatureOverflow;
  stationSetup.current.Humidity[1] = kHumidityNoValue;
  stationSetup.current.Temperature[2] = kTemperatureNoValue;
  stationSetup.current.Humidity[2] = kHumidityOverflow;
  stationSetup.config.HistoryInterval() = 2;
  for (int r = 0; r < 6; ++r) {
    CHistoryDataSet record(t0 + boost::posix_time::minutes(5 * r));
    record.SetTemperature(0, 20.0f + static_cast<float>(r));
    record.SetHumidity(0, 40.0f + static_cast<float>(r));
    stationSetup.history.push_back(record);
  }
  stationsim::AlarmEventSetup event;
  event.time = t0 + boost::posix_time::minutes(12);
  event.channel = 1;
  event.alarmFlags.set(0);
  event.temperature = 31.5f;
  event.temperatureHigh = 30.0f;
  stationSetup.history.insert(stationSetup.history.begin() + 3, event);
  return stationSetup;
}

// Temporary folders as the machine-wide and the user's folders.
class TempMachine {
 public:
  TempMachine() {
    std::string pattern = (fs::temp_directory_path() / "veldrane-e2e.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    // The service writes its log here (its documents folder) and its store
    // in Common(); under root it runs as another account.
    testsupport::ShareFolderWithService(dir_);
    fs::create_directories(Common());
    testsupport::ShareFolderWithService(Common());
    ::setenv("VELDRANE_COMMON_APPDATA", Common().c_str(), 1);
    ::setenv("HOME", dir_.c_str(), 1);
    ::setenv("XDG_DOCUMENTS_DIR", dir_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("INVOCATION_ID");
  }
  ~TempMachine() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  TempMachine(const TempMachine&) = delete;
  TempMachine& operator=(const TempMachine&) = delete;

  const fs::path& Dir() const { return dir_; }
  fs::path Common() const { return dir_ / "common"; }
  // The service program's log (its documents folder is the temp folder).
  fs::path ServiceLog() const { return dir_ / "VeldraneProService.log"; }
  // All the service logged here: the files the log moved aside at midnight
  // (named from the date, "YYYY_MM_DD-"), then the current one.
  std::string ServiceLogText() const {
    const std::string current = ServiceLog().filename().string();
    const std::string stem = ServiceLog().stem().string();
    std::vector<fs::path> parts;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_, ec)) {
      const std::string name = entry.path().filename().string();
      if (name != current && name.size() > 11 && name[10] == '-' && name.compare(11, stem.size(), stem) == 0)
        parts.push_back(entry.path());
    }
    std::sort(parts.begin(), parts.end());
    parts.push_back(ServiceLog());
    std::string text;
    for (const fs::path& part : parts) text += ReadText(part);
    return text;
  }

 private:
  fs::path dir_;
};

// The simulated transceiver on a private socket, with stations.
class SimRig {
 public:
  explicit SimRig(const fs::path& socket, std::chrono::milliseconds replyTimeout = 500ms)
      : peer_(std::make_shared<stationsim::CStationPeer>(replyTimeout)) {
    model_.SetTranscriptLimit(1000);
    model_.SetPeer(peer_);
    server_ = std::make_unique<kavrixsim::CSimServer>(model_, socket.string());
    std::string error;
    if (!server_->Start(&error)) throw std::runtime_error(error);
    testsupport::ShareFileWithService(server_->SocketPath());
    ::setenv("KAVRIX_SIMULATOR", server_->SocketPath().c_str(), 1);
  }
  ~SimRig() {
    server_->Stop();
    model_.SetPeer(nullptr);
    ::unsetenv("KAVRIX_SIMULATOR");
  }

  // A pulled cable: every call fails and the connection breaks.
  void Unplug() {
    model_.SetUnplugged(true);
    server_->DropConnections();
  }
  void Plug() { model_.SetUnplugged(false); }

  // The service programmed the radio and switched to receiving.
  bool Receiving() const {
    for (const stationsim::RadioEvent& e : peer_->RadioLog())
      if (e.kind == stationsim::RadioEvent::Receive) return true;
    return false;
  }

  kavrixsim::CTransceiverModel& Model() { return model_; }
  stationsim::CStationPeer& Peer() { return *peer_; }

 private:
  kavrixsim::CTransceiverModel model_;
  std::shared_ptr<stationsim::CStationPeer> peer_;
  std::unique_ptr<kavrixsim::CSimServer> server_;
};

// A program of the build tree, where the service's account may run it.
inline fs::path BuiltProgram(const char* name) {
  const char* binDir = std::getenv("VELDRANE_TEST_BIN_DIR");
  return binDir ? testsupport::RunnableByService(fs::path(binDir) / name) : fs::path();
}

inline fs::path ServiceProgram() { return BuiltProgram("VeldraneProService"); }

// The stand-in for the desktop program.
inline fs::path DeskSimProgram() { return BuiltProgram("desk-sim"); }
// Its arguments for one request of `kind` ("current", "config",
// "set-config", "set-time", "register") that it waits a minute for.
inline std::vector<std::string> DeskSimRequest(const std::string& kind) {
  return {"--request", kind, "--timeout", "60000"};
}

// The service program in console mode (desk-sim alike); its standard input
// is a pipe, its output goes to a file. Under root it runs as the service
// account, as the service refuses root.
class ServiceProcess : public testsupport::ChildProcess {
 public:
  ServiceProcess(const fs::path& program, const std::vector<std::string>& args, const fs::path& output)
      : ChildProcess(program, args, Input(output)) {}

 private:
  static testsupport::ChildOptions Input(const fs::path& output) {
    testsupport::ChildOptions options;
    options.output = output;
    options.inputPipe = true;
    options.serviceAccount = true;
    return options;
  }
};

}  // namespace e2e
