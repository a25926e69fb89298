// Chart periods: windows from an injected clock across month ends, leap
// days and year changes, the slider range, the records of the window, the
// settings members and the factory.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <json/json.h>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>

#include "MultiLangString.h"
#include "Period.h"

namespace {

using boost::posix_time::ptime;
using boost::posix_time::time_duration;
using boost::posix_time::time_from_string;

// Throws on a calendar date that does not exist, such as 30 February, so a mistyped expectation
// stops its test instead of being compared.
ptime T(const char* text) { return time_from_string(text); }

// The model's part a period uses, over a vector in time order.
class FakeHistory : public HistorySource {
 public:
  // Must stay in ascending time order: HistoryTimeRange takes the front and back as first and last
  // without searching, and AddEvery appends without sorting.
  std::vector<CHistoryDataSet> records;
  // Mutable because GetHistory is const; the tests read this count to tell a period that only
  // computed its window from one that read the model.
  mutable int queries = 0;
  mutable time_duration lastInterval;

  // Both ends are included when the step meets them: hourly from 00:00 to 23:00 adds 24 records,
  // from 00:00 to 00:00 the next day 25. The step must be positive, as a zero step would never
  // reach the end.
  void AddEvery(ptime from, ptime to, time_duration step) {
    for (ptime t = from; t <= to; t += step) records.emplace_back(t);
  }

  // With no records the outputs are left untouched, so a caller has to look at the result before
  // using them.
  bool HistoryTimeRange(ptime& first, ptime& last) const override {
    if (records.empty()) return false;
    first = records.front().Timestamp();
    last = records.back().Timestamp();
    return true;
  }
  // Appends to out without clearing it and includes both bounds. The interval is only noted, never
  // applied: a window asked for with an interval still gets all its records here, which the
  // expected counts rely on.
  void GetHistory(const ptime& begin, const ptime& end, const time_duration& interval,
                  std::vector<CHistoryDataSet>& out) const override {
    ++queries;
    lastInterval = interval;
    for (const auto& r : records)
      if (r.Timestamp() >= begin && r.Timestamp() <= end) out.push_back(r);
  }
};

// The clock captures now by value, so it stands still and stays valid after this function returns.
// Tests that move the time build the period themselves and capture their variable by reference.
// The factory hands over a raw pointer, which the unique_ptr owns from here on.
std::unique_ptr<Period> MakeAt(int code, ptime now) {
  std::unique_ptr<Period> period(PeriodFactory::Instance().create(code));
  period->SetClock([now] { return now; });
  return period;
}

// The expected bounds for one type code. The end is the instant at which the next unit starts, so
// the day 2010-03-10 ends at 2010-03-11 00:00:00 and not at 23:59:59.
struct Window {
  int code;
  const char* begin;
  const char* end;
};

// Each code gets a new period, so no window can be left over from the one before. The time and
// code go into the messages because all the cases fail on the same source lines.
void ExpectWindows(const char* now, std::initializer_list<Window> windows) {
  auto model = boost::make_shared<FakeHistory>();
  for (const auto& w : windows) {
    auto period = MakeAt(w.code, T(now));
    period->Update(model, time_duration(0, 0, 0));
    EXPECT_EQ(period->PeriodBegin(), T(w.begin)) << "now " << now << ", code " << w.code;
    EXPECT_EQ(period->PeriodEnd(), T(w.end)) << "now " << now << ", code " << w.code;
    // Without records the range is the window.
    EXPECT_EQ(period->FirstDateTime(), T(w.begin)) << "code " << w.code;
    EXPECT_EQ(period->LastDateTime(), T(w.end)) << "code " << w.code;
    EXPECT_EQ(period->RangeBegin(), period->PeriodBegin());
    EXPECT_EQ(period->RangeEnd(), period->PeriodEnd());
  }
}

}  // namespace

