#pragma once
// Root's desktop program as a real process, started again on a data folder
// an earlier run left (options, a logger in the database, its records and
// alarm event, the chart's settings), against the service on the simulated
// transceiver with that logger's station: what a test changes in the data
// folder before the start, and whether the program reads the logger on into
// its files afterwards.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BackEndComu.h"
#include "DataStore.h"
#include "Database.h"
#include "DesktopMachine.h"
#include "DeviceRepository.h"
#include "GlobalMutex.h"
#include "StationRig.h"
#include "Support/ProgramProcess.h"
#include "Support/RecordFiles.h"

namespace desktope2e {

using testsupport::ChildProcess;

// Slot 0 of the simulated transceiver: the logger of channel 0.
constexpr std::uint32_t kDevice = 0x010100;
constexpr unsigned kOldRecords = 30;
constexpr std::size_t kRecordSize = 84;

const char* const kOptions =
    "<Options>\r\n"
    "    <_LogLevel value=\"6\" />\r\n"
    "    <_LangID value=\"1033\" />\r\n"
    "    <_CurrentChannel value=\"0\" />\r\n"
    "</Options>\r\n";
const char* const kChart = "{\"showgrid\": false, \"showlegend\": true}\n";

// One station: known to the store from an
// earlier run, or waiting to be synchronised. Either has a day of records
// in its memory, newer than any the data folder holds.
inline stationsim::StationSetup StationWithADay(bool registered) {
  stationsim::StationSetup station;
  station.deviceId = kDevice;
  station.awaitRegistration = !registered;
  station.callPeriod = std::chrono::milliseconds(50);
  station.currentEveryCalls = 20;
  stationsim::LiveSetup live;
  live.channels = 3;
  live.step = std::chrono::minutes(15);
  stationsim::SetBacklogDays(live, 1);
  station.live = live;
  station.config.HistoryInterval() = 3;  // 15 minutes, the step of its records
  return station;
}

class StartupFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(BinDir().empty()) << "VELDRANE_TEST_BIN_DIR is not set"; }
  void TearDown() override { EndCase(); }

  // A new machine for each case.
  void BeginCase() {
    EndCase();
    machine_ = std::make_unique<DesktopMachine>();
  }
  void EndCase() {
    program_.reset();
    if (service_) {
      service_->Type("q");
      service_->Wait(std::chrono::seconds(60));
      service_.reset();
    }
    rig_.reset();
    ::unsetenv("KAVRIX_SIMULATOR");
    machine_.reset();
  }

  fs::path Data() const { return machine_->DataFolder(); }
  fs::path Boxes() const { return machine_->Root() / "boxes.txt"; }
  fs::path History() const { return Data() / "0_history.dat"; }

  // The service in console mode on the simulated transceiver.
  void StartService(bool registered) {
    if (registered) {
      // Known from an earlier run: in the store before the service starts.
      CDataStore store(true);
      ASSERT_TRUE(store.IsOpen());
      store.setLastRegisteredDevice(kDevice);
      ASSERT_EQ(store.addNewDevice(), 0u);
      store.getLastRegisteredDevice(true);
    }
    rig_ = std::make_unique<StationRig>(machine_->Root() / "transceiver.sock", StationWithADay(registered));
    ::setenv("KAVRIX_SIMULATOR", rig_->Socket().c_str(), 1);
    ChildProcess::Options options;
    options.inputPipe = true;
    options.output = machine_->Root() / "service.out";
    options.serviceAccount = true;
    service_ = std::make_unique<ChildProcess>(ServiceProgram(), std::vector<std::string>{"NON_SERVICE", "LOGGING", "4"},
                                              options);
    ASSERT_TRUE(WaitUntil([] { return GlobalMutexExists(CDataStore::STORE_NAME_W); }, 120s));
    ASSERT_TRUE(WaitUntil([&] { return rig_->Receiving(); }, 120s));
  }

  // What the program left from its earlier runs: options, the logger in the
  // database, its records and alarm event, the chart's settings.
  void PrepareData() {
    fs::create_directories(Data());
    testsupport::WriteFile(machine_->OptionsFile(), kOptions);
    {
      auto db = Database::Create();
      db->OpenOrCreate(Data() / "VeldranePro.db", DatabaseCreationScript());
      Device logger;
      logger.SetChannel(0);
      logger.SetProductionID(static_cast<int>(kDevice));
      logger.SetName(L"GARDEN");
      DeviceRepository(db).Insert(logger);
    }
    std::vector<CHistoryDataSet> records;
    for (unsigned minute = 0; minute < kOldRecords; ++minute)
      records.push_back(testsupport::Record(static_cast<int>(minute * 15), 18.5f));
    testsupport::WriteHistoryFile(History(), records);
    std::ofstream events(Data() / "0_alarmevents.dat", std::ios::binary);
    unsigned char event[CAlarmEvent::kFileRecordSize];
    testsupport::Event(45, 1, 1).ToFileRecord(event);
    events.write(reinterpret_cast<const char*>(event), sizeof event);
    testsupport::WriteFile(Data() / "VeldranePro.chart", kChart);
    // As the program leaves its folder: the user's alone.
    ASSERT_EQ(::chmod(Data().c_str(), 0700), 0);
    for (const auto& entry : fs::directory_iterator(Data())) ASSERT_EQ(::chmod(entry.path().c_str(), 0600), 0);
  }

  void StartProgram(bool modesBind, const std::string& display = {}) {
    runStart_ = machine_->ProgramLogText().size();
    ChildProcess::Options options;
    if (display.empty()) {
      options.env["QT_QPA_PLATFORM"] = "offscreen";
    } else {
      options.env["DISPLAY"] = display;
      options.env["QT_QPA_PLATFORM"] = "xcb";
      // The session bus library keeps a buffer to the end of the process
      // under X; that is not the program's to free.
      const fs::path suppressions = machine_->Root() / "lsan.supp";
      testsupport::WriteFile(suppressions, "leak:libdbus-1.so\n");
      options.env["LSAN_OPTIONS"] = "suppressions=" + suppressions.string();
    }
    options.env["VELDRANE_MESSAGEBOX_LOG"] = Boxes().string();
    options.output = machine_->Root() / "program.out";
    options.fileModesBind = modesBind;
    // The desktop user belongs to the store's group (the files of the
    // service's account are shared through it).
    options.serviceGroup = true;
    program_ = std::make_unique<ChildProcess>(BinDir() / "VeldranePro", std::vector<std::string>{}, options);
  }

  // Ends the program as its user or the system would; its exit code.
  int StopProgram() {
    program_->Signal(SIGTERM);
    const std::optional<int> exit = program_->Wait(120s);
    program_.reset();
    return exit.value_or(-1);
  }

  std::string RunLog() const {
    const std::string log = machine_->ProgramLogText();
    return log.size() > runStart_ ? log.substr(runStart_) : std::string();
  }
  std::string Output() const { return testsupport::ReadFile(machine_->Root() / "program.out"); }

  // The program read its logger: records the station sent follow the old
  // ones in the logger's history file.
  bool ReadsTheLogger(const std::string& oldRecords) {
    return WaitUntil(
        [&] {
          const std::string now = testsupport::ReadFile(History());
          return now.size() > oldRecords.size() && now.compare(0, oldRecords.size(), oldRecords) == 0;
        },
        300s);
  }

  // Whether a child of this test is kept out of a file of mode 000.
  bool ModesBindInChildren() {
    const fs::path probe = machine_->Root() / "probe";
    testsupport::WriteFile(probe, "x");
    fs::permissions(probe, fs::perms::none);
    ChildProcess::Options options;
    options.fileModesBind = true;
    ChildProcess cat("/bin/cat", {probe.string()}, options);
    const std::optional<int> exit = cat.Wait(60s);
    return exit.has_value() && *exit != 0;
  }

  std::unique_ptr<DesktopMachine> machine_;
  std::unique_ptr<StationRig> rig_;
  std::unique_ptr<ChildProcess> service_;
  std::unique_ptr<ChildProcess> program_;
  std::size_t runStart_ = 0;
};

}  // namespace desktope2e
