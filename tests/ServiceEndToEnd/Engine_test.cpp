// The engine in this process: start-up and ordered shutdown, the heartbeat
// fallback, the service's own set-time requests and the write probe.
#include <algorithm>

#include <gtest/gtest.h>

#include "CommunicationService.h"
#include "DataStore.h"
#include "GlobalMutex.h"
#include "ServiceTestUtil.h"
#include "Support/StoreLockHolder.h"
#include "Tracer.h"

namespace {

using namespace e2e;
using SystemClock = std::chrono::system_clock;

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Tracer::Instance().SetFile(machine_.Dir() / "engine.log");
    Tracer::Instance().SetLevel(6);
    // No transceiver unless a test serves one.
    ::setenv("KAVRIX_SIMULATOR", (machine_.Dir() / "absent.sock").c_str(), 1);
  }
  void TearDown() override {
    engine_.reset();
    Tracer::Instance().SetFile(fs::path());
    ::unsetenv("KAVRIX_SIMULATOR");
  }

  // An engine whose own time checker never ticks: the tests tick it.
  void StartQuiet() {
    CCommunicationService::Timing timing;
    timing.Tick = std::chrono::hours(1);
    engine_ = std::make_unique<CCommunicationService>(timing, [] { return SystemClock::now(); });
    ASSERT_TRUE(engine_->Store());
  }

  std::string Log() const { return ReadText(machine_.Dir() / "engine.log"); }
  CDataStore& Store() { return *engine_->Store(); }

  unsigned& Counter() { return Store().GetSyncRecords().FrontendActivity->Counter; }

  struct RequestView {
    std::uint32_t Type, State, Index;
  };
  RequestView Request() {
    CDataStore::SyncRecords sync = Store().GetSyncRecords();
    CNamedScopedLock lock = Store().Lock(sync, CDataStore::LOCK_REQUEST, "test");
    return {sync.Request->Type, sync.Request->State, sync.Request->Index};
  }
  void EndRequest() {
    CDataStore::SyncRecords sync = Store().GetSyncRecords();
    CNamedScopedLock lock = Store().Lock(sync, CDataStore::LOCK_REQUEST, "test");
    sync.Request->Type = CDataStore::REQUEST_NONE;
    sync.Request->State = CDataStore::STATE_FINISHED;
    sync.Request->Index = CDataStore::MAX_DEVICES;
  }
  void Register(unsigned id) {
    Store().setLastRegisteredDevice(id);
    ASSERT_EQ(Store().addNewDevice(), id & 0xFF);
    Store().getLastRegisteredDevice(true);
  }
  // What the radio thread does when the station acknowledged its time.
  void MarkTimeSet(unsigned index) {
    engine_->Dispatcher()->WithTimeMarks([&](CFrameDispatcher::TimeMarks& marks) {
      marks.TimeSetDone.set(index);
      marks.TimeSetPending.reset(index);
    });
    EndRequest();
  }

  TempMachine machine_;
  std::unique_ptr<CCommunicationService> engine_;
};

TEST_F(EngineTest, ComesUpWholeAndStopsInOrder) {
  SimRig rig(machine_.Dir() / "k.sock");
  engine_ = std::make_unique<CCommunicationService>();
  EXPECT_TRUE(GlobalMutexExists(CDataStore::STORE_NAME_W));
  ASSERT_TRUE(WaitUntil([&] { return engine_->IsComplete(); }));
  ASSERT_TRUE(WaitUntil([&] { return rig.Receiving(); }));
  // No history download: the engine's own interval is the idle one.
  EXPECT_EQ(Store().getCommModeInterval(), CCommunicationService::INTERVAL_IDLE);

  engine_->Shutdown();
  EXPECT_FALSE(engine_->IsComplete());
  EXPECT_FALSE(GlobalMutexExists(CDataStore::STORE_NAME_W));
  const std::string log = Log();
  EXPECT_TRUE(InOrder(log, TerminationLines())) << log;
  engine_->Shutdown();  // once only
  EXPECT_EQ(Log(), log);
}

TEST_F(EngineTest, HistoryDownloadChoosesTheStartInterval) {
  {
    CDataStore store(true);
    ASSERT_TRUE(store.IsOpen());
    store.setDownloadHistory(true);
  }
  StartQuiet();
  EXPECT_EQ(Store().getCommModeInterval(), CCommunicationService::INTERVAL_HISTORY);
}

// The machine-wide folder is a file: no store, no threads, a quick stop.
TEST_F(EngineTest, WithoutAStoreNoThreadRuns) {
  std::ofstream(machine_.Dir() / "blocked") << "x";
  ::setenv("VELDRANE_COMMON_APPDATA", (machine_.Dir() / "blocked" / "common").c_str(), 1);
  engine_ = std::make_unique<CCommunicationService>();
  EXPECT_FALSE(engine_->IsComplete());
  engine_->Shutdown();
  EXPECT_EQ(Log().find("terminating"), std::string::npos);
}

