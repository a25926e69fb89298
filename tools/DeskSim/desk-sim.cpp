// desk-sim: plays the desktop program's side of the shared store against a
// running service: registers a station when asked to, keeps the heartbeat
// going and prints what arrives from the stations every few seconds; or
// posts one request and waits for it (--request), the way the desktop
// program waits while a user may close or kill it. Test equipment for runs
// without the desktop program. --known tells whether the store knows a
// station (without the service: the simulated run asks it before the
// start); --remove takes every station out of the store, as Remove Logger
// does there.
#include <signal.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BackEndComu.h"
#include "DataStore.h"
#include "Platform/ClassicNumbers.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: desk-sim [--register] [--poll MS]\n"
               "       desk-sim --request current|config|set-config|set-time|register [--timeout MS]\n"
               "       desk-sim --known | --remove\n");
}

// Exit codes of --known.
constexpr int kKnowsStations = 0;
constexpr int kKnowsNone = 3;
constexpr int kUnread = 4;

// Whether the store knows a station; a store that is missing knows none,
// and none is made here.
int Known() {
  std::error_code ec;
  const std::filesystem::path store = CDataStore::StorePath();
  if (store.empty()) {
    std::fprintf(stderr, "desk-sim: no folder for the store\n");
    return kUnread;
  }
  if (!std::filesystem::exists(store, ec)) {
    if (ec) {
      std::fprintf(stderr, "desk-sim: %s: %s\n", store.c_str(), ec.message().c_str());
      return kUnread;
    }
    std::printf("desk-sim: there is no store yet: it knows no station\n");
    return kKnowsNone;
  }
  CBackEndComu comu;
  const StoreAnswer<std::vector<unsigned>> devices = comu.ReadRegisteredDevices();
  if (!devices.Read()) {
    std::fprintf(stderr, "desk-sim: the store could not be read\n");
    return kUnread;
  }
  std::printf("desk-sim: the store knows %zu station(s)\n", devices.Value().size());
  return devices.Value().empty() ? kKnowsNone : kKnowsStations;
}

// Takes every station out of the store; 0 when all left it.
int RemoveAll(CBackEndComu& comu) {
  const StoreAnswer<std::vector<unsigned>> devices = comu.ReadRegisteredDevices();
  if (!devices.Read()) {
    std::fprintf(stderr, "desk-sim: the store could not be read: nothing removed\n");
    return 1;
  }
  int status = 0;
  for (const unsigned id : devices.Value()) {
    const CDataStore::EErrorType result = comu.UnregisterWS(id);
    if (result == CDataStore::ERR_SUCCESS) {
      std::printf("desk-sim: station %06x removed\n", id);
    } else {
      std::fprintf(stderr, "desk-sim: station %06x not removed: %ls\n", id, CBackEndComu::GetErrorText(result).c_str());
      status = 1;
    }
  }
  return status;
}

// Posts one request of that kind (to the first registered station) and
// waits for it; the exit code is the result (9: unknown kind).
int PostOne(CBackEndComu& comu, const std::string& kind, unsigned timeoutMs) {
  const StoreAnswer<std::vector<unsigned>> devices = comu.ReadRegisteredDevices();
  if (!devices.Read()) {
    std::fprintf(stderr, "desk-sim: the store could not be read: nothing posted\n");
    return CDataStore::ERR_STORE_UNREAD;
  }
  const unsigned device = devices.Value().empty() ? CDataStore::INVALID_DEVICE_ID : devices.Value().front();
  std::printf("desk-sim: posting %s\n", kind.c_str());
  std::fflush(stdout);
  if (kind == "current") {
    CCurrentData current;
    return comu.GetCurrentWeather(current, timeoutMs, device);
  }
  if (kind == "config") {
    CDeviceConfig config;
    return comu.GetConfig(config, timeoutMs, device);
  }
  if (kind == "set-config") {
    const StoreAnswer<CDeviceConfig> stored = comu.ReadConfiguration(device);
    if (!stored.Read()) return CDataStore::ERR_STORE_UNREAD;
    CDeviceConfig config = stored.Value();
    config.HistoryInterval() = (config.HistoryInterval() + 1) % 8;
    return comu.SetConfig(config, timeoutMs, device);
  }
  if (kind == "set-time") return comu.SetTime(timeoutMs, device);
  if (kind == "register") {
    unsigned slot = CDataStore::MAX_DEVICES;
    return comu.FirstTimeConfig(slot, timeoutMs);
  }
  return 9;
}

std::string Temperature(float value) {
  if (value == 81.1f) return "---";
  if (value == 136.0f) return "OFL";
  return Platform::FormatFixedClassic(value, 1) + " C";
}

std::string Humidity(float value) {
  if (value == 110.0f) return "---";
  if (value == 121.0f) return "OFL";
  return Platform::FormatFixedClassic(value, 0) + " %";
}

