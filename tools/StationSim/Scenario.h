// Scenario files: the stations a simulator plays and the values they hold.
//
//   # one station, registered, calling every 50 ms
//   station id=0x123401 period=50 idle=ack current-every=0 lq=90
//   current ch=1 temp=21.5 hum=45 temp-min=18.0@2024-01-02T03:04 battery=1 alarms=0x1
//   history time=2024-01-02T10:00 temp=21.5,22,---,OFL hum=45,50
//   alarm time=2024-01-02T10:05 ch=1 flags=0x1 temp=30.5 temp-high=30 hum=45 hum-low=20
//   config history-interval=3 timezone=1 name=1:KITCHEN temp-alarm=1:on:30:off:5
//   station register            # waits for the registration preamble
//   station register live=3 backlog=21 history-step=15
//                               # values that follow the clock on channels
//                               # 0-2, three weeks of records every 15
//                               # minutes to download, one more per step
//   station register live=3 backlog=21 live-alarm=17
//                               # an alarm event on each day sensor 1
//                               # rises above 17 °C
//
// Lines after a station line describe that station. Values "---" and "OFL"
// are the no-value and overflow markers; numbers are read in the C form
// whatever the locale.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "SimStation.h"

namespace stationsim {

// A decimal or "0x" hexadecimal number up to max, in the C form; throws
// std::runtime_error naming the text otherwise.
unsigned long ParseUnsigned(const std::string& text, unsigned long max);

// False with "line N: ..." in error.
bool ParseScenario(std::istream& in, std::vector<StationSetup>& stations, std::string* error);
bool LoadScenarioFile(const std::string& path, std::vector<StationSetup>& stations, std::string* error);

}  // namespace stationsim