// Codes 1 to 5 are the last complete hour, day, week, month and year, 6 to 9 the running day,
// week, month and year. At 14:35 code 1 therefore gives 13:00 to 14:00, not the sixty minutes
// before now, and the running windows end in the future.
TEST(PeriodWindow, MidWeekMidMonth) {
  // Wednesday.
  ExpectWindows("2010-03-10 14:35:00", {
                                           {1, "2010-03-10 13:00:00", "2010-03-10 14:00:00"},
                                           {2, "2010-03-09 00:00:00", "2010-03-10 00:00:00"},
                                           {3, "2010-03-01 00:00:00", "2010-03-08 00:00:00"},
                                           {4, "2010-02-01 00:00:00", "2010-03-01 00:00:00"},
                                           {5, "2009-01-01 00:00:00", "2010-01-01 00:00:00"},
                                           {6, "2010-03-10 00:00:00", "2010-03-11 00:00:00"},
                                           {7, "2010-03-08 00:00:00", "2010-03-15 00:00:00"},
                                           {8, "2010-03-01 00:00:00", "2010-04-01 00:00:00"},
                                           {9, "2010-01-01 00:00:00", "2011-01-01 00:00:00"},
                                       });
}

// Weeks run from Monday to Monday. On Sunday the 14th the running week is still the one from the
// 8th; one second after 23:59:59 code 7 moves on to the 15th and code 3 takes over the window code
// 7 had.
TEST(PeriodWindow, SundayBelongsToTheWeekBeforeIt) {
  ExpectWindows("2010-03-14 23:59:59", {
                                           {7, "2010-03-08 00:00:00", "2010-03-15 00:00:00"},
                                           {3, "2010-03-01 00:00:00", "2010-03-08 00:00:00"},
                                       });
  // Monday starts the next week.
  ExpectWindows("2010-03-15 00:00:00", {
                                           {7, "2010-03-15 00:00:00", "2010-03-22 00:00:00"},
                                           {3, "2010-03-08 00:00:00", "2010-03-15 00:00:00"},
                                           {1, "2010-03-14 23:00:00", "2010-03-15 00:00:00"},
                                       });
}

// Whatever day a step of one month back lands on, only its month may count: the window has to
// begin on the 1st and end on the 1st of the month after.
TEST(PeriodWindow, MonthEnds) {
  // The 31st has no counterpart in February; the previous month is still February.
  ExpectWindows("2010-03-31 12:00:00", {
                                           {4, "2010-02-01 00:00:00", "2010-03-01 00:00:00"},
                                           {8, "2010-03-01 00:00:00", "2010-04-01 00:00:00"},
                                           {2, "2010-03-30 00:00:00", "2010-03-31 00:00:00"},
                                       });
  // The last day of April maps to the last of March.
  ExpectWindows("2010-04-30 08:00:00", {
                                           {4, "2010-03-01 00:00:00", "2010-04-01 00:00:00"},
                                           {8, "2010-04-01 00:00:00", "2010-05-01 00:00:00"},
                                       });
  // Just after midnight on the 1st, the last full hour, day and month all end at the same instant,
  // 2010-05-01 00:00:00, and all begin in April.
  ExpectWindows("2010-05-01 00:20:00", {
                                           {1, "2010-04-30 23:00:00", "2010-05-01 00:00:00"},
                                           {2, "2010-04-30 00:00:00", "2010-05-01 00:00:00"},
                                           {4, "2010-04-01 00:00:00", "2010-05-01 00:00:00"},
                                       });
}

