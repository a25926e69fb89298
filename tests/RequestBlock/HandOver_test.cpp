// The active device's hand-over of buffered records, appends to full
// buffers, the device registry, removal and the history reset, the
// heartbeat and the write probe.
#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstring>
#include <functional>

#include "FakeService.h"
#include "Support/StoreLockHolder.h"

using namespace std::chrono_literals;

namespace {

// A fixed base time: records are told apart by their distance from it in minutes, so the tests do
// not depend on the clock.
const boost::posix_time::ptime kStart(boost::gregorian::date(2024, 3, 1));

// Record n (1-based) of a station carries minute n.
CHistoryDataSet History(int n) { return CHistoryDataSet(kStart + boost::posix_time::minutes(n)); }

// The reverse of History: record 5 lies 300 seconds after kStart, and 300 / 60 gives 5 again.
int Number(const CHistoryDataSet& record) {
  return static_cast<int>((record.Timestamp() - kStart).total_seconds() / 60);
}

CAlarmEvent Alarm(unsigned channel) {
  CAlarmEvent event;
  event.SetChannel(channel);
  return event;
}

}  // namespace

// Each station has a buffer under its own index, and slot 256 holds the records of whichever
// station is active. The tests look into these slots directly to see where records lie.
class HandOverTest : public ServiceStoreTest {
 protected:
  // Both ends are included. The records go through the store's own append, so they land in slot
  // 256 while the station is active and in its own slot otherwise.
  void Append(unsigned index, int from, int to) {
    for (int n = from; n <= to; ++n) store().addHistoryData(History(n), index);
  }
  // Looks at the stored records themselves, because a read through getHistoryData would activate
  // the station and move the very records being counted.
  std::size_t Buffered(unsigned slot) { return store().HistoryDataRecords()[slot].size(); }
};

TEST_F(HandOverTest, FirstReadMovesTheStationsRecordsIntoTheActiveSlot) {
  Append(3, 1, 5);
  store().addAlarmEventData(Alarm(2), 3);
  std::vector<CAlarmEvent> alarms;
  // Station 3 is not active yet, so this read first makes it so. The hand-over moves its history
  // as well as its alarms, though only alarms were asked for, and the false leaves them in the
  // buffer.
  store().getAlarmEventData(alarms, 3, false);
  ASSERT_EQ(alarms.size(), 1u);
  EXPECT_EQ(alarms[0].Channel(), 2);
  EXPECT_EQ(store().getActiveDeviceIndex(), 3u);
  EXPECT_EQ(Buffered(3), 0u);
  EXPECT_EQ(Buffered(256), 5u);
  EXPECT_TRUE(LogHas("switching from device[-1] to device[3]"));
  EXPECT_TRUE(LogHas("copying 5 HistoryData from device 3 storage to acitve storeage"));
  EXPECT_TRUE(LogHas("copying 1 AlarmEvent from device 3 storage to acitve storeage"));
  EXPECT_TRUE(LogHas("getting 1 Alarm events for device 3"));

  // Taking the records: once, then nothing until new ones arrive.
  std::vector<CHistoryDataSet> records{History(99)};
  // The list goes in holding record 99 and must come back with records 1 to 5 only: a read
  // replaces the caller's list and does not append to it.
  store().getHistoryData(records, 3, true);
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(Number(records.front()), 1);
  store().getHistoryData(records, 3, true);
  EXPECT_TRUE(records.empty());
  Append(3, 6, 6);
  // Station 3 is still active, so the new record went straight into slot 256 and the next read
  // finds it without another hand-over.
  EXPECT_EQ(Buffered(256), 1u);
  store().getHistoryData(records, 3, true);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(Number(records[0]), 6);
  // Reading the active device again: no hand-over.
  EXPECT_EQ(LogCount("switching from"), 1u);
}

