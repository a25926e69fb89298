// Guarded accessors: their effects, the lock deadline against another
// process, a holder that dies, all-or-nothing for several locks, refused
// indexes and the lock order check.
#include "DataStore.h"
#include "StoreTestUtil.h"

using namespace std::chrono_literals;

namespace {

// Sets values in scattered places (alarms 3 and 8, names 0 and 7), so a copy that drops or shifts
// an entry shows up. Two calls with the same name build equal configurations; the tests use the
// second one as the expected value.
CDeviceConfig ConfigNamed(const std::string& name) {
  CDeviceConfig config;
  config.ClockMode = 1;
  config.TemperatureAlarm(3).SetHighAlarmOn(true);
  config.TemperatureAlarm(3).SetHighLimit(31.5f);
  config.HumidityAlarm(8).SetLowAlarmOn(true);
  config.HumidityAlarm(8).SetLowLimit(12.0f);
  config.Name[0] = name;
  config.Name[7] = "Cell";
  config.RawName[7] = true;
  config.CheckSum = 0x1A2;
  return config;
}

// A helper process that attaches to the store, takes one lock, holds it
// until told (or forever) and then ends.
pid_t HoldLock(CDataStore::ELock lock, ProcessSignal& taken, ProcessSignal* release) {
  // A helper that can't get the lock ends with 1 and never raises taken. Callers therefore check
  // taken.Wait() before they rely on the lock being held, and read the exit code through WaitChild
  // afterwards.
  return RunChild([&, lock] {
    CDataStore store(false);
    // The guard lives until the lambda returns, so the lock is given back after release has been
    // raised. It is declared after the store and so is destroyed before it.
    auto guard = store.Lock(lock, "helper");
    if (!guard.owns()) return 1;
    taken.Raise();
    if (release) {
      release->Wait();
    } else {
      // With a null release nothing in here ends the helper: the caller has to kill it, and it
      // then dies with the lock still held.
      pause();
    }
    return 0;
  });
}

}  // namespace

class AccessorTest : public ServiceStoreTest {};

TEST_F(AccessorTest, SettingsAccessorsFollowTheirRules) {
  CDataStore& s = store();
  // Going from 0xFFFFFFFF to a first real id does not count as a change, and neither does writing
  // the same id again. Replacing 0x1234 by 0x1235 does. The flag then stays up until it is cleared
  // through its own setter.
  s.setTransceiverId(0xFFFFFFFF);
  EXPECT_EQ(s.getTransceiverId(), 0xFFFFFFFFu);
  s.setTransceiverId(0x1234);
  EXPECT_EQ(s.getTransceiverId(), 0x1234u);
  EXPECT_FALSE(s.getTransceiverIdChanged());
  s.setTransceiverId(0x1234);
  EXPECT_FALSE(s.getTransceiverIdChanged());
  s.setTransceiverId(0x1235);
  EXPECT_TRUE(s.getTransceiverIdChanged());
  s.setTransceiverIdChanged(false);
  EXPECT_FALSE(s.getTransceiverIdChanged());

  s.setLastRegisteredDevice(0x4507);
  // The argument decides whether the read consumes the value: false leaves 0x4507 in place, true
  // returns it once more and resets it to 0xFFFFFFFF. The order of these three reads matters.
  EXPECT_EQ(s.getLastRegisteredDevice(false), 0x4507u);
  EXPECT_EQ(s.getLastRegisteredDevice(true), 0x4507u);
  EXPECT_EQ(s.getLastRegisteredDevice(true), 0xFFFFFFFFu);

  // Slots are written straight into the record, 5 before 0, to show that the list comes back in
  // slot order and leaves out the slots that hold no device.
  s.SettingsRecord()->RegisteredDevices[5] = 0x4505;
  s.SettingsRecord()->RegisteredDevices[0] = 0x4500;
  EXPECT_EQ(s.getRegisteredDevices(), (std::vector<unsigned>{0x4500, 0x4505}));

  s.setCommModeInterval(4094);
  s.setPreambleDuration(11);
  s.setRegisterWaitTime(12);
  s.setDownloadHistory(true);
  s.setUpdateDeviceTime(true);
  // 255 is the highest device index. The flag of its neighbour 254 is read below to show that one
  // device's flag does not spill into the next.
  s.setReReadHistory(255, true);
  EXPECT_EQ(s.getCommModeInterval(), 4094u);
  EXPECT_EQ(s.getPreambleDuration(), 11u);
  EXPECT_EQ(s.getRegisterWaitTime(), 12u);
  EXPECT_TRUE(s.getDownloadHistory());
  EXPECT_TRUE(s.getUpdateDeviceTime());
  EXPECT_TRUE(s.getReReadHistory(255));
  EXPECT_FALSE(s.getReReadHistory(254));

  s.setTransceiverSerNo(L"01-23-45");
  EXPECT_EQ(s.getTransceiverSerNo(), L"01-23-45");
  // The setter says Name and the getter says Path, but both work on the same stored text.
  s.setCurrDatName(L"/var/lib/veldrane/Veldrane.dat");
  EXPECT_EQ(s.getCurrDatPath(), L"/var/lib/veldrane/Veldrane.dat");
}