// A second engine while one runs must not open the store in service mode,
// which would replace the lock records the running engine is using.
TEST_F(EngineTest, SecondEngineLeavesTheRunningOneAlone) {
  StartQuiet();
  CDataStore::TRequest* request = Store().GetSyncRecords().Request;
  CCommunicationService::Timing timing;
  timing.Tick = std::chrono::hours(1);
  CCommunicationService second(timing, [] { return SystemClock::now(); });
  EXPECT_FALSE(second.IsComplete());
  EXPECT_FALSE(second.Store());
  EXPECT_EQ(Store().GetSyncRecords().Request, request);
  EXPECT_NE(Log().find("existing application instance detected!"), std::string::npos) << Log();
  second.Shutdown();
  EXPECT_TRUE(GlobalMutexExists(CDataStore::STORE_NAME_W)) << "the first engine still holds the marker";
}

// The counter passes 300 after 301 ticks without a heartbeat; the interval
// then falls back and the count starts again.
TEST_F(EngineTest, MissingHeartbeatFallsBackToTheOwnInterval) {
  StartQuiet();
  for (const bool download : {true, false}) {
    SCOPED_TRACE(download);
    Store().setDownloadHistory(download);
    Store().setCommModeInterval(3);
    Store().ForntEndAlive(true);
    const auto now = SystemClock::now();
    for (int tick = 0; tick < 300; ++tick) engine_->TimeCheckTick(now);
    EXPECT_EQ(Counter(), 300u);
    EXPECT_EQ(Store().getCommModeInterval(), 3u);
    engine_->TimeCheckTick(now);
    EXPECT_EQ(Counter(), 0u);
    EXPECT_EQ(Store().getCommModeInterval(), download ? 60u : 4095u);
  }
  // A heartbeat in time keeps the desktop program's interval.
  Store().setCommModeInterval(3);
  for (int tick = 0; tick < 900; ++tick) {
    if (tick % 200 == 0) Store().ForntEndAlive(true);
    engine_->TimeCheckTick(SystemClock::now());
  }
  EXPECT_EQ(Store().getCommModeInterval(), 3u);
}

// The thread itself ticks: with a short tick the fallback comes quickly.
TEST_F(EngineTest, TimeCheckerThreadCountsTheMissingHeartbeat) {
  CCommunicationService::Timing timing;
  timing.Tick = 2ms;
  engine_ = std::make_unique<CCommunicationService>(timing);
  ASSERT_TRUE(engine_->Store());
  Store().setCommModeInterval(3);
  EXPECT_TRUE(WaitUntil([&] { return Store().getCommModeInterval() == CCommunicationService::INTERVAL_IDLE; }));
}

TEST_F(EngineTest, NoSetTimeRequestWhileTimeUpdatesAreOff) {
  StartQuiet();
  Register(0x010103);
  Store().setUpdateDeviceTime(false);
  auto now = SystemClock::now();
  for (int tick = 0; tick < 5; ++tick) {
    now += std::chrono::hours(tick % 2 ? 1 : -3);  // the clock jumps about
    engine_->TimeCheckTick(now);
    EXPECT_EQ(Request().Type, CDataStore::REQUEST_NONE);
  }
}

// Each registered station gets the time once, the highest slot first; a
// clock step makes all of them due again; a busy block is left alone.
TEST_F(EngineTest, SetTimeRequestsCoverTheRegisteredStations) {
  StartQuiet();
  Register(0x010103);
  Register(0x010107);
  Store().setUpdateDeviceTime(true);
  auto now = SystemClock::now();
  engine_->TimeCheckTick(now);
  const RequestView request = Request();
  EXPECT_EQ(request.Type, CDataStore::REQUEST_SET_TIME);
  EXPECT_EQ(request.State, CDataStore::STATE_POSTED);
  EXPECT_EQ(request.Index, 7u);
  engine_->Dispatcher()->WithTimeMarks([](CFrameDispatcher::TimeMarks& marks) {
    EXPECT_TRUE(marks.TimeSetPending.test(3));
    EXPECT_TRUE(marks.TimeSetPending.test(7));
    EXPECT_EQ(marks.TimeSetPending.count(), 2u);
  });
  // Still running: nothing new is posted.
  engine_->TimeCheckTick(now += 1s);
  EXPECT_EQ(Request().Index, 7u);

  MarkTimeSet(7);
  engine_->TimeCheckTick(now += 1s);
  EXPECT_EQ(Request().Index, 3u);
  MarkTimeSet(3);
  engine_->TimeCheckTick(now += 1s);
  EXPECT_EQ(Request().Type, CDataStore::REQUEST_NONE);

  // Under 30 s either way is no step.
  engine_->TimeCheckTick(now += 29s);
  engine_->TimeCheckTick(now -= 28s);
  EXPECT_EQ(Request().Type, CDataStore::REQUEST_NONE);
  engine_->TimeCheckTick(now -= 31s);
  EXPECT_EQ(Request().Type, CDataStore::REQUEST_SET_TIME);
  EXPECT_EQ(Request().Index, 7u);

  // A desktop request in the block is never replaced.
  EndRequest();
  {
    CDataStore::SyncRecords sync = Store().GetSyncRecords();
    CNamedScopedLock lock = Store().Lock(sync, CDataStore::LOCK_REQUEST, "test");
    sync.Request->Type = CDataStore::REQUEST_GET_CONFIG;
    sync.Request->State = CDataStore::STATE_POSTED;
    sync.Request->Index = 3;
  }
  engine_->TimeCheckTick(now += 1s);
  EXPECT_EQ(Request().Type, CDataStore::REQUEST_GET_CONFIG);
}

