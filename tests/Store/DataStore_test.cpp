// The store file, its records in both modes, creation and the faults around
// opening it, with real processes on both sides.
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <set>

#include "DataStore.h"
#include "StoreTestUtil.h"
#include "StringUtils.h"

namespace bip = boost::interprocess;
using namespace std::chrono_literals;

namespace {

// Reads the names through Boost directly instead of attaching a CDataStore, because attaching can
// create or replace records and would change what is being looked at.
std::set<std::string> RecordNames(const std::filesystem::path& file) {
  bip::managed_mapped_file segment(bip::open_only, file.c_str());
  std::set<std::string> names;
  for (auto it = segment.named_begin(); it != segment.named_end(); ++it) {
    names.insert(std::string(it->name(), it->name_length()));
  }
  return names;
}

// The 14 records a desktop creates when it comes first, without those used for synchronization.
// The set is compared for equality, so a new data record has to be entered here too.
const std::set<std::string> kDataRecords = {
    "HistoryData",      "AlarmEvent",     "Flags",        "Settings",          "TransceiverSettings",
    "LastSeen",         "CurrentWeather", "DeviceConfig", "FrontEndConfig",    "LastStat",
    "TransceiverSerNo", "OutFilePath",    "OutFileName",  "ActiveDeviceIndex",
};

// Rebuilds one array record of the file with another element count.
void ShrinkHistoryData(const std::filesystem::path& file) {
  // Leaves HistoryData with 256 elements where the store expects 257, one for each device and one
  // for the active device.
  bip::managed_mapped_file segment(bip::open_only, file.c_str());
  // The old array has to go first: constructing a second object under a name already in use fails
  // in Boost.
  segment.destroy<CDataStore::HistoryVector>("HistoryData");
  // The allocator is bound to this segment, so whatever the vectors allocate lies inside the
  // mapped file, where other processes can reach it.
  CDataStore::ShmAllocator<CHistoryDataSet> alloc(segment.get_segment_manager());
  segment.construct<CDataStore::HistoryVector>("HistoryData")[256](alloc);
}

}  // namespace

class DataStoreTest : public StoreTest {};

