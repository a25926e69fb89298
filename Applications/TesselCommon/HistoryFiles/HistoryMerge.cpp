/*
 * Splits a polled batch of history records into new ones and updates of stored ones, applies both
 * to the list in memory, and folds alarm events into their own list and into the history's alarm
 * bits. FilterNewHistory makes the split; UpdateHistoryInMemory and AppendHistoryInMemory can then
 * take its two results. Look-ups by time are binary searches, so the history must be in time order
 * when they run. Alarm events are found by a linear search or through AlarmEventIndex, which
 * stores positions and so needs stored events to keep their places.
 */
#include "HistoryMerge.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <stdexcept>

#include "HistoryKeys.h"
#include "Options.h"
#include "Tracer.h"

namespace {

using History = std::vector<CHistoryDataSet>;

std::int64_t KeyOf(const CHistoryDataSet& record) { return HistoryTimeKey(record.Timestamp()); }

// Binary searches of a list sorted by time stamp.
template <typename List>
auto FirstNotEarlier(List& list, std::int64_t key) {
  return std::partition_point(list.begin(), list.end(), [key](const CHistoryDataSet& r) { return KeyOf(r) < key; });
}

template <typename List>
auto FindSameTime(List& list, std::int64_t key) {
  // The first record not earlier is the only candidate: with records at 10:00 and 10:02, a search
  // for 10:01 lands on 10:02, whose key differs, so end() is returned. Of several records with one
  // time the first is found.
  const auto it = FirstNotEarlier(list, key);
  return it != list.end() && KeyOf(*it) == key ? it : list.end();
}

bool HasTimestamp(const History& list, const CHistoryDataSet& record) {
  return FindSameTime(list, KeyOf(record)) != list.end();
}

bool IsValidChannel(int channel) { return channel >= 0 && channel < static_cast<int>(CHistoryDataSet::DATA_SIZE); }

}  // namespace

bool IsDuplicateInHistory::operator()(const CHistoryDataSet& record) const {
  const auto it = FirstNotEarlier(*m_History, KeyOf(record));
  return it != m_History->end() && it->IsIdentical(record);
}

bool IsDoubleForUpdate::operator()(const CHistoryDataSet& record) const { return !HasTimestamp(*m_History, record); }

bool IsDoubleToRemove::operator()(const CHistoryDataSet& record) const { return HasTimestamp(*m_History, record); }

bool IsTimestampInList::operator()(const CHistoryDataSet& record) const { return HasTimestamp(*m_List, record); }

// With the mark at 10:00 and an interval of 10 minutes, 10:05 is dropped and 10:10 kept, which
// moves the mark to 10:10. After a gap the mark catches up by one interval per kept record: 10:45
// moves it only to 10:20, so 10:46 is kept too. A record before the mark gives a negative
// difference and is dropped.
bool IntervalThinner::operator()(const CHistoryDataSet& record) {
  if (record.Timestamp() - m_Mark < m_Interval) return true;
  m_Mark += m_Interval;
  return false;
}

void MergeAlarmFlags(const CHistoryDataSet& from, CHistoryDataSet& into) {
  into.SetAlarmFlags(into.AlarmFlags() | from.AlarmFlags());
}

void MergeAlarmFlags(const CAlarmEvent& from, CAlarmEvent& into) {
  into.SetAlarmFlags(into.AlarmFlags() | from.AlarmFlags());
}

// ---------------------------------------------------------------------------
// Open addressing over (time key, channel); slots hold the keys, so a look-up
// touches one or two slots and never the events.

namespace {

// SlotOf uses only the low bits of the result, so the shifts fold high bits of the products down
// into them.
std::size_t HashOf(std::int64_t time, std::int32_t channel) {
  std::uint64_t h = static_cast<std::uint64_t>(time) * 0x9E3779B97F4A7C15ULL;
  h ^= static_cast<std::uint64_t>(static_cast<std::uint32_t>(channel)) + (h >> 29);
  h *= 0xBF58476D1CE4E5B9ULL;
  return static_cast<std::size_t>(h ^ (h >> 32));
}

}  // namespace

