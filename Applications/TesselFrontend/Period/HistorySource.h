#pragma once
// What a period reads from the model: the span of all history records and
// the records of a window. The model implements it with its own lock.
#include <functional>
#include <span>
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

  // Records that lie next to each other where they are kept.
  using HistoryRun = std::span<const CHistoryDataSet>;
  using HistoryVisitor = std::function<void(HistoryRun)>;

  // Calls visit with the records GetHistory would append, in the same
  // order, as one or more runs, read where they are kept instead of copied.
  // visit must not call back into the source (the model holds its lock).
  // The default reads them through GetHistory.
  virtual void VisitHistory(const boost::posix_time::ptime& begin, const boost::posix_time::ptime& end,
                            const boost::posix_time::time_duration& interval, const HistoryVisitor& visit) const {
    std::vector<CHistoryDataSet> records;
    GetHistory(begin, end, interval, records);
    if (!records.empty()) visit(records);
  }
};
