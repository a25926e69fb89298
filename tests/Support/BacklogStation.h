#pragma once
// A simulated station waiting to be registered whose memory holds a backlog
// of history records, one every 15 minutes, with alarm events among them;
// and the check that a logger's two files hold that backlog exactly once,
// in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <filesystem>
#include <vector>

#include "AlarmEvent.h"
#include "HistoryDataSet.h"
#include "SimStation.h"
#include "Support/RecordFiles.h"

namespace testsupport {

struct Backlog {
  boost::posix_time::ptime first;
  int records = 0;
  // Record numbers with an alarm event of channel 0, temperature high.
  std::vector<int> eventsAt;

  boost::posix_time::ptime Time(int n) const { return first + boost::posix_time::minutes(15 * n); }
  static float Temperature(int n) { return 15.0f + static_cast<float>(n % 100) / 10.0f; }
  bool HasEvent(int n) const { return std::find(eventsAt.begin(), eventsAt.end(), n) != eventsAt.end(); }

  // Nothing live: the backlog is all the station ever sends. The caller
  // sets its pace.
  stationsim::StationSetup Station() const {
    stationsim::StationSetup station;
    station.awaitRegistration = true;
    station.config.HistoryInterval() = 3;
    for (int n = 0; n < records; ++n) {
      CHistoryDataSet record(Time(n));
      record.SetTemperature(0, Temperature(n));
      record.SetHumidity(0, 40.0f + static_cast<float>(n % 50));
      station.history.push_back(record);
      if (!HasEvent(n)) continue;
      stationsim::AlarmEventSetup event;
      event.time = Time(n);
      event.channel = 0;
      event.alarmFlags.set(0);
      event.temperature = 31.0f;
      event.temperatureHigh = 30.0f;
      station.history.push_back(event);
    }
    return station;
  }

  // Every record once, in time order, with its values and alarm marks; the
  // alarm events once each, in theirs.
  void ExpectOnceInOrder(const std::filesystem::path& history, const std::filesystem::path& events) const {
    const std::vector<unsigned char> bytes = ReadBytes(history);
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(records) * CHistoryDataSet::kFileRecordSize);
    for (int n = 0; n < records; ++n) {
      CHistoryDataSet record;
      record.FromFileRecord(bytes.data() + static_cast<std::size_t>(n) * CHistoryDataSet::kFileRecordSize);
      ASSERT_EQ(record.Timestamp(), Time(n)) << "record " << n;
      EXPECT_NEAR(record.Temperature(0), Temperature(n), 0.05f) << "record " << n;
      EXPECT_EQ(record.AlarmFlags().test(0), HasEvent(n)) << "record " << n;
    }
    const std::vector<unsigned char> eventBytes = ReadBytes(events);
    ASSERT_EQ(eventBytes.size(), eventsAt.size() * CAlarmEvent::kFileRecordSize);
    for (std::size_t i = 0; i < eventsAt.size(); ++i) {
      CAlarmEvent event;
      event.FromFileRecord(eventBytes.data() + i * CAlarmEvent::kFileRecordSize);
      EXPECT_EQ(event.Timestamp(), Time(eventsAt[i])) << "event " << i;
    }
  }
};

}  // namespace testsupport