// Leaves no table, yet counts as built: IsFor accepts an empty list, Find answers npos, and the
// first Appended makes Grow create 16 slots.
void AlarmEventIndex::Clear() {
  m_Slots.clear();
  m_Used = 0;
  m_Count = 0;
  m_Built = true;
}

// The slot count stays a power of two, which the mask in SlotOf relies on. For 100 events it must
// reach 2 * 125 = 250, so the table gets 256 slots. Entering the events in list order makes the
// first of equal ones the one indexed.
void AlarmEventIndex::Build(const std::vector<CAlarmEvent>& events) {
  Clear();
  // Room for a quarter more before the table has to grow.
  std::size_t slots = 16;
  while (slots < 2 * (events.size() + events.size() / 4)) slots *= 2;
  m_Slots.assign(slots, Slot{0, 0, kFree});
  for (std::size_t i = 0; i < events.size(); ++i) Appended(events[i], i);
}

// Linear probing: gives the slot holding the key, or the free slot where it belongs. The table
// must not be empty and needs a free slot, or the search for an absent key would not end; Appended
// keeps at least half of the slots free.
std::size_t AlarmEventIndex::SlotOf(std::int64_t time, std::int32_t channel) const {
  const std::size_t mask = m_Slots.size() - 1;
  std::size_t slot = HashOf(time, channel) & mask;
  while (m_Slots[slot].position != kFree && (m_Slots[slot].time != time || m_Slots[slot].channel != channel))
    slot = (slot + 1) & mask;
  return slot;
}

// The range check comes before the cast, since a channel such as 4294967297 would narrow to 1 and
// find another channel's event. An empty table must not reach SlotOf, whose mask would wrap
// around.
std::size_t AlarmEventIndex::Find(const boost::posix_time::ptime& time, std::int64_t channel) const {
  if (m_Slots.empty() || channel < std::numeric_limits<std::int32_t>::min() ||
      channel > std::numeric_limits<std::int32_t>::max())
    return npos;
  const Slot& slot = m_Slots[SlotOf(HistoryTimeKey(time), static_cast<std::int32_t>(channel))];
  return slot.position == kFree ? npos : slot.position;
}

void AlarmEventIndex::Grow() {
  std::vector<Slot> old(std::max<std::size_t>(16, m_Slots.size() * 2), Slot{0, 0, kFree});
  old.swap(m_Slots);
  // A key's slot depends on the table size, so each taken slot is placed anew. m_Used does not
  // change.
  for (const Slot& slot : old)
    if (slot.position != kFree) m_Slots[SlotOf(slot.time, slot.channel)] = slot;
}

void AlarmEventIndex::Appended(const CAlarmEvent& event, std::size_t position) {
  if (position >= kFree) throw std::length_error("Too many alarm events");
  // Counted even when the key is already indexed, so that IsFor still matches the size of the
  // list.
  m_Count = std::max(m_Count, position + 1);
  if (2 * (m_Used + 1) > m_Slots.size()) Grow();
  const std::int64_t time = HistoryTimeKey(event.Timestamp());
  Slot& slot = m_Slots[SlotOf(time, event.Channel())];
  if (slot.position != kFree) return;  // the first one stays
  slot = Slot{time, event.Channel(), static_cast<std::uint32_t>(position)};
  ++m_Used;
}

