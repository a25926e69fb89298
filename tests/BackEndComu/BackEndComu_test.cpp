// The service link: id conversion and its log lines, the interval as the
// user counts it, the presence tests against a simulated transceiver and a
// fake service process, and the options built on it.
#include <atomic>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <functional>
#include <thread>

#include "../RequestBlock/FakeService.h"
#include "BackEndComu.h"
#include "NamedScopedLock.h"
#include "Options.h"
#include "Platform/Process.h"
#include "Platform/RobustMutex.h"
#include "SimServer.h"
#include "Support/StoreLockHolder.h"
#include "TransceiverModel.h"

using namespace std::chrono_literals;
using kavrixsim::CSimServer;
using kavrixsim::CTransceiverModel;

namespace {

void Register(CDataStore& store, unsigned slot, unsigned id) {
  auto lock = store.Lock(CDataStore::LOCK_SETTINGS, "test");
  store.SettingsRecord()->RegisteredDevices[slot] = id;
}

CHistoryDataSet History(int minute) {
  return CHistoryDataSet(boost::posix_time::ptime(boost::gregorian::date(2024, 5, 1)) +
                         boost::posix_time::minutes(minute));
}

}  // namespace

class BackEndComuTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    setenv("KAVRIX_SIMULATOR", (dir_ / "no-transceiver.sock").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KAVRIX_SIMULATOR");
    StoreTest::TearDown();
  }
};

TEST_F(BackEndComuTest, IntervalIsStoredOneLessThanGiven) {
  CBackEndComu link;
  CDataStore store(true);
  link.SetCommModeInterval(4);
  EXPECT_EQ(store.getCommModeInterval(), 3u);
  EXPECT_EQ(link.ReadCommModeInterval().Value(), 4u);
}

TEST_F(BackEndComuTest, UnknownIdsAreRefusedAndLoggedWithTheKnownOnes) {
  CDataStore store(true);
  CBackEndComu link;
  Register(store, 0, 0x1200);
  Register(store, 5, 0xAB05);
  EXPECT_EQ(link.UnregisterWS(0xFFFFFFFF), CDataStore::ERR_SUCCESS);
  EXPECT_EQ(link.UnregisterWS(0x1201), CDataStore::ERR_DEVICE_NOT_SYNCHRONIZED);
  EXPECT_EQ(link.SetConfig(CDeviceConfig(), 100, 0x1201), CDataStore::ERR_DEVICE_NOT_SYNCHRONIZED);
  CCurrentData current;
  EXPECT_EQ(link.GetCurrentWeather(current, 100, 0x1201), CDataStore::ERR_DEVICE_NOT_SYNCHRONIZED);
  CDeviceConfig config;
  EXPECT_EQ(link.GetConfig(config, 100, 0x1201), CDataStore::ERR_DEVICE_NOT_SYNCHRONIZED);
  EXPECT_EQ(link.SetTime(100, 0x1201), CDataStore::ERR_DEVICE_NOT_SYNCHRONIZED);
  EXPECT_FALSE(link.ReadLastSeen(0x1201).Value().IsValid());
  EXPECT_FALSE(LogHas("Invalid Id in"));

  std::vector<CHistoryDataSet> records{History(1), History(2)};
  EXPECT_FALSE(link.PollHistoryData(records, 0x1201));
  EXPECT_FALSE(link.PeekHistoryData(records, 0x1201));
  EXPECT_EQ(records.size(), 2u);
  EXPECT_TRUE(LogHas(
      "Invalid Id in void __thiscall CBackEndComu::PollHistoryData(class std::vector<class CHistoryDataSet,class "
      "std::allocator<class CHistoryDataSet> > &,const unsigned int): 00001201"));
  EXPECT_TRUE(LogHas("Known devices: 00001200 0000ab05 \r\n"));
  EXPECT_FALSE(link.ReadLastStatus(0x77).Read());
  EXPECT_TRUE(LogHas(
      "Invalid Id in void __thiscall CBackEndComu::PollLastStatus(struct CDataStore::TLastStat &,const unsigned int): "
      "00000077"));
  EXPECT_EQ(store.getActiveDeviceIndex(), CDataStore::INVALID_DEVICE_ID);

  // A known id: what the store holds, until released; then only what
  // arrived after the poll.
  store.addHistoryData(History(3), 5);
  link.PollHistoryData(records, 0xAB05);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], History(3));
  link.PollHistoryData(records, 0xAB05);
  ASSERT_EQ(records.size(), 1u);
  store.addHistoryData(History(4), 5);
  EXPECT_TRUE(link.ReleaseHistoryData(records, 0xAB05));
  EXPECT_FALSE(link.ReleaseHistoryData(records, 0xAB06));
  link.PollHistoryData(records, 0xAB05);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], History(4));
  EXPECT_EQ(store.getActiveDeviceIndex(), 5u);
  EXPECT_TRUE(link.ReadDeviceRegistered(0xAB05).Value());
  EXPECT_FALSE(link.ReadDeviceRegistered(0xAB06).Value());
}