TEST_F(DataStoreTest, DesktopFirstCreatesTheDataRecordsAndReportsTheMissingService) {
  {
    // The inner block closes the store before the file itself is examined below.
    CDataStore store(false);
    ASSERT_TRUE(store.IsOpen());
    EXPECT_EQ(store.getCommModeInterval(), 3u);
    EXPECT_EQ(store.getPreambleDuration(), 10000u);
    EXPECT_EQ(store.getRegisterWaitTime(), 15000u);
    EXPECT_EQ(store.getTransceiverId(), CDataStore::INVALID_DEVICE_ID);
    ASSERT_NE(store.HistoryDataRecords(), nullptr);
    // Data records are there; their locks are not yet: no access.
    EXPECT_EQ(store.GetSyncRecords().Guards, nullptr);
    // Capacity is reserved when the store is built. In HistoryData slot 0 has the large size, as
    // does slot 256 checked in a later test, while slot 1 has the ordinary 600. In AlarmEvent 256
    // is large and 255 ordinary.
    EXPECT_EQ(store.HistoryDataRecords()[0].capacity(), 66000u);
    EXPECT_EQ(store.HistoryDataRecords()[1].capacity(), 600u);
    EXPECT_EQ(store.AlarmEventRecords()[256].capacity(), 66000u);
    EXPECT_EQ(store.AlarmEventRecords()[255].capacity(), 600u);
    const std::wstring folder = Utf8ToWide(dir_.string()) + L"/";
    EXPECT_EQ(std::wstring(store.OutFilePathRecord()->c_str()), folder);
    EXPECT_EQ(std::wstring(store.OutFileNameRecord()->c_str()), folder + L"Veldrane.dat");
    EXPECT_EQ(*store.ActiveDeviceIndexRecord(), 0xFFFFFFFFu);
    EXPECT_FALSE(store.LastSeenRecords()[255].IsValid());
    const auto& stat = store.LastStatRecords()[7];
    EXPECT_FALSE(stat.LastConfigTime.IsValid());
    // 0x1FF is all nine battery bits set, the starting state before a device has reported.
    EXPECT_EQ(stat.LastBatteryStatus.Word(0), 0x1FFu);
    EXPECT_EQ(stat.OutstandingHistorySets, 0xFFFFFFFFu);
    const auto& ts = *store.TransceiverSettingsRecord();
    EXPECT_EQ(ts.VendorId, 0x6666u);
    EXPECT_EQ(ts.ProductId, 0x5555u);
    EXPECT_EQ(ts.VersionNo, 1u);
    EXPECT_EQ(ts.Frequency, 905000000u);
    // The two configuration arrays start out differently: a device's own configuration holds the
    // stored form of a default CDeviceConfig, the front-end one a plain default record. The
    // comparisons are byte by byte.
    const _SWeatherStationConfig defaultForm{CDeviceConfig()};
    EXPECT_EQ(std::memcmp(&store.DeviceConfigRecords()[200], &defaultForm, sizeof defaultForm), 0);
    const _SWeatherStationConfig zero;
    EXPECT_EQ(std::memcmp(&store.FrontEndConfigRecords()[200], &zero, sizeof zero), 0);
  }
  EXPECT_EQ(RecordNames(StoreFile()), kDataRecords);
  struct stat st {};
  ASSERT_EQ(stat(StoreFile().c_str(), &st), 0);
  EXPECT_EQ(static_cast<std::size_t>(st.st_size), CDataStore::STORE_SIZE);
  // The mask keeps the permission and special bits and drops the file type. What must remain is
  // read and write for owner and group and nothing for others.
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_TRUE(LogHas("CDataStore ctor mode=frontend path=" + StoreFile().string() + " existed=0"));
  EXPECT_TRUE(LogHas("CDataStore mapped file opened or created"));
  EXPECT_TRUE(LogHas("CDataStore applied ACLs to newly created datastore"));
  EXPECT_TRUE(
      LogHas("CDataStore frontend attach: Guards=(nil) Request=(nil) CurLastCheck=(nil) FrontEndActivity=(nil)"));
  EXPECT_TRUE(LogHas("CDataStore frontend attached before service initialized synchronization objects"));
  EXPECT_TRUE(LogHas("CDataStore initialization finished"));
  // No temporary file is left behind.
  std::size_t files = 0;
  // Adds 1 for each entry that isn't the log, so a leftover temporary file beside the store would
  // make the count 2.
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) files += entry.path() != logPath_;
  EXPECT_EQ(files, 1u);
}

TEST_F(DataStoreTest, AccessorWithoutItsLockRecordFailsAtOnceAndChangesNothing) {
  CDataStore store(false);
  const auto start = std::chrono::steady_clock::now();
  store.setCommModeInterval(42);
  // Less than the 250 ms lock deadline: with no lock record there is nothing to wait for, and the
  // call must return at once.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);
  // Read from the record directly, since the getter would need the same lock.
  EXPECT_EQ(store.SettingsRecord()->CommModeInterval, 3u);
  EXPECT_TRUE(LogHas(
      "failed to aquire lock \"Guards->Settings\" in void CDataStore::setCommModeInterval(const unsigned int&)"));
}