void FilterNewHistory(const History& history, History& newSets, History& updates) {
  Tracer& log = Tracer::Instance();
  if (newSets.empty()) return;

  std::size_t before = newSets.size();
  std::erase_if(newSets, CHistoryDataSet::HasInvalidTime());
  if (newSets.size() != before)
    log.Log(Tracer::LEVEL_WARNING, "Removed %d invalid datasets", static_cast<int>(before - newSets.size()));

  // Of several records with one time stamp the one that arrived last stays.
  before = newSets.size();
  // Arrivals A 10:00, B 10:01, C 10:00 sort to A C B and reverse to B C A; unique keeps the first
  // of each time, B C, and the second reverse gives C B. Only a stable sort guarantees that C
  // comes behind A.
  std::stable_sort(newSets.begin(), newSets.end(), ByHistoryTime());
  std::reverse(newSets.begin(), newSets.end());
  newSets.erase(std::unique(newSets.begin(), newSets.end(), SameHistoryTime()), newSets.end());
  std::reverse(newSets.begin(), newSets.end());
  if (newSets.size() != before)
    log.Log(Tracer::LEVEL_WARNING, "Removed %d duplicates and doubles within new datasets",
            static_cast<int>(before - newSets.size()));

  before = newSets.size();
  std::erase_if(newSets, IsDuplicateInHistory(history));
  if (newSets.size() != before)
    log.Log(Tracer::LEVEL_WARNING, "Removed %d duplicates with existing datasets from new datasets",
            static_cast<int>(before - newSets.size()));

  // The updates are copied out before the last erase removes them from newSets. They are added to
  // whatever updates already holds.
  const IsDoubleForUpdate notStored(history);
  for (const CHistoryDataSet& record : newSets)
    if (!notStored(record)) updates.push_back(record);
  if (!updates.empty())
    log.Log(Tracer::LEVEL_WARNING, "%ld double datasets to update", static_cast<long>(updates.size()));

  std::erase_if(newSets, IsDoubleToRemove(history));
  if (!newSets.empty()) log.Log(Tracer::LEVEL_INFO, "%ld unique datasets to append", static_cast<long>(newSets.size()));
}

void UpdateHistoryInMemory(History& history, History& updates) {
  Tracer& log = Tracer::Instance();
  if (updates.empty()) return;
  log.Log(Tracer::LEVEL_INFO, "Updating %ld datasets in memory", static_cast<long>(updates.size()));
  for (CHistoryDataSet& update : updates) {
    const auto it = FindSameTime(history, KeyOf(update));
    if (it == history.end()) {
      log.Log(Tracer::LEVEL_WARNING, "Dataset to update (%s) not found in history vector",
              HistoryTimeText(update.Timestamp()).c_str());
      continue;
    }
    // Must come before the overwrite, which would otherwise lose alarm bits set on the stored
    // record. The update itself changes, so the caller sees the merged flags.
    MergeAlarmFlags(*it, update);
    *it = update;
  }
}

void ReserveHistory(History& history, std::size_t count) {
  if (history.capacity() >= count) return;
  history.reserve(count + count / 4);
}

bool AppendHistoryInMemory(History& history, const History& newSets, bool filterDuplicates, bool historyInOrder) {
  if (newSets.empty()) return historyInOrder;
  Tracer::Instance().Log(Tracer::LEVEL_INFO, "Appending %ld history datasets in memory",
                         static_cast<long>(newSets.size()));
  const ByHistoryTime byTime;
  const std::size_t oldSize = history.size();
  ReserveHistory(history, oldSize + newSets.size());
  if (!filterDuplicates) {
    history.insert(history.end(), newSets.begin(), newSets.end());
    if (!historyInOrder) return false;
    // Appending never mends an earlier disorder, so only the seam and the
    // batch need a look.
    const auto from = history.begin() + static_cast<std::ptrdiff_t>(oldSize == 0 ? 0 : oldSize - 1);
    return std::is_sorted(from, history.end(), byTime);
  }
  if (!historyInOrder) {
    history.insert(history.end(), newSets.begin(), newSets.end());
    std::stable_sort(history.begin(), history.end(), byTime);
    return true;
  }

  // Same order as sorting the whole list stably: the batch in its own order,
  // each record after the stored ones of its time. Merged from the back, so
  // only the records the batch lands before move.
  History batch = newSets;
  std::stable_sort(batch.begin(), batch.end(), byTime);
  history.resize(oldSize + batch.size());
  std::size_t stored = oldSize, fresh = batch.size(), out = history.size();
  // Stored 10:00, 10:02 and batch 10:01: 10:02 moves to the last place, 10:01 takes the place
  // before it, and the loop ends with 10:00 untouched. On equal times the batch record is written
  // first, so it ends up behind the stored one. out equals stored + fresh throughout, so no unread
  // stored record is overwritten.
  while (fresh != 0) {
    if (stored != 0 && byTime(batch[fresh - 1], history[stored - 1])) history[--out] = history[--stored];
    else history[--out] = batch[--fresh];
  }
  return true;
}

