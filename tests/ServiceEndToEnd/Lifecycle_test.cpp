// The service program over many starts and stops, and with a transceiver
// pulled and plugged back while a station delivers its records.
#include <set>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <gtest/gtest.h>

#include "ServiceFixture.h"

namespace {

using namespace e2e;
namespace pt = boost::posix_time;

class LifecycleTest : public ServiceRunTest {
 protected:
  // The service without waiting for it.
  void Start() {
    service_ = std::make_unique<ServiceProcess>(
        ServiceProgram(), std::vector<std::string>{"NON_SERVICE", "LOGGING", "4"}, machine_.Dir() / "service.out");
  }
  bool Present() { return TransceiverPresent(); }
};

// Each run programs the radio, stops on q within a few seconds and logs
// the three thread ends in order.
TEST_F(LifecycleTest, FiftyStartsAndStops) {
  constexpr int kCycles = 50;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    SCOPED_TRACE(cycle);
    rig_->Peer().ClearRadioLog();
    Start();
    ASSERT_TRUE(WaitUntil([&] { return rig_->Receiving(); })) << Log();
    service_->Type("q");
    ASSERT_EQ(service_->Wait(10s), 0);
  }
  const std::string log = Log();
  const std::string start = "=== START LOGGING ===";
  int runs = 0;
  for (std::size_t at = log.find(start); at != std::string::npos; ++runs) {
    const std::size_t next = log.find(start, at + start.size());
    const std::string run = log.substr(at, next == std::string::npos ? std::string::npos : next - at);
    EXPECT_TRUE(InOrder(run, TerminationLines())) << "run " << runs << ":\n" << run;
    at = next;
  }
  EXPECT_EQ(runs, kCycles);
}

// Pulled while idle and again while history flows: every record the
// station sent after the first plug-in reaches the desktop side.
TEST_F(LifecycleTest, UnpluggedTransceiverLosesNoRecord) {
  constexpr unsigned kDevice = 0x010100;
  const pt::ptime t0(boost::gregorian::date(2026, 7, 1), pt::hours(0));
  stationsim::StationSetup stationSetup;
  stationSetup.deviceId = kDevice;
  stationSetup.callPeriod = 20ms;
  stationSetup.currentEveryCalls = 5;
  std::set<pt::ptime> sentRecords, sentEvents;
  for (int r = 0; r < 120; ++r) {
    if (r % 40 == 7) {
      stationsim::AlarmEventSetup event;
      event.time = t0 + pt::hours(12) + pt::minutes(r);  // minute resolution
      event.channel = 2;
      event.alarmFlags.set(3);
      event.humidityLow = 30.0f;
      stationSetup.history.push_back(event);
      sentEvents.insert(event.time);
    }
    CHistoryDataSet record(t0 + pt::minutes(r));
    record.SetTemperature(0, 10.0f + static_cast<float>(r % 20));
    stationSetup.history.push_back(record);
    sentRecords.insert(record.Timestamp());
  }
  const std::size_t s = rig_->Peer().AddStation(stationSetup);
  // Four frames of history before the second pull, however fast they go.
  rig_->Peer().HoldHistoryAt(s, 24);
  rig_->Peer().SetSilent(true);
  {
    // Registered before the service starts, as from an earlier run.
    CDataStore store(true);
    ASSERT_TRUE(store.IsOpen());
    store.setLastRegisteredDevice(kDevice);
    ASSERT_EQ(store.addNewDevice(), 0u);
    store.getLastRegisteredDevice(true);
  }
  Start();
  ASSERT_TRUE(WaitUntil([&] { return rig_->Receiving(); })) << Log();
  desk_ = std::make_unique<CDataStore>(false);
  CBackEndComu comu;
  ASSERT_TRUE(WaitUntil([&] { return Present(); }));

  rig_->Unplug();
  ASSERT_TRUE(WaitUntil([&] { return !Present(); }));
  rig_->Plug();
  ASSERT_TRUE(WaitUntil([&] { return Present(); }));
  rig_->Peer().SetSilent(false);

  std::set<pt::ptime> gotRecords, gotEvents;
  auto poll = [&] {
    std::vector<CHistoryDataSet> history;
    std::vector<CAlarmEvent> events;
    comu.PollHistoryData(history, kDevice);
    comu.PollAlarmEvents(events, kDevice);
    comu.ReleaseHistoryData(history, kDevice);
    comu.ReleaseAlarmEvents(events, kDevice);
    for (const auto& r : history) gotRecords.insert(r.Timestamp());
    for (const auto& e : events) gotEvents.insert(e.Timestamp());
  };
  ASSERT_TRUE(WaitUntil([&] {
    poll();
    return gotRecords.size() >= 20;
  }));
  ASSERT_LT(gotRecords.size(), sentRecords.size());
  // Pulled again as the rest begins to flow.
  rig_->Peer().HoldHistoryAt(s, std::nullopt);
  rig_->Unplug();
  ASSERT_TRUE(WaitUntil([&] { return !Present(); }));
  rig_->Plug();
  ASSERT_TRUE(WaitUntil([&] { return Present(); }));

  ASSERT_TRUE(WaitUntil(
      [&] {
        poll();
        return rig_->Peer().Station(s).OutstandingHistory() == 0 && gotRecords.size() >= sentRecords.size() &&
               gotEvents.size() >= sentEvents.size();
      },
      60s))
      << gotRecords.size() << " of " << sentRecords.size() << " records, " << gotEvents.size() << " of "
      << sentEvents.size() << " events";
  poll();
  EXPECT_EQ(gotRecords, sentRecords);
  EXPECT_EQ(gotEvents, sentEvents);

  service_->Type("q");
  EXPECT_EQ(service_->Wait(20s), 0);
}

}  // namespace