// A window end must come from calendar arithmetic, not from fixed lengths: the day after 28
// February 2012 is the 29th, and the running month ends on 1 March after 29 days.
TEST(PeriodWindow, LeapDays) {
  ExpectWindows("2012-02-29 10:00:00", {
                                           {2, "2012-02-28 00:00:00", "2012-02-29 00:00:00"},
                                           {6, "2012-02-29 00:00:00", "2012-03-01 00:00:00"},
                                           {4, "2012-01-01 00:00:00", "2012-02-01 00:00:00"},
                                           {8, "2012-02-01 00:00:00", "2012-03-01 00:00:00"},
                                           // 29 February one year back is 28 February 2011.
                                           {5, "2011-01-01 00:00:00", "2012-01-01 00:00:00"},
                                           {9, "2012-01-01 00:00:00", "2013-01-01 00:00:00"},
                                           {7, "2012-02-27 00:00:00", "2012-03-05 00:00:00"},
                                       });
  // 1 March 2012 is a Thursday whose week began on Monday 27 February, so the complete week before
  // it runs from the 20th to the 27th.
  ExpectWindows("2012-03-01 00:00:05", {
                                           {1, "2012-02-29 23:00:00", "2012-03-01 00:00:00"},
                                           {2, "2012-02-29 00:00:00", "2012-03-01 00:00:00"},
                                           {3, "2012-02-20 00:00:00", "2012-02-27 00:00:00"},
                                           {4, "2012-02-01 00:00:00", "2012-03-01 00:00:00"},
                                       });
  ExpectWindows("2012-03-31 18:00:00", {{4, "2012-02-01 00:00:00", "2012-03-01 00:00:00"}});
  // The day itself has a neighbour in 2012 that 2013 lacks, the 29th. Whichever of the two a year
  // back gives, the window is the whole of 2012.
  ExpectWindows("2013-02-28 18:00:00", {{5, "2012-01-01 00:00:00", "2013-01-01 00:00:00"}});
}

// The running week began on Monday 27 December, so code 7 spans both years while code 3 lies
// wholly in the old one. Going back a month from January has to take the year along: code 4 is
// December 2010.
TEST(PeriodWindow, YearChange) {
  // 1 January 2011 is a Saturday.
  ExpectWindows("2011-01-01 00:20:00", {
                                           {1, "2010-12-31 23:00:00", "2011-01-01 00:00:00"},
                                           {2, "2010-12-31 00:00:00", "2011-01-01 00:00:00"},
                                           {3, "2010-12-20 00:00:00", "2010-12-27 00:00:00"},
                                           {4, "2010-12-01 00:00:00", "2011-01-01 00:00:00"},
                                           {5, "2010-01-01 00:00:00", "2011-01-01 00:00:00"},
                                           {6, "2011-01-01 00:00:00", "2011-01-02 00:00:00"},
                                           {7, "2010-12-27 00:00:00", "2011-01-03 00:00:00"},
                                           {8, "2011-01-01 00:00:00", "2011-02-01 00:00:00"},
                                           {9, "2011-01-01 00:00:00", "2012-01-01 00:00:00"},
                                       });
  // In the last second of the year nothing has moved on yet: the hour from 23:00 is not complete,
  // so code 1 still gives 22:00 to 23:00, and codes 8 and 9 stay in 2010.
  ExpectWindows("2010-12-31 23:59:59", {
                                           {1, "2010-12-31 22:00:00", "2010-12-31 23:00:00"},
                                           {8, "2010-12-01 00:00:00", "2011-01-01 00:00:00"},
                                           {9, "2010-01-01 00:00:00", "2011-01-01 00:00:00"},
                                       });
}

TEST(PeriodWindow, TheClockIsReadOnEveryUpdate) {
  ptime now = T("2010-03-10 14:35:00");
  std::unique_ptr<Period> period(PeriodFactory::Instance().create(6));
  // Captured by reference, so assigning to now moves the period's clock between updates.
  period->SetClock([&now] { return now; });
  auto model = boost::make_shared<FakeHistory>();
  period->Update(model, time_duration());
  EXPECT_EQ(period->PeriodBegin(), T("2010-03-10 00:00:00"));
  now = T("2010-03-11 00:00:01");
  period->Update(model, time_duration());
  EXPECT_EQ(period->PeriodBegin(), T("2010-03-11 00:00:00"));
  // The window's records are read from the model when they are needed.
  EXPECT_TRUE(period->LeftAxisData()->Empty());
  // Two updates and one look at the records make one query, because the updates themselves read
  // nothing.
  EXPECT_EQ(model->queries, 1);
  // A clock without a time gives no window and no query.
  now = ptime();
  // A default ptime is not_a_date_time. The bounds take that over, and the records answer as empty
  // without asking the model, which is why the count stays at 1.
  period->Update(model, time_duration());
  EXPECT_TRUE(period->PeriodBegin().is_not_a_date_time());
  EXPECT_TRUE(period->PeriodEnd().is_not_a_date_time());
  EXPECT_TRUE(period->LeftAxisData()->Empty());
  EXPECT_EQ(model->queries, 1);
}

