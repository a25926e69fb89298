#pragma once
// Merging polled history records and alarm events into a logger's in-memory
// lists and into its two files: "<channel>_history.dat" (84-byte records)
// and "<channel>_alarmevents.dat" (44-byte records), both headerless.
//
// The caller (the model) holds its own lock around these calls; the
// functions take none of their own for the lists.
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "AlarmEvent.h"
#include "HistoryDataSet.h"

// ---------------------------------------------------------------------------
// Predicates over records. Those holding a list keep a reference to it; the
// list must be sorted by time stamp and outlive the predicate.

// The record has an identical record in the list (the first one not earlier
// than it is compared).
class IsDuplicateInHistory {
 public:
  explicit IsDuplicateInHistory(const std::vector<CHistoryDataSet>& history) : m_History(&history) {}
  bool operator()(const CHistoryDataSet& record) const;

 private:
  const std::vector<CHistoryDataSet>* m_History;
};

// True when no record of the list has the record's time stamp.
class IsDoubleForUpdate {
 public:
  explicit IsDoubleForUpdate(const std::vector<CHistoryDataSet>& history) : m_History(&history) {}
  bool operator()(const CHistoryDataSet& record) const;

 private:
  const std::vector<CHistoryDataSet>* m_History;
};

// True when a record of the list has the record's time stamp.
class IsDoubleToRemove {
 public:
  explicit IsDoubleToRemove(const std::vector<CHistoryDataSet>& history) : m_History(&history) {}
  bool operator()(const CHistoryDataSet& record) const;

 private:
  const std::vector<CHistoryDataSet>* m_History;
};

// Same test as IsDoubleToRemove, against any sorted list (records to delete).
class IsTimestampInList {
 public:
  explicit IsTimestampInList(const std::vector<CHistoryDataSet>& list) : m_List(&list) {}
  bool operator()(const CHistoryDataSet& record) const;

 private:
  const std::vector<CHistoryDataSet>* m_List;
};

using HasAlarmFlags = CHistoryDataSet::HasAlarmFlags;
using TimestampInRange = CHistoryDataSet::TimestampInRange;

// Thins a period: true (drop) for a record less than one interval after the
// mark; a kept record moves the mark on by exactly one interval. Keeps state,
// so apply it once per record, in order (e.g. std::remove_if with std::ref).
class IntervalThinner {
 public:
  IntervalThinner(const boost::posix_time::time_duration& interval, const boost::posix_time::ptime& start)
      : m_Interval(interval), m_Mark(start) {}
  bool operator()(const CHistoryDataSet& record);

 private:
  boost::posix_time::time_duration m_Interval;
  boost::posix_time::ptime m_Mark;
};

// into's alarm flags become into's OR from's.
void MergeAlarmFlags(const CHistoryDataSet& from, CHistoryDataSet& into);
void MergeAlarmFlags(const CAlarmEvent& from, CAlarmEvent& into);

// Where the first event of each time stamp and channel is in a list of alarm
// events ("first" in list order, the event operator== and the merge find).
// The list's owner keeps it up to date through the functions taking it; a
// list changed otherwise needs Build again.
class AlarmEventIndex {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  void Build(const std::vector<CAlarmEvent>& events);
  // For an empty list.
  void Clear();
  // Built for a list of this many events.
  bool IsFor(const std::vector<CAlarmEvent>& events) const { return m_Built && m_Count == events.size(); }
  // npos when the list has no such event.
  std::size_t Find(const boost::posix_time::ptime& time, std::int64_t channel) const;
  std::size_t Find(const CAlarmEvent& event) const { return Find(event.Timestamp(), event.Channel()); }
  // The event at position was appended to the list. Lists of 2^32 - 1
  // events or more throw std::length_error.
  void Appended(const CAlarmEvent& event, std::size_t position);

 private:
  static constexpr std::uint32_t kFree = 0xFFFFFFFFu;
  struct Slot {
    std::int64_t time;
    std::int32_t channel;
    std::uint32_t position;  // kFree: free
  };
  std::size_t SlotOf(std::int64_t time, std::int32_t channel) const;
  void Grow();

  std::vector<Slot> m_Slots;
  std::size_t m_Used = 0;   // slots taken
  std::size_t m_Count = 0;  // events in the list
  bool m_Built = false;
};

