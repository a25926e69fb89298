#pragma once
// The history records of a period's window. They stay where the model
// keeps them and are read, under the model's lock, each time they are
// visited: a window of years is not copied, and nothing is read for a chart
// that draws no line. Records may also be given directly (a period without
// a model).
#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "HistoryDataSet.h"
#include "HistorySource.h"

class PeriodRecords {
 public:
  using Run = HistorySource::HistoryRun;
  using Visitor = HistorySource::HistoryVisitor;

  // No records.
  void Clear();
  // These records, in this order; no model is read any more.
  void Assign(std::vector<CHistoryDataSet> records);
  // The model's records from begin to end, both included, thinned to one
  // per interval when it is longer than zero (as HistorySource::GetHistory
  // gives them), read when visited. The model is not kept alive for them.
  void SetWindow(const boost::shared_ptr<const HistorySource>& source, const boost::posix_time::ptime& begin,
                 const boost::posix_time::ptime& end, const boost::posix_time::time_duration& interval);

  // Calls visit with the records in order, in one or more runs; visit must
  // not call the model. False when the model is gone (nothing visited).
  bool Visit(const Visitor& visit) const;
  // The same for the records from `from` to `to` (both included) only, as
  // far as the model can tell them apart: records given directly and a
  // thinned window (whose records depend on all before them) are visited
  // whole.
  bool VisitWithin(const boost::posix_time::ptime& from, const boost::posix_time::ptime& to,
                   const Visitor& visit) const;
  // The window's bounds; not-a-date-time for records given directly.
  boost::posix_time::ptime Begin() const;
  boost::posix_time::ptime End() const;

  // Read through Visit.
  std::size_t Count() const;
  bool Empty() const { return Count() == 0; }
  std::vector<CHistoryDataSet> Copy() const;

 private:
  std::vector<CHistoryDataSet> m_records;
  boost::weak_ptr<const HistorySource> m_source;
  bool m_fromSource = false;
  boost::posix_time::ptime m_begin;
  boost::posix_time::ptime m_end;
  boost::posix_time::time_duration m_interval;
};