// The range runs from the earlier of first record and window begin to the later of last record and
// window end. Here history supplies the start, 2009-05-01, and the window the end, since midnight
// on the 11th is later than the last record at 12:00.
TEST(PeriodUpdate, RangeSpansHistoryAndWindowWhileRecordsAreTheWindows) {
  auto model = boost::make_shared<FakeHistory>();
  model->AddEvery(T("2009-05-01 00:00:00"), T("2010-03-10 12:00:00"), boost::posix_time::hours(6));
  auto period = MakeAt(6, T("2010-03-10 14:35:00"));
  period->Update(model, boost::posix_time::minutes(30));
  EXPECT_EQ(period->FirstDateTime(), T("2009-05-01 00:00:00"));
  EXPECT_EQ(period->LastDateTime(), T("2010-03-11 00:00:00"));
  const std::vector<CHistoryDataSet> data = period->LeftAxisData()->Copy();
  // The records are read when they are needed, with the interval.
  EXPECT_EQ(model->lastInterval, boost::posix_time::minutes(30));
  ASSERT_EQ(data.size(), 3u);  // 00:00, 06:00, 12:00
  EXPECT_EQ(data.front().Timestamp(), T("2010-03-10 00:00:00"));
  EXPECT_EQ(data.back().Timestamp(), T("2010-03-10 12:00:00"));

  // A window before all history: the range ends at the last record.
  auto old = MakeAt(9, T("2008-06-01 10:00:00"));
  // The other way round from above: the window begins before the first record and so sets the
  // start of the range, while the last record sets its end.
  old->Update(model, time_duration());
  EXPECT_EQ(old->FirstDateTime(), T("2008-01-01 00:00:00"));
  EXPECT_EQ(old->LastDateTime(), T("2010-03-10 12:00:00"));
  EXPECT_TRUE(old->LeftAxisData()->Empty());
}

TEST(PeriodUpdate, DatasetsAreOneVectorRefilledInPlace) {
  auto model = boost::make_shared<FakeHistory>();
  model->AddEvery(T("2010-03-09 00:00:00"), T("2010-03-10 23:00:00"), boost::posix_time::hours(1));
  ptime now = T("2010-03-10 14:35:00");
  std::unique_ptr<Period> period(PeriodFactory::Instance().create(1));
  period->SetClock([&now] { return now; });
  // Taken before the first update and kept throughout, as a holder of the dataset may do: later
  // updates have to show through this same pointer, and both axes share it.
  auto held = period->LeftAxisData();
  EXPECT_EQ(held, period->RightAxisData());
  EXPECT_TRUE(held->Empty());

  period->Update(model, time_duration());
  // Both ends are included: 13:00 and 14:00.
  ASSERT_EQ(held->Count(), 2u);
  EXPECT_EQ(held->Copy()[0].Timestamp(), T("2010-03-10 13:00:00"));
  now = T("2010-03-09 06:10:00");
  period->Update(model, time_duration());
  EXPECT_EQ(held, period->LeftAxisData());
  // At 06:10 the window is 05:00 to 06:00, again with a record at each end. A count of 4 would
  // mean that the earlier window's records had been kept.
  ASSERT_EQ(held->Count(), 2u);
  EXPECT_EQ(held->Copy()[0].Timestamp(), T("2010-03-09 05:00:00"));
}

