// The in-memory half of the merge and the predicates.
#include "HistoryMerge.h"

#include <algorithm>
#include <functional>

#include "HistoryFilesTestSupport.h"
#include "HistoryKeys.h"

using namespace HistoryTest;
using boost::posix_time::minutes;

namespace {

// Whole minutes after At(0), which keeps expected lists short. A record without a valid time gives
// -1, and so does one a minute before At(0), so a test should not mix the two.
std::vector<int> Minutes(const std::vector<CHistoryDataSet>& records) {
  std::vector<int> out;
  for (const auto& r : records)
    out.push_back(r.Timestamp().is_not_a_date_time() ? -1
                                                     : static_cast<int>((r.Timestamp() - At(0)).total_seconds() / 60));
  return out;
}

// Gives these tests the log they check. The predicate tests need none and use plain TEST;
// googletest does not allow both kinds in one suite, hence the second suite name.
class MergeInMemory : public Fixture {};

}  // namespace

// Only the duplicate check looks at a record's content; the other three go by time alone. So a
// record at a stored time with another value is stored, yet no duplicate.
TEST(HistoryPredicates, LookupsAgainstSortedList) {
  const std::vector<CHistoryDataSet> history = {Record(0, 1), Record(1, 1), Record(1, 7), Record(5, 1, 0x4)};
  // notStored is the answer expected of IsDoubleForUpdate, stored the one for both
  // IsDoubleToRemove and IsTimestampInList. The two are opposites in every row, the invalid record
  // included.
  struct Case {
    CHistoryDataSet record;
    bool duplicate, notStored, stored;
  };
  const Case cases[] = {
      {Record(0, 1), true, false, true},   // identical
      {Record(0, 2), false, false, true},  // same time, other value
      {Record(1, 1), true, false, true},   // identical to the first of two at one time
      {Record(1, 7), false, false, true},  // only the first of a run is compared
      {Record(5, 1), false, false, true},  // alarm flags differ
      {Record(5, 1, 0x4), true, false, true}, {Record(3, 1), false, true, false},  // between stored times
      {Record(9, 1), false, true, false},                                          // after the last
      {InvalidRecord(), false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Minutes({c.record})[0]);
    EXPECT_EQ(IsDuplicateInHistory(history)(c.record), c.duplicate);
    EXPECT_EQ(IsDoubleForUpdate(history)(c.record), c.notStored);
    EXPECT_EQ(IsDoubleToRemove(history)(c.record), c.stored);
    EXPECT_EQ(IsTimestampInList(history)(c.record), c.stored);
  }
  // With an empty history there is no first element to compare with, so the answer has to be
  // false.
  EXPECT_FALSE(IsDuplicateInHistory({})(Record(0, 1)));
  EXPECT_TRUE(HasAlarmFlags()(Record(0, 1, 0x100)));
  EXPECT_FALSE(HasAlarmFlags()(Record(0, 1)));
  // Both ends of the range belong to it: minutes 1 and 5 are inside, 6 is outside.
  EXPECT_TRUE(TimestampInRange(At(1), At(5))(Record(1, 0)));
  EXPECT_TRUE(TimestampInRange(At(1), At(5))(Record(5, 0)));
  EXPECT_FALSE(TimestampInRange(At(1), At(5))(Record(6, 0)));
}

TEST(HistoryPredicates, IntervalThinnerMovesMarkByWholeIntervals) {
  // Records every minute from begin, interval 10 minutes, started at
  // begin + interval: the first kept is at begin + 20 minutes.
  std::vector<CHistoryDataSet> records;
  for (int m = 0; m <= 60; ++m) records.push_back(Record(m, 0));
  IntervalThinner thinner(minutes(10), At(10));
  // The thinner carries its mark from record to record, and the algorithm may copy its predicate.
  // std::ref makes all copies share the one mark.
  std::erase_if(records, std::ref(thinner));
  EXPECT_EQ(Minutes(records), (std::vector<int>{20, 30, 40, 50, 60}));

  // The mark moves by one interval, not to the kept record's time; a record
  // at the mark itself is less than one interval after it.
  std::vector<CHistoryDataSet> sparse = {Record(0, 0), Record(17, 0), Record(21, 0), Record(29, 0), Record(55, 0)};
  // Starting at 0, minute 0 is dropped. 17 is kept and the mark goes to 10, so 21 is 11 minutes
  // past it and kept too; the mark is then 20 and 29 falls one minute short. Had the mark jumped
  // to 17, 21 would be dropped and 29 kept.
  IntervalThinner second(minutes(10), At(0));
  std::erase_if(sparse, std::ref(second));
  EXPECT_EQ(Minutes(sparse), (std::vector<int>{17, 21, 55}));
}

