// Stations whose values follow the clock and whose memory holds a backlog
// of history to download.
#include "LiveValues.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cmath>
#include <set>
#include <sstream>

#include "BcdCodec.h"
#include "Scenario.h"
#include "SimStation.h"
#include "StationEncoders.h"

using namespace stationsim;
namespace pt = boost::posix_time;

namespace {

// 12:07:30 lies between two steps of the history grid, so the tests can see a time rounded down to
// a step: with 15 minutes the last one is 12:00:00.
const pt::ptime kNoon(boost::gregorian::date(2026, 3, 10), pt::hours(12) + pt::minutes(7) + pt::seconds(30));

}  // namespace

// Samples a whole day from noon to noon in steps of 7 minutes, which gives 206 readings per
// channel, and checks the range of the day as well as the change within a minute.
TEST(LiveValues, ChangeWithinAMinuteAndStayPlausible) {
  for (unsigned channel = 0; channel < 3; ++channel) {
    SCOPED_TRACE(channel);
    // Both start far outside the plausible range, so the first reading replaces them.
    float low = 1000, high = -1000;
    for (int minute = 0; minute < 24 * 60; minute += 7) {
      const float t = LiveTemperature(channel, kNoon + pt::minutes(minute));
      const float h = LiveHumidity(channel, kNoon + pt::minutes(minute));
      low = std::min(low, t);
      high = std::max(high, t);
      EXPECT_GE(h, 15.0f);
      EXPECT_LE(h, 95.0f);
      // Scaling by ten must give a whole number: 21.5 becomes 215, while 21.53 would become 215.3
      // and fail.
      EXPECT_FLOAT_EQ(t * 10, std::round(t * 10));  // one decimal, as measured
    }
    EXPECT_GT(high - low, 2.0f);  // a daily swing
    EXPECT_LT(high - low, 20.0f);
    // Current data changes within any minute.
    for (int start = 0; start < 600; start += 37) {
      // Holds the distinct readings of seven moments, 0 to 60 seconds after the start. Two
      // different ones are enough. The starts are 37 seconds apart, so the windows overlap and
      // begin at varying seconds of the minute.
      std::set<float> seen;
      for (int second = 0; second <= 60; second += 10)
        seen.insert(LiveTemperature(channel, kNoon + pt::seconds(start + second)));
      EXPECT_GT(seen.size(), 1u) << start;
    }
  }
  EXPECT_NE(LiveTemperature(0, kNoon), LiveTemperature(1, kNoon));
}

// At 15 minutes a day has 96 steps, so 21 days make 2016 records, oldest first. The newest is at
// 12:00 on 10 March and the oldest 2015 steps earlier, at 12:15 on 17 February.
TEST(LiveValues, BacklogEndsAtTheLastStepAndKeepsTheStep) {
  LiveSetup setup;
  setup.step = std::chrono::minutes(15);
  // The step is set before this call because the number of records for a day depends on it.
  SetBacklogDays(setup, 21);
  EXPECT_EQ(setup.backlog, 21u * 96u);
  const std::vector<CHistoryDataSet> records = LiveBacklog(setup, kNoon);
  // Ends the test on a wrong count, since back() and front() below need a filled vector.
  ASSERT_EQ(records.size(), setup.backlog);
  EXPECT_EQ(records.back().Timestamp(), pt::ptime(kNoon.date(), pt::hours(12)));
  EXPECT_EQ(records.front().Timestamp(),
            records.back().Timestamp() - pt::minutes(15) * static_cast<int>(setup.backlog - 1));
  for (std::size_t i = 1; i < records.size(); ++i)
    ASSERT_EQ(records[i].Timestamp() - records[i - 1].Timestamp(), pt::minutes(15)) << i;
  // Channels beyond the live ones carry no value.
  EXPECT_EQ(records[0].Temperature(3), kTemperatureNoValue);
  // The setup keeps its default number of channels, so this pair of checks also pins that default:
  // channels 0 to 2 are live and 3 is not.
  EXPECT_NE(records[0].Temperature(2), kTemperatureNoValue);
}

TEST(LiveValues, ScenarioKeysMakeALiveStationWithABacklog) {
  // backlog stands before history-step here, yet the days must be counted with the 30-minute step:
  // 3 days of 48 records, not of 96.
  std::istringstream in("station register live=2 backlog=3 history-step=30 grow=off\n");
  std::vector<StationSetup> stations;
  std::string error;
  ASSERT_TRUE(ParseScenario(in, stations, &error)) << error;
  ASSERT_EQ(stations.size(), 1u);
  ASSERT_TRUE(stations[0].live.has_value());
  EXPECT_EQ(stations[0].live->channels, 2u);
  EXPECT_EQ(stations[0].live->step, std::chrono::minutes(30));
  EXPECT_EQ(stations[0].live->backlog, 3u * 48u);
  EXPECT_FALSE(stations[0].live->grow);

  // Channels run from 0 to 8, so ten live ones are more than a station has and the line is
  // refused.
  std::istringstream bad("station live=10\n");
  EXPECT_FALSE(ParseScenario(bad, stations, &error));
}

