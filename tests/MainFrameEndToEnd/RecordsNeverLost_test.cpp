// The records a station sends reach the desktop program's files exactly
// once, in order, whatever happens to the program on the way: killed
// between reading the store and writing its files, or run a whole time with
// a history file it cannot write. The service and the desktop program run as
// real processes on the simulated transceiver.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include "BackEndComu.h"
#include "DataStore.h"
#include "Database.h"
#include "DesktopMachine.h"
#include "DeviceRepository.h"
#include "GlobalMutex.h"
#include "StationRig.h"
#include "Support/BacklogStation.h"
#include "Support/ProgramProcess.h"
#include "Support/RecordFiles.h"
#include "Support/Registration.h"

namespace {

using namespace desktope2e;
using testsupport::ChildProcess;
namespace pt = boost::posix_time;

constexpr unsigned kRecords = 300;
const testsupport::Backlog kBacklog{
    pt::ptime(boost::gregorian::date(2026, 3, 2), pt::hours(6)), static_cast<int>(kRecords), {40, 41, 250}};
const std::size_t kEvents = kBacklog.eventsAt.size();

stationsim::StationSetup StationWithABacklog() {
  stationsim::StationSetup station = kBacklog.Station();
  station.callPeriod = 50ms;
  station.currentEveryCalls = 20;
  return station;
}

// The state of the process: 'T' while it is stopped.
char ProcessState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

class RecordsNeverLostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(BinDir().empty()) << "VELDRANE_TEST_BIN_DIR is not set";
    station_ = std::make_unique<StationRig>(machine_.Root() / "transceiver.sock", StationWithABacklog());
    ::setenv("KAVRIX_SIMULATOR", station_->Socket().c_str(), 1);
    ChildProcess::Options options;
    options.inputPipe = true;
    options.output = machine_.Root() / "service.out";
    options.serviceAccount = true;
    service_ = std::make_unique<ChildProcess>(ServiceProgram(), std::vector<std::string>{"NON_SERVICE", "LOGGING", "4"},
                                              options);
    ASSERT_TRUE(WaitUntil([] { return GlobalMutexExists(CDataStore::STORE_NAME_W); }, 120s));
    ASSERT_TRUE(WaitUntil([&] { return station_->Receiving(); }, 120s));
    // A link of this test's own: the process's one link keeps the folder of
    // the test that made it first.
    link_.emplace();
    RegisterStation();
    ASSERT_TRUE(WaitUntil([&] { return Held().size() == kRecords && HeldEvents().size() == kEvents; }, 180s))
        << Held().size() << " records in the store";
    // The logger as the desktop program keeps it, shown at its start.
    fs::create_directories(machine_.DataFolder());
    {
      auto database = Database::Create();
      database->OpenOrCreate(machine_.DataFolder() / "VeldranePro.db", DatabaseCreationScript());
      Device logger;
      logger.SetChannel(static_cast<int>(device_ & 0xFF));
      logger.SetProductionID(static_cast<int>(device_));
      logger.SetName(L"LOGGER 1");
      DeviceRepository(database).Insert(logger);
    }
    testsupport::WriteFile(machine_.OptionsFile(), "<?xml version=\"1.0\"?>\n<Options>\n<_CurrentChannel value=\"" +
                                                       std::to_string(device_ & 0xFF) +
                                                       "\"/>\n<_LogLevel value=\"4\"/>\n</Options>\n");
  }

  void TearDown() override {
    program_.reset();
    if (service_) {
      service_->Type("q");
      EXPECT_TRUE(service_->Wait(60s).has_value());
      service_.reset();
    }
    link_.reset();
    station_.reset();
    ::unsetenv("KAVRIX_SIMULATOR");
  }

  void RegisterStation() {
    CDataStore store(false);
    ASSERT_TRUE(store.IsOpen());
    store.setPreambleDuration(3000);
    unsigned device = 256;
    ASSERT_EQ(testsupport::RegisterStation(*link_, device, 60000), CDataStore::ERR_SUCCESS)
        << testsupport::ReadFile(machine_.ServiceLog());
    device_ = device;
  }

  // What the store holds of the station, read without taking it.
  std::vector<CHistoryDataSet> Held() {
    std::vector<CHistoryDataSet> records;
    link_->PollHistoryData(records, device_);
    return records;
  }
  std::vector<CAlarmEvent> HeldEvents() {
    std::vector<CAlarmEvent> events;
    link_->PollAlarmEvents(events, device_);
    return events;
  }

  fs::path HistoryFile() const { return machine_.DataFolder() / (std::to_string(device_ & 0xFF) + "_history.dat"); }
  fs::path AlarmFile() const { return machine_.DataFolder() / (std::to_string(device_ & 0xFF) + "_alarmevents.dat"); }

  void StartProgram(const std::string& tag, const std::map<std::string, std::string>& env = {}) {
    ChildProcess::Options options;
    options.env = env;
    options.env["QT_QPA_PLATFORM"] = "offscreen";
    options.env["VELDRANE_MESSAGEBOX_LOG"] = (machine_.Root() / "boxes.txt").string();
    options.output = machine_.Root() / ("program-" + tag + ".out");
    program_ = std::make_unique<ChildProcess>(BinDir() / "VeldranePro", std::vector<std::string>{}, options);
  }

  void StopProgram() {
    program_->Signal(SIGTERM);
    const std::optional<int> exit = program_->Wait(120s);
    ASSERT_TRUE(exit.has_value()) << "the program did not end on SIGTERM";
    EXPECT_EQ(*exit, 0);
    program_.reset();
  }

  void ExpectEverythingOnceInOrder() { kBacklog.ExpectOnceInOrder(HistoryFile(), AlarmFile()); }

  // Started again with nothing in its way, the program gets every record
  // into its files, and the store lets go of them.
  void RunUntilEverythingIsSaved(const std::string& tag) {
    StartProgram(tag);
    ASSERT_TRUE(WaitUntil(
        [&] {
          std::error_code ec;
          return fs::file_size(HistoryFile(), ec) >= kRecords * CHistoryDataSet::kFileRecordSize && Held().empty() &&
                 HeldEvents().empty();
        },
        180s))
        << machine_.ProgramLogText();
    StopProgram();
    ExpectEverythingOnceInOrder();
  }

  DesktopMachine machine_;
  std::unique_ptr<StationRig> station_;
  std::unique_ptr<ChildProcess> service_;
  std::unique_ptr<ChildProcess> program_;
  std::optional<CBackEndComu> link_;
  unsigned device_ = 0;
};

