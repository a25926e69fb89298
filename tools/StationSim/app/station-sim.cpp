// station-sim: the simulated transceiver with simulated stations on its
// radio side, served on a Unix socket for the library's simulator backend
// (KAVRIX_SIMULATOR). Test equipment.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "Platform/AtomicFile.h"
#include "Scenario.h"
#include "SimServer.h"
#include "SimTool.h"
#include "StationPeer.h"
#include "StationState.h"
#include "TransceiverModel.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: station-sim SOCKET [--scenario FILE] [--station ID] [--new-station]\n"
               "                   [--period MS] [--reply-timeout MS] [--report FILE]\n"
               "                   [--vendor ID] [--product ID] [--config-flash FILE] [--data-flash FILE]\n"
               "                   [--unplugged] [--live CHANNELS] [--backlog DAYS] [--state FILE]\n"
               "                   [--press-button]\n"
               "SIGUSR1 presses the USB button of every station that registers itself.\n");
}

// Presses the stations' USB buttons and says so.
void PressButtons(stationsim::CStationPeer& peer) {
  const std::size_t pressed = peer.PressButtons();
  std::printf("station-sim: the USB button of %zu station(s) pressed: they wait for the registration\n", pressed);
  // Stdout to a pipe is fully buffered: without the flush, a program reading it would see this
  // line only much later.
  std::fflush(stdout);
}

// Waits up to `timeout` for a stop signal (true) or a press of the button
// (SIGUSR1, which it carries out).
bool WaitForStopOrButton(const sigset_t& signals, std::chrono::milliseconds timeout,
                         stationsim::CStationPeer& peer) {
  // Fixed once, so that a wait broken off and begun again does not last longer than `timeout` in
  // all.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Never negative: once the deadline has passed, the wait is zero and only takes a signal that
    // is already pending.
    const auto left = std::max(std::chrono::nanoseconds(0), deadline - std::chrono::steady_clock::now());
    // Whole seconds and the rest in nanoseconds: 1.25 s is 1250000000 ns, which gives {1,
    // 250000000}.
    const timespec wait{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
    const int signal = sigtimedwait(&signals, nullptr, &wait);
    if (signal == SIGUSR1) {
      PressButtons(peer);
      // Ends the wait early, as a timeout would, so that the caller saves the state right after
      // the press.
      return false;
    }
    if (signal >= 0) return true;
    // EAGAIN is the timeout. EINTR means that a handler ran for a signal outside the set: the loop
    // waits for the time that is left.
    if (errno != EINTR) return false;
  }
}

