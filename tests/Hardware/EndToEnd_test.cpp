// The hardware worker and its requests against the real service program in
// console mode and the simulated transceiver and station served by this
// process: registration, reading, writing a configuration, and the result
// code and text of a time-out, a busy worker, a service that is gone and a
// pulled transceiver.
// The requests use the process's one service link: every test works on the
// program's one machine.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <sstream>

#include "BackEndComu.h"
#include "Database.h"
#include "HardwareTestSupport.h"
#include "Model.h"
#include "Options.h"
#include "ServiceEndToEnd/ServiceTestUtil.h"
#include "ServiceEndToEnd/SharedMachine.h"
#include "StringUtils.h"
#include "Support/LogCapture.h"
#include "Support/TempFolder.h"

namespace {

using namespace e2e;
using hwtest::FinishedWindow;
using hwtest::ProcessUntil;
using Clock = std::chrono::steady_clock;

constexpr unsigned kStationId = 0x010100;  // the simulated transceiver's id base, slot 0
constexpr unsigned char kPreambleState = 0x1E;

template <typename Record>
std::string TextOf(const Record& record) {
  std::wostringstream text;
  text << record;
  return WideToUtf8(text.str());
}

class WorkerEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(ServiceProgram().empty()) << "VELDRANE_TEST_BIN_DIR is not set";
    e2e::ResetSharedMachine();
    log_.emplace(logFolder_.Path() / "desktop.log", Tracer::LEVEL_DETAIL);
    rig_ = std::make_unique<SimRig>(machine_.Dir() / "k.sock");
    Options::Load();
    Options::SetLangID(1033);
    db_ = Database::Create();
    db_->OpenOrCreate(Options::GetDatabasePath(), DatabaseCreationScript());
    model_ = boost::make_shared<Model>(db_);
    model_->CurrentDevice().SetChannel(0);
    ASSERT_TRUE(manager_->Start());
  }
  void TearDown() override {
    manager_->Stop();
    service_.reset();
    rig_.reset();
    model_.reset();
    db_.reset();
    log_.reset();
  }

  // Starts the service and waits until it has programmed the radio and
  // tells the desktop side that the transceiver is there.
  void StartService() {
    service_ = std::make_unique<ServiceProcess>(
        ServiceProgram(), std::vector<std::string>{"NON_SERVICE", "LOGGING", "4"}, machine_.Dir() / "service.out");
    ASSERT_TRUE(WaitUntil([&] { return rig_->Receiving(); }, 120s)) << ServiceLog();
    CDataStore desk(false);
    ASSERT_TRUE(WaitUntil([&] { return desk.getFlag<FLAG_TRANSCEIVER_PRESENT>(); }, 120s)) << ServiceLog();
    ASSERT_TRUE(CBackEndComu::IsServiceRunning());
  }

  std::string ServiceLog() const { return ReadText(machine_.ServiceLog()); }

  // Queues the request, serves the window thread until it has finished and
  // takes it back.
  template <typename Request>
  boost::shared_ptr<Request> Run(boost::shared_ptr<Request> request) {
    const int before = window_.finished;
    EXPECT_TRUE(manager_->AddRequest(request));
    EXPECT_TRUE(ProcessUntil([&] { return window_.finished > before; }, 180s)) << ServiceLog();
    boost::shared_ptr<CHWRequest> taken = manager_->TakeFinishedRequest();
    EXPECT_EQ(taken.get(), request.get());
    return request;
  }
  boost::shared_ptr<CHWRequestReadCurrentData> Read() {
    return Run(boost::make_shared<CHWRequestReadCurrentData>(window_, model_));
  }
  boost::shared_ptr<CHWRequestWriteConfig> Write(unsigned device, const CDeviceConfig& config) {
    return Run(boost::make_shared<CHWRequestWriteConfig>(window_, device, config));
  }
  boost::shared_ptr<CHWRequestFirstTimeConfig> Register(unsigned device) {
    return Run(boost::make_shared<CHWRequestFirstTimeConfig>(window_, device));
  }

  bool PreambleSent() const {
    for (const stationsim::RadioEvent& e : rig_->Peer().RadioLog())
      if (e.kind == stationsim::RadioEvent::StateSet && e.state == kPreambleState) return true;
    return false;
  }

  TempMachine& machine_ = e2e::SharedMachine();
  testsupport::TempFolder logFolder_{"hardware-e2e-log"};
  std::optional<testsupport::LogCapture> log_;
  std::unique_ptr<SimRig> rig_;
  std::unique_ptr<ServiceProcess> service_;
  boost::shared_ptr<Database> db_;
  boost::shared_ptr<Model> model_;
  // Before the manager: a worker that still runs may send to it.
  FinishedWindow window_;
  std::unique_ptr<CHWManager> manager_ = std::make_unique<CHWManager>();
};