TEST_F(HandOverTest, DeactivatedStationKeepsItsNewestRecordsAndLogsTheLoss) {
  store().setActiveDeviceIndex(3);
  // The active slot takes more than a station's own buffer keeps. When station 3 is deactivated
  // only 600 of the 700 fit, so copying starts at position 700 - 600 = 100 and records 101 to 700
  // survive.
  Append(3, 1, 700);
  ASSERT_EQ(Buffered(256), 700u);
  Append(5, 1, 2);
  std::vector<CHistoryDataSet> records;
  // Reading station 5 is what deactivates station 3, so the copying back and the loss are logged
  // during this call.
  store().getHistoryData(records, 5, false);
  EXPECT_EQ(records.size(), 2u);
  EXPECT_TRUE(LogHas("deactivating device[3] has 700 stored HistoryData; 100 HistoryData will be lost"));
  EXPECT_TRUE(
      LogHas("copying 600 HistoryData from acitve storeage to deactivated device 3 storage starting at pos 100"));
  EXPECT_TRUE(LogHas("copying 0 AlarmEvents from acitve storeage to deactivated device 3 storage starting at pos 0"));
  EXPECT_FALSE(LogHas("AlarmEvents will be lost"));
  EXPECT_EQ(Buffered(3), 600u);

  store().getHistoryData(records, 3, true);
  ASSERT_EQ(records.size(), 600u);
  EXPECT_EQ(Number(records.front()), 101);
  EXPECT_EQ(Number(records.back()), 700);
  // Activating station 3 sent station 5 back in turn. Its two records had been read without
  // clearing, so they return to slot 5.
  EXPECT_EQ(Buffered(5), 2u);
}

TEST_F(HandOverTest, FullBufferLosesItsTenOldestRecords) {
  Append(7, 1, 601);
  Append(0, 1, 601);
  // Record 601 finds 600 stored: the ten oldest go, then the new one is added, which gives 600 -
  // 10 + 1 = 591 with record 11 in front.
  EXPECT_EQ(Buffered(7), 591u);
  EXPECT_EQ(Number(store().HistoryDataRecords()[7].front()), 11);
  // Slot 0 has a larger limit than slot 7: the same 601 records fit without a drop, and the
  // message below is counted for slot 7 alone.
  EXPECT_EQ(Buffered(0), 601u);
  EXPECT_EQ(LogCount("not enougth space in HistoryData[7], deleted last 10 elements"), 1u);
  EXPECT_TRUE(LogHas("recieved HistoryData for Device 7, active Dvice is -1"));

  // The active slot is bounded by its own capacity.
  store().setActiveDeviceIndex(9);
  auto& active = store().AlarmEventRecords()[256];
  // Fills the active slot to its limit directly, so the single append that follows is the one that
  // overflows it: ten go and one comes, leaving nine fewer than the capacity.
  active.assign(CDataStore::LARGE_BUFFER, Alarm(1));
  store().addAlarmEventData(Alarm(4), 9);
  EXPECT_EQ(active.size(), CDataStore::LARGE_BUFFER - 9);
  EXPECT_EQ(active.back().Channel(), 4);
  EXPECT_TRUE(LogHas("not enougth space in AlarmEvent[256], deleted last 10 elements"));
  CDataStore::TLastStat stat;
  store().getLastStat(stat, 9, false);
  // An append stamps only the time of its own kind of record, so after an alarm the history time
  // of station 9 is still unset.
  EXPECT_TRUE(stat.LastAlarmEventTime.IsValid());
  EXPECT_FALSE(stat.LastHistoryDataTime.IsValid());
}

