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
  live.recording = {{pt::ptime(boost::gregorian::date(2026, 5, 4), pt::minutes(607) + pt::seconds(12)), 1},
                    {pt::ptime(boost::gregorian::date(2026, 5, 4), pt::minutes(700) + pt::seconds(3)), 30}};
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
  EXPECT_EQ(read[0].recording, live.recording);
  EXPECT_NE(text.find(" recording=2026-05-04T10:07:12/1,2026-05-04T11:40:03/30\n"), std::string::npos) << text;
  EXPECT_TRUE(read[1].recording.empty());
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
      {"station id=1 recording=2024-05-01T10:00:00/1\n" + config + current, "line 1: recording changes without live"},
      {"station id=1 live-first=2024-05-01T10:00:00 live-next=2024-05-02T10:00:00 recording=2024-05-01T11:00:00\n",
       "line 1: expected TIME/MINUTES"},
      {"station id=1 live-first=2024-05-01T10:00:00 live-next=2024-05-02T10:00:00 recording=2024-05-01T11:00:00/0\n",
       "line 1: a recording interval of 0 minutes"},
      {"station id=1 live-first=2024-05-01T10:00:00 live-next=2024-05-02T10:00:00 "
       "recording=2024-05-01T11:00:00/5,2024-05-01T10:00:00/1\n",
       "line 1: recording changes out of order"},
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
  changed.HistoryInterval() = 3;  // 15 minutes, its step already
  changed.TemperatureAlarm(1).SetHighLimit(31.5f);
  changed.TemperatureAlarm(1).SetHighAlarmOn(true);
  changed.GetCheckSum();
  Answer(first, [&](unsigned char* b) { return radio::BuildConfigFrame(b, changed); });
  ASSERT_EQ(first.Config().HistoryInterval(), 3);
  ASSERT_TRUE(first.State().recording.empty()) << "the interval it records at already";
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
  EXPECT_EQ(again.Config().HistoryInterval(), 3);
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

namespace {

// The times of the station's history records, oldest first.
std::vector<pt::ptime> RecordTimes(const CSimStation& station) {
  std::vector<pt::ptime> times;
  for (const HistoryEntry& entry : station.Setup().history)
    if (const auto* record = std::get_if<CHistoryDataSet>(&entry)) times.push_back(record->Timestamp());
  return times;
}

// A configuration whose recording interval code is `code`, as the service sends it.
void GiveInterval(CSimStation& station, int code) {
  CDeviceConfig config = station.Config();
  config.HistoryInterval() = code;
  config.GetCheckSum();
  Answer(station, [&](unsigned char* b) { return radio::BuildConfigFrame(b, config); });
}

}  // namespace

// The recording interval a configuration gives applies from the station's
// next record on: one minute given while it records every 15 minutes, its
// next record is the first whole minute after, and the next run's station
// records the time it was off every minute, after its 15-minute records.
TEST(StationState, TheRecordingIntervalItIsGivenAppliesFromItsNextRecordAndIsKept) {
  CSimStation first(LiveStation());
  const std::size_t before = RecordTimes(first).size();
  const pt::ptime earliest = LocalNow();
  GiveInterval(first, 0);
  const pt::ptime latest = LocalNow();
  EXPECT_EQ(RecordTimes(first).size(), before) << "nothing recorded ahead of time";
  StationState state = first.State();
  ASSERT_EQ(state.recording.size(), 1u);
  EXPECT_EQ(state.recording[0].minutes, 1u);
  EXPECT_GE(state.recording[0].at, earliest - pt::seconds(1));
  EXPECT_LE(state.recording[0].at, latest);
  // The next record: the first whole minute after it was told.
  const pt::ptime at = state.recording[0].at;
  EXPECT_EQ(*state.liveNext,
            pt::ptime(at.date(), pt::minutes(at.time_of_day().hours() * 60 + at.time_of_day().minutes() + 1)));
  // The same interval again changes nothing; an unknown code neither.
  GiveInterval(first, 0);
  GiveInterval(first, 12);
  EXPECT_EQ(first.State().recording.size(), 1u);

  // Taken two hours ago, the interval given then too.
  for (pt::ptime* time : {&*state.liveFirst, &*state.liveNext, &state.recording[0].at}) *time -= pt::hours(2);
  CSimStation again(LiveStation(), state);
  EXPECT_EQ(RecordTimes(again).size(), before) << "the records of the first run, nothing more yet";
  again.NextFrame(Clock::now());
  const std::vector<pt::ptime> times = RecordTimes(again);
  ASSERT_GE(times.size(), before + 119u);
  for (std::size_t i = 1; i < times.size(); ++i) {
    const pt::time_duration step = times[i] - times[i - 1];
    if (i < before) {
      ASSERT_EQ(step, pt::minutes(15)) << i;
    } else if (i == before) {
      EXPECT_EQ(times[i], *state.liveNext) << "the first record on the new interval";
      EXPECT_LE(step, pt::minutes(15));
    } else {
      ASSERT_EQ(step, pt::minutes(1)) << i;
    }
  }
  EXPECT_GE(times.back(), LocalNow() - pt::minutes(2));
  EXPECT_EQ(again.State().recording, state.recording) << "kept for the run after";

  // Back to 30 minutes: kept after the first change.
  GiveInterval(again, 4);
  ASSERT_EQ(again.State().recording.size(), 2u);
  EXPECT_EQ(again.State().recording[1].minutes, 30u);
  EXPECT_EQ(again.State().liveNext->time_of_day().minutes() % 30, 0);
}
