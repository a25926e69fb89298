// The request block against a fake service process: outcomes of the posting
// operations, the block after each, the checks made before it is touched,
// and the service's budget.
#include <boost/interprocess/exceptions.hpp>

#include "FakeService.h"

using namespace std::chrono_literals;

namespace {

// The field order matters, since the images below are written as plain value lists. The generated
// comparison covers all four fields, so even one spent tick makes two images differ.
struct BlockImage {
  std::uint32_t Type, State, Ticks, Index;
  bool operator==(const BlockImage&) const = default;
};

// Copies all fields under one lock, because the service process may change the block between two
// single reads. Without an attached block the image is all zeros.
BlockImage ReadBlock(CDataStore& store) {
  auto lock = store.Lock(CDataStore::LOCK_REQUEST, "test");
  const auto* r = store.GetSyncRecords().Request;
  return r ? BlockImage{r->Type, r->State, r->Ticks, r->Index} : BlockImage{0, 0, 0, 0};
}

// Sets the four fields under one lock, so the service never sees half an image. The store must be
// attached, as the block is used without a check.
void WriteBlock(CDataStore& store, const BlockImage& image) {
  auto lock = store.Lock(CDataStore::LOCK_REQUEST, "test");
  auto* r = store.GetSyncRecords().Request;
  r->Type = image.Type;
  r->State = image.State;
  r->Ticks = image.Ticks;
  r->Index = image.Index;
}

// Enters the id directly, without addNewDevice, so a slot can be occupied without resetting
// anything else stored for it.
void Register(CDataStore& store, unsigned slot, unsigned id) {
  auto lock = store.Lock(CDataStore::LOCK_SETTINGS, "test");
  store.SettingsRecord()->RegisteredDevices[slot] = id;
}

const BlockImage kIdle{CDataStore::REQUEST_NONE, CDataStore::STATE_FINISHED, 0, CDataStore::MAX_DEVICES};

// Leaves out Ticks, because a finished request may leave part of its budget behind. Where the
// budget matters, tests check it separately or compare with kIdle.
bool IsIdle(const BlockImage& b) {
  return b.Type == CDataStore::REQUEST_NONE && b.State == CDataStore::STATE_FINISHED && b.Index == 256;
}

}  // namespace

class RequestBlockTest : public StoreTest {
 protected:
  // Starts the fake service, then attaches as the desktop program does.
  void Start(FakeServiceOptions options) {
    // The service comes first: it opens the store in service mode, and the desktop store can
    // attach only when that has happened.
    service_ = std::make_unique<FakeService>(options);
    ASSERT_TRUE(service_->Started());
    desktop_ = std::make_unique<CDataStore>(false);
    ASSERT_NE(desktop_->GetSyncRecords().Request, nullptr);
  }
  void TearDown() override {
    // Detaches the desktop store before the service ends, and both before the base class cleans
    // up. Tests that loop also call this themselves, so it has to cope with an empty service
    // pointer.
    desktop_.reset();
    if (service_) {
      EXPECT_EQ(service_->Stop(), 0);
    }
    service_.reset();
    StoreTest::TearDown();
  }
  CDataStore& desktop() { return *desktop_; }
  std::unique_ptr<FakeService> service_;
  std::unique_ptr<CDataStore> desktop_;
};

TEST_F(RequestBlockTest, SetConfigSucceedsWhenTheStationConfirmsAndLeavesTheBlockIdle) {
  for (FakeAnswer answer : {FakeAnswer::Complete, FakeAnswer::NoisyThenComplete}) {
    SCOPED_TRACE(static_cast<int>(answer));
    Start({.answer = answer});
    CDeviceConfig wanted = StationConfig();
    // The usual station configuration has clock mode 1, so the 0 read back below can only come
    // from the configuration sent here.
    wanted.ClockMode = 0;
    EXPECT_EQ(desktop().setConfig(wanted, 10000, 4), CDataStore::ERR_SUCCESS);
    EXPECT_TRUE(IsIdle(ReadBlock(desktop())));
    // Posting a request for a station also makes that station the active one.
    EXPECT_EQ(desktop().getActiveDeviceIndex(), 4u);
    EXPECT_EQ(desktop().getDeviceConfig(4).ClockMode, 0);
    // The framework prepares the fixture once per test, so the loop renews it by hand. The last
    // SetUp pairs with the TearDown that the framework runs at the end.
    TearDown();
    SetUp();
  }
}