TEST_F(HandOverTest, DeviceIdsAndFreeSlots) {
  // Starts at a valid slot number to show that a failed lookup overwrites the index with
  // 0xFFFFFFFF instead of leaving the old value.
  unsigned index = 5;
  EXPECT_FALSE(store().convertDeviceId(0xFFFFFFFF, index));
  EXPECT_EQ(index, 0xFFFFFFFFu);
  EXPECT_EQ(store().generateNewDeviceId(0x4500), 0x4500u);
  // Generating an id does not register it. addNewDevice registers the id noted here, and only
  // after that does the next generated id move on to 0x4501.
  store().setLastRegisteredDevice(0x4500);
  EXPECT_EQ(store().addNewDevice(), 0u);
  EXPECT_TRUE(store().convertDeviceId(0x4500, index));
  EXPECT_EQ(index, 0u);
  EXPECT_FALSE(store().convertDeviceId(0x4501, index));
  EXPECT_EQ(store().generateNewDeviceId(0x4500), 0x4501u);
  {
    auto lock = store().Lock(CDataStore::LOCK_SETTINGS, "test");
    // Every slot is occupied, although 0x4501 and the ids after it are registered nowhere.
    // Generation must go by free slots and give up, not hand out an id that has no place.
    for (auto& id : store().SettingsRecord()->RegisteredDevices) id = 0x4500;
  }
  EXPECT_EQ(store().generateNewDeviceId(0x4500), CDataStore::INVALID_DEVICE_ID);
}

TEST_F(HandOverTest, AddingADeviceResetsItsSlotButNotWithoutAnId) {
  // A reference into the stored record, not a copy, so the checks after addNewDevice see what the
  // call changed.
  auto& stat = store().LastStatRecords()[5];
  stat.LastHistoryIndex = 17;
  stat.OutstandingHistorySets = 4;
  stat.LastLinkQuality = 80;
  stat.LastConfigTime = COleDateTime::GetCurrentTime();
  Append(5, 1, 3);
  store().addAlarmEventData(Alarm(1), 5);
  store().setDeviceConfig(StationConfig(), 5);
  store().setFrontEndConfig(StationConfig(), 5);
  // An invalid id with all bits set would lead to slot 255 if only its low byte were used. The
  // configuration put here must outlive the refused call below.
  store().setDeviceConfig(StationConfig(), 255);

  store().setLastRegisteredDevice(CDataStore::INVALID_DEVICE_ID);
  EXPECT_EQ(store().addNewDevice(), CDataStore::INVALID_DEVICE_ID);
  EXPECT_EQ(store().getDeviceConfig(255).Name[0], "Cellar");

  store().setLastRegisteredDevice(0x1205);
  // The slot comes from the low byte of the id: 0x1205 goes to slot 5, the one filled with old
  // data above.
  EXPECT_EQ(store().addNewDevice(), 5u);
  EXPECT_EQ(store().getRegisteredDevices(), std::vector<unsigned>{0x1205});
  EXPECT_EQ(stat.LastHistoryIndex, 0xFFFFFFFFu);
  EXPECT_EQ(stat.OutstandingHistorySets, 0xFFFFFFFFu);
  EXPECT_FALSE(stat.LastConfigTime.IsValid());
  EXPECT_FALSE(stat.LastHistoryDataTime.IsValid());
  // The reset is not a full wipe of the statistics: history markers and times go, while the link
  // quality keeps its value.
  EXPECT_EQ(stat.LastLinkQuality, 80u);
  EXPECT_EQ(Buffered(5), 0u);
  EXPECT_TRUE(store().AlarmEventRecords()[5].empty());
  const _SWeatherStationConfig zero;
  // Compares the whole record byte for byte, so a leftover in a field that no accessor shows would
  // be found too.
  EXPECT_EQ(std::memcmp(&store().DeviceConfigRecords()[5], &zero, sizeof zero), 0);
  EXPECT_EQ(std::memcmp(&store().FrontEndConfigRecords()[5], &zero, sizeof zero), 0);
}