// A refresh computes the window only; the model's records are read when a
// chart line asks for them, where the model keeps them, and the period does
// not keep the model alive.
TEST(PeriodUpdate, RecordsAreReadWhenVisitedNotByTheUpdate) {
  auto model = boost::make_shared<FakeHistory>();
  model->AddEvery(T("2010-03-10 00:00:00"), T("2010-03-10 23:00:00"), boost::posix_time::hours(1));
  auto period = MakeAt(6, T("2010-03-10 14:35:00"));
  for (int refresh = 0; refresh < 3; ++refresh) period->Update(model, time_duration());
  EXPECT_EQ(model->queries, 0);

  const auto records = period->LeftAxisData();
  std::size_t runs = 0, count = 0;
  // One visit costs one query, and the 24 hourly records of the day arrive in a single run. The
  // result is true because there was a model to read.
  EXPECT_TRUE(records->Visit([&](PeriodRecords::Run run) {
    ++runs;
    count += run.size();
  }));
  EXPECT_EQ(model->queries, 1);
  EXPECT_EQ(runs, 1u);
  EXPECT_EQ(count, 24u);

  // Records given directly are visited as they are, the model no more.
  records->Assign({CHistoryDataSet(T("2010-03-10 01:00:00"))});
  EXPECT_EQ(records->Count(), 1u);
  EXPECT_EQ(model->queries, 1);

  // The model gone: nothing to visit, and no failure.
  period->Update(model, time_duration());
  // The test holds the only lasting reference, so this destroys the model. The update just before
  // tied the records to the model again after Assign; without it the assigned record would still
  // be there to visit.
  model.reset();
  bool visited = false;
  // False says that there is no model to read. A span that merely holds no records is different:
  // VisitWithin returns true for it and calls the visitor with nothing.
  EXPECT_FALSE(records->Visit([&](PeriodRecords::Run) { visited = true; }));
  EXPECT_FALSE(visited);
  EXPECT_TRUE(records->Empty());
  EXPECT_TRUE(records->Copy().empty());
}

// A zoomed chart reads only around its span: the window's records within
// it, clamped to the window; a thinned window or records given directly
// are read whole.
TEST(PeriodUpdate, RecordsWithinATimeSpan) {
  auto model = boost::make_shared<FakeHistory>();
  model->AddEvery(T("2010-03-10 00:00:00"), T("2010-03-10 23:00:00"), boost::posix_time::hours(1));
  auto period = MakeAt(6, T("2010-03-10 14:35:00"));
  const auto records = period->LeftAxisData();
  // Also checks that each call returns true, so an empty result from it means no records in the
  // span and not a missing model.
  auto within = [&](const char* from, const char* to) {
    std::vector<ptime> times;
    EXPECT_TRUE(records->VisitWithin(T(from), T(to), [&](PeriodRecords::Run run) {
      for (const auto& r : run) times.push_back(r.Timestamp());
    }));
    return times;
  };
  period->Update(model, time_duration());
  // Both ends of the span are inclusive: 12:00 is in, 13:00 is in, and 14:00 lies past 13:30.
  EXPECT_EQ(within("2010-03-10 12:00:00", "2010-03-10 13:30:00"),
            (std::vector<ptime>{T("2010-03-10 12:00:00"), T("2010-03-10 13:00:00")}));
  EXPECT_EQ(within("2010-03-09 12:00:00", "2010-03-10 01:00:00"),
            (std::vector<ptime>{T("2010-03-10 00:00:00"), T("2010-03-10 01:00:00")}));
  EXPECT_TRUE(within("2010-03-11 01:00:00", "2010-03-11 02:00:00").empty());
  EXPECT_EQ(records->Begin(), T("2010-03-10 00:00:00"));
  EXPECT_EQ(records->End(), T("2010-03-11 00:00:00"));

  // An interval of two hours makes this a thinned window, so the span is ignored and the count
  // equals that of the whole day.
  period->Update(model, boost::posix_time::hours(2));
  EXPECT_EQ(within("2010-03-10 12:00:00", "2010-03-10 13:30:00").size(), records->Count());

  // Assigned records belong to no window: both come back although 01:00 and 20:00 lie outside the
  // span, and Begin has no date to give.
  records->Assign({CHistoryDataSet(T("2010-03-10 01:00:00")), CHistoryDataSet(T("2010-03-10 20:00:00"))});
  EXPECT_EQ(within("2010-03-10 12:00:00", "2010-03-10 13:30:00").size(), 2u);
  EXPECT_TRUE(records->Begin().is_not_a_date_time());
}