TEST_F(DataStoreTest, ServiceStartReplacesTheLockRecordsAndKeepsTheData) {
  // A desktop process puts data in first.
  const pid_t desktop = RunChild([] {
    CDataStore store(false);
    // No service has run, so there are no locks yet and accessors would refuse. The data is
    // written straight into the records.
    store.SettingsRecord()->RegisteredDevices[4] = 0x1204;
    store.SettingsRecord()->CommModeInterval = 59;
    store.HistoryDataRecords()[4].push_back(CHistoryDataSet());
    // The two texts are treated differently by a service start: the folder is set back to the
    // store's own directory, while the file name stays as it is.
    store.OutFilePathRecord()->assign(L"elsewhere");
    store.OutFileNameRecord()->assign(L"/data/cur.dat");
    return 0;
  });
  ASSERT_EQ(WaitChild(desktop), 0);

  const pid_t firstService = RunChild([] {
    CDataStore store(true);
    return store.GetSyncRecords().Guards != nullptr ? 0 : 1;
  });
  ASSERT_EQ(WaitChild(firstService), 0);
  std::uint32_t firstGeneration = 0;
  {
    bip::managed_mapped_file segment(bip::open_only, StoreFile().c_str());
    // Remembered after the first service start, so that the effect of exactly one more start can
    // be measured.
    firstGeneration = segment.find<CDataStore::TSyncGeneration>("SyncGeneration").first->Value.load();
  }
  // A mutex left held by a process that ended: the next start replaces it.
  ProcessSignal locked;
  // Takes the mutex through a bare mapping and is then killed, so the file keeps a Settings lock
  // whose owner no longer exists when the second service starts.
  const pid_t holder = RunChild([&] {
    bip::managed_mapped_file segment(bip::open_only, StoreFile().c_str());
    auto* guards = segment.find<CDataStore::TDataGuards>("Guards").first;
    if (guards->Settings.TryLock() != Platform::RobustMutex::LockResult::Acquired) return 1;
    locked.Raise();
    pause();
    return 0;
  });
  ASSERT_TRUE(locked.Wait());
  kill(holder, SIGKILL);
  ASSERT_EQ(WaitChild(holder), -2);

  CDataStore service(true);
  auto names = RecordNames(StoreFile());
  for (const char* sync : {"Guards", "Request", "CurLastCheck", "FrontendActivity", "SyncGeneration"})
    EXPECT_EQ(names.count(sync), 1u) << sync;
  const auto sync = service.GetSyncRecords();
  ASSERT_NE(sync.Request, nullptr);
  // A new start also puts the request back to its initial values; whatever an earlier run left in
  // it is gone.
  EXPECT_EQ(sync.Request->Type, 5u);
  EXPECT_EQ(sync.Request->State, 6u);
  EXPECT_EQ(sync.Request->Ticks, 90000u);
  EXPECT_EQ(sync.Request->Index, 256u);
  EXPECT_FALSE(sync.CurLastCheck->Writable);
  EXPECT_EQ(sync.FrontendActivity->Counter, 0u);
  {
    bip::managed_mapped_file segment(bip::open_only, StoreFile().c_str());
    // One service start advances the generation by 2. Attached processes compare this number to
    // notice that their lock records have been replaced.
    EXPECT_EQ(segment.find<CDataStore::TSyncGeneration>("SyncGeneration").first->Value.load(), firstGeneration + 2);
  }
  // Data kept, the lock usable again, the folder text reset.
  EXPECT_EQ(service.getRegisteredDevices(), std::vector<unsigned>{0x1204});
  // Goes through the Settings lock, the very one the killed process held, so it also shows that
  // the new lock record is usable.
  EXPECT_EQ(service.getCommModeInterval(), 59u);
  EXPECT_EQ(service.HistoryDataRecords()[4].size(), 1u);
  EXPECT_EQ(std::wstring(service.OutFilePathRecord()->c_str()), Utf8ToWide(dir_.string()) + L"/");
  EXPECT_EQ(service.getCurrDatPath(), L"/data/cur.dat");
  EXPECT_TRUE(LogHas("CDataStore ctor mode=service path=" + StoreFile().string() + " existed=1"));
}

TEST_F(DataStoreTest, DesktopFollowsTheLockRecordsOfALaterServiceStart) {
  { CDataStore first(true); }
  CDataStore desktop(false);
  // Keeps the record pointers and generation from before the restart for the comparison at the end
  // of the test.
  const auto before = desktop.GetSyncRecords();
  ASSERT_NE(before.Guards, nullptr);
  desktop.setCommModeInterval(10);

  // The service starts again while the desktop program stays attached.
  ProcessSignal started, done;
  const pid_t service = RunChild([&] {
    CDataStore store(true);
    // Holding Settings in the new records is the probe. A desktop still using the old ones would
    // find its lock free and write 11.
    auto lock = store.Lock(CDataStore::LOCK_SETTINGS, "test service");
    if (!lock.owns()) return 1;
    started.Raise();
    done.Wait();
    return 0;
  });
  ASSERT_TRUE(started.Wait());
  // The desktop now uses the new records: the lock the service holds there
  // keeps it out.
  desktop.setCommModeInterval(11);
  // Read without the accessor, because the getter would be kept out by the same lock. The 10 was
  // written before the restart.
  EXPECT_EQ(desktop.SettingsRecord()->CommModeInterval, 10u);
  done.Raise();
  EXPECT_EQ(WaitChild(service), 0);
  desktop.setCommModeInterval(12);
  EXPECT_EQ(desktop.getCommModeInterval(), 12u);
  // The last successful write went through the new records, so the generation the desktop works
  // with must have moved on.
  EXPECT_NE(desktop.GetSyncRecords().GenerationValue, before.GenerationValue);
}

