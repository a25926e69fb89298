// A station that is not the active device, with more records in its memory
// than its buffer in the store holds, calling as rarely as the service
// tells it: the store takes what fits, the station keeps the rest, and once
// the desktop side has taken the first ones every record arrives, once and
// in order.
#include <gtest/gtest.h>

#include "ServiceFixture.h"

namespace {

using namespace e2e;
namespace pt = boost::posix_time;

constexpr unsigned kShown = 0x010100;  // slot 0, the active device
constexpr unsigned kOther = 0x010101;  // slot 1
constexpr unsigned kOtherSlot = 1;
constexpr int kBacklog = 1000;

const pt::ptime kStart(boost::gregorian::date(2026, 2, 1), pt::hours(0));

int Minute(const CHistoryDataSet& record) {
  return static_cast<int>((record.Timestamp() - kStart).total_seconds() / 60);
}

class BacklogTest : public ServiceRunTest {
 protected:
  // Both stations registered before the service starts, as from an earlier
  // run, with slot 0 the one the desktop program shows.
  void RegisterStations() {
    CDataStore store(true);
    ASSERT_TRUE(store.IsOpen());
    for (unsigned id : {kShown, kOther}) {
      store.setLastRegisteredDevice(id);
      ASSERT_EQ(store.addNewDevice(), id & 0xFF);
      store.getLastRegisteredDevice(true);
    }
    store.setActiveDeviceIndex(0);
  }

  // Slot 1's records, read as they lie, without activating the station.
  std::optional<std::vector<int>> Buffered() {
    CNamedScopedLock lock = desk_->Lock(CDataStore::LOCK_HISTORY_DATA, "BacklogTest");
    if (!lock.owns() || desk_->HistoryDataRecords() == nullptr) return std::nullopt;
    std::vector<int> minutes;
    for (const CHistoryDataSet& record : desk_->HistoryDataRecords()[kOtherSlot]) minutes.push_back(Minute(record));
    return minutes;
  }

  // Takes and releases what the store holds for the station, then shows
  // slot 0 again; the records taken are appended to `got`.
  void Take(std::vector<int>& got) {
    std::vector<CHistoryDataSet> records;
    comu_->PollHistoryData(records, kOther);
    ASSERT_TRUE(comu_->ReleaseHistoryData(records, kOther));
    for (const CHistoryDataSet& record : records) got.push_back(Minute(record));
    comu_->ReadCurrentWeather(kShown);
    ASSERT_EQ(desk_->getActiveDeviceIndex(), 0u);
  }

  std::size_t HistoryFramesSent(std::size_t station) {
    const stationsim::CSimStation copy = rig_->Peer().Station(station);
    std::size_t n = 0;
    for (const stationsim::SentFrame& frame : copy.Sent()) n += frame.kind == stationsim::FrameKind::History;
    return n;
  }
};

TEST_F(BacklogTest, StationKeepsWhatDoesNotFitUntilTheStoreHasRoom) {
  stationsim::StationSetup stationSetup;
  stationSetup.deviceId = kOther;
  // Told 4095 (not shown), it calls every 4095 x 25 us, about 0.1 s.
  stationSetup.usPerIntervalSecond = 25;
  for (int r = 0; r < kBacklog; ++r) {
    CHistoryDataSet record(kStart + pt::minutes(r));
    record.SetTemperature(0, 10.0f + static_cast<float>(r % 30));
    stationSetup.history.emplace_back(record);
  }
  const std::size_t s = rig_->Peer().AddStation(stationSetup);
  RegisterStations();
  StartService();

  // The buffer fills with the oldest 600; then the station's frames are
  // refused and it keeps its records: a few more calls change nothing.
  const std::string full =
      "not enough space in HistoryData[1] for 6 records (0 free); device 1 keeps its records until the buffered ones "
      "are taken";
  ASSERT_TRUE(WaitUntil([&] { return Log().find(full) != std::string::npos; }, 120s)) << Log();
  const std::size_t framesAtFull = HistoryFramesSent(s);
  ASSERT_TRUE(WaitUntil([&] { return HistoryFramesSent(s) >= framesAtFull + 3; }, 60s));
  const std::optional<std::vector<int>> held = Buffered();
  ASSERT_TRUE(held.has_value());
  ASSERT_EQ(held->size(), CDataStore::SMALL_BUFFER);
  for (int i = 0; i < static_cast<int>(held->size()); ++i) ASSERT_EQ((*held)[i], i);
  {
    const stationsim::CSimStation station = rig_->Peer().Station(s);
    EXPECT_EQ(station.OutstandingHistory(), static_cast<unsigned>(kBacklog) - CDataStore::SMALL_BUFFER);
    EXPECT_EQ(station.ServiceHistoryIndex(), CDataStore::SMALL_BUFFER - 1);
    EXPECT_EQ(station.LastInterval(), 4095u);
  }
  EXPECT_EQ(desk_->getActiveDeviceIndex(), 0u);

  // Taken by the desktop side, the rest follow into the same buffer.
  std::vector<int> got;
  ASSERT_NO_FATAL_FAILURE(Take(got));
  ASSERT_EQ(got.size(), CDataStore::SMALL_BUFFER);
  ASSERT_TRUE(WaitUntil([&] { return rig_->Peer().Station(s).OutstandingHistory() == 0; }, 120s))
      << rig_->Peer().Station(s).OutstandingHistory() << " records still with the station";
  ASSERT_NO_FATAL_FAILURE(Take(got));

  std::vector<int> expected(kBacklog);
  for (int i = 0; i < kBacklog; ++i) expected[i] = i;
  EXPECT_EQ(got, expected);
  const std::string log = Log();
  EXPECT_EQ(log.find("deleted last 10 elements"), std::string::npos);
  EXPECT_EQ(log.find("will be lost"), std::string::npos);
  std::size_t fullLines = 0;
  for (std::size_t at = log.find("not enough space"); at != std::string::npos;
       at = log.find("not enough space", at + 1))
    ++fullLines;
  EXPECT_EQ(fullLines, 1u) << log;
  RecordProperty("records", static_cast<int>(got.size()));
  RecordProperty("historyFrames", static_cast<int>(HistoryFramesSent(s)));

  EXPECT_EQ(StopService(false), 0);
}

}  // namespace