// Which station's records fill the store's large buffer, and what the
// hand-over that deactivates it would drop: the count the program asks
// about is the count the store's hand-over then drops, also when the
// station's own buffer is not empty.
TEST_F(BackEndComuTest, ActiveDeviceAndWhatDeactivatingItCosts) {
  CDataStore store(true);
  CBackEndComu link;
  ASSERT_TRUE(link.GetActiveDevice().Read());
  EXPECT_EQ(link.GetActiveDevice().Value(), std::nullopt);
  Register(store, 0, 0x1200);
  Register(store, 5, 0xAB05);
  store.addHistoryData(History(1), 0);
  std::vector<CHistoryDataSet> records;
  EXPECT_TRUE(link.PeekHistoryData(records, 0x1200));
  EXPECT_EQ(records.size(), 1u);
  EXPECT_EQ(link.GetActiveDevice().Value(), std::nullopt) << "a peek activates nothing";
  ASSERT_TRUE(link.CountHeldRecords(0x1200).Read());
  EXPECT_EQ(link.CountHeldRecords(0x1200).Value().Total(), 1u);
  EXPECT_EQ(link.CountHeldRecords(0x1200).Value().Lost, 0u) << "not active: its records stay put";
  ASSERT_TRUE(link.CountHeldRecords(0xAB06).Read());
  EXPECT_EQ(link.CountHeldRecords(0xAB06).Value().Total(), 0u) << "an unknown id holds nothing";

  EXPECT_TRUE(link.PollHistoryData(records, 0xAB05));
  EXPECT_EQ(link.GetActiveDevice().Value(), 0xAB05u);
  for (int minute = 0; minute < 700; ++minute) store.addHistoryData(History(minute), 5);
  for (int minute = 0; minute < 30; ++minute) store.HistoryDataRecords()[5].push_back(History(1000 + minute));
  const CDataStore::THeldRecords held = link.CountHeldRecords(0xAB05).Value();
  EXPECT_EQ(held.History, 700u);
  EXPECT_EQ(held.Lost, 130u) << "600 places, 30 of them taken";
  EXPECT_TRUE(link.PollHistoryData(records, 0x1200));
  EXPECT_TRUE(LogHas("deactivating device[5] has 700 stored HistoryData; 130 HistoryData will be lost"));
  EXPECT_EQ(store.HistoryDataRecords()[5].size(), 600u);
}