TEST_F(DataStoreTest, WrongElementCountStopsTheDesktopAndIsReplacedByTheService) {
  { CDataStore first(false); }
  ShrinkHistoryData(StoreFile());
  // The first store has already logged this line once, so the check is that the count stays the
  // same, not that the line is absent.
  const std::size_t finished = LogCount("CDataStore initialization finished");
  {
    CDataStore desktop(false);
    EXPECT_TRUE(LogHas("Found invalid number of devices in \"HistoryData\" in Datastore.\nTerminating!"));
    EXPECT_EQ(desktop.HistoryDataRecords(), nullptr);
    // One bad array is enough for the desktop to let go of the others too: it does not work with
    // part of a store. The accessors then answer defaults or do nothing.
    EXPECT_EQ(desktop.SettingsRecord(), nullptr);
    EXPECT_EQ(desktop.ActiveDeviceIndexRecord(), nullptr);
    EXPECT_EQ(LogCount("CDataStore initialization finished"), finished);
    // No record: the accessors stay away from it.
    EXPECT_EQ(desktop.getTransceiverId(), CDataStore::INVALID_DEVICE_ID);
    desktop.setCommModeInterval(4);
  }
  {
    CDataStore service(true);
    EXPECT_TRUE(LogHas("Found invalid number of devices in \"HistoryData\" in Datastore.\nReplaceing!"));
    ASSERT_NE(service.HistoryDataRecords(), nullptr);
    ASSERT_NE(service.SettingsRecord(), nullptr);
    // 256 devices plus the slot of the active device.
    EXPECT_EQ(service.GetSegment()->get_instance_length(service.HistoryDataRecords()), 257u);
    EXPECT_EQ(service.HistoryDataRecords()[256].capacity(), 66000u);
  }
}

TEST_F(DataStoreTest, MissingArrayIsCreatedByTheDesktop) {
  { CDataStore first(false); }
  {
    bip::managed_mapped_file segment(bip::open_only, StoreFile().c_str());
    // A record that is absent is handled differently from one with the wrong size: even a desktop
    // may create it, where the wrong count above made it stop.
    segment.destroy<CCurrentData>("CurrentWeather");
  }
  CDataStore desktop(false);
  ASSERT_NE(desktop.CurrentWeatherRecords(), nullptr);
  // This array has one element for each device and none for the active one, unlike HistoryData
  // with its 257.
  EXPECT_EQ(desktop.GetSegment()->get_instance_length(desktop.CurrentWeatherRecords()), 256u);
  EXPECT_TRUE(LogHas("CDataStore initialization finished"));
}

TEST_F(DataStoreTest, CreateDataStoreRefusesAnExistingFileUnlessAskedToReplaceIt) {
  ASSERT_TRUE(CDataStore::CreateDataStore(false));
  auto names = RecordNames(StoreFile());
  EXPECT_EQ(names.count("FrontendActivity"), 1u);
  EXPECT_EQ(names.count("Guards"), 0u);
  // The 14 data records plus FrontendActivity, 15 in all. The lock records are left for the first
  // service start.
  EXPECT_EQ(names.size(), kDataRecords.size() + 1);

  {
    CDataStore service(true);
    // A marker that tells the old file from the new one. The block then closes the store, because
    // a file still in use can't be replaced.
    service.SettingsRecord()->RegisteredDevices[0] = 0x100;
  }
  EXPECT_FALSE(CDataStore::CreateDataStore(false));
  EXPECT_TRUE(LogHas("interprocess_exception File exists in: bool __cdecl CDataStore::CreateDataStore(bool)"));

  ASSERT_TRUE(CDataStore::CreateDataStore(true));
  CDataStore service(true);
  // The registered device is gone, so the file was really built anew and not just opened again.
  EXPECT_TRUE(service.getRegisteredDevices().empty());
}

