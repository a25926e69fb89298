// What a change of the store's active device would cost is saved first:
// the shown logger's records always, another logger's when its own buffer
// cannot take them, a station leaving the store all of them; what cannot be
// saved is reported with what it would cost, and a store that cannot be
// read is reported as such, never as nothing waiting. The records reach
// the store the way the service stores them.
#include "StoreTransfer.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "BackEndComu.h"
#include "DataStore.h"
#include "ModelInitializer.h"
#include "ModelTestSupport.h"
#include "Platform/Process.h"
#include "Platform/RobustMutex.h"
#include "Support/ServiceFrames.h"
#include "Support/StoreLockHolder.h"

namespace {

using namespace ModelTest;
namespace fs = std::filesystem;

constexpr unsigned kBase = 0x123400;
constexpr unsigned kShown = kBase | 1;  // slot 1
constexpr unsigned kOther = kBase | 2;  // slot 2

class StoreHandOverTest : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    service_.emplace(true);
    link_.emplace();
    for (const unsigned id : {kShown, kOther, kBase | 3u}) {
      service_->setLastRegisteredDevice(id);
      service_->addNewDevice();
    }
    shown_ = AddLogger(kShown, L"GARDEN");
  }
  void TearDown() override {
    link_.reset();
    service_.reset();
    Fixture::TearDown();
  }

  Device AddLogger(unsigned id, const std::wstring& name) {
    Device logger;
    logger.SetChannel(static_cast<int>(id & 0xFF));
    logger.SetProductionID(static_cast<int>(id));
    logger.SetName(name);
    DeviceRepository(db_).Insert(logger);
    return logger;
  }

  boost::shared_ptr<Model> LoadShown() {
    auto model = boost::make_shared<Model>(db_);
    ModelInitializer(model, shown_, L"").Run();
    return model;
  }

  // The service receives records n = first..last of the station, one a minute,
  // and every 100th is an alarm event as well.
  void Receive(unsigned id, int first, int last) {
    ASSERT_TRUE(testsupport::ReceiveAsService(*service_, id & 0xFF, first, last, 100));
  }

  std::optional<std::size_t> Held(unsigned id) {
    const StoreAnswer<CDataStore::THeldRecords> held = link_->CountHeldRecords(id);
    return held.Read() ? std::optional<std::size_t>(held.Value().Total()) : std::nullopt;
  }
  std::optional<unsigned> Active() {
    const StoreAnswer<std::optional<unsigned>> active = link_->GetActiveDevice();
    return active.Read() ? active.Value() : std::nullopt;
  }
  fs::path HistoryOf(unsigned id) const { return data_ / (std::to_string(id & 0xFF) + "_history.dat"); }

  std::optional<CDataStore> service_;
  std::optional<CBackEndComu> link_;
  Device shown_;
};

// The shown logger is the active one: its records are put on disk before
// another becomes active, whatever its own buffer could take.
TEST_F(StoreHandOverTest, TheShownLoggersRecordsGoToDiskFirst) {
  auto model = LoadShown();
  std::vector<CHistoryDataSet> none;
  link_->PollHistoryData(none, kShown);
  Receive(kShown, 1, 2000);
  EXPECT_TRUE(StoreHandOver(model, db_, *link_).SaveBefore(kOther).empty());
  EXPECT_EQ(Held(kShown), 0u);
  EXPECT_EQ(ReadHistoryFile(HistoryOf(kShown)).size(), 2000u);
  EXPECT_EQ(model->AllHistoryCount(), 2000u);
  EXPECT_EQ(model->AlarmEventCount(), 20u);
  EXPECT_EQ(Active(), kShown) << "the change itself is the caller's";

  // A few records that come after that fit the own buffer: nothing to say.
  Receive(kShown, 2001, 2005);
  EXPECT_TRUE(StoreHandOver(model, db_, *link_).SaveBefore(kOther).empty());
  EXPECT_EQ(ReadHistoryFile(HistoryOf(kShown)).size(), 2005u);
}

// Files that cannot be written keep the records in the store, and the
// answer says how many wait, how many the change would cost and why.
TEST_F(StoreHandOverTest, RecordsThatCannotBeWrittenAreReportedWithTheirCost) {
  auto model = LoadShown();
  std::vector<CHistoryDataSet> none;
  link_->PollHistoryData(none, kShown);
  fs::create_directories(HistoryOf(kShown));
  struct Case {
    const char* name;
    int records;
    std::optional<unsigned> removed;
    std::size_t waiting, lost;
  };
  const Case cases[] = {
      {"more than the own buffer takes", 2000, std::nullopt, 2020, 1400},
      {"all fit the own buffer", 300, std::nullopt, 303, 0},
      {"the station leaves the store", 300, kShown, 303, 303},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (unsigned slot : {1u, 256u}) {
      service_->HistoryDataRecords()[slot].clear();
      service_->AlarmEventRecords()[slot].clear();
    }
    Receive(kShown, 1, c.records);
    const std::vector<WaitingRecords> waiting = StoreHandOver(model, db_, *link_).SaveBefore(kOther, c.removed);
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].logger.Name(), L"GARDEN");
    EXPECT_EQ(waiting[0].records, c.waiting);
    EXPECT_EQ(waiting[0].lost, c.lost);
    const std::vector<Model::FileProblem> problems{{HistoryOf(kShown), EISDIR}};
    EXPECT_EQ(waiting[0].problems, problems);
    EXPECT_EQ(Held(kShown), c.waiting) << "nothing left the store";
  }
}