TEST_F(RequestBlockTest, ResetOfMinMaxValuesSucceedsThoughTheStationKeepsTheBitCleared) {
  Start({.answer = FakeAnswer::Complete});
  CDeviceConfig wanted = StationConfig();
  // The fake service stores the configuration with these flags cleared, so it differs from the
  // wanted one in this bit. The comparison must overlook that, or every reset would look like a
  // failure.
  wanted.ResetMinMaxFlags().set(0, true);
  EXPECT_EQ(desktop().setConfig(wanted, 10000, 2), CDataStore::ERR_SUCCESS);
  EXPECT_FALSE(desktop().getDeviceConfig(2).ResetMinMaxFlags()[0]);
}

TEST_F(RequestBlockTest, SetConfigFailsWhenTheStationHoldsAnotherConfiguration) {
  Start({.answer = FakeAnswer::CompleteDifferent});
  // The service reports the request as done but has stored the other clock mode. Done alone is
  // therefore not success: the stored configuration must match the wanted one.
  EXPECT_EQ(desktop().setConfig(StationConfig(), 10000, 4), CDataStore::ERR_TIMEOUT);
  EXPECT_TRUE(IsIdle(ReadBlock(desktop())));
}

TEST_F(RequestBlockTest, NoAnswerGivesTimeoutAfterTheDeadlineAndKeepsTheWantedConfiguration) {
  Start({.answer = FakeAnswer::Silent});
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(desktop().setConfig(StationConfig(), 300, 9), CDataStore::ERR_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 300ms);
  EXPECT_TRUE(IsIdle(ReadBlock(desktop())));
  // The wanted configuration is stored before the answer is awaited and is not taken back on a
  // timeout.
  EXPECT_EQ(desktop().getFrontEndConfig(9).Name[0], "Cellar");
}

TEST_F(RequestBlockTest, OtherRequestTypesCompleteThroughTheBlock) {
  Start({.answer = FakeAnswer::Complete});
  CDeviceConfig config;
  EXPECT_EQ(desktop().getConfig(config, 10000, 6), CDataStore::ERR_SUCCESS);
  EXPECT_EQ(config.Name[0], "Cellar");
  CCurrentData current;
  EXPECT_EQ(desktop().getCurrentWeather(current, 10000, 6), CDataStore::ERR_SUCCESS);
  EXPECT_EQ(desktop().setTime(10000, 6), CDataStore::ERR_SUCCESS);
  EXPECT_TRUE(IsIdle(ReadBlock(desktop())));
}

TEST_F(RequestBlockTest, ChecksBeforeTheBlockLeaveItUntouched) {
  // Ticks 1234 and index 77 are easy to recognise, so a refused call that wrote or tidied up the
  // block would show in the comparison.
  const BlockImage sentinel{CDataStore::REQUEST_NONE, CDataStore::STATE_TIMEOUT, 1234, 77};
  {
    // A store whose service has gone: its records stay, its mutex is gone.
    CDataStore service(true);
    // The store above was opened in service mode without taking the service mutex, so this one
    // finds the records but no running service.
    CDataStore store(false);
    WriteBlock(store, sentinel);
    CDeviceConfig config;
    CCurrentData current;
    unsigned device = 300;
    EXPECT_EQ(store.setConfig(StationConfig(), 100, 1), CDataStore::ERR_SERVICE_NOT_RUNNING);
    EXPECT_EQ(store.getConfig(config, 100, 1), CDataStore::ERR_SERVICE_NOT_RUNNING);
    EXPECT_EQ(store.getCurrentWeather(current, 100, 1), CDataStore::ERR_SERVICE_NOT_RUNNING);
    EXPECT_EQ(store.setTime(100, 1), CDataStore::ERR_SERVICE_NOT_RUNNING);
    EXPECT_EQ(store.FirstTimeConfig(device, 100), CDataStore::ERR_SERVICE_NOT_RUNNING);
    EXPECT_EQ(device, 300u);
    EXPECT_EQ(ReadBlock(store), sentinel);
    EXPECT_EQ(store.getFrontEndConfig(1).Name[0], "");
  }
  // Now the mutex is held and the service counts as running, so the missing transceiver is what
  // stops the calls.
  Start({.answer = FakeAnswer::Complete, .transceiver = false});
  WriteBlock(desktop(), sentinel);
  EXPECT_EQ(desktop().setConfig(StationConfig(), 100, 1), CDataStore::ERR_NO_TRANSCEIVER);
  unsigned device = 300;
  EXPECT_EQ(desktop().FirstTimeConfig(device, 100), CDataStore::ERR_NO_TRANSCEIVER);
  EXPECT_EQ(ReadBlock(desktop()), sentinel);
}

