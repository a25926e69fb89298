// Store files with seeded random bytes in the first 4 KiB, the first 64 KiB
// and the body: the service program never crashes on them. A file it
// refuses is kept unchanged under a dated name and a fresh store serves a
// station registered anew; a file it accepts serves the station it knows.
#include <unistd.h>

#include <random>

#include "ServiceFixture.h"
#include "Support/Registration.h"

namespace {

using namespace e2e;

constexpr unsigned kKnownId = 0x010100;

std::vector<char> Bytes(const fs::path& path) {
  std::vector<char> bytes(fs::file_size(path));
  std::ifstream in(path, std::ios::binary);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// `count` random bytes at random offsets in [from, to).
void Damage(const fs::path& path, std::size_t from, std::size_t to, unsigned count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::size_t> offset(from, to - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  for (unsigned i = 0; i < count; ++i) {
    file.seekp(static_cast<std::streamoff>(offset(random)));
    file.put(static_cast<char>(byte(random)));
  }
}

std::vector<fs::path> SetAside(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".damaged") found.push_back(entry.path());
  return found;
}

class DamagedStoreTest : public ServiceRunTest {};

TEST_F(DamagedStoreTest, DamagedFilesNeverCrashTheService) {
  struct Case {
    const char* where;
    std::size_t from, to;
    unsigned count;
    unsigned seed;
    bool refused;  // whether the damage must be found
  };
  constexpr std::size_t kSize = CDataStore::STORE_SIZE;
  // The first word marks a completely built store; the damage begins after it.
  const Case cases[] = {
      {"first 4 KiB", 8, 4096, 64, 1, true},    {"first 4 KiB", 8, 4096, 64, 2, true},
      {"first 64 KiB", 8, 65536, 256, 3, true}, {"first 64 KiB", 8, 65536, 256, 4, true},
      {"body", 65536, kSize, 4096, 5, false},   {"body", 65536, kSize, 4096, 6, false},
  };
  const fs::path store = machine_.Common() / "VeldraneServiceDataStore";
  // The station the store knows; one that a fresh store no longer knows
  // holds the air until the reply timeout, so it calls seldom.
  stationsim::StationSetup known;
  known.deviceId = kKnownId;
  known.callPeriod = 2s;
  known.currentEveryCalls = 1;
  known.current.Temperature[0] = 19.5f;
  stationsim::StationSetup fresh;
  fresh.awaitRegistration = true;
  fresh.callPeriod = 40ms;

  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.where) + ", seed " + std::to_string(c.seed));
    for (const fs::path& old : SetAside(machine_.Common())) fs::remove(old);
    fs::remove(store);
    ASSERT_TRUE(CDataStore::CreateDataStore(false));
    {
      CDataStore service(true);
      service.setLastRegisteredDevice(kKnownId);
      ASSERT_EQ(service.addNewDevice(), 0u);
    }
    Damage(store, c.from, c.to, c.count, c.seed);
    const std::vector<char> damaged = Bytes(store);
    // The service's own file, as it makes the store: in the sticky folder
    // only its owner (or the folder's) may move it aside.
    if (testsupport::ServiceRunsAsOtherAccount()) {
      ASSERT_EQ(chown(store.c_str(), testsupport::kServiceAccountUid, testsupport::kServiceAccountGid), 0);
    }

    rig_.reset();
    rig_ = std::make_unique<SimRig>(machine_.Dir() / "k.sock");
    rig_->Peer().AddStation(known);
    const std::size_t added = rig_->Peer().AddStation(fresh);
    // A check that does not end is given up after a while: a longer start.
    StartService(60s);
    if (HasFatalFailure()) return;
    const std::vector<fs::path> kept = SetAside(machine_.Common());
    if (c.refused) {
      ASSERT_EQ(kept.size(), 1u) << Log();
    }
    if (!kept.empty()) {
      // Kept byte for byte; the log says what happened.
      EXPECT_TRUE(Bytes(kept.front()) == damaged);
      EXPECT_NE(Log().find("is damaged"), std::string::npos) << Log();
      EXPECT_NE(Log().find("the stations must be registered again"), std::string::npos) << Log();
      // The fresh store serves a station registered anew.
      comu_->SetPreambleDuration(300);
      comu_->SetRegisterWaitTime(10000);
      unsigned device = CDataStore::MAX_DEVICES;
      ASSERT_EQ(testsupport::RegisterStation(*comu_, device, 20000), CDataStore::ERR_SUCCESS) << Log();
      EXPECT_TRUE(WaitUntil([&] { return rig_->Peer().Station(added).Registered(); }));
    } else {
      // Accepted: the station it knows is served from it.
      ASSERT_TRUE(WaitUntil([&] {
        const StoreAnswer<CCurrentData> current = comu_->ReadCurrentWeather(kKnownId);
        return current.Read() && current.Value().Temperature[0] == 19.5f;
      })) << Log();
    }
    EXPECT_EQ(StopService(false), 0) << Log();
    if (!kept.empty()) {
      EXPECT_TRUE(Bytes(kept.front()) == damaged) << "changed after the service ran";
    }
  }
}

}  // namespace
