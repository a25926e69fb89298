// The service program in console mode against the simulated transceiver,
// with this process as the desktop side: registration, current data and
// its file, history and alarm events, a written configuration, the time,
// an unplugged transceiver, and stops by q and SIGTERM.
#include <algorithm>
#include <cmath>
#include <map>

#include <gtest/gtest.h>

#include "ServiceFixture.h"
#include "Support/Registration.h"

namespace {

using namespace e2e;

// "[section]" ... "key=value" of an INI-style text, nothing when missing.
std::optional<std::string> IniValue(const std::string& text, const std::string& section, const std::string& key) {
  std::istringstream in(text);
  std::string line, current;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 1 && line.front() == '[' && line.back() == ']') {
      current = line.substr(1, line.size() - 2);
    } else if (current == section && line.rfind(key + "=", 0) == 0) {
      return line.substr(key.size() + 1);
    }
  }
  return std::nullopt;
}

class EndToEndTest : public ServiceRunTest {};

TEST_F(EndToEndTest, StationLifeThroughTheService) {
  const std::size_t s = rig_->Peer().AddStation(NewStation());
  StartService();
  const fs::path folder = machine_.Dir() / "current";
  testsupport::ShareFolderWithService(folder);
  fs::create_directories(folder);
  comu_->SetCurrDatName((folder / "Veldrane.dat").wstring());
  comu_->SetPreambleDuration(300);
  comu_->SetRegisterWaitTime(5000);

  // Registration through a first-time configuration.
  unsigned device = 256;
  ASSERT_EQ(testsupport::RegisterStation(*comu_, device, 20000), CDataStore::ERR_SUCCESS) << Log();
  EXPECT_EQ(device, 0x010100u);
  EXPECT_TRUE(comu_->ReadDeviceRegistered(device).Value());
  // The station takes its id for good with the acknowledge of its configuration.
  EXPECT_TRUE(WaitUntil([&] { return rig_->Peer().Station(s).Registered(); }));

  // Current data reaches the store and the station's file.
  const fs::path file = folder / "Veldrane.dat1";
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(file); })) << Log();
  const std::string text = ReadText(file);
  const std::map<std::pair<std::string, std::string>, std::string> expected{
      {{"temperature_channel_0", "deg_C"}, "\"21.5\""}, {{"humidity_channel_0", "percent"}, "\"45\""},
      {{"temperature_channel_1", "deg_C"}, "\"OFL\""},  {{"temperature_channel_1", "deg_F"}, "\"OFL\""},
      {{"humidity_channel_1", "percent"}, "\"---\""},   {{"temperature_channel_2", "deg_C"}, "\"---\""},
      {{"humidity_channel_2", "percent"}, "\"OFL\""},   {{"dewpoint_channel_2", "deg_C"}, "\"---\""},
  };
  for (const auto& [where, value] : expected) {
    EXPECT_EQ(IniValue(text, where.first, where.second).value_or("(missing)"), value)
        << where.first << " " << where.second;
  }
  const StoreAnswer<CCurrentData> current = comu_->ReadCurrentWeather(device);
  ASSERT_TRUE(current.Read()) << Log();
  EXPECT_FLOAT_EQ(current.Value().Temperature[0], 21.5f);

  // History and the alarm event, read as the desktop program reads them.
  std::vector<CHistoryDataSet> history;
  std::vector<CAlarmEvent> events;
  ASSERT_TRUE(WaitUntil([&] {
    std::vector<CHistoryDataSet> moreHistory;
    std::vector<CAlarmEvent> moreEvents;
    comu_->PollHistoryData(moreHistory, device);
    comu_->PollAlarmEvents(moreEvents, device);
    comu_->ReleaseHistoryData(moreHistory, device);
    comu_->ReleaseAlarmEvents(moreEvents, device);
    history.insert(history.end(), moreHistory.begin(), moreHistory.end());
    events.insert(events.end(), moreEvents.begin(), moreEvents.end());
    return history.size() >= 6 && !events.empty();
  })) << history.size()
      << " records, " << events.size() << " events";
  ASSERT_EQ(history.size(), 6u);
  ASSERT_EQ(events.size(), 1u);
  std::sort(history.begin(), history.end());
  std::vector<CHistoryDataSet> sent;
  for (const stationsim::HistoryEntry& entry : NewStation().history)
    if (const auto* record = std::get_if<CHistoryDataSet>(&entry)) sent.push_back(*record);
  for (std::size_t r = 0; r < history.size(); ++r) {
    EXPECT_EQ(history[r].Timestamp(), sent[r].Timestamp());
    EXPECT_FLOAT_EQ(history[r].Temperature(0), sent[r].Temperature(0));
    EXPECT_FLOAT_EQ(history[r].Humidity(0), sent[r].Humidity(0));
  }
  EXPECT_EQ(events[0].Channel(), 1);
  EXPECT_FLOAT_EQ(events[0].Temperature(), 31.5f);
  EXPECT_FLOAT_EQ(events[0].TemperatureHighAlarm(), 30.0f);

  // A configuration written by the desktop side reaches the station.
  const StoreAnswer<CDeviceConfig> read = comu_->ReadConfiguration(device);
  ASSERT_TRUE(read.Read()) << Log();
  CDeviceConfig config = read.Value();
  config.HistoryInterval() = 5;
  ASSERT_TRUE(config.SetName(1, "KITCHEN"));
  ASSERT_EQ(comu_->SetConfig(config, 20000, device), CDataStore::ERR_SUCCESS) << Log();
  {
    const stationsim::CSimStation station = rig_->Peer().Station(s);
    ASSERT_FALSE(station.ReceivedConfigs().empty());
    EXPECT_EQ(station.Config().HistoryInterval(), 5);
    EXPECT_EQ(station.Config().GetName(1), "KITCHEN");
  }

  // The station asks for the time and gets the local time.
  const std::size_t timesBefore = rig_->Peer().Station(s).ReceivedTimes().size();
  rig_->Peer().Force(s, stationsim::FrameKind::NextActionTime);
  ASSERT_TRUE(WaitUntil([&] { return rig_->Peer().Station(s).ReceivedTimes().size() > timesBefore; }));
  const COleDateTime told = rig_->Peer().Station(s).ReceivedTimes().back();
  ASSERT_TRUE(told.IsValid());
  EXPECT_LT(std::abs((COleDateTime::GetCurrentTime() - told).GetTotalSeconds()), 120.0);

  EXPECT_EQ(StopService(false), 0);
  EXPECT_TRUE(InOrder(Log(), TerminationLines())) << Log();
  EXPECT_FALSE(CBackEndComu::IsServiceRunning());
}

TEST_F(EndToEndTest, StopsCleanlyOnSigterm) {
  StartService();
  EXPECT_EQ(StopService(true), 0);
  EXPECT_TRUE(InOrder(Log(), TerminationLines())) << Log();
  EXPECT_FALSE(CBackEndComu::IsServiceRunning());
}

}  // namespace
