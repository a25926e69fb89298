#pragma once
// Time stamps in log lines: the date-time library's ISO extended form
// ("2009-12-31T15:41:00"), which does not depend on any locale.
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>

inline std::string HistoryTimeText(const boost::posix_time::ptime& time) {
  return boost::posix_time::to_iso_extended_string(time);
}
