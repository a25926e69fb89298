// Values of a simulated station that change with the wall-clock time: a
// daily swing, a slow drift over the days and a ripple of a few minutes, so
// that current data moves within a minute and weeks of history make a
// chart worth looking at. Each channel has its own level and phase.
#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <chrono>
#include <vector>

#include "HistoryDataSet.h"

namespace stationsim {

struct LiveSetup {
  unsigned channels = 3;                  // channel 0 and sensors 1 .. channels-1 carry values
  std::chrono::minutes step{15};          // one history record per step
  unsigned backlog = 0;                   // records in the station's memory at start, the newest now
  bool grow = true;                       // a new record whenever a step of time has passed
};

// The backlog as days of records at the setup's step.
void SetBacklogDays(LiveSetup& setup, unsigned long days);

// Local wall-clock times, as the station keeps them.
float LiveTemperature(unsigned channel, const boost::posix_time::ptime& at);
float LiveHumidity(unsigned channel, const boost::posix_time::ptime& at);
CHistoryDataSet LiveRecord(const LiveSetup& setup, const boost::posix_time::ptime& at);

// The time of the newest record at `now`: now rounded down to the step.
boost::posix_time::ptime LastStepTime(const LiveSetup& setup, const boost::posix_time::ptime& now);
// The backlog, oldest first, its newest record at LastStepTime(now).
std::vector<CHistoryDataSet> LiveBacklog(const LiveSetup& setup, const boost::posix_time::ptime& now);

// The local wall-clock time now.
boost::posix_time::ptime LocalNow();

}  // namespace stationsim