TEST(HistoryPredicates, MergeAlarmFlagsOrsInto) {
  CHistoryDataSet into = Record(0, 0, 0x011);
  // The second argument is the one changed: 0x011 | 0x101 = 0x111, so a bit set on both sides
  // stays set once.
  MergeAlarmFlags(Record(0, 0, 0x101), into);
  EXPECT_EQ(into.AlarmFlags().to_ulong(), 0x111u);
  CAlarmEvent event = Event(0, 1, 0x1);
  MergeAlarmFlags(Event(0, 1, 0x8), event);
  EXPECT_EQ(event.AlarmFlags().to_ulong(), 0x9u);
}

TEST_F(MergeInMemory, FilterSortsOutInvalidDoublesDuplicatesAndUpdates) {
  const std::vector<CHistoryDataSet> history = {Record(0, 1), Record(1, 1), Record(2, 1, 0x8)};
  // Seven records go in and each is accounted for once: one is invalid, two at minute 5 give way
  // to the last, minute 1 is identical to a stored one, minute 2 has a new value and moves to the
  // updates, and minutes 3 and 5 remain. The log counts below, 1, 2, 1, 1 and 2, add up to seven.
  std::vector<CHistoryDataSet> newSets = {InvalidRecord(), Record(5, 10), Record(3, 1), Record(5, 20),
                                          Record(1, 1),    Record(2, 2),  Record(5, 30)};
  std::vector<CHistoryDataSet> updates;
  FilterNewHistory(history, newSets, updates);

  EXPECT_EQ(Minutes(newSets), (std::vector<int>{3, 5}));
  EXPECT_EQ(newSets[1].Temperature(0), 30.0f) << "the last of a time stamp wins";
  ASSERT_EQ(Minutes(updates), (std::vector<int>{2}));
  EXPECT_EQ(updates[0].Temperature(0), 2.0f);
  EXPECT_TRUE(LogHas("WARNING Removed 1 invalid datasets"));
  EXPECT_TRUE(LogHas("WARNING Removed 2 duplicates and doubles within new datasets"));
  EXPECT_TRUE(LogHas("WARNING Removed 1 duplicates with existing datasets from new datasets"));
  EXPECT_TRUE(LogHas("WARNING 1 double datasets to update"));
  EXPECT_TRUE(LogHas("INFO 2 unique datasets to append"));

  // All duplicates: nothing left and no "to append"/"to update" lines.
  const std::string before = Log();
  std::vector<CHistoryDataSet> again = {Record(0, 1)}, none;
  FilterNewHistory(history, again, none);
  EXPECT_TRUE(again.empty());
  EXPECT_TRUE(none.empty());
  // The first call did log "to append", so only the text written since then is searched.
  EXPECT_EQ(Log().substr(before.size()).find("to append"), std::string::npos);
}

TEST_F(MergeInMemory, UpdateKeepsStoredAlarmFlagsAndLogsMissing) {
  std::vector<CHistoryDataSet> history = {Record(0, 1, 0x2), Record(1, 1), Record(2, 1)};
  // Minute 0 is stored and gets the new value, with its flags joined as 0x2 | 0x1 = 0x3. Minute 7
  // is not stored: it is logged and not added, so the list stays at three.
  std::vector<CHistoryDataSet> updates = {Record(0, 9, 0x1), Record(7, 9)};
  UpdateHistoryInMemory(history, updates);
  EXPECT_EQ(history[0].Temperature(0), 9.0f);
  EXPECT_EQ(history[0].AlarmFlags().to_ulong(), 0x3u);
  EXPECT_EQ(updates[0].AlarmFlags().to_ulong(), 0x3u) << "the update carries the merged flags to the file";
  EXPECT_EQ(history.size(), 3u);
  EXPECT_TRUE(LogHas("INFO Updating 2 datasets in memory"));
  EXPECT_TRUE(LogHas("WARNING Dataset to update (2010-02-01T10:07:00) not found in history vector"));
}