// Another logger is active (the closing program made it so): its records
// are saved through a model loaded for the purpose when its own buffer
// cannot take them, and left to the store when it can.
TEST_F(StoreHandOverTest, AnotherActiveLoggerIsSavedWhenItsOwnBufferIsTooSmall) {
  AddLogger(kOther, L"CELLAR");
  auto model = LoadShown();
  std::vector<CHistoryDataSet> none;
  link_->PollHistoryData(none, kOther);

  Receive(kOther, 1, 500);
  EXPECT_TRUE(StoreHandOver(model, db_, *link_).SaveBefore(kShown).empty());
  EXPECT_FALSE(fs::exists(HistoryOf(kOther))) << "its own buffer keeps them";
  EXPECT_EQ(Held(kOther), 505u);

  Receive(kOther, 501, 700);
  EXPECT_TRUE(StoreHandOver(model, db_, *link_).SaveBefore(kShown).empty());
  EXPECT_EQ(ReadHistoryFile(HistoryOf(kOther)).size(), 700u);
  EXPECT_EQ(Held(kOther), 0u);
  EXPECT_EQ(model->AllHistoryCount(), 0u) << "the shown model is not touched";
}

// A station the database does not know keeps its records in the files of
// the channel it is registered on, where a new synchronisation finds them;
// a station leaving the store is saved whatever its size.
TEST_F(StoreHandOverTest, UnknownAndRemovedStationsAreSavedByTheirChannel) {
  const unsigned unknown = kBase | 3u;
  std::vector<CHistoryDataSet> none;
  link_->PollHistoryData(none, unknown);
  Receive(unknown, 1, 650);
  Receive(kOther, 1, 10);
  EXPECT_TRUE(StoreHandOver(boost::shared_ptr<Model>(), db_, *link_).SaveBefore(kShown, kOther).empty());
  EXPECT_EQ(ReadHistoryFile(HistoryOf(unknown)).size(), 650u);
  EXPECT_EQ(ReadHistoryFile(HistoryOf(kOther)).size(), 10u);
  EXPECT_EQ(Held(unknown), 0u);
  EXPECT_EQ(Held(kOther), 0u);
}

// Another process holds one of the store's locks all through the saving
// (the service busy, or recovering its locks): the answer is that the store
// could not be read, never that nothing waits. Each call is one attempt,
// which ends at the first lock it misses and never waits to ask again;
// every record is in the files or still in the store.
TEST_F(StoreHandOverTest, AStoreThatCannotBeReadIsNeverTakenForOneWithNothingWaiting) {
  auto model = LoadShown();
  std::vector<CHistoryDataSet> none;
  link_->PollHistoryData(none, kShown);
  Receive(kShown, 1, 2000);
  for (const CDataStore::ELock lock : {CDataStore::LOCK_ACTIVE_DEVICE_INDEX, CDataStore::LOCK_SETTINGS,
                                       CDataStore::LOCK_ALARM_EVENT, CDataStore::LOCK_HISTORY_DATA}) {
    SCOPED_TRACE(CDataStore::LockName(lock));
    testsupport::StoreLockHolder holder(lock, dir_ / "holder.out");
    ASSERT_TRUE(holder.Holds()) << holder.Said();
    for (const bool registering : {false, true}) {
      SCOPED_TRACE(registering ? "registering" : "showing");
      const unsigned attempts = Platform::CountedForTest(StoreHandOver::kAttemptPoint);
      const unsigned missed = Platform::CountedForTest(Platform::RobustMutex::kDeadlineMissed);
      const std::vector<WaitingRecords> waiting = registering
                                                      ? StoreHandOver(model, db_, *link_).SaveBeforeRegistering(1)
                                                      : StoreHandOver(model, db_, *link_).SaveBefore(kOther);
      EXPECT_EQ(Platform::CountedForTest(StoreHandOver::kAttemptPoint) - attempts, 1u);
      EXPECT_EQ(Platform::CountedForTest(Platform::RobustMutex::kDeadlineMissed) - missed, 1u);
      ASSERT_TRUE(AnyUnread(waiting));
      for (const WaitingRecords& entry : waiting) {
        EXPECT_TRUE(entry.IsUnread()) << "not counted: unknown";
        EXPECT_TRUE(entry.problems.empty());
      }
    }
    EXPECT_EQ(holder.Release(), 0);
    const std::size_t saved =
        ReadHistoryFile(HistoryOf(kShown)).size() + ReadEventFile(data_ / "1_alarmevents.dat").size();
    EXPECT_EQ(Held(kShown).value_or(0) + saved, 2020u);
    EXPECT_EQ(Active(), kShown);
  }
  EXPECT_TRUE(StoreHandOver(model, db_, *link_).SaveBefore(kOther).empty());
  EXPECT_EQ(ReadHistoryFile(HistoryOf(kShown)).size(), 2000u);
  EXPECT_EQ(ReadEventFile(data_ / "1_alarmevents.dat").size(), 20u);
  EXPECT_EQ(Held(kShown), 0u);
}

