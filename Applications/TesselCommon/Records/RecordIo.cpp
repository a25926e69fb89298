#include "RecordIo.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>

namespace RecordIo {

namespace {

using boost::posix_time::ptime;

// The library counts a time as day number * ticks per day + time of day,
// the file's own form: converting is a subtraction from a known day, with
// no calendar arithmetic (loading runs this a million times).
const ptime& Origin() {
  static const ptime origin(boost::gregorian::date(1400, 1, 1));
  return origin;
}

// Julian day numbers of 1400-01-01 and 9999-12-31.
constexpr std::int64_t kFirstDay = 2232400;
constexpr std::int64_t kLastDay = 5373484;
constexpr std::int64_t kOriginTicks = kFirstDay * kTicksPerDay;

}  // namespace

std::int64_t TimeToFileTicks(const ptime& time) {
  if (time.is_not_a_date_time()) return kNotADateTime;
  if (time.is_pos_infinity()) return kPosInfinity;
  if (time.is_neg_infinity()) return kNegInfinity;
  return kOriginTicks + (time - Origin()).ticks();
}

ptime FileTicksToTime(std::int64_t ticks) {
  if (ticks == kPosInfinity) return ptime(boost::posix_time::pos_infin);
  if (ticks == kNegInfinity) return ptime(boost::posix_time::neg_infin);
  if (ticks < kOriginTicks || ticks >= (kLastDay + 1) * kTicksPerDay) return ptime(boost::posix_time::not_a_date_time);
  return Origin() + boost::posix_time::microseconds(ticks - kOriginTicks);
}

}  // namespace RecordIo