// The last due station acknowledges its time while the tick waits for the
// request lock: the tick then finds nothing to post and goes on.
TEST_F(EngineTest, StationMarkedDoneWhileTheTickWaitsForTheBlock) {
  StartQuiet();
  Register(0x010103);
  Store().setUpdateDeviceTime(true);
  std::string failure;
  std::thread tick;
  {
    CDataStore::SyncRecords sync = Store().GetSyncRecords();
    CNamedScopedLock lock = Store().Lock(sync, CDataStore::LOCK_REQUEST, "test");
    ASSERT_TRUE(lock.owns());
    tick = std::thread([&] {
      try {
        engine_->TimeCheckTick(SystemClock::now());
      } catch (const std::exception& e) {
        failure = e.what();
      }
    });
    // Well inside the lock's deadline, long after the tick saw the station due.
    std::this_thread::sleep_for(60ms);
    engine_->Dispatcher()->WithTimeMarks([](CFrameDispatcher::TimeMarks& marks) { marks.TimeSetDone.set(3); });
  }
  tick.join();
  EXPECT_EQ(failure, "");
  EXPECT_EQ(Request().Type, CDataStore::REQUEST_NONE);
  // The time checker goes on ticking afterwards.
  engine_->TimeCheckTick(SystemClock::now());
  EXPECT_EQ(Request().Type, CDataStore::REQUEST_NONE);
}