// Temporary file, flush, rename: a reader never sees half a report.
bool WriteReport(const std::string& path, const std::string& text) {
  // Beside the target and so normally on the same file system, which rename() needs.
  const std::string temporary = path + ".tmp";
  {
    // The inner block closes the stream before the file is renamed.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    // The text may still sit in the stream's buffer: a full disk shows in the stream's state only
    // after the flush.
    out.flush();
    if (!out) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// Saves the stations' state; a problem is told once until it changes.
class StateKeeper {
 public:
  // Holds the peer by reference, so the peer must outlive the keeper.
  StateKeeper(std::string path, const stationsim::CStationPeer& peer) : path_(std::move(path)), peer_(peer) {}

  bool Save(bool sync) {
    Platform::AtomicFileOptions options;
    // Rewritten every few seconds: only the last one at the stop is synced.
    options.sync = sync;
    Platform::AtomicFileError error;
    if (Platform::WriteFileAtomically(path_, stationsim::FormatStationStates(peer_.States()), options, &error)) {
      // Forgotten after a good save, so that the same problem is told again if it comes back
      // later.
      problem_.clear();
      return true;
    }
    const std::string problem = error.Text();
    if (problem != problem_) std::fprintf(stderr, "station-sim: the state was not saved: %s\n", problem.c_str());
    problem_ = problem;
    return false;
  }

 private:
  std::string path_;
  const stationsim::CStationPeer& peer_;
  std::string problem_;
};

}  // namespace

int main(int argc, char** argv) {
  // The socket path has to come first: an option in its place counts as a missing path.
  if (argc < 2 || argv[1][0] == '-') {
    Usage();
    return 2;
  }
  kavrixsim::CTransceiverModel model;
  model.SetTranscriptLimit(10000);
  std::vector<stationsim::StationSetup> stations;
  std::string reportPath, statePath, error;
  unsigned long vendor = 0x6666, product = 0x5555, period = 0, replyTimeout = 500;
  // Live values and a backlog for the stations of the command line.
  std::optional<unsigned long> liveChannels, backlogDays;
  // Indexes, not pointers, because `stations` may move its elements as it grows. Stations from a
  // scenario are not listed here, so --period, --live and --backlog leave them alone.
  std::vector<std::size_t> commandLineStations;
  bool pressButton = false;
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    // The options without a value come before the check for a following argument, so they may
    // stand last.
    if (option == "--unplugged") {
      model.SetUnplugged(true);
      continue;
    }
    if (option == "--press-button") {
      pressButton = true;
      continue;
    }
    if (option == "--new-station") {
      stationsim::StationSetup stationSetup;
      stationSetup.awaitRegistration = true;
      commandLineStations.push_back(stations.size());
      stations.push_back(stationSetup);
      continue;
    }
    if (i + 1 >= argc) {
      Usage();
      return 2;
    }
    const char* value = argv[++i];
    unsigned long number = 0;
    // A number that is refused does not stop here: the option falls through to the transceiver's
    // options and, if it is not taken there either, to the usage text.
    if (option == "--period" && kavrixsim::ParseNumber(value, 3600000, period)) continue;
    if (option == "--live" && kavrixsim::ParseNumber(value, 9, number)) {
      liveChannels = number;
      continue;
    }
    if (option == "--backlog" && kavrixsim::ParseNumber(value, 365, number)) {
      backlogDays = number;
      continue;
    }
    if (option == "--reply-timeout" && kavrixsim::ParseNumber(value, 3600000, replyTimeout)) continue;
    if (option == "--report") {
      reportPath = value;
      continue;
    }
    if (option == "--state") {
      statePath = value;
      continue;
    }
    if (option == "--station" && kavrixsim::ParseNumber(value, 0xFFFFFF, number)) {
      stationsim::StationSetup stationSetup;
      stationSetup.deviceId = static_cast<std::uint32_t>(number);
      commandLineStations.push_back(stations.size());
      stations.push_back(stationSetup);
      continue;
    }
    if (option == "--scenario") {
      if (stationsim::LoadScenarioFile(value, stations, &error)) continue;
      std::fprintf(stderr, "station-sim: %s: %s\n", value, error.c_str());
      return 1;
    }
    switch (kavrixsim::TakeTransceiverOption(model, option, value, vendor, product, error)) {
      case kavrixsim::OptionResult::Taken: continue;
      case kavrixsim::OptionResult::Failed: std::fprintf(stderr, "station-sim: %s\n", error.c_str()); return 1;
      // Leaves only the switch and so reaches the usage text below.
      case kavrixsim::OptionResult::NotMine: break;
    }
    Usage();
    return 2;
  }
  // Done after all options are read, so their order does not matter: "--period 1000 --station 5"
  // and "--station 5 --period 1000" give the same station. A period of 0 keeps the setup's own.
  for (std::size_t s : commandLineStations) {
    if (period) stations[s].callPeriod = std::chrono::milliseconds(period);
    // Either option alone makes the station live; what the other would set stays at the default of
    // LiveSetup.
    if (liveChannels || backlogDays) {
      stationsim::LiveSetup live;
      if (liveChannels) live.channels = static_cast<unsigned>(*liveChannels);
      if (backlogDays) stationsim::SetBacklogDays(live, *backlogDays);
      stations[s].live = live;
    }
  }
  model.SetIds(static_cast<uint16_t>(vendor), static_cast<uint16_t>(product));
  auto peer = std::make_shared<stationsim::CStationPeer>(std::chrono::milliseconds(replyTimeout));
  // A state kept by an earlier run: its stations go on from there.
  std::vector<stationsim::StationState> states;
  std::error_code missing;
  // No file is the normal case of a first run: `states` stays empty. The error_code form keeps
  // exists() from throwing, as no try block surrounds it.
  if (!statePath.empty() && std::filesystem::exists(statePath, missing)) {
    if (!stationsim::LoadStationStates(statePath, states, &error)) {
      std::fprintf(stderr, "station-sim: %s: %s\n", statePath.c_str(), error.c_str());
      return 1;
    }
    // States and stations are paired by position, so their numbers must agree: 2 states for 3
    // stations would leave states[2] out of range.
    if (states.size() != stations.size()) {
      std::fprintf(stderr, "station-sim: %s holds %zu station(s), the scenario %zu\n", statePath.c_str(), states.size(),
                   stations.size());
      return 1;
    }
  }
  try {
    for (std::size_t s = 0; s < stations.size(); ++s) {
      // The setups are moved out: `stations` must not be used for their contents after this loop.
      if (states.empty()) peer->AddStation(std::move(stations[s]));
      else peer->AddStation(std::move(stations[s]), states[s]);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "station-sim: %s: %s\n", statePath.c_str(), e.what());
    return 1;
  }
  // After the states are restored and before the server starts, so that the press acts on the
  // stations as they go on.
  if (pressButton) PressButtons(*peer);
  // main keeps its own share of the peer, which the last save and the report need after the model
  // has let go of it.
  model.SetPeer(peer);
  std::optional<StateKeeper> keeper;
  if (!statePath.empty()) keeper.emplace(statePath, *peer);

  // Blocked before the server's threads exist: only the wait below takes them.
  sigset_t signals = kavrixsim::BlockStopSignals();
  // Adding to the set blocks nothing by itself, hence the call below. Unblocked, SIGUSR1 would by
  // default end the process instead of waiting for sigtimedwait().
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  kavrixsim::CSimServer server(model, argv[1]);
  if (!server.Start(&error)) {
    std::fprintf(stderr, "station-sim: %s\n", error.c_str());
    return 1;
  }
  std::printf("station-sim: listening on %s with %zu station(s)\n", argv[1], peer->StationCount());
  std::fflush(stdout);
  // Saved now and then (and after a press), so that a simulator that is
  // killed loses little.
  if (keeper) keeper->Save(false);
  // A timeout and a press both lead to a save, and the next five seconds start after it. A failed
  // save here does not end the simulator.
  while (!WaitForStopOrButton(signals, std::chrono::seconds(5), *peer))
    if (keeper) keeper->Save(false);
  // The server stops while the model still has its peer; the final state and the report are taken
  // after that.
  server.Stop();
  model.SetPeer(nullptr);
  int status = 0;
  // Only this save counts for the exit status. If it fails, the report is still written.
  if (keeper && !keeper->Save(true)) status = 1;
  if (!reportPath.empty() && !WriteReport(reportPath, peer->Report())) {
    std::fprintf(stderr, "station-sim: cannot write %s\n", reportPath.c_str());
    status = 1;
  }
  return status;
}
