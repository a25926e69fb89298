#pragma once
// What a period reads from the model: the span of all history records and
// the records of a window. The model implements it with its own lock.
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "HistoryDataSet.h"

class HistorySource {
 public:
  virtual ~HistorySource() = default;

  // Times of the first and the last of all history records (stored order,
  // which is time order), read together under one lock so that a record
  // deleted in between cannot make them disagree. False when there is none.
  virtual bool HistoryTimeRange(boost::posix_time::ptime& first, boost::posix_time::ptime& last) const = 0;

  // Appends the records from begin to end, both included, in stored order,
  // thinned to one per interval when the interval is longer than zero.
  virtual void GetHistory(const boost::posix_time::ptime& begin, const boost::posix_time::ptime& end,
                          const boost::posix_time::time_duration& interval,
                          std::vector<CHistoryDataSet>& out) const = 0;
};