// Another process takes one of the store's locks in the middle of an
// attempt, while the records it read are merged: the first deadline the
// attempt misses ends it as "could not be read". It releases nothing more
// and does not count again, so the window thread waits for one deadline
// at most; every record is in the files or still in the store, and the
// next attempt saves what is left.
TEST_F(StoreHandOverTest, ALockTakenDuringAnAttemptEndsItAtTheFirstMissedDeadline) {
  for (const CDataStore::ELock lock :
       {CDataStore::LOCK_SETTINGS, CDataStore::LOCK_ALARM_EVENT, CDataStore::LOCK_HISTORY_DATA}) {
    SCOPED_TRACE(CDataStore::LockName(lock));
    for (unsigned slot : {1u, 256u}) {
      service_->HistoryDataRecords()[slot].clear();
      service_->AlarmEventRecords()[slot].clear();
    }
    fs::remove(HistoryOf(kShown));
    fs::remove(data_ / "1_alarmevents.dat");
    auto model = LoadShown();
    std::vector<CHistoryDataSet> none;
    link_->PollHistoryData(none, kShown);
    Receive(kShown, 1, 2000);
    std::optional<testsupport::StoreLockHolder> holder;
    const boost::signals2::scoped_connection merged(model->Changed.connect([&] {
      if (holder) return;
      holder.emplace(lock, dir_ / "holder.out");
      EXPECT_TRUE(holder->Holds()) << holder->Said();
    }));
    const unsigned missed = Platform::CountedForTest(Platform::RobustMutex::kDeadlineMissed);
    const std::vector<WaitingRecords> waiting = StoreHandOver(model, db_, *link_).SaveBefore(kOther);
    ASSERT_TRUE(holder) << "the records were merged";
    EXPECT_EQ(Platform::CountedForTest(Platform::RobustMutex::kDeadlineMissed) - missed, 1u);
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_TRUE(waiting[0].IsUnread());
    EXPECT_EQ(holder->Release(), 0);
    EXPECT_EQ(ReadHistoryFile(HistoryOf(kShown)).size(), 2000u);
    EXPECT_GT(Held(kShown).value_or(0), 0u) << "what was not released stays";

    EXPECT_TRUE(StoreHandOver(model, db_, *link_).SaveBefore(kOther).empty());
    EXPECT_EQ(Held(kShown), 0u);
    EXPECT_EQ(ReadHistoryFile(HistoryOf(kShown)).size(), 2000u);
    EXPECT_EQ(ReadEventFile(data_ / "1_alarmevents.dat").size(), 20u);
  }
}

// Going on anyway is asked again only when going on now would lose more
// than the user accepted.
TEST(CostGrew, OnlyWhenMoreWouldBeLostThanAccepted) {
  Device garden, cellar;
  garden.SetProductionID(0x123401);
  cellar.SetProductionID(0x123402);
  const auto known = [](const Device& logger, std::size_t records, std::size_t lost) {
    return WaitingRecords{logger, records, lost, {}, ""};
  };
  const WaitingRecords unread = WaitingRecords::Unread();
  struct Case {
    const char* name;
    std::vector<WaitingRecords> accepted, now;
    bool grew;
  };
  const Case cases[] = {
      {"nothing left", {known(garden, 2000, 1400)}, {}, false},
      {"the same", {known(garden, 2000, 1400)}, {known(garden, 2000, 1400)}, false},
      {"fewer lost", {known(garden, 2000, 1400)}, {known(garden, 2100, 900)}, false},
      {"more arrived, more lost", {known(garden, 2000, 1400)}, {known(garden, 2050, 1450)}, true},
      {"kept ones grew, none lost", {known(garden, 300, 0)}, {known(garden, 500, 0)}, false},
      {"kept ones now lost", {known(garden, 300, 0)}, {known(garden, 700, 100)}, true},
      {"another logger loses", {known(garden, 2000, 1400)}, {known(garden, 2000, 1400), known(cellar, 700, 100)}, true},
      {"another logger keeps", {known(garden, 2000, 1400)}, {known(garden, 2000, 1400), known(cellar, 300, 0)}, false},
      {"the store cannot be read now", {known(garden, 2000, 1400)}, {unread}, true},
      {"it still cannot be read", {unread}, {unread}, false},
      {"read now, records lost", {unread}, {known(garden, 2000, 1400)}, true},
      {"read now, none lost", {unread}, {known(garden, 300, 0)}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(CostGrew(c.accepted, c.now), c.grew) << c.name;
}

}  // namespace