// A lock another process holds past its deadline leaves the questions of
// the hand-over unanswered, never answered with "none" or "nothing".
TEST_F(BackEndComuTest, AStoreLockNotHadIsNoAnswer) {
  CDataStore store(true);
  CBackEndComu link;
  Register(store, 5, 0xAB05);
  store.setActiveDeviceIndex(5);
  store.addHistoryData(History(1), 5);
  for (const CDataStore::ELock lock :
       {CDataStore::LOCK_ACTIVE_DEVICE_INDEX, CDataStore::LOCK_SETTINGS, CDataStore::LOCK_HISTORY_DATA}) {
    SCOPED_TRACE(CDataStore::LockName(lock));
    ProcessSignal taken, release;
    const pid_t helper = RunChild([&] {
      CDataStore other(false);
      auto guard = other.Lock(lock, "helper");
      if (!guard.owns()) return 1;
      taken.Raise();
      release.Wait(std::chrono::seconds(60));
      return 0;
    });
    ASSERT_TRUE(taken.Wait(std::chrono::seconds(60)));
    // The active device is named by its index and the registry's id.
    const bool guardsRegistry = lock == CDataStore::LOCK_SETTINGS;
    const bool guardsActive = guardsRegistry || lock == CDataStore::LOCK_ACTIVE_DEVICE_INDEX;
    EXPECT_EQ(link.GetActiveDevice().Read(), !guardsActive);
    EXPECT_FALSE(link.CountHeldRecords(0xAB05).Read());
    EXPECT_EQ(link.ReadRegisteredDevices().Read(), !guardsRegistry);
    EXPECT_EQ(link.ReadDeviceRegistered(0xAB05).Read(), !guardsRegistry);
    if (guardsRegistry) {
      // Nor is an id the registry could not be read for an invalid one.
      EXPECT_FALSE(link.ReadLastStatus(0xAB05).Read());
      EXPECT_FALSE(LogHas("Invalid Id in"));
    }
    release.Raise();
    EXPECT_EQ(WaitChild(helper), 0);
    ASSERT_TRUE(link.GetActiveDevice().Read());
    EXPECT_EQ(link.GetActiveDevice().Value(), 0xAB05u);
    ASSERT_TRUE(link.CountHeldRecords(0xAB05).Read());
    EXPECT_EQ(link.CountHeldRecords(0xAB05).Value().Total(), 1u);
    ASSERT_TRUE(link.ReadDeviceRegistered(0xAB05).Read());
    EXPECT_TRUE(link.ReadDeviceRegistered(0xAB05).Value());
    EXPECT_FALSE(link.ReadDeviceRegistered(0xAB06).Value());
  }
}

// The current-data path while another process holds the settings: not
// read (never the empty path) and not written; both work once it is let go.
TEST_F(BackEndComuTest, TheCurrentDataPathIsNeitherReadNorWrittenWithoutItsLock) {
  CDataStore store(true);
  CBackEndComu link;
  ASSERT_TRUE(link.SetCurrDatName(L"/data/current.dat"));
  {
    testsupport::StoreLockHolder holder(CDataStore::LOCK_SETTINGS, dir_ / "lock-holder.out");
    ASSERT_TRUE(holder.Holds()) << holder.Said();
    EXPECT_FALSE(link.ReadCurrDatPath().Read());
    EXPECT_FALSE(link.SetCurrDatName(L"/data/other.dat"));
    EXPECT_EQ(holder.Release(), 0);
  }
  const StoreAnswer<std::wstring> path = link.ReadCurrDatPath();
  ASSERT_TRUE(path.Read());
  EXPECT_EQ(path.Value(), L"/data/current.dat");
  ASSERT_TRUE(link.SetCurrDatName(L""));
  ASSERT_TRUE(link.ReadCurrDatPath().Read());
  EXPECT_EQ(link.ReadCurrDatPath().Value(), L"") << "an empty path read is a path";
}