TEST_F(RequestBlockTest, RegistrationWithEveryRegisteredSlotTakenIsRefused) {
  Start({.answer = FakeAnswer::RegisterOk});
  // Takes all 256 slots with the ids 0x1200 to 0x12FF, so no place is left for a new station.
  for (unsigned slot = 0; slot < 256; ++slot) Register(desktop(), slot, 0x1200 | slot);
  // A successful registration changes this interval to 3, as the next test shows. Finding 59 again
  // proves that the refusal came before any such change.
  desktop().setCommModeInterval(59);
  const BlockImage before = ReadBlock(desktop());
  unsigned device = 300;
  EXPECT_EQ(desktop().FirstTimeConfig(device, 1000), CDataStore::ERR_MAX_DEVICES);
  EXPECT_EQ(ReadBlock(desktop()), before);
  EXPECT_EQ(desktop().getCommModeInterval(), 59u);
  EXPECT_EQ(device, 300u);
}

TEST_F(RequestBlockTest, RegistrationIntoAnyFreeSlotActivatesTheNewStation) {
  Start({.answer = FakeAnswer::RegisterOk});
  Register(desktop(), 0, 0x1200);
  desktop().setCommModeInterval(59);
  // The argument works both ways: it goes in as the wanted slot, with 256 for any free one, and
  // comes back as the id of the new station.
  unsigned device = 256;
  EXPECT_EQ(desktop().FirstTimeConfig(device, 10000), CDataStore::ERR_SUCCESS);
  // The service builds its ids from 0x12 << 8 = 0x1200. That one is taken in slot 0, so the next
  // is 0x1201 in slot 1.
  EXPECT_EQ(device, 0x1201u);
  EXPECT_EQ(desktop().getActiveDeviceIndex(), 1u);
  EXPECT_EQ(desktop().getCommModeInterval(), 3u);
  EXPECT_EQ(desktop().getLastRegisteredDevice(false), CDataStore::INVALID_DEVICE_ID);
  EXPECT_TRUE(IsIdle(ReadBlock(desktop())));
  unsigned index = 0;
  EXPECT_TRUE(desktop().convertDeviceId(0x1201, index));
  EXPECT_EQ(index, 1u);
}

TEST_F(RequestBlockTest, RegistrationIntoAGivenSlotReplacesItsStation) {
  Start({.answer = FakeAnswer::RegisterOk});
  Register(desktop(), 5, 0x3405);
  desktop().setDeviceConfig(StationConfig(), 5);
  unsigned device = 5;
  EXPECT_EQ(desktop().FirstTimeConfig(device, 10000), CDataStore::ERR_SUCCESS);
  // The given slot forms the low byte of the new id: 0x1200 | 5 = 0x1205. It takes the place of
  // 0x3405, which no longer resolves.
  EXPECT_EQ(device, 0x1205u);
  unsigned index = 0;
  EXPECT_FALSE(desktop().convertDeviceId(0x3405, index));
  EXPECT_TRUE(desktop().convertDeviceId(0x1205, index));
}