// The desktop side asks through the store; the probe answers.
TEST_F(EngineTest, WriteProbeAnswersAndLeavesNoFile) {
  StartQuiet();
  CDataStore desktop(false);
  ASSERT_TRUE(desktop.IsOpen());
  const fs::path folder = machine_.Dir() / "out";
  fs::create_directories(folder);

  struct Case {
    fs::path base;
    bool writable;
  };
  const Case cases[] = {
      {folder / "Veldrane.dat", true},
      {machine_.Dir() / "missing" / "Veldrane.dat", false},
      {fs::path("relative.dat"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    desktop.setCurrDatName(c.base.wstring());
    bool writable = !c.writable;
    ASSERT_EQ(desktop.CheckCurDat(writable), CDataStore::ERR_SUCCESS);
    EXPECT_EQ(writable, c.writable);
  }
  EXPECT_TRUE(fs::is_empty(folder));

  // A user's own file of the probe's name survives the question.
  desktop.setCurrDatName((folder / "Veldrane.dat").wstring());
  std::ofstream(folder / "Veldrane.dat.tst") << "mine";
  bool writable = false;
  ASSERT_EQ(desktop.CheckCurDat(writable), CDataStore::ERR_SUCCESS);
  EXPECT_TRUE(writable);
  EXPECT_EQ(ReadText(folder / "Veldrane.dat.tst"), "mine");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// Another process holds the settings: the probe cannot read the path and
// says so (never "not writable"), and the time checker keeps the
// desktop's interval rather than one chosen by a history download it could
// not read; both answer once the lock is let go.
TEST_F(EngineTest, SettingsAnotherProcessHoldsAreNeitherProbedNorTakenForDefaults) {
  StartQuiet();
  CDataStore desktop(false);
  ASSERT_TRUE(desktop.IsOpen());
  const fs::path folder = machine_.Dir() / "out";
  fs::create_directories(folder);
  desktop.setCurrDatName((folder / "Veldrane.dat").wstring());
  Store().setDownloadHistory(true);
  Store().setCommModeInterval(3);
  Counter() = CCommunicationService::HEARTBEAT_LIMIT;
  {
    testsupport::StoreLockHolder holder(CDataStore::LOCK_SETTINGS, machine_.Dir() / "lock-holder.out");
    ASSERT_TRUE(holder.Holds()) << holder.Said();
    // The probe spends the lock's deadline on the path: on a loaded machine
    // its answer may come after the question's 500 ms.
    bool writable = true;
    CDataStore::EErrorType answer = CDataStore::ERR_TIMEOUT;
    ASSERT_TRUE(WaitUntil([&] { return (answer = desktop.CheckCurDat(writable)) != CDataStore::ERR_TIMEOUT; }, 120s));
    EXPECT_EQ(answer, CDataStore::ERR_STORE_UNREAD);
    EXPECT_FALSE(writable);
    for (int tick = 0; tick < 2; ++tick) engine_->TimeCheckTick(SystemClock::now());
    EXPECT_GT(Counter(), CCommunicationService::HEARTBEAT_LIMIT) << "tried again on the next tick";
    EXPECT_EQ(holder.Release(), 0);
  }
  EXPECT_EQ(Store().getCommModeInterval(), 3u);
  engine_->TimeCheckTick(SystemClock::now());
  EXPECT_EQ(Counter(), 0u);
  EXPECT_EQ(Store().getCommModeInterval(), CCommunicationService::INTERVAL_HISTORY);
  bool writable = false;
  ASSERT_TRUE(WaitUntil([&] { return desktop.CheckCurDat(writable) == CDataStore::ERR_SUCCESS; }, 120s));
  EXPECT_TRUE(writable);
  EXPECT_TRUE(fs::is_empty(folder));
}

// Another process takes the probe's lock while the probe waits and keeps
// it: the probe tries again on its next rounds, tells the streak once, and
// answers as soon as the lock is let go. Short rounds here; the service
// program is tried with a long hold in BusyLocks_test.cpp.
TEST_F(EngineTest, TheWriteProbeOutlastsItsLockHeldByAnotherProcess) {
  CCommunicationService::Timing timing;
  timing.Tick = std::chrono::hours(1);
  timing.ProbeSlice = 50ms;
  timing.ProbeRetry = 50ms;
  engine_ = std::make_unique<CCommunicationService>(timing, [] { return SystemClock::now(); });
  ASSERT_TRUE(engine_->Store());
  CDataStore desktop(false);
  const fs::path folder = machine_.Dir() / "out";
  fs::create_directories(folder);
  desktop.setCurrDatName((folder / "Veldrane.dat").wstring());
  const std::string lost = "lock \"DataStore->CurLastCheck->Lock\" not had again after a wait";
  const std::string missed = "failed to aquire lock \"DataStore->CurLastCheck->Lock\"";
  {
    testsupport::StoreLockHolder holder(CDataStore::LOCK_CUR_LAST_CHECK, machine_.Dir() / "lock-holder.out");
    ASSERT_TRUE(holder.Holds()) << holder.Said();
    ASSERT_TRUE(WaitUntil([&] { return Log().find(missed) != std::string::npos; }, 120s)) << Log();
    bool writable = true;
    EXPECT_EQ(desktop.CheckCurDat(writable), CDataStore::ERR_STORE_UNREAD);
    EXPECT_EQ(holder.Release(), 0);
  }
  bool writable = false;
  ASSERT_TRUE(WaitUntil([&] { return desktop.CheckCurDat(writable) == CDataStore::ERR_SUCCESS; }, 120s)) << Log();
  EXPECT_TRUE(writable);
  engine_->Shutdown();
  const std::string log = Log();
  EXPECT_EQ(CountOf(log, lost), 1u) << log;
  EXPECT_EQ(CountOf(log, missed), 1u) << log;
  // Told by whichever of the probe and the question had it first.
  EXPECT_EQ(CountOf(log, "CurLastCheck->Lock\" acquired again"), 1u) << log;
  EXPECT_EQ(CountOf(log, "terminating CurLastChecker thread."), 1u) << "only the stop ends it";
  EXPECT_TRUE(InOrder(log, {missed, "acquired again", "terminating CurLastChecker thread."})) << log;
}

// A stop that comes before the probe has begun to wait still ends it, and
// at once: the probe depends neither on the wake-up alone nor on its slice
// (an hour here).
TEST_F(EngineTest, StopRightAfterStartNeverHangs) {
  CCommunicationService::Timing timing;
  timing.ProbeSlice = std::chrono::hours(1);
  for (int round = 0; round < 20; ++round) {
    engine_ = std::make_unique<CCommunicationService>(timing);
    const auto started = std::chrono::steady_clock::now();
    engine_->Shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    engine_.reset();
  }
  const std::string log = Log();
  std::size_t probeEnds = 0;
  for (std::size_t at = 0; (at = log.find("terminating CurLastChecker thread.", at)) != std::string::npos; ++at)
    ++probeEnds;
  EXPECT_EQ(probeEnds, 20u);
}

}  // namespace