// A hand-over left pending (the program went on while the store could not
// be read) refuses every activating call for its station, from wherever it
// comes, as a missed lock leaves it, and the log says so once; the
// hand-over made, they go through.
TEST_F(BackEndComuTest, APendingHandOverRefusesTheActivatingCallsForItsStation) {
  CDataStore store(true);
  CBackEndComu link;
  Register(store, 0, 0x1200);
  Register(store, 5, 0xAB05);
  store.setActiveDeviceIndex(5);
  store.addHistoryData(History(1), 0);
  link.HandedOverTo(5);
  link.HandOverPending(0);
  EXPECT_TRUE(link.IsHandOverPending(0));
  std::vector<CHistoryDataSet> history{History(9)};
  std::vector<CAlarmEvent> events;
  CCurrentData current;
  CDeviceConfig config;
  unsigned slot = 0;
  struct Call {
    const char* name;
    // What the call gave when it was refused.
    std::function<bool()> refused;
  };
  const Call calls[] = {
      {"ReadLastStatus", [&] { return !link.ReadLastStatus(0x1200).Read(); }},
      {"PollHistoryData", [&] { return !link.PollHistoryData(history, 0x1200) && history.size() == 1; }},
      {"PollAlarmEvents", [&] { return !link.PollAlarmEvents(events, 0x1200); }},
      {"ReadCurrentWeather", [&] { return !link.ReadCurrentWeather(0x1200).Read(); }},
      {"ReadConfiguration", [&] { return !link.ReadConfiguration(0x1200).Read(); }},
      {"ReadLastSeen", [&] { return !link.ReadLastSeen(0x1200).Read(); }},
      {"SetConfig", [&] { return link.SetConfig(config, 100, 0x1200) == CDataStore::ERR_STORE_UNREAD; }},
      {"FirstTimeConfig", [&] { return link.FirstTimeConfig(slot, 100) == CDataStore::ERR_STORE_UNREAD; }},
      {"GetCurrentWeather",
       [&] { return link.GetCurrentWeather(current, 100, 0x1200) == CDataStore::ERR_STORE_UNREAD; }},
      {"GetConfig", [&] { return link.GetConfig(config, 100, 0x1200) == CDataStore::ERR_STORE_UNREAD; }},
      {"SetTime", [&] { return link.SetTime(100, 0x1200) == CDataStore::ERR_STORE_UNREAD; }},
  };
  for (const Call& call : calls) {
    SCOPED_TRACE(call.name);
    EXPECT_TRUE(call.refused());
    EXPECT_TRUE(call.refused());
    EXPECT_EQ(store.getActiveDeviceIndex(), 5u);
  }
  EXPECT_EQ(LogCount("is refused until the service's data can be read"), 1u) << "told once";
  // The station the store is still handed over to is read as before.
  EXPECT_TRUE(link.ReadLastStatus(0xAB05).Read());
  EXPECT_FALSE(LogHas("before any hand-over"));

  link.HandedOverTo(0);
  EXPECT_FALSE(link.IsHandOverPending(0));
  EXPECT_TRUE(link.PollHistoryData(history, 0x1200));
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0], History(1));
  EXPECT_EQ(store.getActiveDeviceIndex(), 0u);
  EXPECT_FALSE(LogHas("before any hand-over"));
}

// The calls the link names as activating make the station the active
// device, and only those; made for another station than the one the store
// was handed over to, each is refused, the active device kept, and logged
// once per station until the next hand-over. Before any hand-over they are
// made and logged as a fault.
TEST_F(BackEndComuTest, OnlyTheActivatingCallsActivateAndAnotherStationIsRefused) {
  CDataStore store(true);
  CBackEndComu link;
  Register(store, 0, 0x1200);
  Register(store, 5, 0xAB05);
  std::vector<CHistoryDataSet> history;
  std::vector<CAlarmEvent> events;
  struct Call {
    const char* name;
    bool activates;
    std::function<void()> run;
  };
  const Call calls[] = {
      {"ReadLastStatus", true, [&] { link.ReadLastStatus(0x1200); }},
      {"ReadCurrentWeather", true, [&] { link.ReadCurrentWeather(0x1200); }},
      {"PollHistoryData", true, [&] { link.PollHistoryData(history, 0x1200); }},
      {"PollAlarmEvents", true, [&] { link.PollAlarmEvents(events, 0x1200); }},
      {"ReadConfiguration", true, [&] { link.ReadConfiguration(0x1200); }},
      {"ReadLastSeen", true, [&] { link.ReadLastSeen(0x1200); }},
      {"PeekHistoryData", false, [&] { link.PeekHistoryData(history, 0x1200); }},
      {"PeekAlarmEvents", false, [&] { link.PeekAlarmEvents(events, 0x1200); }},
      {"ReleaseHistoryData", false, [&] { link.ReleaseHistoryData(history, 0x1200); }},
      {"CountHeldRecords", false, [&] { link.CountHeldRecords(0x1200); }},
      {"GetActiveDevice", false, [&] { link.GetActiveDevice(); }},
      {"ReadDeviceRegistered", false, [&] { link.ReadDeviceRegistered(0x1200); }},
      {"ReadRegisteredDevices", false, [&] { link.ReadRegisteredDevices(); }},
      {"ResetHistoryMarker", false, [&] { link.ResetHistoryMarker(0x1200); }},
  };
  const std::string refusal = "for device[0] is refused: the store is handed over to device[5]";
  for (const Call& call : calls) {
    SCOPED_TRACE(call.name);
    store.setActiveDeviceIndex(5);
    link.HandedOverTo(5);
    const std::size_t refusals = LogCount(refusal);
    call.run();
    EXPECT_EQ(store.getActiveDeviceIndex(), 5u) << "the station handed over to stays active";
    EXPECT_EQ(LogCount(refusal), refusals + (call.activates ? 1u : 0u));
    call.run();
    EXPECT_EQ(LogCount(refusal), refusals + (call.activates ? 1u : 0u)) << "once per station";
  }
  // Refused as a missed lock: an answer that says it could not be read.
  store.setActiveDeviceIndex(5);
  link.HandedOverTo(5);
  EXPECT_FALSE(link.ReadConfiguration(0x1200).Read());
  EXPECT_EQ(link.SetConfig(CDeviceConfig(), 100, 0x1200), CDataStore::ERR_STORE_UNREAD);
  EXPECT_EQ(store.getActiveDeviceIndex(), 5u);

  link.HandedOverTo(0);
  const std::size_t refusals = LogCount(refusal);
  EXPECT_TRUE(link.ReadConfiguration(0x1200).Read());
  EXPECT_EQ(store.getActiveDeviceIndex(), 0u);
  EXPECT_EQ(LogCount(refusal), refusals) << "handed over first";

  // Before any hand-over the call is made, and logged as a fault.
  CBackEndComu fresh;
  store.setActiveDeviceIndex(5);
  EXPECT_TRUE(fresh.ReadConfiguration(0x1200).Read());
  EXPECT_EQ(store.getActiveDeviceIndex(), 0u);
  EXPECT_TRUE(LogHas("makes device[0] the store's active device before any hand-over"));
}

