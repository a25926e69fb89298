// A simulated station kept between runs of the simulator: its state as
// text, and a station made from it going on where the first one stopped.
#include "StationState.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <sstream>

#include "RadioFrames.h"
#include "SimStation.h"
#include "StationSimFixture.h"

using namespace stationsim;
namespace pt = boost::posix_time;

namespace {

constexpr std::uint32_t kStation = 0x123401;

// A registered station with a day of records every 15 minutes.
StationSetup LiveStation() {
  StationSetup setup;
  setup.deviceId = kStation;
  setup.currentEveryCalls = 1;
  LiveSetup live;
  live.channels = 3;
  live.step = std::chrono::minutes(15);
  live.backlog = 96;
  setup.live = live;
  EXPECT_TRUE(setup.config.SetName(0, "GARDEN"));
  return setup;
}

// The service's reply to the station's next frame.
void Answer(CSimStation& station, const std::function<unsigned(unsigned char*)>& build) {
  const SentFrame frame = station.BuildFrame(FrameKind::WsAck, Clock::now());
  station.OnReply(Reply(frame.bytes, build), Clock::now(), frame);
}

CCurrentData CurrentOf(CSimStation& station) {
  SentFrame frame = station.BuildFrame(FrameKind::CurrentData, Clock::now());
  return CCurrentData(frame.bytes.data() + 7);
}

}  // namespace

TEST(StationState, TextReadsBackAsWritten) {
  CSimStation station(LiveStation());
  StationState live = station.State();
  live.serviceHistory = 41;
  live.lastInterval = 20;
  StationState waiting = CSimStation([] {
                           StationSetup setup;
                           setup.awaitRegistration = true;
                           return setup;
                         }())
                             .State();
  const std::string text = FormatStationStates({live, waiting});
  std::istringstream in(text);
  std::vector<StationState> read;
  std::string error;
  ASSERT_TRUE(ParseStationStates(in, read, &error)) << error;
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].deviceId, kStation);
  EXPECT_TRUE(read[0].registered);
  EXPECT_EQ(read[0].serviceHistory, 41u);
  EXPECT_EQ(read[0].lastInterval, 20u);
  EXPECT_EQ(read[0].checksum, live.checksum);
  EXPECT_EQ(read[0].configPayload, live.configPayload);
  EXPECT_EQ(read[0].currentData, live.currentData);
  EXPECT_EQ(read[0].liveFirst, live.liveFirst);
  EXPECT_EQ(read[0].liveNext, live.liveNext);
  EXPECT_EQ(read[1].deviceId, kRegistrationId);
  EXPECT_FALSE(read[1].registered);
  EXPECT_EQ(read[1].serviceHistory, 0xFFFFFFFFu);
  EXPECT_FALSE(read[1].liveFirst.has_value());
  EXPECT_EQ(FormatStationStates(read), text);
}