TEST_F(DataStoreTest, CreateDataStoreDoesNotPullTheFileAwayFromAProcessUsingIt) {
  ProcessSignal opened, done;
  const pid_t desktop = RunChild([&] {
    CDataStore store(false);
    store.SettingsRecord()->TransceiverId = 0x77;
    opened.Raise();
    done.Wait();
    // The child looks at its marker again after the refused replacement, to show that its mapping
    // was left untouched.
    return store.SettingsRecord()->TransceiverId == 0x77 ? 0 : 1;
  });
  ASSERT_TRUE(opened.Wait());
  struct stat before {
  }, after{};
  ASSERT_EQ(stat(StoreFile().c_str(), &before), 0);
  EXPECT_FALSE(CDataStore::CreateDataStore(true));
  ASSERT_EQ(stat(StoreFile().c_str(), &after), 0);
  // A new file under the same name would have another inode, and the desktop would go on working
  // with one that nobody else can reach.
  EXPECT_EQ(before.st_ino, after.st_ino);
  done.Raise();
  EXPECT_EQ(WaitChild(desktop), 0);
  // Once nobody has it open, it can be replaced.
  EXPECT_TRUE(CDataStore::CreateDataStore(true));
  CDataStore store(false);
  EXPECT_EQ(store.SettingsRecord()->TransceiverId, CDataStore::INVALID_DEVICE_ID);
}