TEST_F(HandOverTest, RemovingAStationFreesEverythingStoredForIt) {
  unsigned index = 0;
  // No service: nothing is removed.
  store().setLastRegisteredDevice(0x1203);
  store().addNewDevice();
  EXPECT_EQ(store().unregisterWS(3), CDataStore::ERR_SERVICE_NOT_RUNNING);
  EXPECT_TRUE(store().convertDeviceId(0x1203, index));

  // Owning this mutex is what counts as a running service, so from here on the same call that was
  // refused above goes through.
  CGlobalMutex service(CDataStore::STORE_NAME_W);
  ASSERT_TRUE(service.IsOwner());
  Append(3, 1, 4);
  // Moves records 1 to 4 into the active slot, where 5 and 6 join them. Removal therefore has to
  // clear slot 256 as well as the station's own buffer and give up the active index.
  store().setActiveDeviceIndex(3);
  Append(3, 5, 6);
  {
    auto lock = store().Lock(CDataStore::LOCK_REQUEST, "test");
    // Puts a request for station 3 in progress by hand. Removing the station must also end it and
    // return the block to type none, state finished and index 256.
    auto* r = store().GetSyncRecords().Request;
    r->Type = CDataStore::REQUEST_SET_CONFIG;
    r->State = CDataStore::STATE_IN_PROGRESS;
    r->Index = 3;
  }
  EXPECT_EQ(store().unregisterWS(3), CDataStore::ERR_SUCCESS);
  EXPECT_FALSE(store().convertDeviceId(0x1203, index));
  EXPECT_EQ(store().getActiveDeviceIndex(), CDataStore::INVALID_DEVICE_ID);
  EXPECT_EQ(Buffered(256), 0u);
  EXPECT_EQ(Buffered(3), 0u);
  EXPECT_EQ(store().getRequestType(), CDataStore::REQUEST_NONE);
  EXPECT_EQ(store().getRequestState(), CDataStore::STATE_FINISHED);
  EXPECT_EQ(store().getRequestIndex(), 256u);

  // A lock it cannot take: a failure, and the station stays registered.
  store().setLastRegisteredDevice(0x1204);
  store().addNewDevice();
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    auto lock = store().Lock(CDataStore::LOCK_STATUS, "holder");
    // Tells the test that the lock is really taken. Without this signal unregisterWS could run
    // first, get the lock and succeed.
    held = true;
    while (!release) std::this_thread::sleep_for(1ms);
  });
  while (!held) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(store().unregisterWS(4), CDataStore::ERR_TIMEOUT);
  release = true;
  holder.join();
  // The id still resolves, so the failed removal did not leave the station half removed.
  EXPECT_TRUE(store().convertDeviceId(0x1204, index));
}

TEST_F(HandOverTest, HistoryResetDropsTheBufferedRecordsAndAsksForEverything) {
  Append(2, 1, 3);
  store().setActiveDeviceIndex(2);
  Append(2, 4, 5);
  // Station 8 is the control: its two records must still be there after the reset of station 2.
  Append(8, 1, 2);
  store().setLastHistoryIndex(40, 2);
  // Station 2 is active with all its records in slot 256, so emptying only its own buffer would
  // not be enough. The index 40 set above must give way to 0xFFFFFFFF, and the re-read mark is set
  // for this station alone.
  store().resetHistoryMarker(2);
  EXPECT_EQ(Buffered(256), 0u);
  EXPECT_EQ(Buffered(2), 0u);
  EXPECT_EQ(Buffered(8), 2u);
  EXPECT_EQ(store().getLastHistoryIndex(2), 0xFFFFFFFFu);
  EXPECT_EQ(store().LastStatRecords()[2].OutstandingHistorySets, 0xFFFFFFFFu);
  EXPECT_TRUE(store().getReReadHistory(2));
  EXPECT_FALSE(store().getReReadHistory(8));
}

TEST_F(HandOverTest, HeartbeatClearsTheActivityCounter) {
  store().GetSyncRecords().FrontendActivity->Counter = 250;
  store().ForntEndAlive(true);
  EXPECT_EQ(store().GetSyncRecords().FrontendActivity->Counter, 0u);
}

// The service runs in a child process here and the test attaches as a client, so the plain store
// fixture is used and each case starts its own service.
class WriteProbeTest : public StoreTest {};