TEST_F(RequestBlockTest, RegistrationThatFailsReportsTimeoutAndClearsTheLastId) {
  // The first answer ends with a timeout state, the second reports done with 0x1277, an id
  // registered nowhere. Both must fail, so the reported id has to be found among the registered
  // devices.
  for (FakeAnswer answer : {FakeAnswer::RegisterTimeout, FakeAnswer::RegisterUnknownId}) {
    SCOPED_TRACE(static_cast<int>(answer));
    Start({.answer = answer});
    unsigned device = 256;
    EXPECT_EQ(desktop().FirstTimeConfig(device, 10000), CDataStore::ERR_TIMEOUT);
    EXPECT_EQ(desktop().getLastRegisteredDevice(false), CDataStore::INVALID_DEVICE_ID);
    EXPECT_TRUE(IsIdle(ReadBlock(desktop())));
    EXPECT_TRUE(desktop().getRegisteredDevices().empty());
    EXPECT_EQ(desktop().getActiveDeviceIndex(), CDataStore::INVALID_DEVICE_ID);
    TearDown();
    SetUp();
  }
}

TEST_F(RequestBlockTest, RequestLockNotHadThrowsAndLeavesTheBlock) {
  Start({.answer = FakeAnswer::Silent});
  const BlockImage before = ReadBlock(desktop());
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    // The holder opens a store of its own, so the lock is contended between two separate stores,
    // as it would be between two programs.
    CDataStore other(false);
    auto lock = other.Lock(CDataStore::LOCK_REQUEST, "holder");
    held = true;
    while (!release) std::this_thread::sleep_for(1ms);
  });
  while (!held) std::this_thread::sleep_for(1ms);
  // Here a missed lock is thrown and not returned as an error code, so callers of the posting
  // operations must be ready for the exception.
  EXPECT_THROW(desktop().setTime(100, 3), boost::interprocess::lock_exception);
  release = true;
  holder.join();
  EXPECT_EQ(ReadBlock(desktop()), before);
}

// The service's side alone, in one process.
class RequestTickTest : public StoreTest {};

TEST_F(RequestTickTest, TheBudgetEndsAnAbandonedRequestWithoutWrappingAround) {
  CDataStore store(true);
  store.setLastRegisteredDevice(0x1207);
  // Starting from 3, two ticks leave 2 and 1 and the third ends the request. Starting from 0, the
  // first tick must end it, since counting down an unsigned 0 would give 4294967295 and keep the
  // request alive.
  for (std::uint32_t ticks : {3u, 0u}) {
    SCOPED_TRACE(ticks);
    WriteBlock(store, {CDataStore::REQUEST_FIRST_TIME_CONFIG, CDataStore::STATE_WAIT_REGISTRATION, ticks, 7});
    const std::uint32_t spend = ticks == 0 ? 1 : ticks;
    for (std::uint32_t i = 1; i < spend; ++i) {
      store.RequestTick();
      EXPECT_EQ(ReadBlock(store).Ticks, ticks - i);
    }
    store.RequestTick();
    const BlockImage after = ReadBlock(store);
    EXPECT_TRUE(IsIdle(after));
    EXPECT_EQ(after.Ticks, 0u);
    EXPECT_EQ(store.getLastRegisteredDevice(false), CDataStore::INVALID_DEVICE_ID);
    // Ending the request cleared the last registered id, so it is set again for the next round to
    // show the clearing anew.
    store.setLastRegisteredDevice(0x1207);
  }
  EXPECT_EQ(LogCount("internal timeout, request aborted"), 2u);
  // An idle block is not ticked.
  store.RequestTick();
  // Compares the ticks as well: a tick spent on an idle block would change the 0.
  EXPECT_EQ(ReadBlock(store), kIdle);
}

TEST_F(RequestTickTest, FieldAccessorsOfTheServiceSide) {
  CDataStore store(true);
  EXPECT_EQ(store.getRequestType(), CDataStore::REQUEST_NONE);
  // A fresh block has no request but is in the timeout state, not the finished one, so IsIdle
  // would not hold for it yet.
  EXPECT_EQ(store.getRequestState(), CDataStore::STATE_TIMEOUT);
  EXPECT_EQ(store.getRequestIndex(), 256u);
  store.setRequestState(CDataStore::STATE_ID_SENT);
  EXPECT_EQ(store.getRequestState(), CDataStore::STATE_ID_SENT);
}