// Code 0 takes its window from the history's own first and last record, so the clock plays no
// part. With no history there are no bounds, and the records are empty without a query.
TEST(PeriodUpdate, AllDataFollowsTheModel) {
  auto model = boost::make_shared<FakeHistory>();
  auto all = MakeAt(0, T("2010-03-10 14:35:00"));
  all->Update(model, time_duration());
  EXPECT_TRUE(all->PeriodBegin().is_not_a_date_time());
  EXPECT_TRUE(all->PeriodEnd().is_not_a_date_time());
  EXPECT_TRUE(all->FirstDateTime().is_not_a_date_time());
  EXPECT_TRUE(all->LastDateTime().is_not_a_date_time());
  EXPECT_TRUE(all->LeftAxisData()->Empty());
  EXPECT_EQ(model->queries, 0);

  model->AddEvery(T("2009-05-01 00:00:00"), T("2009-05-02 00:00:00"), boost::posix_time::hours(1));
  all->Update(model, time_duration());
  EXPECT_EQ(all->PeriodBegin(), T("2009-05-01 00:00:00"));
  EXPECT_EQ(all->PeriodEnd(), T("2009-05-02 00:00:00"));
  EXPECT_EQ(all->FirstDateTime(), all->PeriodBegin());
  EXPECT_EQ(all->LastDateTime(), all->PeriodEnd());
  // Hourly over one day with both midnights included: 24 + 1 records.
  EXPECT_EQ(all->LeftAxisData()->Count(), 25u);

  // History deleted: back to nothing, and the old records are gone.
  model->records.clear();
  all->Update(model, time_duration());
  EXPECT_TRUE(all->PeriodBegin().is_not_a_date_time());
  EXPECT_TRUE(all->LeftAxisData()->Empty());

  // No model at all counts as one without records.
  auto day = MakeAt(6, T("2010-03-10 14:35:00"));
  // Only the records need a model. The window still comes from the clock, and the range falls back
  // to the window as it does for an empty history.
  day->Update(boost::shared_ptr<const HistorySource>(), time_duration());
  EXPECT_EQ(day->PeriodBegin(), T("2010-03-10 00:00:00"));
  EXPECT_EQ(day->LastDateTime(), T("2010-03-11 00:00:00"));
  EXPECT_TRUE(day->LeftAxisData()->Empty());
}