// ---------------------------------------------------------------------------
// In memory. history is the logger's list sorted by time stamp; events its
// alarm events in order of arrival.

// Drops invalid records, doubles within the batch (the last one arriving
// wins) and records identical to stored ones, and moves the records whose
// time stamp is already stored to updates. newSets ends sorted by time.
void FilterNewHistory(const std::vector<CHistoryDataSet>& history, std::vector<CHistoryDataSet>& newSets,
                      std::vector<CHistoryDataSet>& updates);
// Replaces stored records by the updates of the same time stamp; each update
// first takes over the stored record's alarm flags (so the file gets them too).
void UpdateHistoryInMemory(std::vector<CHistoryDataSet>& history, std::vector<CHistoryDataSet>& updates);
// Appends; with filterDuplicates the history is kept sorted by time stamp,
// else the new records stay in arrival order at the end.
void AppendHistoryInMemory(std::vector<CHistoryDataSet>& history, const std::vector<CHistoryDataSet>& newSets,
                           bool filterDuplicates);
// The same for a caller that knows whether history is in time order now
// (the model keeps track), which spares checking years of records on every
// poll: the cost is that of the batch and of the records it lands before.
// Returns whether history is in time order afterwards.
bool AppendHistoryInMemory(std::vector<CHistoryDataSet>& history, const std::vector<CHistoryDataSet>& newSets,
                           bool filterDuplicates, bool historyInOrder);
// Makes room for count records and, when it has to grow, a spare of a
// quarter of that: appends after loading do not move the whole history, and
// the spare never exceeds a quarter of the size.
void ReserveHistory(std::vector<CHistoryDataSet>& history, std::size_t count);
// The same with the option _FilterHistoryDuplicates.
void AppendHistoryInMemory(std::vector<CHistoryDataSet>& history, const std::vector<CHistoryDataSet>& newSets);
void RemoveInvalidAlarmEvents(std::vector<CAlarmEvent>& events);
// Merges into an equal stored event (same time and channel) or appends.
void StoreAlarmEventsInMemory(std::vector<CAlarmEvent>& events, const std::vector<CAlarmEvent>& newEvents);
// The same, finding the stored events through their index (built when it is
// not for events), which it keeps up to date.
void StoreAlarmEventsInMemory(std::vector<CAlarmEvent>& events, const std::vector<CAlarmEvent>& newEvents,
                              AlarmEventIndex& index);
// Sets the channel's alarm bit of the record with the event's time stamp.
// Events with a channel outside 0-8 are logged and skipped.
void MarkAlarmsInHistory(std::vector<CHistoryDataSet>& history, const std::vector<CAlarmEvent>& newEvents);

// ---------------------------------------------------------------------------
// In the files. Paths are wide (Unicode) text.
//
// Lookups of history records in the file binary-search it while it is known
// to be in time order (checked by one full scan, then kept up to date by
// these functions' own writes); a file changed by anyone else (size, times
// or identity differ) is scanned again. Either way the record written is the
// first one of that time stamp in file order.

// Outcome of writing one batch. unwritten lists, in order, the positions in
// the batch that could not be written because of a file error (open, write,
// close); they are worth writing again later. Records that are simply not in
// the file (an update or alarm without its record) are logged, not listed.
// A file error is not logged here but given back: error is the system's
// code of the first one and failure its text, naming the file.
struct FileWriteResult {
  bool ok = true;
  std::vector<std::size_t> unwritten;
  int error = 0;
  std::string failure;
  explicit operator bool() const { return ok; }
};

// A file's identity, size and change times: the same stamp again means
// nobody has written the file in between.
struct FileStamp {
  std::uint64_t dev = 0, ino = 0;
  std::int64_t size = 0, mtime = 0, ctime = 0;
  bool operator==(const FileStamp&) const = default;
};
// False when the file cannot be looked at.
bool ReadFileStamp(const std::wstring& path, FileStamp& stamp);