TEST_F(MergeInMemory, AppendKeepsOrderOnlyWithFilterOption) {
  const std::vector<CHistoryDataSet> base = {Record(0, 0), Record(5, 0), Record(10, 0)};
  // Out of order on purpose, with one record at the stored minute 5; its value 3 tells it from the
  // stored one, which has to come first.
  const std::vector<CHistoryDataSet> batch = {Record(12, 0), Record(7, 0), Record(5, 3), Record(11, 0)};

  auto sorted = base;
  AppendHistoryInMemory(sorted, batch, true);
  EXPECT_EQ(Minutes(sorted), (std::vector<int>{0, 5, 5, 7, 10, 11, 12}));
  EXPECT_EQ(sorted[1].Temperature(0), 0.0f) << "equal times keep their order";
  EXPECT_EQ(sorted[2].Temperature(0), 3.0f);
  EXPECT_TRUE(LogHas("INFO Appending 4 history datasets in memory"));

  auto arrival = base;
  // Without the option nothing is sorted out either: the invalid record and both records at minute
  // 7 are taken as they come.
  AppendHistoryInMemory(arrival, {Record(12, 0), InvalidRecord(), Record(7, 0), Record(7, 0)}, false);
  EXPECT_EQ(Minutes(arrival), (std::vector<int>{0, 5, 10, 12, -1, 7, 7}));

  // A list left unsorted while the option was off is sorted as a whole.
  AppendHistoryInMemory(arrival, {Record(1, 0)}, true);
  EXPECT_EQ(Minutes(arrival), (std::vector<int>{0, 1, 5, 7, 7, 10, 12, -1}));
}

// A caller that knows the order gets what appending and sorting the whole
// list stably gives, whatever the batch looks like; the list says whether
// it is in order afterwards.
TEST_F(MergeInMemory, AppendToAListKnownInOrderMatchesSortingTheWhole) {
  // Two stored records share minute 5 but differ in value, so a merge that swaps equal times is
  // caught by the comparison by content below.
  const std::vector<CHistoryDataSet> base = {Record(0, 0), Record(5, 0), Record(5, 1), Record(10, 0)};
  struct Case {
    const char* what;
    std::vector<CHistoryDataSet> batch;
  };
  const Case cases[] = {
      {"after the end", {Record(11, 2), Record(12, 2)}},
      {"before the start", {Record(-3, 2), Record(-1, 2)}},
      {"interleaved and unsorted", {Record(12, 2), Record(7, 2), Record(-1, 2), Record(3, 2)}},
      {"equal times, stored ones first, batch order kept", {Record(5, 7), Record(10, 8), Record(5, 9)}},
      {"not-a-date-time last", {InvalidRecord(), Record(1, 2)}},
  };
  for (const Case& c : cases) {
    // The expected list comes from the plain way, append everything and sort stably, so the merge
    // is measured against a result that does not depend on it.
    auto expected = base;
    expected.insert(expected.end(), c.batch.begin(), c.batch.end());
    std::stable_sort(expected.begin(), expected.end(), ByHistoryTime());
    auto merged = base;
    // The last argument tells the call that the list is in order now; the return value tells
    // whether it is in order afterwards.
    EXPECT_TRUE(AppendHistoryInMemory(merged, c.batch, true, true)) << c.what;
    ASSERT_EQ(merged.size(), expected.size()) << c.what;
    for (std::size_t i = 0; i < merged.size(); ++i)
      EXPECT_TRUE(merged[i].IsIdentical(expected[i])) << c.what << " " << i;
  }

  // Without the option: arrival order, and the order is told as it is.
  auto arrival = base;
  // Minutes 11 and 12 follow the stored 10, so order holds. Minute 1 after 12 then breaks it, and
  // the next call has to be told so with false.
  EXPECT_TRUE(AppendHistoryInMemory(arrival, {Record(11, 0), Record(12, 0)}, false, true));
  EXPECT_FALSE(AppendHistoryInMemory(arrival, {Record(1, 0)}, false, true));
  EXPECT_EQ(Minutes(arrival), (std::vector<int>{0, 5, 5, 10, 11, 12, 1}));
  EXPECT_FALSE(AppendHistoryInMemory(arrival, {Record(20, 0)}, false, false)) << "appending never mends disorder";
  // With it, a list not in order is sorted as a whole.
  EXPECT_TRUE(AppendHistoryInMemory(arrival, {Record(2, 0)}, true, false));
  EXPECT_EQ(Minutes(arrival), (std::vector<int>{0, 1, 2, 5, 5, 10, 11, 12, 20}));
}