TEST(PeriodUpdate, SpecificKeepsItsBoundsAndWidensTheRange) {
  auto model = boost::make_shared<FakeHistory>();
  model->AddEvery(T("2010-03-01 00:00:00"), T("2010-03-05 00:00:00"), boost::posix_time::hours(12));
  std::unique_ptr<Period> period(PeriodFactory::Instance().create(10));
  // A clock twenty years off shows that code 10 does not consult it: the bounds are those given to
  // SetPeriod, and an update leaves them alone.
  period->SetClock([] { return T("2030-01-01 00:00:00"); });
  period->SetPeriod(T("2010-03-02 00:00:00"), T("2010-03-03 00:00:00"));
  period->Update(model, time_duration());
  EXPECT_EQ(period->PeriodBegin(), T("2010-03-02 00:00:00"));
  EXPECT_EQ(period->PeriodEnd(), T("2010-03-03 00:00:00"));
  EXPECT_EQ(period->FirstDateTime(), T("2010-03-01 00:00:00"));
  EXPECT_EQ(period->LastDateTime(), T("2010-03-05 00:00:00"));
  // At twelve-hour steps the window holds 2 March 00:00 and 12:00 and 3 March 00:00.
  EXPECT_EQ(period->LeftAxisData()->Count(), 3u);

  // Sets the range directly, with no update afterwards; it may reach beyond both the history and
  // the window.
  period->SetDateTimeRange(T("2000-01-01 00:00:00"), T("2020-01-01 00:00:00"));
  EXPECT_EQ(period->FirstDateTime(), T("2000-01-01 00:00:00"));
  EXPECT_EQ(period->LastDateTime(), T("2020-01-01 00:00:00"));
}

// The number saved under typecode is the one the factory takes, so a stored period can be created
// again as the same kind. Renumbering the kinds would change what existing settings mean.
TEST(PeriodSettings, EveryKindSavesItsTypeCode) {
  for (int code = 0; code <= 10; ++code) {
    std::unique_ptr<Period> period(PeriodFactory::Instance().create(code));
    EXPECT_EQ(period->TypeCode(), code);
    // Code 10 is the only kind with bounds of its own to save. The others work theirs out from the
    // clock or the history, so they write no begin.
    if (code == 10) period->SetPeriod(T("2010-01-01 00:00:00"), T("2010-01-02 00:00:00"));
    Json::Value value(Json::objectValue);
    EXPECT_TRUE(period->Save(value));
    EXPECT_EQ(value["typecode"].asInt(), code);
    EXPECT_TRUE(value["typecode"].isInt());
    EXPECT_EQ(value.isMember("begin"), code == 10);
    EXPECT_TRUE(period->Load(value));
  }
}

TEST(PeriodSettings, SpecificRoundTripToTheSecond) {
  // The third value is 4294967296 seconds after 1970, the first that no longer fits 32 unsigned
  // bits. The fourth lies before 1970, so its count is negative and still has to come back from a
  // member that reads as unsigned.
  const ptime begins[] = {T("2010-03-10 14:35:17"), T("1970-01-01 00:00:00"), T("2106-02-07 06:28:16"),
                          T("1969-07-20 20:17:40")};
  for (const ptime& begin : begins) {
    PeriodSpecific saved;
    saved.SetPeriod(begin, T("2010-03-11 00:00:59"));
    Json::Value value;
    saved.Save(value);
    // Through the file's text form.
    Json::StreamWriterBuilder writer;
    // Parsing the text again matters because the reader chooses the number's type from its digits,
    // which can differ from the type that Save put in.
    const std::string text = Json::writeString(writer, value);
    Json::Value read;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &read, &errors)) << errors;
    EXPECT_TRUE(read["begin"].isUInt64());
    PeriodSpecific loaded;
    EXPECT_TRUE(loaded.Load(read));
    EXPECT_EQ(loaded.PeriodBegin(), begin) << text;
    EXPECT_EQ(loaded.PeriodEnd(), T("2010-03-11 00:00:59"));
  }
  // The stored number is plain seconds since 1970.
  Json::Value value;
  PeriodSpecific saved;
  saved.SetPeriod(T("2010-03-10 14:35:17"), T("2010-03-11 00:00:00"));
  saved.Save(value);
  // 2010-03-10 is day 14678 after 1970-01-01, which makes 1268179200 seconds; 14:35:17 adds 52517.
  EXPECT_EQ(value["begin"].asUInt64(), 1268231717u);
}

