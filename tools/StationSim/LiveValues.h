// Values of a simulated station that change with the wall-clock time: a
// daily swing, a slow drift over the days and a ripple of a few minutes, so
// that current data moves within a minute and weeks of history make a
// chart worth looking at. Each channel has its own level and phase.
#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <chrono>
#include <optional>
#include <vector>

#include "HistoryDataSet.h"
#include "StationEncoders.h"

namespace stationsim {

struct LiveSetup {
  unsigned channels = 3;          // channel 0 and sensors 1 .. channels-1 carry values
  std::chrono::minutes step{15};  // one history record per step
  unsigned backlog = 0;           // records in the station's memory at start, the newest now
  bool grow = true;               // a new record whenever a step of time has passed
  // Sensor 1's high temperature limit at the time: an alarm event on each
  // day its temperature rises above it, at the first record above it.
  std::optional<float> alarmAbove;
};

// The backlog as days of records at the setup's step.
void SetBacklogDays(LiveSetup& setup, unsigned long days);

// Local wall-clock times, as the station keeps them.
float LiveTemperature(unsigned channel, const boost::posix_time::ptime& at);
float LiveHumidity(unsigned channel, const boost::posix_time::ptime& at);
CHistoryDataSet LiveRecord(const LiveSetup& setup, const boost::posix_time::ptime& at);

// The alarm event of the record at `at`, if it is the first record of its
// day on which sensor 1's temperature is above the setup's limit.
std::optional<AlarmEventSetup> LiveAlarm(const LiveSetup& setup, const boost::posix_time::ptime& at);

// The time of the newest record at `now`: now rounded down to the step.
boost::posix_time::ptime LastStepTime(const LiveSetup& setup, const boost::posix_time::ptime& now);
// The backlog, oldest first, its newest record at LastStepTime(now).
std::vector<CHistoryDataSet> LiveBacklog(const LiveSetup& setup, const boost::posix_time::ptime& now);

// The local wall-clock time now.
boost::posix_time::ptime LocalNow();

}  // namespace stationsim