TEST_F(WorkerEndToEndTest, RegisterReadAndWriteThenTheServiceIsGone) {
  const std::size_t station = rig_->Peer().AddStation(NewStation());
  StartService();
  CBackEndComu& link = CBackEndComu::Instance();
  link.SetPreambleDuration(300);
  link.SetRegisterWaitTime(20000);

  // Registration into any free slot.
  auto registration = Register(256);
  EXPECT_EQ(registration->Status(), CDataStore::ERR_SUCCESS) << ServiceLog();
  EXPECT_TRUE(registration->Succeeded());
  EXPECT_EQ(HWRequestStatusText(registration->Status()), L"");
  ASSERT_EQ(registration->Device(), kStationId);
  ASSERT_TRUE(registration->Config().IsValid());
  EXPECT_EQ(registration->Config().HistoryInterval(), 2);
  EXPECT_TRUE(log_->Has("DETAIL Synchronize device"));

  // Reading, as the main frame does every three seconds: the model's change
  // slot sends to the window thread from inside the worker's merge.
  model_->CurrentDevice().SetProductionID(static_cast<int>(kStationId));
  std::atomic<int> changesOnWindow{0};
  boost::signals2::scoped_connection changed = model_->Changed.connect([&] {
    SendCallback(window_, [&] {
      if (WindowLayer::IsWindowThread()) ++changesOnWindow;
    });
  });
  // At level 6 the records are not written out one by one.
  Tracer::Instance().SetLevel(Tracer::LEVEL_DETAIL);
  const auto deadline = Clock::now() + 120s;
  while (model_->HistoryCount() < 6 || model_->AlarmEventCount() < 1) {
    ASSERT_LT(Clock::now(), deadline) << model_->HistoryCount() << " records, " << model_->AlarmEventCount()
                                      << " events\n"
                                      << ServiceLog();
    auto read = Read();
    ASSERT_TRUE(read->Succeeded()) << log_->Text();
    EXPECT_EQ(read->Status(), CDataStore::ERR_DEVICE_NOT_SYNCHRONIZED) << "a read leaves its status alone";
    EXPECT_TRUE(read->Config().IsValid());
  }
  EXPECT_EQ(model_->HistoryCount(), 6u);
  EXPECT_EQ(model_->AlarmEventCount(), 1u);
  EXPECT_FLOAT_EQ(model_->AlarmEvent(0).Temperature(), 31.5f);
  EXPECT_TRUE(model_->LastStat().LastHistoryDataTime.IsValid());
  EXPECT_GT(changesOnWindow, 0);
  EXPECT_TRUE(log_->Has("DETAIL Read device data finished"));
  EXPECT_TRUE(log_->Has("INFO Read device data poll status: device=00010100 lastCurrent="));
  for (unsigned i = 0; i < model_->HistoryCount(); ++i) EXPECT_FALSE(log_->Has(TextOf(model_->History(i)))) << i;

  // At exactly level 5 they are: read the history again.
  Tracer::Instance().SetLevel(Tracer::LEVEL_DEBUG);
  link.ResetHistoryMarker(kStationId);
  const auto allLogged = [&] {
    for (unsigned i = 0; i < model_->HistoryCount(); ++i)
      if (!log_->Has("DEBUG " + TextOf(model_->History(i)))) return false;
    return true;
  };
  const auto rereadDeadline = Clock::now() + 120s;
  while (!allLogged()) {
    ASSERT_LT(Clock::now(), rereadDeadline) << ServiceLog();
    ASSERT_TRUE(Read()->Succeeded());
  }
  EXPECT_EQ(model_->HistoryCount(), 6u) << "a second reading merges into the same records";
  Tracer::Instance().SetLevel(Tracer::LEVEL_DETAIL);

  // A configuration written through the worker reaches the station.
  CDeviceConfig config = registration->Config();
  config.HistoryInterval() = 5;
  ASSERT_TRUE(config.SetName(1, "KITCHEN"));
  auto write = Write(kStationId, config);
  EXPECT_EQ(write->Status(), CDataStore::ERR_SUCCESS) << ServiceLog();
  EXPECT_TRUE(write->Succeeded());
  EXPECT_EQ(HWRequestStatusText(write->Status()), L"");
  EXPECT_EQ(rig_->Peer().Station(station).Config().HistoryInterval(), 5);
  EXPECT_EQ(rig_->Peer().Station(station).Config().GetName(1), "KITCHEN");

  // The service ends: every request says so, the transceiver still being there.
  service_->Type("q\n");
  ASSERT_EQ(service_->Wait(60s), 0);
  const std::wstring noService =
      L"The Veldrane communication service is not running. Please start the Veldrane communication service.";
  auto lateWrite = Write(kStationId, config);
  EXPECT_EQ(lateWrite->Status(), CDataStore::ERR_SERVICE_NOT_RUNNING);
  EXPECT_FALSE(lateWrite->Succeeded());
  EXPECT_EQ(HWRequestStatusText(lateWrite->Status()), noService);
  auto lateRead = Read();
  EXPECT_EQ(lateRead->Status(), CDataStore::ERR_SERVICE_NOT_RUNNING);
  EXPECT_FALSE(lateRead->Succeeded());
  auto lateRegistration = Register(256);
  EXPECT_EQ(lateRegistration->Status(), CDataStore::ERR_SERVICE_NOT_RUNNING);
  EXPECT_EQ(HWRequestStatusText(lateRegistration->Status()), noService);
}

