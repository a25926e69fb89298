/*
 * Works out which stretch of time a chart shows, the span its range slider covers and which
 * records belong to the window. Update runs the steps in a fixed order: the virtual ComputePeriod
 * sets the bounds, the model's time range is then widened to contain them, and last the shared
 * record object is pointed at the window. Clock-driven kinds override only ComputeWindow and are
 * handed a valid now; the all-data and user-picked kinds override ComputePeriod and ignore the
 * clock. The factory turns a type code back into the matching kind.
 */
#include "Period.h"

#include <cassert>
#include <cstdint>
#include <stdexcept>

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "Formatting.h"

using boost::gregorian::date;
using boost::gregorian::days;
using boost::gregorian::months;
using boost::gregorian::years;
using boost::posix_time::hours;
using boost::posix_time::ptime;

namespace {

constexpr int kBreakIntervalMinutes[] = {0, 30, 60, 180, 360, 540, 720, 1440};
constexpr int kDataIntervalMinutes[] = {0, 30, 60, 180, 360, 540, 720, 1440};
// Bounds the index into both tables, so adding or removing an entry in either one means changing
// this too.
constexpr int kIntervalCount = 8;

// The Monday on or before d (Sunday = 0 ... Saturday = 6).
date MondayOfWeek(const date& d) {
  const int weekday = d.day_of_week().as_number();
  // Renumbers the days so that Monday is 0 and Sunday 6, which is how many days to go back: a
  // Wednesday (3) gives 9 % 7 = 2, a Sunday (0) gives 6.
  return d - days((weekday + 6) % 7);
}

// The seconds of a stored bound, within the years the date library holds,
// so that the conversion cannot overflow.
ptime StoredSecondsToTime(const Json::Value& value, const char* name) {
  // Stored unsigned; a time before 1970 was written as its 64-bit pattern.
  const auto seconds = static_cast<std::int64_t>(value.get(name, 0).asUInt64());
  static const std::int64_t lowest = PosixTimeToSeconds(ptime(date(1400, 1, 1)));
  static const std::int64_t highest = PosixTimeToSeconds(
      ptime(date(9999, 12, 31), hours(23) + boost::posix_time::minutes(59) + boost::posix_time::seconds(59)));
  if (seconds < lowest || seconds > highest) {
    throw std::out_of_range(std::string("Period: member \"") + name + "\" is no date-time");
  }
  return SecondsToPosixTime(seconds);
}

}  // namespace

ptime LocalClockNow() { return boost::posix_time::second_clock::local_time(); }

// ---- Period ----

Period::Period() : m_datasets(new PeriodRecords), m_clock(LocalClockNow) {}

Period::~Period() = default;

bool Period::Load(const Json::Value&) { return true; }

bool Period::Save(Json::Value& value) {
  value["typecode"] = TypeCode();
  return true;
}

ptime Period::FirstDateTime() const { return m_firstDateTime; }
ptime Period::LastDateTime() const { return m_lastDateTime; }
Period::DataSets Period::LeftAxisData() const { return m_datasets; }
ptime Period::PeriodBegin() const { return m_periodBegin; }
ptime Period::PeriodEnd() const { return m_periodEnd; }
Period::DataSets Period::RightAxisData() const { return m_datasets; }
ptime Period::RangeBegin() const { return PeriodBegin(); }
ptime Period::RangeEnd() const { return PeriodEnd(); }