// Growing keeps a spare of a quarter: later small batches do not move the
// list, and the spare never exceeds a quarter of the size.
TEST_F(MergeInMemory, AppendKeepsAtMostAQuarterSpare) {
  std::vector<CHistoryDataSet> history;
  // 4000 plus a quarter is 5000, which leaves room for 1000 more records.
  ReserveHistory(history, 4000);
  EXPECT_EQ(history.capacity(), 5000u);
  for (int i = 0; i < 4000; ++i) history.push_back(Record(i, 0));
  const CHistoryDataSet* storage = history.data();
  // 100 batches of 10 fill the spare exactly. An unchanged data pointer shows that the list was
  // never moved meanwhile.
  for (int i = 0; i < 1000; i += 10) {
    std::vector<CHistoryDataSet> batch;
    for (int k = 0; k < 10; ++k) batch.push_back(Record(4000 + i + k, 0));
    AppendHistoryInMemory(history, batch, true, true);
  }
  EXPECT_EQ(history.data(), storage) << "the spare took the batches";
  // Record 5001 no longer fits, so the list has to grow. The spare may then be at most 5001 / 4 =
  // 1250 records; plain doubling would leave nearly 5000.
  AppendHistoryInMemory(history, {Record(6000, 0)}, true, true);
  EXPECT_LE(history.capacity() - history.size(), history.size() / 4);
}

TEST_F(MergeInMemory, AlarmEventsMergeAndMark) {
  std::vector<CAlarmEvent> batch = {Event(0, 1, 0x1), CAlarmEvent(), Event(0, 1, 0x4), Event(0, 2, 0x2)};
  RemoveInvalidAlarmEvents(batch);
  EXPECT_EQ(batch.size(), 3u);
  EXPECT_TRUE(LogHas("WARNING Removed 1 invalid alarm events"));

  std::vector<CAlarmEvent> events = {Event(0, 2, 0x8)};
  // The two events on channel 1 become one with 0x1 | 0x4 = 0x5, appended after the stored event,
  // which takes 0x2 into its 0x8 and gives 0xA. The log counts the three events handed in, not the
  // entries added.
  StoreAlarmEventsInMemory(events, batch);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].Channel(), 2);
  EXPECT_EQ(events[0].AlarmFlags().to_ulong(), 0xAu);
  EXPECT_EQ(events[1].Channel(), 1);
  EXPECT_EQ(events[1].AlarmFlags().to_ulong(), 0x5u);
  EXPECT_TRUE(LogHas("INFO Stored 3 alarm events in memory in "));

  std::vector<CHistoryDataSet> history = {Record(0, 0), Record(1, 0)};
  // The bit set is the one numbered by the event's channel, not the event's own flags: channel 1
  // gives 0x002, channels 8 and 0 together 0x101. Channel 10 is refused, and minute 4 has no
  // record to mark.
  MarkAlarmsInHistory(history, {Event(0, 10, 1), Event(0, 1, 1), Event(1, 8, 1), Event(4, 0, 1), Event(1, 0, 1)});
  EXPECT_EQ(history[0].AlarmFlags().to_ulong(), 0x002u);
  EXPECT_EQ(history[1].AlarmFlags().to_ulong(), 0x101u) << "marking goes on after the invalid channel";
  EXPECT_TRUE(LogHas("WARNING Alarm event (2010-02-01T10:00:00) has invalid channel 10, not marked in history"));
  EXPECT_TRUE(LogHas("WARNING History dataset to update (2010-02-01T10:04:00) not found"));
}