TEST_F(BackEndComuTest, NextFreeSlotAndHistoryReset) {
  CDataStore store(true);
  CBackEndComu link;
  store.setTransceiverId(0x34);
  Register(store, 0, 0x3400);
  Register(store, 1, 0x3401);
  EXPECT_EQ(link.ReadNextFreeDeviceIndex().Value(), 2u);
  link.ResetHistoryMarker(0x3402);
  EXPECT_FALSE(store.getReReadHistory(2));
  link.ResetHistoryMarker(0x3401);
  EXPECT_TRUE(store.getReReadHistory(1));
}

TEST_F(BackEndComuTest, ErrorTexts) {
  const std::pair<unsigned, const wchar_t*> table[] = {
      {0, L"Success"},
      {1, L"Timeout"},
      {2, L"The communication service is not running"},
      {3, L"Device is not synchronized"},
      {4, L"No transceiver found"},
      {5, L"Maximun number of devices synchronized"},
      {6, L"Unknown error"},
      {0xFFFFFFFF, L"Unknown error"},
  };
  for (const auto& [code, text] : table) EXPECT_EQ(CBackEndComu::GetErrorText(code), text) << code;
}

TEST_F(BackEndComuTest, RequestsReachTheServiceWhileItRuns) {
  EXPECT_FALSE(CBackEndComu::IsServiceRunning());
  FakeService service({.answer = FakeAnswer::Complete});
  ASSERT_TRUE(service.Started());
  EXPECT_TRUE(CBackEndComu::IsServiceRunning());
  CBackEndComu link;
  CDataStore store(false);
  Register(store, 3, 0x1203);
  CDeviceConfig wanted = StationConfig();
  EXPECT_EQ(link.SetConfig(wanted, 10000, 0x1203), CDataStore::ERR_SUCCESS);
  EXPECT_EQ(link.ReadConfiguration(0x1203).Value().Name[0], "Cellar");
  EXPECT_EQ(link.UnregisterWS(0x1203), CDataStore::ERR_SUCCESS);
  EXPECT_FALSE(link.ReadDeviceRegistered(0x1203).Value());
  EXPECT_EQ(service.Stop(), 0);
  EXPECT_FALSE(CBackEndComu::IsServiceRunning());
}

TEST_F(BackEndComuTest, TransceiverPresenceThroughItsOwnHandle) {
  EXPECT_FALSE(CBackEndComu::IsTransceiverPresent());
  CTransceiverModel model;
  const std::string socket = (dir_ / "sim.sock").string();
  CSimServer server(model, socket);
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  setenv("KAVRIX_SIMULATOR", socket.c_str(), 1);
  EXPECT_TRUE(CBackEndComu::IsTransceiverPresent());
  EXPECT_TRUE(CBackEndComu::IsTransceiverPresent());
  model.SetIds(0x1111, 0x2222);
  EXPECT_FALSE(CBackEndComu::IsTransceiverPresent());
  model.SetIds(0x6666, 0x5555);
  model.SetUnplugged(true);
  EXPECT_FALSE(CBackEndComu::IsTransceiverPresent());
  server.Stop();
}

