// A desktop-side process (desk-sim) killed with SIGKILL while it waits on a
// request of each kind: the service completes the orphaned requests, then
// answers its stations, registers a new one, writes a configuration within
// the desktop's deadlines, and stops on SIGTERM at once.
#include "DeskSimKinds.h"
#include "ServiceFixture.h"
#include "Support/FutexWait.h"
#include "Support/Registration.h"

namespace {

using namespace e2e;

stationsim::StationSetup Station() {
  stationsim::StationSetup setup;
  setup.awaitRegistration = true;
  setup.callPeriod = 40ms;
  setup.currentEveryCalls = 2;
  return setup;
}

class DeadDesktopTest : public ServiceRunTest {
 protected:
  // desk-sim posting one request of `kind`, its output in a file.
  std::unique_ptr<ServiceProcess> StartDeskSim(const std::string& kind) {
    return std::make_unique<ServiceProcess>(DeskSimProgram(), DeskSimRequest(kind), machine_.Dir() / "desk-sim.out");
  }

  CDataStore::TRequest* Block() { return desk_->GetSyncRecords().Request; }
  std::uint32_t Type() { return Block() ? Block()->Type : std::uint32_t{CDataStore::REQUEST_NONE}; }
  std::uint32_t State() { return Block() ? Block()->State : std::uint32_t{CDataStore::STATE_FINISHED}; }
};

TEST_F(DeadDesktopTest, KilledWaitersNeverBlockTheService) {
  const std::size_t first = rig_->Peer().AddStation(Station());
  StartService();
  comu_->SetPreambleDuration(300);
  comu_->SetRegisterWaitTime(2000);
  unsigned device = CDataStore::MAX_DEVICES;
  ASSERT_EQ(testsupport::RegisterStation(*comu_, device, 20000), CDataStore::ERR_SUCCESS) << Log();
  ASSERT_TRUE(WaitUntil([&] { return rig_->Peer().Station(first).Registered(); }));

  for (const DeskSimKind& kind : kDeskSimKinds) {
    SCOPED_TRACE(kind.word);
    // Silent stations keep the request open while desk-sim waits for it.
    rig_->Peer().SetSilent(true);
    const auto desk = StartDeskSim(kind.word);
    ASSERT_TRUE(testsupport::WaitUntilInFutexWait(
        desk->Pid(), [&] { return Type() == static_cast<std::uint32_t>(kind.type); }, 30s))
        << ReadText(machine_.Dir() / "desk-sim.out");
    desk->Signal(SIGKILL);
    ASSERT_EQ(desk->Wait(20s), -2);

    // The service goes on with the request nobody waits for any more and
    // notifies its end.
    rig_->Peer().SetSilent(false);
    const std::uint32_t end =
        kind.type == CDataStore::REQUEST_FIRST_TIME_CONFIG ? CDataStore::STATE_TIMEOUT : CDataStore::STATE_DONE;
    ASSERT_TRUE(WaitUntil([&] { return State() == end; }, 60s)) << Log();
  }

  // The stations are answered.
  const std::size_t replies = rig_->Peer().Station(first).Replies().size();
  ASSERT_TRUE(WaitUntil([&] { return rig_->Peer().Station(first).Replies().size() > replies + 3; })) << Log();

  // A new registration and a written configuration, within the deadlines
  // the desktop program gives them.
  comu_->SetPreambleDuration(1000);
  comu_->SetRegisterWaitTime(15000);
  const std::size_t second = rig_->Peer().AddStation(Station());
  unsigned added = CDataStore::MAX_DEVICES;
  const StoreAnswer<unsigned> preamble = comu_->ReadPreambleDuration();
  const StoreAnswer<unsigned> wait = comu_->ReadRegisterWaitTime();
  ASSERT_TRUE(preamble.Read() && wait.Read());
  ASSERT_EQ(testsupport::RegisterStation(*comu_, added, preamble.Value() + wait.Value()), CDataStore::ERR_SUCCESS)
      << Log();
  EXPECT_TRUE(comu_->ReadDeviceRegistered(added).Value());
  EXPECT_TRUE(WaitUntil([&] { return rig_->Peer().Station(second).Registered(); }));
  const StoreAnswer<CDeviceConfig> read = comu_->ReadConfiguration(device);
  ASSERT_TRUE(read.Read()) << Log();
  CDeviceConfig config = read.Value();
  config.HistoryInterval() = 6;
  ASSERT_EQ(comu_->SetConfig(config, 60000, device), CDataStore::ERR_SUCCESS) << Log();
  EXPECT_EQ(rig_->Peer().Station(first).Config().HistoryInterval(), 6);

  const auto asked = std::chrono::steady_clock::now();
  ASSERT_EQ(StopService(true), 0) << Log();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  EXPECT_TRUE(InOrder(Log(), TerminationLines())) << Log();
}

}  // namespace