TEST(StationState, DamagedTextNamesTheLine) {
  const std::string config = "config " + std::string(240, 'A') + "\n";
  const std::string current = "current " + std::string(444, '0') + "\n";
  const struct {
    std::string text, error;
  } cases[] = {
      {"config " + std::string(240, 'A') + "\n", "line 1: \"config\" before any station line"},
      {"station id=0x1234567\n" + config + current, "line 1: bad number \"0x1234567\""},
      {"station id=1 colour=red\n" + config + current, "line 1: unknown station key \"colour\""},
      {"station id=1 live-first=2024-05-01T10:00:00\n" + config + current, "line 1: live-first and live-next"},
      {"station id=1 live-first=2024-05-02T10:00:00 live-next=2024-05-01T10:00:00\n" + config + current,
       "line 1: live-first and live-next"},
      {"station id=1 live-first=2024-13-01T10:00:00 live-next=2024-05-01T10:00:00\n", "line 1: bad time"},
      {"station id=1\nconfig ABCD\n" + current, "line 2: expected 120 bytes in hex"},
      {"station id=1\n" + config + "current " + std::string(443, '0') + "G\n", "line 3: bad hex"},
      {"station id=1\n" + config, "a station without config or current"},
      {"station id=1\n" + config + current + "history 1\n", "line 4: unknown line \"history\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::istringstream in(c.text);
    std::vector<StationState> states(1);
    std::string error;
    EXPECT_FALSE(ParseStationStates(in, states, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(states.size(), 1u) << "left as it was";
  }
}

// The simulator was off for two hours: the station made again from its
// state holds the first run's records, those of the two hours and the
// newest one, keeps the configuration and extremes the first run ended
// with, and has for the service what it had not confirmed.
TEST(StationState, ARestoredStationGoesOnWhereItStopped) {
  CSimStation first(LiveStation());
  ASSERT_EQ(first.OutstandingHistory(), first.Setup().history.size());
  // The service confirmed the first 40 entries and gave a configuration.
  Answer(first, [](unsigned char* b) { return radio::BuildAckFrame(b, radio::ACTION_NO, 0, 39, 20); });
  CDeviceConfig changed = first.Config();
  changed.HistoryInterval() = 7;
  changed.TemperatureAlarm(1).SetHighLimit(31.5f);
  changed.TemperatureAlarm(1).SetHighAlarmOn(true);
  changed.GetCheckSum();
  Answer(first, [&](unsigned char* b) { return radio::BuildConfigFrame(b, changed); });
  ASSERT_EQ(first.Config().HistoryInterval(), 7);
  const CCurrentData before = CurrentOf(first);
  const std::size_t kept = first.Setup().history.size();

  // Taken two hours ago.
  StationState state = first.State();
  ASSERT_TRUE(state.liveFirst && state.liveNext);
  *state.liveFirst -= pt::hours(2);
  *state.liveNext -= pt::hours(2);
  CSimStation again(LiveStation(), state);
  EXPECT_TRUE(again.Registered());
  EXPECT_EQ(again.DeviceId(), kStation);
  EXPECT_EQ(again.Config().HistoryInterval(), 7);
  EXPECT_EQ(again.Config().TemperatureAlarm(1).HighLimit(), 31.5f);
  EXPECT_EQ(again.ConfigChecksum(), first.ConfigChecksum());
  EXPECT_EQ(again.LastInterval(), 20u);
  EXPECT_EQ(again.Setup().history.size(), kept) << "the records of the first run, nothing more yet";

  // The extremes of the first run stay.
  Bytes current = again.State().currentData;
  const CCurrentData restored(current.data());
  for (unsigned channel = 0; channel < 3; ++channel) {
    SCOPED_TRACE(channel);
    const CMinMax& was = before.TemperatureMinMax(channel);
    const CMinMax& is = restored.TemperatureMinMax(channel);
    EXPECT_TRUE(is.MinTime().IsValid());
    EXPECT_EQ(is.MinTime(), was.MinTime());
    EXPECT_FLOAT_EQ(is.MinValue(), was.MinValue());
    EXPECT_EQ(is.MaxTime(), was.MaxTime());
    EXPECT_FLOAT_EQ(restored.HumidityMinMax(channel).MaxValue(), before.HumidityMinMax(channel).MaxValue());
  }

  // Its next call records the time it was off.
  const pt::ptime earliest = LastStepTime(*LiveStation().live, LocalNow());
  again.NextFrame(Clock::now());
  const pt::ptime latest = LastStepTime(*LiveStation().live, LocalNow());
  std::vector<pt::ptime> times;
  for (const HistoryEntry& entry : again.Setup().history)
    if (const auto* record = std::get_if<CHistoryDataSet>(&entry)) times.push_back(record->Timestamp());
  ASSERT_GE(times.size(), 96u + 8u);
  EXPECT_EQ(times.front(), *state.liveFirst);
  EXPECT_TRUE(times.back() == earliest || times.back() == latest) << times.back();
  for (std::size_t i = 1; i < times.size(); ++i) ASSERT_EQ(times[i] - times[i - 1], pt::minutes(15)) << i;
  EXPECT_EQ(again.OutstandingHistory(), again.Setup().history.size() - 40);
}

TEST(StationState, ARegistrationIsKept) {
  StationSetup waiting;
  waiting.awaitRegistration = true;
  StationState state = CSimStation(waiting).State();
  EXPECT_FALSE(state.registered);
  EXPECT_TRUE(CSimStation(waiting, state).WaitingForRegistration()) << "still waiting";

  state.registered = true;
  state.deviceId = 0x123402;
  CSimStation registered(waiting, state);
  EXPECT_FALSE(registered.WaitingForRegistration());
  EXPECT_TRUE(registered.Registered());
  EXPECT_EQ(registered.DeviceId(), 0x123402u);
  EXPECT_TRUE(registered.Addressed(0x123402));
}

TEST(StationState, AStateOfAnotherStationIsRefused) {
  const StationState live = CSimStation(LiveStation()).State();
  StationSetup fixed;
  fixed.deviceId = kStation;
  EXPECT_THROW(CSimStation(fixed, live), std::invalid_argument) << "values that follow the clock";
  StationSetup other = LiveStation();
  other.deviceId = 0x123405;
  EXPECT_THROW(CSimStation(other, live), std::invalid_argument) << "another id";
  StationState unregistered = live;
  unregistered.registered = false;
  EXPECT_THROW(CSimStation(LiveStation(), unregistered), std::invalid_argument);
  StationState damaged = live;
  damaged.configPayload[10] ^= 0x5A;
  EXPECT_THROW(CSimStation(LiveStation(), damaged), std::invalid_argument);
}