TEST_F(AccessorTest, TransceiverSettingsRaiseTheChangeFlagEveryTime) {
  CDataStore& s = store();
  CDataStore::TTransceiverSettings settings;
  s.getTransceiverSettings(settings);
  EXPECT_EQ(settings.Frequency, 905000000u);
  for (int round = 0; round < 2; ++round) {
    // The flag is cleared at the start of each round, so finding it raised can only come from the
    // call below. Unlike setTransceiverId, this setter does not compare old and new values: the
    // second round writes an identical record and still raises it.
    s.setFlag<FLAG_TRANSCEIVER_SETTING_CHANGE>(false);
    settings.Frequency = 868300000;
    s.setTransceiverSettings(settings);  // unchanged the second time
    EXPECT_TRUE(s.getFlag<FLAG_TRANSCEIVER_SETTING_CHANGE>());
  }
  CDataStore::TTransceiverSettings back;
  s.getTransceiverSettings(back);
  EXPECT_EQ(back.Frequency, 868300000u);
  EXPECT_FALSE(s.getFlag<FLAG_TRANSCEIVER_PRESENT>());
  s.setFlag<FLAG_SERVICE_RUNNING>(true);
  EXPECT_TRUE(s.getFlag<FLAG_SERVICE_RUNNING>());
  // The flag word is checked as a whole: the settings change left from the loop and the running
  // service make up bits 1 and 2, which gives 0b110, and no other bit of the word may be set.
  EXPECT_EQ(s.FlagsRecord()->Word(0), 0b110u);
}

