#pragma once
// Time stamps as the merge compares and logs them.
#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstdint>
#include <string>

#include "Formatting.h"

// The date-time library's ISO extended form ("2009-12-31T15:41:00"), which
// does not depend on any locale.
inline std::string HistoryTimeText(const boost::posix_time::ptime& time) {
  return boost::posix_time::to_iso_extended_string(time);
}

// The same order as PosixTimeTicks (not-a-date-time last), without taking
// the time apart into calendar fields: sorting and searching years of
// one-minute records compare it millions of times.
inline std::int64_t HistoryTimeKey(const boost::posix_time::ptime& time) {
  if (time.is_special()) return PosixTimeTicks(time);
  static const boost::posix_time::ptime origin(boost::gregorian::date(1400, 1, 1));
  return (time - origin).ticks();
}

struct ByHistoryTime {
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    return HistoryTimeKey(a.Timestamp()) < HistoryTimeKey(b.Timestamp());
  }
};

struct SameHistoryTime {
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    return HistoryTimeKey(a.Timestamp()) == HistoryTimeKey(b.Timestamp());
  }
};