void Period::Update(const boost::shared_ptr<const HistorySource>& model,
                    const boost::posix_time::time_duration& dataInterval) {
  ComputePeriod(model.get());

  ptime first, last;
  // No model and a model without records end alike, with unset times that the checks below replace
  // by the window's own bounds.
  if (!model || !model->HistoryTimeRange(first, last)) {
    first = ptime();
    last = ptime();
  }
  m_firstDateTime = first;
  // The range must contain the window: with records from 3 March on and a window from 1 February,
  // it starts on 1 February.
  if (m_firstDateTime.is_not_a_date_time() || m_firstDateTime > PeriodBegin()) m_firstDateTime = PeriodBegin();
  m_lastDateTime = last;
  if (m_lastDateTime.is_not_a_date_time() || m_lastDateTime < PeriodEnd()) m_lastDateTime = PeriodEnd();

  if (model && !m_periodBegin.is_not_a_date_time() && !m_periodEnd.is_not_a_date_time()) {
    m_datasets->SetWindow(model, m_periodBegin, m_periodEnd, dataInterval);
  } else {
    // Without both bounds there is nothing to ask the model for, and the records of the previous
    // window must not stay on show.
    m_datasets->Clear();
  }
}

// Lasts only in a kind whose ComputePeriod leaves the bounds alone; the others overwrite them at
// the next Update. The records do not follow before that Update either.
void Period::SetPeriod(ptime periodBegin, ptime periodEnd) {
  assert(!periodBegin.is_not_a_date_time());
  assert(!periodEnd.is_not_a_date_time());
  m_periodBegin = periodBegin;
  m_periodEnd = periodEnd;
}

void Period::SetDateTimeRange(ptime firstDateTime, ptime lastDateTime) {
  assert(!firstDateTime.is_not_a_date_time());
  assert(!lastDateTime.is_not_a_date_time());
  m_firstDateTime = firstDateTime;
  m_lastDateTime = lastDateTime;
}

// An empty function brings back the local clock, because calling an empty std::function in Now
// would throw.
void Period::SetClock(PeriodClock clock) { m_clock = clock ? std::move(clock) : PeriodClock(LocalClockNow); }

int Period::BreakIntervalMinutes(int index) {
  if (index < 0 || index >= kIntervalCount) throw std::out_of_range("Period::BreakIntervalMinutes: no such list entry");
  return kBreakIntervalMinutes[index];
}

int Period::DataIntervalMinutes(int index) {
  if (index < 0 || index >= kIntervalCount) throw std::out_of_range("Period::DataIntervalMinutes: no such list entry");
  return kDataIntervalMinutes[index];
}

void Period::ComputePeriod(const HistorySource*) {
  // Read once, so that both bounds come from the same moment even if an hour or a day ends
  // meanwhile.
  const ptime now = Now();
  if (now.is_special()) {
    // A clock without a time gives no window rather than a wild one.
    m_periodBegin = ptime();
    m_periodEnd = ptime();
    return;
  }
  ComputeWindow(now, m_periodBegin, m_periodEnd);
}

// A kind that overrides neither this nor ComputePeriod has no window, and Update clears its
// records.
void Period::ComputeWindow(const ptime&, ptime& begin, ptime& end) const {
  begin = ptime();
  end = ptime();
}

ptime Period::Now() const { return m_clock(); }

// ---- the kinds ----

void PeriodAll::ComputePeriod(const HistorySource* model) {
  // Reset first, so that a model that has lost its records does not leave the old window standing.
  m_periodBegin = ptime();
  m_periodEnd = ptime();
  ptime first, last;
  if (model && model->HistoryTimeRange(first, last)) {
    m_periodBegin = first;
    m_periodEnd = last;
  }
}

void PeriodLastHour::ComputeWindow(const ptime& now, ptime& begin, ptime& end) const {
  // Going back before cutting to the full hour carries over midnight: 00:20 on 5 May becomes 23:20
  // on 4 May, giving 23:00 to 00:00.
  const ptime t = now - hours(1);
  begin = ptime(t.date(), hours(t.time_of_day().hours()));
  end = begin + hours(1);
}

void PeriodLastDay::ComputeWindow(const ptime& now, ptime& begin, ptime& end) const {
  begin = ptime((now - days(1)).date());
  end = begin + days(1);
}