// Runs against the process's one link; ctest runs each test in a process
// of its own, so the link sees this test's folder.
TEST_F(BackEndComuTest, ConnectionTestOfTheOptions) {
  CTransceiverModel model;
  const std::string socket = (dir_ / "sim.sock").string();
  CSimServer server(model, socket);
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  setenv("KAVRIX_SIMULATOR", socket.c_str(), 1);

  const int channel = Options::GetCurrentChannel();
  Options::SetCurrentChannel(-1);
  EXPECT_EQ(Options::CheckDeviceConnection(0x1204), CDataStore::ERR_SERVICE_NOT_RUNNING);
  // Without the service the transceiver is nobody's: the service is named.
  model.SetUnplugged(true);
  EXPECT_EQ(Options::CheckDeviceConnection(0x1204), CDataStore::ERR_SERVICE_NOT_RUNNING);
  model.SetUnplugged(false);
  FakeService service({.answer = FakeAnswer::Silent});
  ASSERT_TRUE(service.Started());
  CDataStore store(false);
  Register(store, 4, 0x1204);
  EXPECT_EQ(Options::CheckDeviceConnection(0x1204), CDataStore::ERR_DEVICE_NOT_SYNCHRONIZED);
  Options::SetCurrentChannel(0);
  EXPECT_EQ(Options::CheckDeviceConnection(0x1204), CDataStore::ERR_MAX_DEVICES);  // never seen

  // Seen `ago` seconds before the check; repeated when a second passed.
  const auto checkSeen = [&](int ago) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      const COleDateTime now = COleDateTime::GetCurrentTime();
      store.setLastSeen(now - COleDateTimeSpan(0, 0, 0, ago), 4);
      const int result = Options::CheckDeviceConnection(0x1204).value_or(-1);
      if (COleDateTime::GetCurrentTime() == now) return result;
    }
    return -1;
  };
  EXPECT_EQ(checkSeen(60), CDataStore::ERR_SUCCESS);
  EXPECT_EQ(checkSeen(61), CDataStore::ERR_MAX_DEVICES);
  // Not later than the threshold: counts as never seen.
  Options::SetLastSeenThreshold(COleDateTime::GetCurrentTime());
  EXPECT_EQ(checkSeen(10), CDataStore::ERR_MAX_DEVICES);
  Options::SetLastSeenThreshold(COleDateTime());

  // The logger's last call or the registry held by another process: no
  // answer, never "not seen".
  for (const CDataStore::ELock lock : {CDataStore::LOCK_LAST_SEEN, CDataStore::LOCK_SETTINGS}) {
    SCOPED_TRACE(CDataStore::LockName(lock));
    store.setLastSeen(COleDateTime::GetCurrentTime(), 4);
    testsupport::StoreLockHolder holder(lock, dir_ / "lock-holder.out");
    ASSERT_TRUE(holder.Holds()) << holder.Said();
    EXPECT_EQ(Options::CheckDeviceConnection(0x1204), std::nullopt);
    EXPECT_EQ(holder.Release(), 0);
    EXPECT_EQ(Options::CheckDeviceConnection(0x1204), CDataStore::ERR_SUCCESS);
  }

  store.setCurrDatName(L"/data/current.dat");
  EXPECT_EQ(CBackEndComu::Instance().ReadCurrDatPath().Value(), L"/data/current.dat");

  model.SetUnplugged(true);
  EXPECT_EQ(checkSeen(1), CDataStore::ERR_NO_TRANSCEIVER);
  Options::SetCurrentChannel(channel);
  EXPECT_EQ(service.Stop(), 0);
  server.Stop();
}