// The first record of a day on which sensor 1 is above the limit makes an
// alarm event at its time, which follows the record in memory; three weeks
// at 17 °C bring a few, at most one a day.
TEST(LiveValues, AlarmEventsWhereSensorOneRisesAboveTheLimit) {
  // live=3 covers the indoor channel and sensors 1 and 2, so sensor 1, whose readings raise the
  // alarm, is among the live ones.
  std::istringstream in("station register live=3 backlog=21 history-step=15 live-alarm=17 grow=off\n");
  std::vector<StationSetup> stations;
  std::string error;
  ASSERT_TRUE(ParseScenario(in, stations, &error)) << error;
  ASSERT_EQ(stations[0].live->alarmAbove, 17.0f);
  CSimStation station(stations[0]);
  const std::vector<HistoryEntry>& history = station.Setup().history;
  std::size_t events = 0;
  for (std::size_t i = 0; i < history.size(); ++i) {
    const auto* event = std::get_if<AlarmEventSetup>(&history[i]);
    if (!event) continue;
    ++events;
    // An event needs its record directly before it, so it can't be the first entry; this also
    // guards the index i - 1 below.
    ASSERT_GT(i, 0u);
    const auto* record = std::get_if<CHistoryDataSet>(&history[i - 1]);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(event->time, record->Timestamp());
    EXPECT_EQ(event->channel, 1u);
    EXPECT_TRUE(event->alarmFlags.test(0));
    EXPECT_GT(record->Temperature(1), 17.0f);
    EXPECT_EQ(event->temperature, record->Temperature(1));
    EXPECT_EQ(event->temperatureHigh, 17.0f);
    // Walks back step by step to the start of the day to prove that no earlier step was above the
    // limit. It asks LiveTemperature instead of the stored records, so on the first day it also
    // reaches steps older than the backlog. For a record at 00:00 the loop doesn't run.
    for (pt::ptime t = record->Timestamp() - pt::minutes(15); t.date() == record->Timestamp().date();
         t -= pt::minutes(15))
      EXPECT_LE(LiveTemperature(1, t), 17.0f);
  }
  EXPECT_GE(events, 2u);
  EXPECT_LT(events, 21u);
  // Events are entries of their own: they add to the 2016 records and are sent like them.
  EXPECT_EQ(station.OutstandingHistory(), 21u * 96u + events);

  // Without a limit, none.
  LiveSetup quiet;
  quiet.backlog = 21 * 96;
  EXPECT_FALSE(LiveAlarm(quiet, kNoon).has_value());
}

TEST(LiveValues, StationHoldsTheBacklogAsOutstandingHistory) {
  StationSetup setup;
  setup.deviceId = 0x123401;
  LiveSetup live;
  live.backlog = 500;
  live.grow = false;
  setup.live = live;
  CSimStation station(setup);
  // Not yet confirmed by any service: all of it is to be sent.
  EXPECT_EQ(station.OutstandingHistory(), 500u);
  // Indices count from 0, so the newest of 500 entries is 499.
  EXPECT_EQ(station.NewestHistoryIndex(), 499u);
}

TEST(LiveValues, SlotsWithoutASensorReportTheRawCodeOfNoSensor) {
  StationSetup setup;
  LiveSetup live;
  live.channels = 3;  // the indoor channel and sensors 1 and 2
  live.backlog = 1;
  setup.live = live;
  // Name slots start at sensor 1, because the indoor channel has no name: slot 0 is channel 1.
  ASSERT_TRUE(setup.config.SetName(0, "GARDEN"));
  CSimStation station(setup);
  const CDeviceConfig& config = station.Config();
  EXPECT_EQ(config.GetName(0), "GARDEN");
  // Sensor 2 is there without a name; sensors 3 to 8 are not there.
  EXPECT_FALSE(config.RawName[1]);
  // Three channels leave sensors 1 and 2, in slots 0 and 1, so the empty slots begin at 2.
  for (unsigned slot = 2; slot < CDeviceConfig::NAME_COUNT; ++slot) {
    EXPECT_TRUE(config.RawName[slot]) << slot;
    EXPECT_EQ(config.Name[slot], "FFFF") << slot;
    // The raw code stays visible in Name, but GetName gives an empty string for it, so callers
    // don't show it as a sensor's name.
    EXPECT_EQ(config.GetName(slot), "") << slot;
  }
  // What goes on air decodes the same.
  Bytes payload = EncodeStationConfig(config);
  CDeviceConfig received;
  ASSERT_TRUE(received.Decode(payload.data()));
  EXPECT_EQ(received.GetName(0), "GARDEN");
  EXPECT_EQ(received.Name[5], "FFFF");
  EXPECT_EQ(received.GetName(5), "");
}

TEST(LiveValues, CurrentDataCarriesTheLowestAndHighestValuesSinceTheStart) {
  StationSetup setup;
  setup.deviceId = 0x123401;
  // With 1 the first call already yields current data, which the kind check below relies on.
  setup.currentEveryCalls = 1;
  LiveSetup live;
  live.channels = 3;
  live.backlog = 1;
  live.grow = false;
  setup.live = live;
  CSimStation station(setup);
  const std::optional<SentFrame> frame = station.NextFrame(Clock::now());
  ASSERT_TRUE(frame.has_value());
  ASSERT_EQ(frame->kind, FrameKind::CurrentData);
  // Drops the 7 bytes in front of the measured data, because the decoder expects to start at the
  // data itself.
  Bytes data(frame->bytes.begin() + 7, frame->bytes.end());
  const CCurrentData current(data.data());
  for (unsigned channel = 0; channel < 3; ++channel) {
    SCOPED_TRACE(channel);
    const CMinMax& temperature = current.TemperatureMinMax(channel);
    // This is the first frame, so a single reading is both lowest and highest and must equal the
    // current value.
    EXPECT_FLOAT_EQ(temperature.MinValue(), current.Temperature[channel]);
    EXPECT_FLOAT_EQ(temperature.MaxValue(), current.Temperature[channel]);
    EXPECT_TRUE(temperature.MinTime().IsValid());
    EXPECT_FLOAT_EQ(current.HumidityMinMax(channel).MaxValue(), current.Humidity[channel]);
    EXPECT_TRUE(current.HumidityMinMax(channel).MaxTime().IsValid());
  }
  // A sensor that is not there has none.
  EXPECT_FALSE(current.TemperatureMinMax(3).MinTime().IsValid());
}