TEST_F(AccessorTest, PerDeviceRecordsAndTheActiveDevice) {
  CDataStore& s = store();
  const COleDateTime when(2024, 3, 5, 10, 20, 30);
  // Writing a device's record leaves the active index at 0xFFFFFFFF, which stands for no active
  // device. It is the read of device 9 that moves it.
  s.setLastSeen(when, 9);
  EXPECT_EQ(s.getActiveDeviceIndex(), 0xFFFFFFFFu);
  EXPECT_EQ(s.getLastSeen(9), when);
  EXPECT_EQ(s.getActiveDeviceIndex(), 9u);  // reading activates

  // The front-end configuration is read without activating, the device's own
  // configuration activates.
  s.setFrontEndConfig(ConfigNamed("Kitchen"), 4);
  EXPECT_EQ(s.getFrontEndConfig(4).Name[0], "Kitchen");
  EXPECT_EQ(s.getActiveDeviceIndex(), 9u);
  s.setDeviceConfig(ConfigNamed("ABCDEFGHIJ"), 4);
  const CDeviceConfig back = s.getDeviceConfig(4);
  EXPECT_EQ(s.getActiveDeviceIndex(), 4u);
  EXPECT_EQ(back.Name[0], "ABCDEFGHIJ");  // ten characters, no terminator
  EXPECT_EQ(back.Name[7], "Cell");
  EXPECT_TRUE(back.RawName[7]);
  EXPECT_FLOAT_EQ(back.TemperatureAlarm(3).HighLimit(), 31.5f);
  EXPECT_TRUE(back.HumidityAlarm(8).LowAlarmOn());
  EXPECT_EQ(back.CheckSum, 0x1A2);
  CDeviceConfig expected = ConfigNamed("ABCDEFGHIJ");
  // Both expected sums come from freshly built configurations, so the copy kept in the store has
  // to yield the same checksum as the object it was made from.
  EXPECT_EQ(s.GetDeviceConfigCS(4), static_cast<unsigned>(expected.GetCheckSum()));
  EXPECT_EQ(s.GetFrontEndConfigCS(4), static_cast<unsigned>(ConfigNamed("Kitchen").GetCheckSum()));

  CCurrentData data;
  s.setCurrentWeather(data, 6);
  CCurrentData out;
  s.pollCurrentWeather(out, 6);
  // Compared byte by byte, so the record has to come back as an exact image of what was written.
  EXPECT_EQ(std::memcmp(&out, &data, sizeof data), 0);
  EXPECT_EQ(s.getActiveDeviceIndex(), 6u);

  // The setters for device 2 leave device 6 active, and so does getLastStat when its last argument
  // is false. Passing true, as at the end of this test, makes device 2 the active one.
  s.setLastHistoryIndex(77, 2);
  s.setOutsatndingHistorySets(5, 2);
  s.setLastCurrentWeatherTime(when, 2);
  s.setLastHistoryDataTime(when, 2);
  s.setLastConfigTime(when, 2);
  s.setLastAlarmEventTime(when, 2);
  s.setLastLinkQuality(88, 2);
  // 0x101 sets bits 0 and 8, the first and last of the nine, so a stored form that kept just eight
  // bits would lose one.
  s.setLastBatteryStatus(std::bitset<9>(0x101), 2);
  CDataStore::TLastStat stat;
  s.getLastStat(stat, 2, false);
  EXPECT_EQ(s.getActiveDeviceIndex(), 6u);
  EXPECT_EQ(s.getLastHistoryIndex(2), 77u);
  EXPECT_EQ(stat.OutstandingHistorySets, 5u);
  EXPECT_EQ(stat.LastConfigTime, when);
  EXPECT_EQ(stat.LastAlarmEventTime, when);
  EXPECT_EQ(stat.LastLinkQuality, 88u);
  EXPECT_EQ(stat.LastBatteryStatus.Word(0), 0x101u);
  s.getLastStat(stat, 2, true);
  EXPECT_EQ(s.getActiveDeviceIndex(), 2u);
}

// Slot 256 lies behind the device slots 0 to 255 and buffers the records of whichever device is
// active. Activation moves a device's own slot there, and the next switch moves the buffer back.
TEST_F(AccessorTest, ActivationHandsTheBufferedRecordsOver) {
  CDataStore& s = store();
  s.HistoryDataRecords()[3].resize(5);
  s.AlarmEventRecords()[3].resize(2);
  s.setActiveDeviceIndex(3);
  EXPECT_EQ(s.HistoryDataRecords()[256].size(), 5u);
  EXPECT_EQ(s.AlarmEventRecords()[256].size(), 2u);
  EXPECT_TRUE(s.HistoryDataRecords()[3].empty());
  // The index 0xFFFFFFFF for no active device appears as -1 in the log.
  EXPECT_TRUE(LogHas("switching from device[-1] to device[3]"));
  EXPECT_TRUE(LogHas("copying 5 HistoryData from device 3 storage to acitve storeage"));
  // A device's own slot holds 600 entries, the active buffer far more. With 700 buffered, the
  // switch to device 5 drops the first 700 - 600 = 100 and copies from position 100 on, so the
  // entries at the end of the buffer survive.
  s.HistoryDataRecords()[256].resize(700);
  s.setActiveDeviceIndex(5);
  EXPECT_EQ(s.HistoryDataRecords()[3].size(), 600u);
  EXPECT_TRUE(LogHas("deactivating device[3] has 700 stored HistoryData; 100 HistoryData will be lost"));
  EXPECT_TRUE(
      LogHas("copying 600 HistoryData from acitve storeage to deactivated device 3 storage starting at pos 100"));
  EXPECT_EQ(s.AlarmEventRecords()[3].size(), 2u);
  // Activating the device that is already active must do nothing. The count of switch messages is
  // taken first, because earlier switches are in the log already.
  const std::size_t switches = LogCount("switching from");
  s.setActiveDeviceIndex(5);
  EXPECT_EQ(LogCount("switching from"), switches);
}