void AppendHistoryInMemory(History& history, const History& newSets, bool filterDuplicates) {
  if (newSets.empty()) return;
  // Without filtering, the flag affects only the returned value, which is dropped here, so the
  // scan is skipped.
  const bool inOrder = !filterDuplicates || std::is_sorted(history.begin(), history.end(), ByHistoryTime());
  AppendHistoryInMemory(history, newSets, filterDuplicates, inOrder);
}

void AppendHistoryInMemory(History& history, const History& newSets) {
  AppendHistoryInMemory(history, newSets, Options::GetFilterHistoryDuplicates());
}

void RemoveInvalidAlarmEvents(std::vector<CAlarmEvent>& events) {
  const std::size_t before = events.size();
  std::erase_if(events, CAlarmEvent::HasInvalidTime());
  if (events.size() != before)
    Tracer::Instance().Log(Tracer::LEVEL_WARNING, "Removed %d invalid alarm events",
                           static_cast<int>(before - events.size()));
}

void StoreAlarmEventsInMemory(std::vector<CAlarmEvent>& events, const std::vector<CAlarmEvent>& newEvents) {
  if (newEvents.empty()) return;
  const auto start = std::chrono::steady_clock::now();
  // A copy, because the stored flags are merged into it and newEvents is const. Equal events
  // within the batch merge too: the first is already in the list when the next is looked up.
  for (CAlarmEvent event : newEvents) {
    const auto found = std::find(events.begin(), events.end(), event);
    if (found != events.end()) {
      MergeAlarmFlags(*found, event);
      *found = event;
    } else {
      events.push_back(event);
    }
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  Tracer::Instance().Log(Tracer::LEVEL_INFO, "Stored %ld alarm events in memory in %f s",
                         static_cast<long>(newEvents.size()), elapsed.count());
}

void StoreAlarmEventsInMemory(std::vector<CAlarmEvent>& events, const std::vector<CAlarmEvent>& newEvents,
                              AlarmEventIndex& index) {
  if (newEvents.empty()) return;
  const auto start = std::chrono::steady_clock::now();
  // IsFor compares only the event count, so a list reordered or edited at the same size needs an
  // explicit Build before this call.
  if (!index.IsFor(events)) index.Build(events);
  for (CAlarmEvent event : newEvents) {
    const std::size_t found = index.Find(event);
    if (found != AlarmEventIndex::npos) {
      MergeAlarmFlags(events[found], event);
      events[found] = event;
    } else {
      events.push_back(event);
      index.Appended(event, events.size() - 1);
    }
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  Tracer::Instance().Log(Tracer::LEVEL_INFO, "Stored %ld alarm events in memory in %f s",
                         static_cast<long>(newEvents.size()), elapsed.count());
}

void MarkAlarmsInHistory(History& history, const std::vector<CAlarmEvent>& newEvents) {
  Tracer& log = Tracer::Instance();
  for (const CAlarmEvent& event : newEvents) {
    // Checked before the channel becomes a bit number: a negative one would turn into a huge
    // size_t.
    if (!IsValidChannel(event.Channel())) {
      log.Log(Tracer::LEVEL_WARNING, "Alarm event (%s) has invalid channel %d, not marked in history",
              HistoryTimeText(event.Timestamp()).c_str(), event.Channel());
      continue;
    }
    const auto it = FindSameTime(history, HistoryTimeKey(event.Timestamp()));
    if (it == history.end()) {
      log.Log(Tracer::LEVEL_WARNING, "History dataset to update (%s) not found",
              HistoryTimeText(event.Timestamp()).c_str());
      continue;
    }
    auto flags = it->AlarmFlags();
    flags.set(static_cast<std::size_t>(event.Channel()));
    it->SetAlarmFlags(flags);
  }
}