TEST(HistoryPredicates, TimeKeyOrdersLikeTickCount) {
  using boost::posix_time::ptime;
  // Special values, both ends of the calendar and a step of one microsecond are where a key could
  // part from the tick count. Each pair is compared both ways round, and each time with itself.
  const ptime times[] = {ptime(boost::posix_time::not_a_date_time),
                         ptime(boost::posix_time::pos_infin),
                         ptime(boost::posix_time::neg_infin),
                         ptime(boost::gregorian::date(1400, 1, 1)),
                         ptime(boost::gregorian::date(9999, 12, 31), boost::posix_time::hours(23)),
                         At(0),
                         At(0) + boost::posix_time::microseconds(1),
                         At(-1),
                         At(60 * 24 * 365 * 30)};
  for (const ptime& a : times)
    for (const ptime& b : times) {
      EXPECT_EQ(HistoryTimeKey(a) < HistoryTimeKey(b), PosixTimeTicks(a) < PosixTimeTicks(b));
      EXPECT_EQ(HistoryTimeKey(a) == HistoryTimeKey(b), PosixTimeTicks(a) == PosixTimeTicks(b));
    }
}

// The store through the index gives what the search through the list gives,
// batch after batch, while the index grows many times over; the first
// stored event of a time and channel is the one found.
TEST_F(MergeInMemory, IndexedEventStoreMatchesTheSearchingOne) {
  // Both lists start with two events of the same time and channel. The index starts empty, so the
  // first store also has to take in these three entries.
  std::vector<CAlarmEvent> searched = {Event(3, 2, 1), Event(3, 2, 2), Event(1, 15, 1)};
  std::vector<CAlarmEvent> indexed = searched;
  AlarmEventIndex index;
  // A fixed seed repeats the same run each time. The upper bits are used because the low bits of
  // such a generator repeat after a short cycle.
  unsigned seed = 11;
  auto next = [&seed](unsigned below) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % below;
  };
  for (int batch = 0; batch < 300; ++batch) {
    std::vector<CAlarmEvent> events;
    // 1800 events are drawn from 400 minutes and 16 channels, so both new entries and merges into
    // old ones occur. Each event has a single flag bit, which makes a missed merge visible.
    for (int i = 0; i < 6; ++i)
      events.push_back(Event(static_cast<int>(next(400)), static_cast<int>(next(16)), 1u << next(4)));
    StoreAlarmEventsInMemory(searched, events);
    StoreAlarmEventsInMemory(indexed, events, index);
    ASSERT_EQ(indexed.size(), searched.size()) << batch;
    for (std::size_t i = 0; i < searched.size(); ++i) {
      ASSERT_TRUE(indexed[i] == searched[i]) << batch << "/" << i;
      ASSERT_EQ(indexed[i].AlarmFlags(), searched[i].AlarmFlags()) << batch << "/" << i;
    }
  }
  // Makes sure that the run really added many entries and did not mostly merge.
  EXPECT_GT(searched.size(), 1000u);
  // Find gives a position in the list: 0, not 1, for the twin events, and 2 for the third starting
  // entry. Minute 500 lies beyond the drawn range and channel -1 is never stored, so both give
  // npos.
  EXPECT_EQ(index.Find(At(3), 2), 0u);
  EXPECT_EQ(index.Find(At(1), 15), 2u);
  EXPECT_EQ(index.Find(At(1), -1), AlarmEventIndex::npos);
  EXPECT_EQ(index.Find(At(500), 2), AlarmEventIndex::npos);
  for (std::size_t i = 0; i < indexed.size(); ++i) {
    const std::size_t found = index.Find(indexed[i]);
    // A linear search from the front is the measure. For the second twin at position 1 it gives 0,
    // and the index has to agree.
    EXPECT_EQ(found, static_cast<std::size_t>(std::find(indexed.begin(), indexed.end(), indexed[i]) - indexed.begin()));
  }
}