TEST_F(RecordsNeverLostTest, KilledBetweenReadingTheStoreAndWritingTheFiles) {
  StartProgram("killed", {{"VELDRANE_TEST_STOP_AT", "merge"}});
  ASSERT_TRUE(WaitUntil([&] { return ProcessState(program_->Pid()) == 'T'; }, 180s)) << machine_.ProgramLogText();
  // Stopped with the records read: they are still in the store.
  EXPECT_EQ(Held().size(), kRecords);
  program_->Signal(SIGKILL);
  ASSERT_TRUE(program_->Wait(60s).has_value());
  program_.reset();
  EXPECT_FALSE(fs::exists(HistoryFile()) && fs::file_size(HistoryFile()) > 0) << "nothing was written before the kill";

  RunUntilEverythingIsSaved("after-kill");
  EXPECT_EQ(testsupport::ReadFile(machine_.Root() / "boxes.txt"), "");
}

// Killed once the records are on disk and before the store let go of them:
// the next run finds them in its files and in the store, writes nothing
// twice and syncs before it lets go.
TEST_F(RecordsNeverLostTest, KilledBetweenWritingTheFilesAndReleasingTheStore) {
  StartProgram("killed", {{"VELDRANE_TEST_STOP_AT", "release"}});
  ASSERT_TRUE(WaitUntil([&] { return ProcessState(program_->Pid()) == 'T'; }, 180s)) << machine_.ProgramLogText();
  EXPECT_EQ(Held().size(), kRecords);
  EXPECT_EQ(fs::file_size(HistoryFile()), kRecords * CHistoryDataSet::kFileRecordSize);
  program_->Signal(SIGKILL);
  ASSERT_TRUE(program_->Wait(60s).has_value());
  program_.reset();

  RunUntilEverythingIsSaved("after-kill");
  EXPECT_EQ(testsupport::ReadFile(machine_.Root() / "boxes.txt"), "");
}

TEST_F(RecordsNeverLostTest, HistoryFileUnwritableForAWholeRun) {
  fs::create_directories(HistoryFile());
  StartProgram("unwritable");
  ASSERT_TRUE(WaitUntil(
      [&] { return testsupport::ReadFile(machine_.Root() / "boxes.txt").find("Data not saved") != std::string::npos; },
      180s))
      << machine_.ProgramLogText();
  // A few more readings: still one box, one log line for the cause.
  const std::size_t readings = Count(machine_.ProgramLogText(), "Read device data poll status");
  ASSERT_TRUE(WaitUntil(
      [&] { return Count(machine_.ProgramLogText(), "Read device data poll status") >= readings + 2; }, 120s));
  StopProgram();
  const std::string boxes = testsupport::ReadFile(machine_.Root() / "boxes.txt");
  EXPECT_EQ(Count(boxes, "Data not saved\t"), 1u) << boxes;
  EXPECT_NE(boxes.find(HistoryFile().string()), std::string::npos) << boxes;
  EXPECT_NE(boxes.find("Is a directory"), std::string::npos) << boxes;
  EXPECT_EQ(Count(machine_.ProgramLogText(), "Could not open history file " + HistoryFile().string()), 1u);
  // Nothing left the store, and the alarm events wait for their marks.
  EXPECT_EQ(Held().size(), kRecords);
  EXPECT_EQ(HeldEvents().size(), kEvents);
  EXPECT_TRUE(fs::is_directory(HistoryFile()));

  fs::remove(HistoryFile());
  fs::remove(machine_.Root() / "boxes.txt");
  RunUntilEverythingIsSaved("writable");
  EXPECT_EQ(testsupport::ReadFile(machine_.Root() / "boxes.txt"), "");
}

}  // namespace