TEST_F(DataStoreTest, BrokenStoreFilesAreRefusedWithoutHanging) {
  struct Case {
    const char* what;
    std::size_t size;
    const char* logged;
  };
  // The three cases separate the checks: two fail on size alone, while the all-zero file has the
  // right size, 40 * 1024 * 1024 = 41943040 bytes, and is refused because its building was never
  // finished.
  const Case cases[] = {
      {"zero length", 0, "store file has 0 bytes instead of 41943040"},
      {"all zero", CDataStore::STORE_SIZE, "store file was never completely built"},
      {"other size", 4096, "store file has 4096 bytes instead of 41943040"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(StoreFile());
    { std::ofstream out(StoreFile(), std::ios::binary); }
    // Growing the empty file fills it with zero bytes, which is how the all-zero case gets its
    // content.
    std::filesystem::resize_file(StoreFile(), c.size);
    for (bool service : {false, true}) {
      const auto start = std::chrono::steady_clock::now();
      // Opened in a child, so that a constructor that hangs runs into the 5 second limit instead
      // of blocking the whole test run. Exit code 0 means the store reported itself as not open.
      const pid_t child = RunChild([&] {
        CDataStore store(service);
        return store.IsOpen() ? 1 : 0;
      });
      EXPECT_EQ(WaitChild(child, 5s), 0);
      EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    }
    EXPECT_TRUE(
        LogHas(std::string("interprocess_exception ") + c.logged + " in: __thiscall CDataStore::CDataStore(bool)"));
    // Refusing must leave the file alone in both modes: it is neither resized nor replaced.
    EXPECT_EQ(std::filesystem::file_size(StoreFile()), c.size);
  }
}

// The store's check (run in a process of its own by the service) opens the
// name without following a link or waiting at a pipe that a member of the
// store's group put there, and refuses what is not a plain file; the file
// a link names stays as it was.
TEST_F(DataStoreTest, TheStoreCheckFollowsNoLinkAndWaitsAtNoPipe) {
  ASSERT_TRUE(CDataStore::CreateDataStore(false));
  const auto elsewhere = dir_ / "elsewhere";
  // The sound store is moved aside, which frees its name for the link and the pipe and gives the
  // link something valid to point at.
  std::filesystem::rename(StoreFile(), elsewhere);
  const auto size = std::filesystem::file_size(elsewhere);
  const auto modified = std::filesystem::last_write_time(elsewhere);
  enum class At { Link, Pipe, Store };
  struct Case {
    const char* what;
    At at;
    CDataStore::EFileCheck result;
    const char* reason;
  };
  // The order matters: the last case moves the sound store back to its own name, so the first two
  // must be finished with it by then.
  const Case cases[] = {
      {"a link to a sound store", At::Link, CDataStore::EFileCheck::Unreadable, "Too many levels of symbolic links"},
      {"a pipe nobody writes to", At::Pipe, CDataStore::EFileCheck::Damaged, "store file is not a regular file"},
      {"the sound store itself", At::Store, CDataStore::EFileCheck::Sound, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    switch (c.at) {
      case At::Link: std::filesystem::create_symlink(elsewhere, StoreFile()); break;
      case At::Pipe: ASSERT_EQ(::mkfifo(StoreFile().c_str(), 0660), 0); break;
      case At::Store: std::filesystem::rename(elsewhere, StoreFile()); break;
    }
    // In a child: a check that waits at the pipe is ended there.
    const pid_t child = RunChild([&] {
      std::string reason;
      const CDataStore::EFileCheck result = CDataStore::VerifyStoreFile(StoreFile(), reason);
      // A child can hand back just an exit code, so result and reason are compared in here.
      return result == c.result && reason == c.reason ? 0 : 1;
    });
    EXPECT_EQ(WaitChild(child, 60s), 0);
    // In the last case the file has left this place, so size and time are checked for the link and
    // the pipe only. Removing the entry frees the name for the next case.
    if (c.at != At::Store) {
      EXPECT_EQ(std::filesystem::file_size(elsewhere), size);
      EXPECT_EQ(std::filesystem::last_write_time(elsewhere), modified);
      std::filesystem::remove(StoreFile());
    }
  }
}

TEST_F(DataStoreTest, ProcessesStartingTogetherAllOpenTheOneStore) {
  std::vector<pid_t> children;
  ProcessSignal go;
  for (int i = 0; i < 6; ++i) {
    // One service and five desktops, so both kinds of start compete to create the same file.
    const bool service = i == 0;
    children.push_back(RunChild([&, service] {
      go.Wait();
      CDataStore store(service);
      return store.IsOpen() && store.SettingsRecord() != nullptr ? 0 : 1;
    }));
  }
  // Raised once for each child, since one raise lets one waiting child through.
  for (std::size_t i = 0; i < children.size(); ++i) go.Raise();
  for (pid_t child : children) EXPECT_EQ(WaitChild(child), 0);
  EXPECT_FALSE(LogHas("interprocess_exception"));
  // Each of the six processes has to finish its initialization, whether it built the file or found
  // it there.
  EXPECT_EQ(LogCount("CDataStore initialization finished"), children.size());
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) files += entry.path() != logPath_;
  EXPECT_EQ(files, 1u);
}

TEST_F(DataStoreTest, DesktopAttachedBeforeTheServiceFindsTheLockRecordsLater) {
  CDataStore desktop(false);
  desktop.setCommModeInterval(20);
  // The write was refused for want of a lock record, so the default is still in place.
  EXPECT_EQ(desktop.SettingsRecord()->CommModeInterval, 3u);
  const pid_t service = RunChild([] {
    CDataStore store(true);
    return store.GetSyncRecords().Guards ? 0 : 1;
  });
  ASSERT_EQ(WaitChild(service), 0);
  // Looked up again within half a second.
  const auto end = std::chrono::steady_clock::now() + 2s;
  // Asking for the records is what triggers the new lookup, so the loop keeps asking, for at most
  // 2 seconds.
  while (desktop.GetSyncRecords().Guards == nullptr && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(20ms);
  desktop.setCommModeInterval(20);
  EXPECT_EQ(desktop.getCommModeInterval(), 20u);
  const auto sync = desktop.GetSyncRecords();
  EXPECT_TRUE(CDataStore::StillCurrent(sync));
}

TEST_F(DataStoreTest, FileSecurityGivesSharedAccess) {
  const auto path = dir_ / "other.dat";
  { std::ofstream out(path); }
  // Starts from 0604, so reaching 0660 takes both a removal, read for others, and an addition,
  // read and write for the group.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                         std::filesystem::perms::others_read);
  EXPECT_TRUE(SetDataStoreFileSecurity(path));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_FALSE(SetDataStoreFileSecurity(dir_ / "missing"));
  // 2 is ENOENT on Linux, the error for a file that does not exist.
  EXPECT_TRUE(LogHas("Error in open, LastError = 0x00000002, Message = "));
}

TEST_F(DataStoreTest, DesktopKeepsWorkingWhileTheServiceRestartsUnderIt) {
  { CDataStore first(true); }
  CDataStore desktop(false);
  // The service starts are forked before the desktop's thread runs: a child
  // forked while that thread holds a lock of this process (the log's, say)
  // would wait for it for ever.
  constexpr int kRestarts = 4;
  // One signal for each restart lets the test start the waiting services one at a time.
  std::array<ProcessSignal, kRestarts> go;
  std::vector<pid_t> services;
  for (int i = 0; i < kRestarts; ++i) {
    services.push_back(RunChild([&go, i] {
      // Generous, because the last child waits while all the others run. Exit code 2 tells a
      // timeout here from a normal end.
      if (!go[static_cast<std::size_t>(i)].Wait(120s)) return 2;
      CDataStore store(true);
      store.setCommModeInterval(60);
      return 0;
    }));
  }
  std::atomic<bool> stop{false};
  std::atomic<unsigned> done{0};
  // Keeps using two different locks while the records that hold them are replaced underneath. The
  // value counts up from 101, so successive writes differ.
  std::thread worker([&] {
    unsigned v = 100;
    while (!stop) {
      desktop.setCommModeInterval(++v);
      desktop.getCommModeInterval();
      desktop.setLastLinkQuality(v, 3);
      ++done;
    }
  });
  for (int i = 0; i < kRestarts; ++i) {
    go[static_cast<std::size_t>(i)].Raise();
    // Waiting for one service to end before the next is released keeps the restarts from
    // overlapping.
    EXPECT_EQ(WaitChild(services[static_cast<std::size_t>(i)]), 0);
  }
  std::this_thread::sleep_for(50ms);
  stop = true;
  // The worker is joined before this thread uses the desktop store again, so the final write of 7
  // can't be overwritten.
  worker.join();
  EXPECT_GT(done.load(), 0u);
  desktop.setCommModeInterval(7);
  EXPECT_EQ(desktop.getCommModeInterval(), 7u);
  CDataStore::TLastStat stat;
  desktop.getLastStat(stat, 3, false);
  EXPECT_NE(stat.LastLinkQuality, 0xFFFFFFFFu);
}

TEST_F(DataStoreTest, TemporaryFileOfACreatorThatEndedIsRemoved) {
  // A creator that died half-way left its temporary file; a live one's stays.
  const pid_t dead = RunChild([] { return 0; });
  // Waiting for the child makes sure its process id belongs to no running process when the store
  // looks at the file name.
  ASSERT_EQ(WaitChild(dead), 0);
  const auto abandoned = dir_ / ("VeldraneServiceDataStore." + std::to_string(dead) + ".0.1.tmp");
  // Carries this process's own id, so its creator counts as alive and the file must stay. The id
  // in the name is what sets the two files apart.
  const auto live = dir_ / ("VeldraneServiceDataStore." + std::to_string(getpid()) + ".9.1.tmp");
  { std::ofstream a(abandoned), b(live); }
  CDataStore store(false);
  ASSERT_TRUE(store.IsOpen());
  EXPECT_FALSE(std::filesystem::exists(abandoned));
  EXPECT_TRUE(std::filesystem::exists(live));
}

TEST_F(DataStoreTest, ServiceStartsAgainAfterADesktopDiedWaitingOnACondition) {
  { CDataStore first(true); }
  // A desktop process killed inside its wait for the request's completion.
  ProcessSignal waiting;
  const pid_t desktop = RunChild([&] {
    bip::managed_mapped_file segment(bip::open_only, StoreFile().c_str());
    auto* request = segment.find<CDataStore::TRequest>("Request").first;
    if (request->Lock.TryLock() != Platform::RobustMutex::LockResult::Acquired) return 1;
    // Raised while the lock is still held and before the wait begins, so this signal alone does
    // not prove that the process is waiting yet.
    waiting.Raise();
    request->Changed.WaitUntil(request->Lock, Platform::MonotonicDeadline(std::chrono::seconds(60)));
    return 0;
  });
  ASSERT_TRUE(waiting.Wait());
  // Closes that gap: the kill must hit the process inside the wait on the condition, since that is
  // the state the next service start has to cope with.
  ASSERT_TRUE(testsupport::WaitUntilInFutexWait(desktop, {}, 10s));
  kill(desktop, SIGKILL);
  ASSERT_EQ(WaitChild(desktop), -2);

  // The next service start replaces the records within its own short wait.
  const pid_t service = RunChild([] {
    CDataStore store(true);
    store.setCommModeInterval(60);
    return store.getCommModeInterval() == 60 ? 0 : 1;
  });
  // A start that got stuck on the dead waiter would run past these 10 seconds. The exit code also
  // shows that accessors work on the new records.
  EXPECT_EQ(WaitChild(service, 10s), 0);
}