TEST_F(AccessorTest, IndexOutOfRangeIsLoggedAndRefused) {
  CDataStore& s = store();
  // The first index past the valid range 0 to 255. Two entries in the table use 1000 and
  // 0xFFFFFFFF instead, to cover values far outside it.
  const unsigned bad = 256;
  const CDeviceConfig config = ConfigNamed("X");
  // Pairs the accessor's name, as it has to appear in the log, with a call that passes a bad
  // index. Getters also check the value they answer with: an invalid time or false.
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"setLastSeen", [&] { s.setLastSeen(COleDateTime(2024, 1, 1, 0, 0, 0), bad); }},
      {"getLastSeen", [&] { EXPECT_FALSE(s.getLastSeen(bad).IsValid()); }},
      {"setCurrentWeather", [&] { s.setCurrentWeather(CCurrentData(), bad); }},
      {"setDeviceConfig", [&] { s.setDeviceConfig(config, 1000); }},
      {"setFrontEndConfig", [&] { s.setFrontEndConfig(config, bad); }},
      {"setLastHistoryIndex", [&] { s.setLastHistoryIndex(1, bad); }},
      {"setLastLinkQuality", [&] { s.setLastLinkQuality(1, 0xFFFFFFFF); }},
      {"setReReadHistory", [&] { s.setReReadHistory(bad, true); }},
      {"getReReadHistory", [&] { EXPECT_FALSE(s.getReReadHistory(bad)); }},
      {"GetFrontEndConfigCS", [&] { s.GetFrontEndConfigCS(bad); }},
      {"setActiveDeviceIndex", [&] { s.setActiveDeviceIndex(bad); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    call();
    EXPECT_TRUE(LogHas("ERROR invalid device index ")) << name;
    // Messages from earlier rounds are still in the log, so it is the function name that ties the
    // refusal to this call.
    EXPECT_TRUE(LogHas(std::string("CDataStore::") + name)) << name;
  }
  // A refused index must not become the active device, neither through setActiveDeviceIndex nor
  // through getLastSeen, which activates when the index is valid.
  EXPECT_EQ(s.getActiveDeviceIndex(), 0xFFFFFFFFu);
  EXPECT_FALSE(s.SettingsRecord()->Padding);  // nothing written past ReReadHistory

  // The checksum query answers a default configuration's checksum instead.
  CDeviceConfig defaults;
  EXPECT_EQ(s.GetDeviceConfigCS(256), static_cast<unsigned>(defaults.GetCheckSum()));
  EXPECT_TRUE(LogHas("DEBUG GetDeviceConfigCS called with Index 256"));
}

TEST_F(AccessorTest, SetterGivesUpAfterTheDeadlineWhileAnotherProcessHoldsTheLock) {
  store().setCommModeInterval(3);
  // The helper holds the lock until the setter has given up, however long
  // the machine takes to get there.
  ProcessSignal taken, release;
  const pid_t helper = HoldLock(CDataStore::LOCK_SETTINGS, taken, &release);
  ASSERT_TRUE(taken.Wait());
  // The clock starts once the helper is known to hold the lock, so the measured time is the
  // setter's own wait.
  const auto start = std::chrono::steady_clock::now();
  store().setCommModeInterval(59);
  const auto waited = std::chrono::steady_clock::now() - start;
  release.Raise();
  // Checked against a lower bound alone: a busy machine may take longer, but giving up earlier
  // than 250 ms would break the deadline.
  EXPECT_GE(waited, 250ms);
  EXPECT_TRUE(
      LogHas("ERROR failed to aquire lock \"Guards->Settings\" in "
             "void CDataStore::setCommModeInterval(const unsigned int&)"));
  EXPECT_EQ(WaitChild(helper), 0);
  // The 59 was discarded; the value from before the helper took the lock is still there.
  EXPECT_EQ(store().getCommModeInterval(), 3u);
}