// A registration that no station answers runs for the preamble and the
// listening time; meanwhile the worker is busy.
TEST_F(WorkerEndToEndTest, RegistrationTimesOutAndKeepsTheWorkerBusy) {
  StartService();
  CBackEndComu& link = CBackEndComu::Instance();
  link.SetPreambleDuration(300);
  link.SetRegisterWaitTime(6000);

  auto registration = boost::make_shared<CHWRequestFirstTimeConfig>(window_, 256u);
  ASSERT_TRUE(manager_->AddRequest(registration));
  ASSERT_TRUE(WaitUntil([&] { return PreambleSent(); }, 120s)) << ServiceLog();
  auto refused = boost::make_shared<CHWRequestWriteConfig>(window_, kStationId, CDeviceConfig());
  const auto begin = Clock::now();
  EXPECT_FALSE(manager_->AddRequest(refused)) << "busy";
  EXPECT_GE(Clock::now() - begin, 450ms) << "the worker held the request";

  ASSERT_TRUE(ProcessUntil([&] { return window_.finished == 1; }, 180s)) << ServiceLog();
  ASSERT_EQ(manager_->TakeFinishedRequest(), registration);
  EXPECT_EQ(registration->Status(), CDataStore::ERR_TIMEOUT);
  EXPECT_FALSE(registration->Succeeded());
  EXPECT_FALSE(registration->Config().IsValid());
  EXPECT_EQ(HWRequestStatusText(registration->Status()), L"The logger could not be found. A timeout occurred.");
  EXPECT_EQ(refused->Status(), 3u) << "the refused request never ran";
}

// The transceiver is pulled while the service runs.
TEST_F(WorkerEndToEndTest, NoTransceiver) {
  {
    CDataStore store(true);
    ASSERT_TRUE(store.IsOpen());
    store.setLastRegisteredDevice(kStationId);
    ASSERT_EQ(store.addNewDevice(), 0u);
    store.getLastRegisteredDevice(true);
  }
  StartService();
  rig_->Unplug();
  const std::wstring noTransceiver =
      L"The USB communication device that is needed for communicating with the logger could not be found. Please "
      L"connect the USB device to your PC to receive data from the logger.";

  auto write = Write(kStationId, CDeviceConfig());
  EXPECT_EQ(write->Status(), CDataStore::ERR_NO_TRANSCEIVER);
  EXPECT_FALSE(write->Succeeded());
  EXPECT_EQ(HWRequestStatusText(write->Status()), noTransceiver);
  auto registration = Register(256);
  EXPECT_EQ(registration->Status(), CDataStore::ERR_NO_TRANSCEIVER);
  EXPECT_EQ(HWRequestStatusText(registration->Status()), noTransceiver);
  model_->CurrentDevice().SetProductionID(static_cast<int>(kStationId));
  auto read = Read();
  EXPECT_EQ(read->Status(), CDataStore::ERR_NO_TRANSCEIVER);
  EXPECT_FALSE(read->Succeeded());
  EXPECT_EQ(model_->HistoryCount(), 0u);
  EXPECT_FALSE(log_->Has("Write device config"));
}

}  // namespace