void PeriodLastWeek::ComputeWindow(const ptime& now, ptime& begin, ptime& end) const {
  // Seven days back always lands in the previous week: Wednesday 15 May 2024 gives Wednesday 8
  // May, so the window runs from Monday 6 May to Monday 13 May.
  begin = ptime(MondayOfWeek((now - days(7)).date()));
  end = begin + days(7);
}

void PeriodLastMonth::ComputeWindow(const ptime& now, ptime& begin, ptime& end) const {
  // Boost clips a day the shorter month lacks, so 31 March gives the last of February; only year
  // and month are used from here on.
  const date t = now.date() - months(1);
  const date first(t.year(), t.month(), 1);
  begin = ptime(first);
  end = ptime(first + months(1));
}

void PeriodLastYear::ComputeWindow(const ptime& now, ptime& begin, ptime& end) const {
  const date t = now.date() - years(1);
  const date first(t.year(), 1, 1);
  begin = ptime(first);
  end = ptime(first + years(1));
}

void PeriodCurrentDay::ComputeWindow(const ptime& now, ptime& begin, ptime& end) const {
  begin = ptime(now.date());
  end = begin + days(1);
}

void PeriodCurrentWeek::ComputeWindow(const ptime& now, ptime& begin, ptime& end) const {
  begin = ptime(MondayOfWeek(now.date()));
  end = begin + days(7);
}

void PeriodCurrentMonth::ComputeWindow(const ptime& now, ptime& begin, ptime& end) const {
  const date first(now.date().year(), now.date().month(), 1);
  begin = ptime(first);
  end = ptime(first + months(1));
}

void PeriodCurrentYear::ComputeWindow(const ptime& now, ptime& begin, ptime& end) const {
  const date first(now.date().year(), 1, 1);
  begin = ptime(first);
  end = ptime(first + years(1));
}

bool PeriodSpecific::Load(const Json::Value& value) {
  // Both are converted before either member is set, so a bad end cannot leave a new begin beside
  // the old end.
  const ptime begin = StoredSecondsToTime(value, "begin");
  const ptime end = StoredSecondsToTime(value, "end");
  m_periodBegin = begin;
  m_periodEnd = end;
  return true;
}

bool PeriodSpecific::Save(Json::Value& value) {
  Period::Save(value);
  // A time before 1970 is negative and wraps around: -3600 is stored as 18446744073709548016,
  // which Load casts back to -3600.
  value["begin"] = static_cast<Json::UInt64>(PosixTimeToSeconds(m_periodBegin));
  value["end"] = static_cast<Json::UInt64>(PosixTimeToSeconds(m_periodEnd));
  return true;
}

// Keeps the bounds as they are, so Load or SetPeriod must have set them before the first Update.
void PeriodSpecific::ComputePeriod(const HistorySource*) {
  assert(!m_periodBegin.is_not_a_date_time());
  assert(!m_periodEnd.is_not_a_date_time());
}

// ---- PeriodFactory ----

PeriodFactory& PeriodFactory::Instance() {
  static PeriodFactory instance;
  return instance;
}

// Each number must equal the TypeCode of the class it creates, since Save writes that code;
// renumbering would turn saved periods into other kinds.
Period* PeriodFactory::create(int typeCode) const {
  // No assertion first: the code comes from the chart settings file, and a
  // bad file must end as a failed load, not as an abort.
  switch (typeCode) {
    case 0: return new PeriodAll;
    case 1: return new PeriodLastHour;
    case 2: return new PeriodLastDay;
    case 3: return new PeriodLastWeek;
    case 4: return new PeriodLastMonth;
    case 5: return new PeriodLastYear;
    case 6: return new PeriodCurrentDay;
    case 7: return new PeriodCurrentWeek;
    case 8: return new PeriodCurrentMonth;
    case 9: return new PeriodCurrentYear;
    case 10: return new PeriodSpecific;
    default: throw std::runtime_error("PeriodFactory::create. Supplied period type not found.");
  }
}
