/*
 * Hands a window's records to a visitor, either from a list held here or straight from the model.
 * SetWindow only notes the model and the bounds; the reading happens anew in each visit. Count and
 * Copy are built on Visit, so they repeat that reading on every call.
 */
#include "PeriodRecords.h"

#include <algorithm>
#include <utility>

void PeriodRecords::Clear() {
  // The memory goes too: a window of years must not stay behind.
  std::vector<CHistoryDataSet>().swap(m_records);
  m_source.reset();
  m_fromSource = false;
}

void PeriodRecords::Assign(std::vector<CHistoryDataSet> records) {
  Clear();
  m_records = std::move(records);
}

void PeriodRecords::SetWindow(const boost::shared_ptr<const HistorySource>& source,
                              const boost::posix_time::ptime& begin, const boost::posix_time::ptime& end,
                              const boost::posix_time::time_duration& interval) {
  Clear();
  m_source = source;
  // Remembered apart from the weak pointer, which looks the same when never set as when its model
  // is gone; Visit must tell these two cases apart.
  m_fromSource = static_cast<bool>(source);
  m_begin = begin;
  m_end = end;
  m_interval = interval;
}

bool PeriodRecords::Visit(const Visitor& visit) const {
  if (!m_fromSource) {
    if (!m_records.empty()) visit(Run(m_records.data(), m_records.size()));
    return true;
  }
  // Holding the shared pointer keeps the model alive until the visit is over.
  const boost::shared_ptr<const HistorySource> source = m_source.lock();
  if (!source) return false;
  source->VisitHistory(m_begin, m_end, m_interval, visit);
  return true;
}

bool PeriodRecords::VisitWithin(const boost::posix_time::ptime& from, const boost::posix_time::ptime& to,
                                const Visitor& visit) const {
  if (!m_fromSource || m_interval > boost::posix_time::time_duration(0, 0, 0) || from.is_special() || to.is_special())
    return Visit(visit);
  const boost::shared_ptr<const HistorySource> source = m_source.lock();
  if (!source) return false;
  const boost::posix_time::ptime begin = std::max(m_begin, from);
  const boost::posix_time::ptime end = std::min(m_end, to);
  // A span outside the window visits nothing yet still returns true, because false is kept for a
  // model that is gone.
  if (begin <= end) source->VisitHistory(begin, end, m_interval, visit);
  return true;
}

boost::posix_time::ptime PeriodRecords::Begin() const { return m_fromSource ? m_begin : boost::posix_time::ptime(); }
boost::posix_time::ptime PeriodRecords::End() const { return m_fromSource ? m_end : boost::posix_time::ptime(); }

// Also 0 when the model is gone, since the result of Visit is dropped.
std::size_t PeriodRecords::Count() const {
  std::size_t count = 0;
  Visit([&](Run run) { count += run.size(); });
  return count;
}

std::vector<CHistoryDataSet> PeriodRecords::Copy() const {
  std::vector<CHistoryDataSet> records;
  Visit([&](Run run) { records.insert(records.end(), run.begin(), run.end()); });
  return records;
}