// Waits for a stop signal up to `timeout`; true when one came.
bool StopSignal(const sigset_t& signals, std::chrono::milliseconds timeout) {
  timespec wait{};
  wait.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  wait.tv_nsec = static_cast<long>(timeout.count() % 1000) * 1000000L;
  return sigtimedwait(&signals, nullptr, &wait) > 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool doRegister = false, known = false, remove = false;
  unsigned long pollMs = 3000;
  std::string request;
  unsigned long timeoutMs = 60000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--register") == 0) {
      doRegister = true;
    } else if (std::strcmp(argv[i], "--poll") == 0 && i + 1 < argc) {
      pollMs = std::strtoul(argv[++i], nullptr, 10);
      if (pollMs == 0) pollMs = 3000;
    } else if (std::strcmp(argv[i], "--request") == 0 && i + 1 < argc) {
      request = argv[++i];
    } else if (std::strcmp(argv[i], "--known") == 0) {
      known = true;
    } else if (std::strcmp(argv[i], "--remove") == 0) {
      remove = true;
    } else if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
      timeoutMs = std::strtoul(argv[++i], nullptr, 10);
    } else {
      Usage();
      return 2;
    }
  }
  if (known) {
    try {
      return Known();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "desk-sim: %s\n", e.what());
      return kUnread;
    }
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  for (int tries = 0; !CBackEndComu::IsServiceRunning(); ++tries) {
    if (tries == 100 || StopSignal(signals, std::chrono::milliseconds(100))) {
      std::fprintf(stderr, "desk-sim: the service does not run\n");
      return 1;
    }
  }
  CBackEndComu comu;
  if (remove) return RemoveAll(comu);
  if (!request.empty()) {
    try {
      return PostOne(comu, request, static_cast<unsigned>(timeoutMs));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "desk-sim: %s\n", e.what());
      return 8;
    }
  }
  comu.SetCommModeInterval(4);  // as an active desktop program does
  // A store that could not be read knows none: that is no answer, so a
  // busy store is asked again.
  bool knowsNone = false;
  for (; doRegister;) {
    const StoreAnswer<std::vector<unsigned>> devices = comu.ReadRegisteredDevices();
    if (devices.Read()) {
      knowsNone = devices.Value().empty();
      break;
    }
    if (StopSignal(signals, std::chrono::milliseconds(200))) return 0;
  }
  if (knowsNone) {
    std::printf("desk-sim: registering a new station...\n");
    std::fflush(stdout);
    unsigned device = CDataStore::MAX_DEVICES;
    // The service may not have programmed the radio yet.
    CDataStore::EErrorType result = comu.FirstTimeConfig(device, 60000);
    for (int tries = 0; result == CDataStore::ERR_NO_TRANSCEIVER && tries < 50; ++tries) {
      if (StopSignal(signals, std::chrono::milliseconds(200))) return 0;
      result = comu.FirstTimeConfig(device, 60000);
    }
    if (result != CDataStore::ERR_SUCCESS) {
      std::fprintf(stderr, "desk-sim: registration failed: %ls\n", CBackEndComu::GetErrorText(result).c_str());
      return 1;
    }
    std::printf("desk-sim: station %06x registered\n", device);
  }
  const StoreAnswer<std::wstring> files = comu.ReadCurrDatPath();
  if (files.Read()) std::printf("desk-sim: current-data files at \"%ls<station number>\"\n", files.Value().c_str());
  std::fflush(stdout);

  for (;;) {
    comu.ForntEndAlive(true);
    // A registry not read is polled again next time.
    const StoreAnswer<std::vector<unsigned>> devices = comu.ReadRegisteredDevices();
    for (const unsigned id : devices.Read() ? devices.Value() : std::vector<unsigned>()) {
      std::vector<CHistoryDataSet> history;
      std::vector<CAlarmEvent> events;
      const StoreAnswer<CCurrentData> current = comu.ReadCurrentWeather(id);
      comu.PollHistoryData(history, id);
      comu.PollAlarmEvents(events, id);
      // Counted, not kept: they leave the store at once.
      comu.ReleaseHistoryData(history, id);
      comu.ReleaseAlarmEvents(events, id);
      std::string values = "current values not read";
      if (current.Read()) {
        const CCurrentData& data = current.Value();
        values = "indoor " + Temperature(data.Temperature[0]) + " " + Humidity(data.Humidity[0]) + ", channel 1 " +
                 Temperature(data.Temperature[1]) + " " + Humidity(data.Humidity[1]);
      }
      std::printf("desk-sim: station %06x: %s, %zu new history records, %zu new alarm events\n", id, values.c_str(),
                  history.size(), events.size());
    }
    std::fflush(stdout);
    // The heartbeat goes every second, the polls every pollMs.
    for (unsigned long waited = 0; waited < pollMs; waited += 1000) {
      if (StopSignal(signals, std::chrono::milliseconds(std::min<unsigned long>(1000, pollMs - waited)))) return 0;
      comu.ForntEndAlive(true);
    }
  }
}