TEST_F(WriteProbeTest, AnswerOnlyFromTheProbeOfThisQuestion) {
  {
    CDataStore store(false);
    bool writable = true;
    EXPECT_EQ(store.CheckCurDat(writable), CDataStore::ERR_SERVICE_NOT_RUNNING);
  }
  struct Case {
    FakeAnswer answer;
    CDataStore::EErrorType result;
    bool writable;
  };
  // The three cases are a real answer, a wake-up without an answer and no reaction at all. The
  // last two must end alike, since being woken proves nothing.
  for (const Case& c : {Case{FakeAnswer::Probe, CDataStore::ERR_SUCCESS, true},
                        Case{FakeAnswer::ProbeNoisy, CDataStore::ERR_TIMEOUT, false},
                        Case{FakeAnswer::Silent, CDataStore::ERR_TIMEOUT, false}}) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    FakeService service({.answer = c.answer});
    ASSERT_TRUE(service.Started());
    CDataStore store(false);
    {
      // An answer left from an earlier question.
      auto lock = store.Lock(CDataStore::LOCK_CUR_LAST_CHECK, "test");
      // A leftover true would turn the two timeout cases into false successes if the asker read
      // this field without checking that its own question was answered.
      store.GetSyncRecords().CurLastCheck->Writable = true;
    }
    // Starts as the opposite of the expected value, so the check below passes only if the call
    // really wrote its result.
    bool writable = !c.writable;
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(store.CheckCurDat(writable), c.result);
    EXPECT_EQ(writable, c.writable);
    if (c.result == CDataStore::ERR_TIMEOUT) {
      // Only a lower bound, since a busy machine may take longer. For the noisy service it also
      // shows that wake-ups do not cut the wait short.
      EXPECT_GE(std::chrono::steady_clock::now() - begin, 500ms);
    }
    // A question that timed out is withdrawn too, so a late answer cannot be taken for the answer
    // to the next one.
    EXPECT_FALSE(CDataStore::CurDatQuestionPending(*store.GetSyncRecords().CurLastCheck));
    EXPECT_EQ(service.Stop(), 0);
  }
}

TEST_F(HandOverTest, ReadsNeverReturnTheRecordsOfADeviceActivatedMeanwhile) {
  // Station 1's records carry minutes 1000 and up, station 2's below 1000.
  Append(1, 1000, 1004);
  std::atomic<bool> done{false};
  // Keeps asking for station 1 while the loop reads station 2. If a read settled the active device
  // and fetched the records under separate locks, station 1's records could slip in between and
  // show up as minutes of 1000 or more.
  std::thread other([&] {
    CCurrentData current;
    while (!done) store().pollCurrentWeather(current, 1);
  });
  std::vector<CHistoryDataSet> records;
  int taken = 0;
  for (int round = 0; round < 1000; ++round) {
    // The remainder keeps the minute below 1000 even if the number of rounds is raised, so the two
    // stations' ranges never overlap.
    store().addHistoryData(History(round % 1000), 2);
    store().getHistoryData(records, 2, true);
    for (const auto& record : records) ASSERT_LT(Number(record), 1000) << "round " << round;
    taken += static_cast<int>(records.size());
  }
  done = true;
  other.join();
  store().getHistoryData(records, 2, true);
  // The last read collects what is still buffered. One record was added per round, so a total of
  // 1000 shows that the constant switching neither lost nor doubled any.
  EXPECT_EQ(taken + static_cast<int>(records.size()), 1000);
  store().getHistoryData(records, 1, true);
  EXPECT_EQ(records.size(), 5u);
}