// What a caller holds of one of the files in memory (the model: its history
// list, its alarm events). While `agrees`, record i of the file is record i
// of the caller's list, for the first `records` records of the list, and
// the file has `stamp` (any empty or missing file will do for no records).
// The overloads taking it use the caller's list instead of searching the
// file while that holds, search the file as usual when the file is found
// changed, and keep it up to date with their own writes. It stops agreeing
// when a write fails or the file has been changed by someone else; only the
// caller can make it agree again (it knows when its list is the file).
// The caller's part: its list must get the same changes as the file, in
// the same places (appends at its end, in the order written).
struct KnownFile {
  bool agrees = false;
  std::size_t records = 0;
  FileStamp stamp;
};

// Writes each update over the stored record of its time stamp. Fails
// (everything unwritten) when the file cannot be opened.
FileWriteResult UpdateHistoryInFile(const std::wstring& path, const std::vector<CHistoryDataSet>& updates);
// The same where the caller knows the places: positions[i] is the place of
// updates[i]'s record in the caller's list (kNotInList when it has none).
// The places are taken only while `known` agrees with the file.
constexpr std::size_t kNotInList = static_cast<std::size_t>(-1);
FileWriteResult UpdateHistoryInFile(const std::wstring& path, const std::vector<CHistoryDataSet>& updates,
                                    const std::vector<std::size_t>& positions, KnownFile& known);
// Appends all records, creating the file. All or nothing: on a failure the
// file is cut back to its old length. A partial record left at the end by an
// earlier crash is cut off first.
FileWriteResult AppendHistoryToFile(const std::wstring& path, const std::vector<CHistoryDataSet>& newSets);
// The same, counting the records into `known` (the caller's list has them at
// its end, in this order).
FileWriteResult AppendHistoryToFile(const std::wstring& path, const std::vector<CHistoryDataSet>& newSets,
                                    KnownFile& known);
// Updates an equal stored event in place (flags merged into the new event)
// or appends it; equal events of the batch become one. Creates the file.
FileWriteResult StoreAlarmEventsInFile(const std::wstring& path, std::vector<CAlarmEvent>& newEvents);
// The same, taking the caller's events (with their index) for the file's
// while `known` agrees with the file, instead of reading it. The caller
// then stores the same new events in its list (StoreAlarmEventsInMemory).
FileWriteResult StoreAlarmEventsInFile(const std::wstring& path, std::vector<CAlarmEvent>& newEvents,
                                       const std::vector<CAlarmEvent>& stored, const AlarmEventIndex& index,
                                       KnownFile& known);
// Sets the channel's alarm bit of the stored record with the event's time
// stamp. Events with a channel outside 0-8 are logged and skipped.
FileWriteResult MarkAlarmsInHistoryFile(const std::wstring& path, const std::vector<CAlarmEvent>& newEvents);
// The same with the places of the records known (see UpdateHistoryInFile).
FileWriteResult MarkAlarmsInHistoryFile(const std::wstring& path, const std::vector<CAlarmEvent>& newEvents,
                                        const std::vector<std::size_t>& positions, KnownFile& known);

// Loading helpers for the model's start-up. Both append to out and return
// false when the file cannot be opened; a partial last record is ignored.
// progress gets (0, total) first, then (n, total) whenever n records read is
// a multiple of 1000.
bool LoadHistoryFile(const std::wstring& path, std::vector<CHistoryDataSet>& out,
                     const std::function<void(unsigned loaded, unsigned total)>& progress = {});
// All or nothing: false when the file cannot be opened or read, with the
// errno in error (ENOENT: there is none), and out unchanged.
bool LoadAlarmEventFile(const std::wstring& path, std::vector<CAlarmEvent>& out, int* error = nullptr);

// What the loader learns on the way besides the records.
struct LoadedFile {
  // out is the file (a missing file: no records): out was empty, the file
  // was read whole and did not change meanwhile.
  KnownFile known;
  // The records read are in time order (ByHistoryTime).
  bool inTimeOrder = true;
  // Copies of the records read that carry an alarm flag, in their order.
  std::vector<CHistoryDataSet> flagged;
  // Why the file could not be opened (ENOENT: there is none; EISDIR: a
  // folder) or read to its end; 0 when it was.
  int error = 0;
};
bool LoadHistoryFile(const std::wstring& path, std::vector<CHistoryDataSet>& out,
                     const std::function<void(unsigned loaded, unsigned total)>& progress, LoadedFile& loaded);
bool LoadAlarmEventFile(const std::wstring& path, std::vector<CAlarmEvent>& out, KnownFile& known,
                        int* error = nullptr);