TEST(PeriodSettings, SpecificLoadOfMissingAndBadMembers) {
  PeriodSpecific period;
  Json::Value onlyEnd;
  // One day in seconds. The missing begin counts as 0 and so becomes the start of 1970.
  onlyEnd["end"] = 86400;
  EXPECT_TRUE(period.Load(onlyEnd));
  EXPECT_EQ(period.PeriodBegin(), T("1970-01-01 00:00:00"));
  EXPECT_EQ(period.PeriodEnd(), T("1970-01-02 00:00:00"));
  // An object without members is valid and resets both bounds to 1970; it does not keep the ones
  // loaded before.
  EXPECT_TRUE(period.Load(Json::Value(Json::objectValue)));
  EXPECT_EQ(period.PeriodEnd(), T("1970-01-01 00:00:00"));

  // Bad files fail by exception and leave the bounds as they were.
  period.SetPeriod(T("2010-01-01 00:00:00"), T("2010-01-02 00:00:00"));
  Json::Value text;
  text["begin"] = "yesterday";
  EXPECT_THROW(period.Load(text), std::exception);
  Json::Value huge;
  // A valid begin beside a bad end: both have to be converted before either is stored, or the
  // failed load would leave the new begin next to the old end.
  huge["begin"] = 1;
  huge["end"] = Json::UInt64(18000000000000000000ull);
  EXPECT_THROW(period.Load(huge), std::out_of_range);
  Json::Value far;
  far["end"] = Json::UInt64(253402300800ull);  // 10000-01-01
  EXPECT_THROW(period.Load(far), std::out_of_range);
  EXPECT_EQ(period.PeriodBegin(), T("2010-01-01 00:00:00"));
  EXPECT_EQ(period.PeriodEnd(), T("2010-01-02 00:00:00"));
  // One second less is the last second of the year 9999, the latest that loads.
  far["end"] = Json::UInt64(253402300799ull);
  EXPECT_TRUE(period.Load(far));
  EXPECT_EQ(period.PeriodEnd(), T("9999-12-31 23:59:59"));
}

TEST(PeriodFactoryTest, UnknownCodesThrow) {
  EXPECT_EQ(&PeriodFactory::Instance(), &PeriodFactory::Instance());
  for (int code : {-1, 11, 1000}) {
    try {
      // The line after this is reached only if create returns, which is the failure being tested;
      // the delete then frees what it returned. -1 and 11 are the nearest codes outside 0 to 10.
      delete PeriodFactory::Instance().create(code);
      ADD_FAILURE() << code;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "PeriodFactory::create. Supplied period type not found.");
    }
  }
}

// The argument is a position in the list, not a duration: position 4 gives 360 minutes. The steps
// are uneven, so the order of the table is what gives a position its meaning.
TEST(PeriodIntervals, ListPositionsToMinutes) {
  const int minutes[] = {0, 30, 60, 180, 360, 540, 720, 1440};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(Period::BreakIntervalMinutes(i), minutes[i]);
    EXPECT_EQ(Period::DataIntervalMinutes(i), minutes[i]);
  }
  // 8 and -1 are the first positions past either end of the list; they throw and are not clamped
  // to a neighbour.
  EXPECT_THROW(Period::BreakIntervalMinutes(8), std::out_of_range);
  EXPECT_THROW(Period::DataIntervalMinutes(-1), std::out_of_range);
}

// The parts are addressed by type code, so each language needs exactly one for every code from 0
// to 10, in that order. A part missing in the middle would shift all the names after it.
TEST(PeriodNames, OneListEntryPerTypeCode) {
  for (LANGID language : {1031, 1033, 1036, 2070}) {
    CMultiLangStringParts list(language, 1446);
    EXPECT_EQ(list.PartCount(), 11u) << language;
  }
  CMultiLangStringParts german(1031, 1446);
  // Part 2 names the day before and part 6 the current day, matching the windows that codes 2 and
  // 6 compute.
  EXPECT_EQ(german.Part(2), L"Gestern");
  EXPECT_EQ(german.Part(6), L"Heute");
  CMultiLangStringParts english(1033, 1446);
  EXPECT_EQ(english.Part(10), L"Specific Period");
}