// A question that cannot be put (another process holds the check lock)
// or that the service cannot answer (it could not read the path) is no
// answer: "could not be read", never "not writable", and nothing thrown.
TEST_F(WriteProbeTest, AQuestionThatCannotBeAnsweredIsUnread) {
  struct Case {
    const char* name;
    bool lockHeld;
    FakeAnswer answer;
    const char* logged;
  };
  const Case cases[] = {
      {"check lock held", true, FakeAnswer::Silent,
       "failed to aquire lock \"CurLastCheck->Lock\" in enum CDataStore::EErrorType __thiscall "
       "CDataStore::CheckCurDat(bool &)"},
      {"path not read by the service", false, FakeAnswer::ProbeUnread, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService service({.answer = c.answer});
    ASSERT_TRUE(service.Started());
    CDataStore store(false);
    // Filled only in the case that needs a second process on the lock. The other case leaves it
    // empty, and the release below is skipped.
    std::optional<testsupport::StoreLockHolder> holder;
    if (c.lockHeld) {
      holder.emplace(CDataStore::LOCK_CUR_LAST_CHECK, dir_ / "lock-holder.out");
      ASSERT_TRUE(holder->Holds()) << holder->Said();
    }
    // Asks twice because the second miss must not be logged again. Setting writable to true each
    // time proves that the call itself makes it false.
    for (int question = 0; question < 2; ++question) {
      bool writable = true;
      EXPECT_EQ(store.CheckCurDat(writable), CDataStore::ERR_STORE_UNREAD);
      EXPECT_FALSE(writable);
    }
    if (c.logged) {
      EXPECT_EQ(LogCount(c.logged), 1u) << "a streak of misses is told once";
    }
    EXPECT_FALSE(LogHas("exception")) << Log();
    if (holder) {
      EXPECT_EQ(holder->Release(), 0);
    }
    EXPECT_EQ(service.Stop(), 0);
  }
}

// Records read without clearing are removed once the desktop program has
// them on disk, wherever the station's records went meanwhile; what arrived
// after the read stays.
TEST_F(HandOverTest, ReleaseRemovesExactlyTheRecordsReadBefore) {
  struct Case {
    const char* name;
    // Runs between the read and the release, to bring the buffer into the state that the release
    // must cope with.
    std::function<void()> meanwhile;
    unsigned slot;          // where the station's records are kept at the release
    std::vector<int> left;  // record numbers left there afterwards
  };
  const std::vector<Case> cases = {
      {"nothing new", [] {}, 256, {}},
      {"new records arrived", [this] { Append(3, 6, 7); }, 256, {6, 7}},
      {"another station was read, taking the records back to their own buffer",
       [this] {
         Append(3, 6, 6);
         // Copies all six records back to slot 3, so the release has to look there and no longer
         // in slot 256.
         store().setActiveDeviceIndex(4);
       },
       3,
       {6}},
      {"the full buffer lost its oldest records",
       [this] {
         auto& active = store().HistoryDataRecords()[256];
         // Imitates an overflow that drops records 1 and 2. The buffer then holds 3 to 6 while the
         // read list still starts at 1, so the release must match the records themselves: taking
         // five from the front would delete record 6 as well.
         active.erase(active.begin(), active.begin() + 2);
         Append(3, 6, 6);
       },
       256,
       {6}},
      {"the station was removed and its records went with it",
       [this] { store().HistoryDataRecords()[256].clear(); },
       256,
       {}},
      {"other records lead the buffer",
       [this] {
         auto& active = store().HistoryDataRecords()[256];
         active.clear();
         // Neither record was read, so both must stay. A release that trusted the count of five
         // would empty the buffer.
         active.push_back(History(40));
         active.push_back(History(41));
       },
       256,
       {40, 41}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases leave records behind in different slots, so all slots used here are emptied before
    // the next one.
    for (unsigned slot : {3u, 4u, 256u}) store().HistoryDataRecords()[slot].clear();
    // With station 4 active, the next five records go to station 3's own slot and the read has to
    // hand them over afresh in each case.
    store().setActiveDeviceIndex(4);
    Append(3, 1, 5);
    std::vector<CHistoryDataSet> read;
    store().getHistoryData(read, 3, false);
    ASSERT_EQ(read.size(), 5u);
    c.meanwhile();
    // Success is expected even where nothing is left to remove: records already gone are no
    // failure.
    EXPECT_TRUE(store().releaseHistoryData(read, 3));
    std::vector<int> left;
    for (const CHistoryDataSet& record : store().HistoryDataRecords()[c.slot]) left.push_back(Number(record));
    EXPECT_EQ(left, c.left);
  }

  // Alarm events alike; equal time and channel is not enough, the flags count.
  store().setActiveDeviceIndex(3);
  CAlarmEvent first = Alarm(1);
  first.SetAlarmFlags(0b0001);
  // A copy of the first event, so time and channel are the same and only the flags, changed next,
  // tell the two apart.
  CAlarmEvent second = first;
  second.SetAlarmFlags(0b0010);
  store().addAlarmEventData(first, 3);
  std::vector<CAlarmEvent> events;
  store().getAlarmEventData(events, 3, false);
  // Takes away the event that was read, so the buffer holds only the unread one when the release
  // asks for the first.
  store().AlarmEventRecords()[256].clear();
  store().addAlarmEventData(second, 3);
  EXPECT_TRUE(store().releaseAlarmEventData(events, 3));
  ASSERT_EQ(store().AlarmEventRecords()[256].size(), 1u);
  EXPECT_EQ(store().AlarmEventRecords()[256][0].AlarmFlags(), std::bitset<4>(0b0010));
}

// A station's records as they are, without a hand-over: from the active slot
// while it is active, else from its own buffer.
TEST_F(HandOverTest, PeekGivesTheRecordsWhereTheyAreAndActivatesNothing) {
  store().setActiveDeviceIndex(3);
  Append(3, 1, 4);
  Append(5, 10, 11);
  store().addAlarmEventData(Alarm(2), 5);
  std::vector<CHistoryDataSet> records{History(99)};
  ASSERT_TRUE(store().peekHistoryData(records, 3));
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(Number(records.front()), 1);
  // Station 5 is not active, so its records come from its own slot. They replace the four already
  // in the list.
  ASSERT_TRUE(store().peekHistoryData(records, 5));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(Number(records.front()), 10);
  std::vector<CAlarmEvent> events;
  ASSERT_TRUE(store().peekAlarmEventData(events, 5));
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(store().getActiveDeviceIndex(), 3u);
  EXPECT_EQ(Buffered(256), 4u);
  EXPECT_EQ(Buffered(5), 2u);
  // The one switch is the explicit activation at the start, so neither peek caused another.
  EXPECT_EQ(LogCount("switching from"), 1u);
}

// A read whose lock is not had says so and leaves the caller's list alone,
// so that nothing read before is taken for gone.
TEST_F(HandOverTest, ReadsWithoutTheirLockSaySoAndLeaveTheListAlone) {
  store().setActiveDeviceIndex(3);
  Append(3, 1, 2);
  // A read needs both locks: the active index decides which slot to use, and the history lock
  // guards the records in it. Missing either one must fail in the same way.
  for (const CDataStore::ELock lock : {CDataStore::LOCK_ACTIVE_DEVICE_INDEX, CDataStore::LOCK_HISTORY_DATA}) {
    SCOPED_TRACE(lock);
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
      auto guard = store().Lock(lock, "holder");
      held = true;
      while (!release) std::this_thread::sleep_for(1ms);
    });
    while (!held) std::this_thread::sleep_for(1ms);
    // Record 99 stands for data read earlier. It must survive the failed reads, or the caller
    // would take an untouched list for an empty buffer.
    std::vector<CHistoryDataSet> records{History(99)};
    EXPECT_FALSE(store().getHistoryData(records, 3, false));
    EXPECT_FALSE(store().peekHistoryData(records, 3));
    release = true;
    holder.join();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(Number(records[0]), 99);
    // The same read works once the holder is gone, so the lock alone caused the failures.
    EXPECT_TRUE(store().getHistoryData(records, 3, false));
    EXPECT_EQ(records.size(), 2u);
  }
}