// On a thread that keeps rounds (the window thread), the link's reads meet a
// store lock another process holds once a round: after one read waited its
// deadline in vain, the round's further reads only try. A write keeps its
// full deadline whatever the round, and the next round may wait again. A
// thread without rounds waits every time.
TEST_F(BackEndComuTest, ARoundCutsItsReadsShortButNeverAWrite) {
  CDataStore store(true);
  CBackEndComu link;
  Register(store, 4, 0x1204);
  const auto missed = [] { return Platform::CountedForTest(Platform::RobustMutex::kDeadlineMissed); };
  const auto tried = [] { return Platform::CountedForTest(StoreWaitRounds::kTriedOnly); };
  testsupport::StoreLockHolder holder(CDataStore::LOCK_SETTINGS, dir_ / "lock-holder.out");
  ASSERT_TRUE(holder.Holds()) << holder.Said();
  {
    StoreWaitRounds::Rounds rounds(std::chrono::minutes(10));
    const unsigned missedBefore = missed(), triedBefore = tried();
    EXPECT_FALSE(link.ReadCommModeInterval().Read());
    EXPECT_EQ(missed(), missedBefore + 1);
    EXPECT_FALSE(link.ReadRegisteredDevices().Read());
    EXPECT_FALSE(link.ReadDeviceRegistered(0x1204).Read());
    EXPECT_EQ(missed(), missedBefore + 1);
    EXPECT_EQ(tried(), triedBefore + 2);
    link.SetCommModeInterval(60);
    link.SetDownloadHistory(true);
    EXPECT_EQ(missed(), missedBefore + 3) << "a write waits its deadline";
    EXPECT_EQ(tried(), triedBefore + 2);
    rounds.NewRound();
    EXPECT_FALSE(link.ReadCommModeInterval().Read());
    EXPECT_EQ(missed(), missedBefore + 4);
  }
  const unsigned missedBefore = missed();
  EXPECT_FALSE(link.ReadCommModeInterval().Read());
  EXPECT_FALSE(link.ReadRegisteredDevices().Read());
  EXPECT_EQ(missed(), missedBefore + 2);
  EXPECT_EQ(holder.Release(), 0);
  EXPECT_TRUE(link.ReadDeviceRegistered(0x1204).Read());
}

// A round waits one deadline in all. Another process stuck on a busy lock
// holds the lock before it, and that one is had only after a wait: the
// round's next busy lock then waits no more than what is left, never a
// second full deadline.
TEST_F(BackEndComuTest, ARoundWaitsOneDeadlineInAll) {
  CDataStore store(true);
  CBackEndComu link;
  Register(store, 4, 0x1204);
  const auto cut = [] { return Platform::CountedForTest(StoreWaitRounds::kWaitCut); };
  testsupport::StoreLockHolder holder(CDataStore::LOCK_LAST_SEEN, dir_ / "lock-holder.out");
  ASSERT_TRUE(holder.Holds()) << holder.Said();
  StoreWaitRounds::Rounds rounds(std::chrono::minutes(10));

  // Nothing waited for before: the busy lock waits its full deadline.
  rounds.NewRound();
  unsigned before = cut();
  EXPECT_FALSE(link.ReadLastSeen(0x1204).Read());
  EXPECT_EQ(cut(), before);

  // The settings are let go once the round's read waits for them. On a
  // loaded machine that can come after the read's deadline: then again.
  bool gotAfterWaiting = false;
  for (int attempt = 0; attempt < 20 && !gotAfterWaiting; ++attempt) {
    rounds.NewRound();
    std::atomic<bool> holds{false};
    std::atomic<bool> tried{false};
    std::atomic<bool> done{false};
    std::thread other([&] {
      CNamedScopedLock settings = store.Lock(CDataStore::LOCK_SETTINGS, "ARoundWaitsOneDeadlineInAll");
      holds = settings.owns();
      tried = true;
      while (settings.owns() && settings.mutex()->Waiters() == 0 && !done) std::this_thread::sleep_for(1ms);
    });
    while (!tried) std::this_thread::sleep_for(1ms);
    if (!holds) {
      other.join();
      FAIL() << "the settings could not be taken";
    }
    before = cut();
    gotAfterWaiting = link.ReadCommModeInterval().Read();
    done = true;
    other.join();
    if (!gotAfterWaiting) continue;
    EXPECT_FALSE(link.ReadLastSeen(0x1204).Read());
    EXPECT_EQ(cut(), before + 1);
  }
  EXPECT_TRUE(gotAfterWaiting);
  EXPECT_EQ(holder.Release(), 0);
  rounds.NewRound();
  EXPECT_TRUE(link.ReadLastSeen(0x1204).Read());
}