TEST_F(AccessorTest, ALockMissedAgainAndAgainIsLoggedOnceAndOnceWhenItIsHadAgain) {
  const auto count = [this](const std::string& text) {
    const std::string log = Log();
    std::size_t n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  ProcessSignal taken, release;
  const pid_t helper = HoldLock(CDataStore::LOCK_SETTINGS, taken, &release);
  ASSERT_TRUE(taken.Wait());
  // Three accessors, two setters and a getter, miss the same lock. The log keeps one failure line
  // for the whole run, and the number of misses is told when the lock is next acquired.
  store().setCommModeInterval(59);
  store().getCommModeInterval();
  store().setDownloadHistory(true);
  release.Raise();
  EXPECT_EQ(WaitChild(helper), 0);
  EXPECT_EQ(count("failed to aquire lock \"Guards->Settings\""), 1u) << Log();
  EXPECT_EQ(count("acquired again"), 0u) << Log();

  store().setCommModeInterval(59);
  EXPECT_TRUE(
      LogHas("WARNING lock \"Guards->Settings\" acquired again in void CDataStore::setCommModeInterval(const "
             "unsigned int&); attempts that missed it: 3"))
      << Log();
  // The run of misses ended with the call before, so this second success must add no further
  // message.
  store().setCommModeInterval(60);
  EXPECT_EQ(count("acquired again"), 1u);

  // A new run of misses is a new cause, told again.
  ProcessSignal takenAgain, releaseAgain;
  const pid_t again = HoldLock(CDataStore::LOCK_SETTINGS, takenAgain, &releaseAgain);
  ASSERT_TRUE(takenAgain.Wait());
  store().getCommModeInterval();
  releaseAgain.Raise();
  EXPECT_EQ(WaitChild(again), 0);
  EXPECT_EQ(count("failed to aquire lock \"Guards->Settings\""), 2u) << Log();
  // This read is the first success after the second run of misses. It writes the message that the
  // next check looks for, so the two can't change places.
  EXPECT_EQ(store().getCommModeInterval(), 60u);
  EXPECT_TRUE(LogHas("attempts that missed it: 1")) << Log();
}

TEST_F(AccessorTest, LockOfAKilledHolderIsRecoveredByTheNextCaller) {
  ProcessSignal taken;
  const pid_t helper = HoldLock(CDataStore::LOCK_SETTINGS, taken, nullptr);
  ASSERT_TRUE(taken.Wait());
  kill(helper, SIGKILL);
  // WaitChild gives -2 for a child that was killed. Waiting here also makes sure the holder has
  // really ended before the setter tries the lock.
  EXPECT_EQ(WaitChild(helper), -2);
  const auto start = std::chrono::steady_clock::now();
  store().setCommModeInterval(59);
  // Staying under the 250 ms deadline shows that the dead holder's lock is taken over rather than
  // waited for until time runs out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 250ms);
  EXPECT_EQ(store().getCommModeInterval(), 59u);
  EXPECT_TRUE(LogHas("lock \"Guards->Settings\" was left by a process that ended; recovered in "));
  EXPECT_FALSE(LogHas("failed to aquire lock"));
}

TEST_F(AccessorTest, OperationWithSeveralLocksChangesNothingWithoutAllOfThem) {
  ProcessSignal taken, release;
  const pid_t helper = HoldLock(CDataStore::LOCK_FLAGS, taken, &release);
  ASSERT_TRUE(taken.Wait());
  CDataStore::TTransceiverSettings settings;
  settings.Frequency = 868300000;
  store().setTransceiverSettings(settings);
  EXPECT_TRUE(LogHas("failed to aquire lock \"Guards->Flags\" in void CDataStore::setTransceiverSettings("));
  release.Raise();
  EXPECT_EQ(WaitChild(helper), 0);
  CDataStore::TTransceiverSettings back;
  store().getTransceiverSettings(back);
  // The operation writes both the settings record and a flag. The settings could have been written
  // while Flags was out of reach; that they keep 905000000 shows that nothing is written before
  // both locks are held.
  EXPECT_EQ(back.Frequency, 905000000u);
  EXPECT_FALSE(store().getFlag<FLAG_TRANSCEIVER_SETTING_CHANGE>());

  // The hand-over needs three locks: without the last nothing moves.
  store().HistoryDataRecords()[8].resize(3);
  ProcessSignal taken2, release2;
  const pid_t helper2 = HoldLock(CDataStore::LOCK_HISTORY_DATA, taken2, &release2);
  ASSERT_TRUE(taken2.Wait());
  store().setActiveDeviceIndex(8);
  release2.Raise();
  EXPECT_EQ(WaitChild(helper2), 0);
  // Neither the index nor the buffered entries moved. A half-done hand-over would leave device 8
  // active with its three entries still in its own slot.
  EXPECT_EQ(store().getActiveDeviceIndex(), 0xFFFFFFFFu);
  EXPECT_EQ(store().HistoryDataRecords()[8].size(), 3u);
}

TEST_F(AccessorTest, LockSetReleasesWhatItGotWhenOneIsMissing) {
  ProcessSignal taken, release;
  const pid_t helper = HoldLock(CDataStore::LOCK_STATUS, taken, &release);
  ASSERT_TRUE(taken.Wait());
  {
    // The lock the helper holds is the last of the three, so the first two have been acquired by
    // the time the set fails and must be given back.
    CDataStore::CLockSet locks(
        store(), {CDataStore::LOCK_SETTINGS, CDataStore::LOCK_HISTORY_DATA, CDataStore::LOCK_STATUS}, "test");
    EXPECT_FALSE(locks.owns());
    EXPECT_EQ(StoreLockOrder::HeldCount(), 0);
    // Settings was given back at once.
    auto settings = store().Lock(CDataStore::LOCK_SETTINGS, "test");
    EXPECT_TRUE(settings.owns());
  }
  release.Raise();
  EXPECT_EQ(WaitChild(helper), 0);
  CDataStore::CLockSet all(store(), {CDataStore::LOCK_SETTINGS, CDataStore::LOCK_STATUS}, "test");
  EXPECT_TRUE(all.owns());
}

TEST(StoreLockRankTest, NamesMapToTheOneOrder) {
  EXPECT_EQ(StoreLockRank("Guards->ActiveDeviceIndex"), 1);
  EXPECT_EQ(StoreLockRank("DataStore->Request->Lock"), 2);
  EXPECT_EQ(StoreLockRank("CurLastCheck->Lock"), 4);
  EXPECT_EQ(StoreLockRank("Guards->Settings"), 5);
  EXPECT_EQ(StoreLockRank("Guards->Flags"), 13);
  // Names are matched whole: a known name behind a prefix is as unknown as any other text and gets
  // rank 0.
  EXPECT_EQ(StoreLockRank("Other->Guards->Flags"), 0);
  EXPECT_EQ(StoreLockRank("helper"), 0);
  // The enum has to list the locks in the same order as the ranks, which start at 1: Flags has
  // rank 13 and so is enum value 12. A new lock needs the same place in both.
  for (int i = 0; i < CDataStore::LOCK_COUNT; ++i)
    EXPECT_EQ(StoreLockRank(CDataStore::LockName(static_cast<CDataStore::ELock>(i))), i + 1);
}

#ifndef NDEBUG
TEST_F(AccessorTest, LockTakenOutOfOrderStopsADebugBuild) {
  // Flags has rank 13 and Settings rank 5, so this goes backwards. EXPECT_DEATH runs the block in
  // a child process, which leaves this process without the locks taken there.
  EXPECT_DEATH(
      {
        auto flags = store().Lock(CDataStore::LOCK_FLAGS, "test");
        auto settings = store().Lock(CDataStore::LOCK_SETTINGS, "test");
      },
      "store lock order violated");
  // Equal rank is refused as well. Accessors take their lock themselves, so code that holds
  // Settings must not call one that needs it.
  EXPECT_DEATH(
      {
        auto settings = store().Lock(CDataStore::LOCK_SETTINGS, "test");
        store().setCommModeInterval(5);  // takes Settings again
      },
      "store lock order violated");
  // In order is fine.
  auto settings = store().Lock(CDataStore::LOCK_SETTINGS, "test");
  auto flags = store().Lock(CDataStore::LOCK_FLAGS, "test");
  EXPECT_TRUE(settings.owns() && flags.owns());
}
#endif
