#include "RecordIo.h"

#include <stdexcept>

#include <boost/date_time/gregorian/gregorian_types.hpp>

namespace RecordIo {

std::int64_t TimeToFileTicks(const boost::posix_time::ptime& time) {
  if (time.is_not_a_date_time()) return kNotADateTime;
  if (time.is_pos_infinity()) return kPosInfinity;
  if (time.is_neg_infinity()) return kNegInfinity;
  const std::int64_t day = static_cast<std::int64_t>(time.date().julian_day());
  return day * kTicksPerDay + time.time_of_day().total_microseconds();
}

boost::posix_time::ptime FileTicksToTime(std::int64_t ticks) {
  using boost::posix_time::ptime;
  if (ticks == kPosInfinity) return ptime(boost::posix_time::pos_infin);
  if (ticks == kNegInfinity) return ptime(boost::posix_time::neg_infin);
  if (ticks < 0) return ptime(boost::posix_time::not_a_date_time);
  const std::int64_t day = ticks / kTicksPerDay;
  const std::int64_t micros = ticks % kTicksPerDay;
  // Julian day numbers of 1400-01-01 and 9999-12-31.
  if (day < 2232400 || day > 5373484) return ptime(boost::posix_time::not_a_date_time);
  try {
    const auto ymd = boost::gregorian::gregorian_calendar::from_day_number(
        static_cast<boost::gregorian::gregorian_calendar::date_int_type>(day));
    return ptime(boost::gregorian::date(ymd.year, ymd.month, ymd.day), boost::posix_time::microseconds(micros));
  } catch (const std::exception&) {
    return ptime(boost::posix_time::not_a_date_time);
  }
}

}  // namespace RecordIo
