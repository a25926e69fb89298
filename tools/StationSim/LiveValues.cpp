/*
 * Computes temperature and humidity from nothing but channel and local time, so the same moment
 * gives the same value in current data, a history record or an alarm check. Sine waves are summed
 * around a level for the channel and rounded to a fixed unit. LiveRecord gathers the channels for
 * one moment, LiveBacklog repeats that back from the last step boundary, and LiveAlarm recomputes
 * the day's earlier values instead of remembering past alarms.
 */
#include "LiveValues.h"

#include <algorithm>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <cmath>

namespace stationsim {

namespace {

namespace pt = boost::posix_time;

constexpr double kPi = 3.14159265358979323846;

// Seconds since 2000-01-01 of a local time.
double Seconds(const pt::ptime& at) {
  static const pt::ptime origin(boost::gregorian::date(2000, 1, 1));
  return static_cast<double>((at - origin).total_milliseconds()) / 1000.0;
}

double Wave(double seconds, double period, double phase) { return std::sin(2.0 * kPi * seconds / period + phase); }

// One decimal, as the station measures.
float Round(double value, double unit) { return static_cast<float>(std::round(value / unit) * unit); }

}  // namespace

void SetBacklogDays(LiveSetup& setup, unsigned long days) {
  // Uses the step as it is now, so set that first. Seven days at 15 minutes make 7 * 1440 / 15 =
  // 672 records; the count stops at 50000.
  const unsigned long step = std::max<unsigned long>(1, static_cast<unsigned long>(setup.step.count()));
  setup.backlog = static_cast<unsigned>(std::min<unsigned long>(days * 24 * 60 / step, 50000));
}

float LiveTemperature(unsigned channel, const pt::ptime& at) {
  const double s = Seconds(at);
  const double level = channel == 0 ? 21.5 : 8.0 + 3.5 * channel;
  // A phase of -pi/2 puts channel 0's daily low at midnight and its high at noon; 0.4 per channel
  // shifts the others. Humidity starts from +pi/2 and so runs opposite.
  const double daily = (channel == 0 ? 1.5 : 4.0) * Wave(s, 86400.0, -kPi / 2 + 0.4 * channel);
  const double drift = 2.0 * Wave(s, 9 * 86400.0, 1.3 * channel);
  const double ripple = 0.4 * Wave(s, 120.0, 0.7 * channel);
  return Round(level + daily + drift + ripple, 0.1);
}

float LiveHumidity(unsigned channel, const pt::ptime& at) {
  const double s = Seconds(at);
  const double level = channel == 0 ? 45.0 : 55.0 + 4.0 * channel;
  const double daily = 10.0 * Wave(s, 86400.0, kPi / 2 + 0.4 * channel);
  const double ripple = 1.5 * Wave(s, 300.0, 0.5 * channel);
  double value = level + daily + ripple;
  if (value < 15.0) value = 15.0;
  if (value > 95.0) value = 95.0;
  return Round(value, 1.0);
}

CHistoryDataSet LiveRecord(const LiveSetup& setup, const pt::ptime& at) {
  CHistoryDataSet record(at);
  for (unsigned c = 0; c < setup.channels && c < CHistoryDataSet::DATA_SIZE; ++c) {
    record.SetTemperature(c, LiveTemperature(c, at));
    record.SetHumidity(c, LiveHumidity(c, at));
  }
  return record;
}

std::optional<AlarmEventSetup> LiveAlarm(const LiveSetup& setup, const pt::ptime& at) {
  if (!setup.alarmAbove || setup.channels < 2) return std::nullopt;
  const float now = LiveTemperature(1, at);
  if (now <= *setup.alarmAbove) return std::nullopt;
  // Once a day: the first record of the day above the limit.
  const pt::time_duration step = pt::minutes(std::max<long>(1, static_cast<long>(setup.step.count())));
  // Walks back to midnight; one earlier record above the limit means the day already had its
  // event.
  for (pt::ptime earlier = at - step; earlier.date() == at.date(); earlier -= step)
    if (LiveTemperature(1, earlier) > *setup.alarmAbove) return std::nullopt;
  AlarmEventSetup event;
  event.time = at;
  event.channel = 1;
  event.alarmFlags.set(0);
  event.temperature = now;
  event.temperatureHigh = *setup.alarmAbove;
  event.humidity = LiveHumidity(1, at);
  return event;
}

pt::ptime LastStepTime(const LiveSetup& setup, const pt::ptime& now) {
  const long step = std::max<long>(1, static_cast<long>(setup.step.count()));
  // Steps count from midnight: 14:37 is minute 877, and with a step of 15, 877 - 7 = 870 gives
  // 14:30.
  const long minutes =
      static_cast<long>(now.time_of_day().hours()) * 60 + static_cast<long>(now.time_of_day().minutes());
  return pt::ptime(now.date(), pt::minutes(minutes - minutes % step));
}

std::vector<CHistoryDataSet> LiveBacklog(const LiveSetup& setup, const pt::ptime& now) {
  std::vector<CHistoryDataSet> records;
  records.reserve(setup.backlog);
  const pt::ptime newest = LastStepTime(setup, now);
  const pt::time_duration step = pt::minutes(setup.step.count());
  // k - 1 is the distance from the newest record, so the list ends exactly on it; a backlog of 0
  // gives an empty list.
  for (unsigned k = setup.backlog; k > 0; --k)
    records.push_back(LiveRecord(setup, newest - step * static_cast<int>(k - 1)));
  return records;
}

pt::ptime LocalNow() { return pt::microsec_clock::local_time(); }

}  // namespace stationsim
