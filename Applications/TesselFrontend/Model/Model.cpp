#include "Model.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <unordered_set>

#include "Formatting.h"
#include "HistoryKeys.h"
#include "HistoryMerge.h"
#include "Options.h"
#include "Platform/AtomicFile.h"
#include "Platform/FileIo.h"
#include "RecordRun.h"
#include "StringUtils.h"
#include "Tracer.h"

namespace fs = std::filesystem;

namespace {

using Platform::SyncFolder;
using Platform::WriteAll;
using RecordList = std::vector<CHistoryDataSet>;
using boost::posix_time::ptime;

// A logger's file written afresh: the user's alone, whatever the umask.
Platform::AtomicFileOptions PrivateFile() {
  Platform::AtomicFileOptions options;
  options.mode = 0600;
  options.exactMode = true;
  return options;
}

bool Earlier(const CHistoryDataSet& a, const CHistoryDataSet& b) {
  return HistoryTimeKey(a.Timestamp()) < HistoryTimeKey(b.Timestamp());
}

bool IsSorted(RecordList::const_iterator first, RecordList::const_iterator last) {
  return std::is_sorted(first, last, Earlier);
}

// The records of a list in time order whose time keys lie from `from` to `to`.
template <typename List>
auto KeyRange(List& list, std::int64_t from, std::int64_t to) {
  const auto first = std::lower_bound(list.begin(), list.end(), from, [](const CHistoryDataSet& r, std::int64_t key) {
    return HistoryTimeKey(r.Timestamp()) < key;
  });
  const auto last = std::upper_bound(first, list.end(), to, [](std::int64_t key, const CHistoryDataSet& r) {
    return key < HistoryTimeKey(r.Timestamp());
  });
  return std::make_pair(first, last);
}

std::string ErrorText(int error) { return WideToUtf8(GetErrorMessage(static_cast<unsigned long>(error))); }

template <typename T>
std::vector<T> Select(const std::vector<T>& all, const std::vector<std::size_t>& positions) {
  std::vector<T> out;
  out.reserve(positions.size());
  for (const std::size_t i : positions)
    if (i < all.size()) out.push_back(all[i]);
  return out;
}

fs::path WithSuffix(const fs::path& path, const char* suffix) {
  fs::path out = path;
  out += suffix;
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------

Model::Model() : Model(Database::Connect(Options::GetDatabasePath())) {}

Model::Model(boost::shared_ptr<Database> database) : _History(&_AllHistory), _Repository(std::move(database)) {}

Model::~Model() {
  // Nobody else holds the model any more; no lock needed, but it is free.
  try {
    boost::lock_guard<boost::mutex> lock(_Mutex);
    if (_PendingUpdates.empty() && _PendingAppends.empty() && _PendingEvents.empty() && _PendingMarks.empty()) return;
    WriteToFiles({}, {}, {});
    const std::size_t left =
        _PendingUpdates.size() + _PendingAppends.size() + _PendingEvents.size() + _PendingMarks.size();
    if (left != 0)
      Tracer::Instance().Log(Tracer::LEVEL_ERROR,
                             "%ld records and alarm events of logger %d are not in its files; those the service "
                             "still holds are read again next time",
                             static_cast<long>(left), _Device.Channel());
  } catch (const std::exception& e) {
    Tracer::Instance().Log(Tracer::LEVEL_ERROR, "Writing pending records at model end failed: %s", e.what());
  } catch (...) {
  }
}

CHistoryDataSet Model::History(unsigned index) const {
  boost::lock_guard<boost::mutex> lock(_Mutex);
  assert(index < _History->size() && "index < _History->size()");
  return _History->at(index);
}

unsigned Model::HistoryCount() const {
  boost::lock_guard<boost::mutex> lock(_Mutex);
  return static_cast<unsigned>(_History->size());
}

CHistoryDataSet Model::AllHistory(unsigned index) const {
  boost::lock_guard<boost::mutex> lock(_Mutex);
  assert(index < _AllHistory.size() && "index < _AllHistory.size()");
  return _AllHistory.at(index);
}

unsigned Model::AllHistoryCount() const {
  boost::lock_guard<boost::mutex> lock(_Mutex);
  return static_cast<unsigned>(_AllHistory.size());
}

unsigned Model::AlarmHistoryCount() const {
  boost::lock_guard<boost::mutex> lock(_Mutex);
  return static_cast<unsigned>(_AlarmHistory.size());
}

CAlarmEvent Model::AlarmEvent(unsigned index) const {
  boost::lock_guard<boost::mutex> lock(_Mutex);
  assert(index < _AlarmEvents.size() && "index < _AlarmEvents.size()");
  return _AlarmEvents.at(index);
}

unsigned Model::AlarmEventCount() const {
  boost::lock_guard<boost::mutex> lock(_Mutex);
  return static_cast<unsigned>(_AlarmEvents.size());
}

void Model::BuildAlarmEventIndex() const {
  if (!_AlarmEventIndex.IsFor(_AlarmEvents)) _AlarmEventIndex.Build(_AlarmEvents);
}

CAlarmEvent Model::FindAlarmEvent(const ptime& time, unsigned channel) const {
  boost::lock_guard<boost::mutex> lock(_Mutex);
  // The lists ask for every painted alarm cell: an index by time and
  // channel instead of a pass over all events.
  BuildAlarmEventIndex();
  const std::size_t found = _AlarmEventIndex.Find(time, static_cast<std::int64_t>(channel));
  return found == AlarmEventIndex::npos ? CAlarmEvent() : _AlarmEvents[found];
}

bool Model::HistoryTimeRange(ptime& first, ptime& last) const {
  boost::lock_guard<boost::mutex> lock(_Mutex);
  if (_AllHistory.empty()) return false;
  first = _AllHistory.front().Timestamp();
  last = _AllHistory.back().Timestamp();
  return true;
}

void Model::GetHistory(const ptime& begin, const ptime& end, const time_duration& interval,
                       std::vector<CHistoryDataSet>& out) const {
  // Thinned while copying: a year's view at one record a day copies a few
  // hundred records, not the whole year. Records the caller already had in
  // out are left alone.
  const bool thin = interval > time_duration(0, 0, 0);
  IntervalThinner thinner(interval, thin ? begin + interval : begin);
  auto take = [&](RecordList::const_iterator first, RecordList::const_iterator last) {
    if (!thin) {
      out.insert(out.end(), first, last);
      return;
    }
    for (; first != last; ++first)
      if (!thinner(*first)) out.push_back(*first);
  };

  boost::lock_guard<boost::mutex> lock(_Mutex);
  if (_AllHistorySorted && !begin.is_special() && !end.is_special()) {
    const auto range = KeyRange(_AllHistory, HistoryTimeKey(begin), HistoryTimeKey(end));
    take(range.first, range.second);
    return;
  }
  const TimestampInRange inRange(begin, end);
  for (auto it = _AllHistory.begin(); it != _AllHistory.end(); ++it)
    if (inRange(*it)) take(it, it + 1);
}

void Model::VisitHistory(const ptime& begin, const ptime& end, const time_duration& interval,
                         const HistoryVisitor& visit) const {
  const bool thin = interval > time_duration(0, 0, 0);
  IntervalThinner thinner(interval, thin ? begin + interval : begin);
  // Kept records that follow each other go out as one run.
  const CHistoryDataSet* run = nullptr;
  std::size_t length = 0;
  auto flush = [&] {
    if (length != 0) visit(HistoryRun(run, length));
    length = 0;
  };
  auto take = [&](RecordList::const_iterator it) {
    const CHistoryDataSet* record = &*it;
    if (length != 0 && record != run + length) flush();
    if (length == 0) run = record;
    ++length;
  };

  boost::lock_guard<boost::mutex> lock(_Mutex);
  if (_AllHistorySorted && !begin.is_special() && !end.is_special()) {
    const auto range = KeyRange(_AllHistory, HistoryTimeKey(begin), HistoryTimeKey(end));
    if (!thin) {
      if (range.first != range.second)
        visit(HistoryRun(&*range.first, static_cast<std::size_t>(range.second - range.first)));
      return;
    }
    for (auto it = range.first; it != range.second; ++it) {
      if (thinner(*it)) flush();
      else take(it);
    }
    flush();
    return;
  }
  const TimestampInRange inRange(begin, end);
  for (auto it = _AllHistory.begin(); it != _AllHistory.end(); ++it) {
    if (!inRange(*it) || (thin && thinner(*it))) flush();
    else take(it);
  }
  flush();
}

void Model::GetAlarmEvents(const ptime& begin, const ptime& end, std::vector<CAlarmEvent>& out) const {
  boost::lock_guard<boost::mutex> lock(_Mutex);
  std::copy_if(_AlarmEvents.begin(), _AlarmEvents.end(), std::back_inserter(out),
               CAlarmEvent::TimestampInRange(begin, end));
}

bool Model::AlarmEventsOnly() const {
  boost::lock_guard<boost::mutex> lock(_Mutex);
  return _History == &_AlarmHistory;
}

void Model::UpdateDeviceRow(const std::function<void(Device&)>& change) {
  // The row is written first, so a failed write leaves the model as it was.
  Device changed = _Device;
  change(changed);
  _Repository.Update(changed);
  _Device = changed;
}

void Model::SetAlarmEventsOnly(bool on) {
  {
    boost::lock_guard<boost::mutex> lock(_Mutex);
    UpdateDeviceRow([on](Device& d) { d.SetAlarmEventsOnly(on); });
    SetHistoryPointer();
  }
  Changed();
}

bool Model::ShowDewpointInOverview() const {
  boost::lock_guard<boost::mutex> lock(_Mutex);
  return _Device.ShowDewpointInOverview();
}

void Model::SetShowDewpointInOverview(bool on) {
  boost::lock_guard<boost::mutex> lock(_Mutex);
  UpdateDeviceRow([on](Device& d) { d.SetShowDewpointInOverview(on); });
}

CDataStore::TLastStat Model::LastStat() const {
  boost::lock_guard<boost::mutex> lock(_Mutex);
  return _LastStat;
}

void Model::SetLastStat(const CDataStore::TLastStat& stat) {
  boost::lock_guard<boost::mutex> lock(_Mutex);
  _LastStat = stat;
}

std::size_t Model::PendingCount() const {
  boost::lock_guard<boost::mutex> lock(_Mutex);
  return _PendingUpdates.size() + _PendingAppends.size() + _PendingEvents.size() + _PendingMarks.size();
}

std::vector<Model::FileProblem> Model::WriteProblems() const {
  boost::lock_guard<boost::mutex> lock(_Mutex);
  return _WriteProblems;
}

std::vector<Model::FileProblem> Model::ReadProblems() const {
  boost::lock_guard<boost::mutex> lock(_Mutex);
  return _ReadProblems;
}

void Model::NoteReadProblem(const fs::path& file, int error) {
  boost::lock_guard<boost::mutex> lock(_Mutex);
  const FileProblem problem{file, error};
  if (std::find(_ReadProblems.begin(), _ReadProblems.end(), problem) == _ReadProblems.end())
    _ReadProblems.push_back(problem);
}

Model::StoreRecords Model::NotYetMerged(const StoreRecords& polled) const {
  boost::lock_guard<boost::mutex> lock(_Mutex);
  StoreRecords fresh;
  const std::size_t history = ContinuedRecords(_Held.history, polled.history);
  fresh.history.assign(polled.history.begin() + static_cast<std::ptrdiff_t>(history), polled.history.end());
  const std::size_t events = ContinuedRecords(_Held.events, polled.events);
  fresh.events.assign(polled.events.begin() + static_cast<std::ptrdiff_t>(events), polled.events.end());
  return fresh;
}

void Model::HoldPolled(StoreRecords polled, bool history, bool events) {
  boost::lock_guard<boost::mutex> lock(_Mutex);
  if (history) _Held.history = std::move(polled.history);
  if (events) _Held.events = std::move(polled.events);
}

Model::StoreRecords Model::Releasable() {
  boost::lock_guard<boost::mutex> lock(_Mutex);
  StoreRecords safe;
  const fs::path historyPath = _Device.HistoryFileName();
  _SyncFailed = false;
  // Alarm events also wait for their marks in the history file.
  const bool historyWritten = _PendingUpdates.empty() && _PendingAppends.empty();
  const bool eventsWritten = _PendingEvents.empty() && _PendingMarks.empty();
  const auto historySynced = [&] { return SyncFile(historyPath, _HistoryUnsynced, _HistoryWritten); };
  if (!_Held.history.empty() && historyWritten && historySynced()) safe.history = _Held.history;
  if (!_Held.events.empty() && eventsWritten && historySynced() &&
      SyncFile(_Device.AlarmEventsFileName(), _EventsUnsynced, _EventsWritten))
    safe.events = _Held.events;
  ClearWriteProblemIfWritten();
  return safe;
}

void Model::Released(bool history, bool events) {
  boost::lock_guard<boost::mutex> lock(_Mutex);
  if (history) _Held.history.clear();
  if (events) _Held.events.clear();
}

bool Model::SyncFile(const fs::path& file, bool& unsynced, bool& written) {
  if (!unsynced) return true;
  Platform::AtomicFileError synced;
  int error = Platform::SyncFileToDisk(file, synced) ? 0 : synced.code;
  if (error == ENOENT && written) {
    // Someone removed the file after this model wrote to it: those records
    // are only in memory now.
    error = RestoreFile(file);
    if (error == 0) {
      unsynced = false;
      written = false;
      return true;
    }
  } else if (error == ENOENT) {
    // Never there, or removed by this model (all history deleted): nothing
    // of ours is missing.
    error = 0;
  }
  if (error != 0) {
    _SyncFailed = true;
    NoteWriteProblem(file, error, "Could not sync file " + file.string() + ": " + ErrorText(error));
    return false;
  }
  // A file created by the merge is found again only through its folder.
  SyncFolder(file.parent_path());
  unsynced = false;
  written = false;
  return true;
}

int Model::RestoreFile(const fs::path& file) {
  const bool history = file == _Device.HistoryFileName();
  Platform::AtomicFile restored(file, PrivateFile());
  bool ok = false;
  if (history) {
    ok = WriteHistoryCopy(restored, {});
  } else {
    ok = restored.Open();
    std::vector<unsigned char> bytes(_AlarmEvents.size() * CAlarmEvent::kFileRecordSize);
    for (std::size_t i = 0; i < _AlarmEvents.size(); ++i)
      _AlarmEvents[i].ToFileRecord(bytes.data() + i * CAlarmEvent::kFileRecordSize);
    ok = ok && restored.Write(bytes.data(), bytes.size());
  }
  if (!ok || (!restored.Commit() && !restored.Error().replaced))
    return restored.Error().code ? restored.Error().code : EIO;
  // The file holds memory as it is, records still waiting included.
  if (history) {
    _PendingUpdates.clear();
    _PendingAppends.clear();
    _PendingMarks.clear();
    MarkHistoryFileKnown();
  } else {
    _PendingEvents.clear();
    FileStamp stamp;
    _EventFile = KnownFile();
    if (ReadFileStamp(PathToWide(file), stamp) &&
        static_cast<std::uint64_t>(stamp.size) == _AlarmEvents.size() * CAlarmEvent::kFileRecordSize)
      _EventFile = KnownFile{true, _AlarmEvents.size(), stamp};
  }
  Tracer::Instance().Log(Tracer::LEVEL_ERROR, "File %s was removed while the program ran; written again from memory",
                         file.string().c_str());
  return 0;
}

void Model::MarkHistoryFileKnown() {
  FileStamp stamp;
  _HistoryFile = KnownFile();
  if (ReadFileStamp(PathToWide(_Device.HistoryFileName()), stamp) &&
      static_cast<std::uint64_t>(stamp.size) == _AllHistory.size() * CHistoryDataSet::kFileRecordSize)
    _HistoryFile = KnownFile{true, _AllHistory.size(), stamp};
}

void Model::NoteWriteProblem(const fs::path& file, int error, const std::string& text) {
  const FileProblem problem{file, error};
  if (std::find(_WriteProblems.begin(), _WriteProblems.end(), problem) != _WriteProblems.end()) return;
  _WriteProblems.push_back(problem);
  Tracer::Instance().Log(Tracer::LEVEL_ERROR, "%s; the data are kept and written as soon as the file can be",
                         text.c_str());
}

void Model::ClearWriteProblemIfWritten() {
  if (_WriteProblems.empty() || _SyncFailed) return;
  if (!_PendingUpdates.empty() || !_PendingAppends.empty() || !_PendingEvents.empty() || !_PendingMarks.empty()) return;
  Tracer::Instance().Log(Tracer::LEVEL_WARNING, "The files of logger %d are written again", _Device.Channel());
  _WriteProblems.clear();
}

// ---------------------------------------------------------------------------

bool Model::InTimeOrder(const RecordList& history) { return IsSorted(history.begin(), history.end()); }

void Model::InstallLoadedHistory(RecordList& loaded, bool complete, LoadedFile* info) {
  boost::lock_guard<boost::mutex> lock(_Mutex);
  if (!complete) _HistoryIncomplete = true;
  if (_AllHistory.empty()) {
    _AllHistory.swap(loaded);
    // The loader has seen the order and the alarms on the way.
    _AllHistorySorted = info ? info->inTimeOrder : InTimeOrder(_AllHistory);
    _HistoryFile = info && complete ? info->known : KnownFile();
    if (info) _AlarmHistory.swap(info->flagged);
    else RebuildAlarmHistory();
  } else {
    ReserveHistory(_AllHistory, _AllHistory.size() + loaded.size());
    _AllHistory.insert(_AllHistory.end(), loaded.begin(), loaded.end());
    _AllHistorySorted = InTimeOrder(_AllHistory);
    _HistoryFile = KnownFile();
    RebuildAlarmHistory();
  }
  SetHistoryPointer();
}

void Model::InstallLoadedEvents(std::vector<CAlarmEvent>& loaded, const KnownFile& known) {
  boost::lock_guard<boost::mutex> lock(_Mutex);
  if (_AlarmEvents.empty()) {
    _AlarmEvents.swap(loaded);
    _EventFile = known;
  } else {
    _AlarmEvents.insert(_AlarmEvents.end(), loaded.begin(), loaded.end());
    _EventFile = KnownFile();
  }
  // Built here, on the load thread, rather than in the first merge.
  _AlarmEventIndex.Build(_AlarmEvents);
}

void Model::SetHistoryPointer() { _History = _Device.AlarmEventsOnly() ? &_AlarmHistory : &_AllHistory; }

void Model::RebuildAlarmHistory() {
  _AlarmHistory.clear();
  std::copy_if(_AllHistory.begin(), _AllHistory.end(), std::back_inserter(_AlarmHistory), HasAlarmFlags());
}

void Model::RefreshAlarmHistory(std::vector<std::int64_t>& keys) {
  // _AlarmHistory is the flagged part of _AllHistory in the same order, so
  // with both in time order each changed time maps to one range of each.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  RecordList flagged;
  for (const std::int64_t key : keys) {
    const auto all = KeyRange(_AllHistory, key, key);
    flagged.clear();
    std::copy_if(all.first, all.second, std::back_inserter(flagged), HasAlarmFlags());
    const auto shown = KeyRange(_AlarmHistory, key, key);
    if (static_cast<std::size_t>(shown.second - shown.first) == flagged.size()) {
      std::copy(flagged.begin(), flagged.end(), shown.first);
      continue;
    }
    const std::ptrdiff_t at = shown.first - _AlarmHistory.begin();
    _AlarmHistory.erase(shown.first, shown.second);
    ReserveHistory(_AlarmHistory, _AlarmHistory.size() + flagged.size());
    _AlarmHistory.insert(_AlarmHistory.begin() + at, flagged.begin(), flagged.end());
  }
}

void Model::TrimHistoryCapacity() {
  for (RecordList* list : {&_AllHistory, &_AlarmHistory}) {
    if (list->capacity() - list->size() <= list->size() / 4) continue;
    RecordList trimmed;
    trimmed.reserve(list->size() + list->size() / 4);
    trimmed.assign(list->begin(), list->end());
    list->swap(trimmed);
  }
}

void Model::RefreshFromMemory(RecordList& records) const {
  // What the file must get is what memory holds now: later updates and
  // alarm marks included, records deleted since then left out. Without time
  // order the copies taken at the time are written.
  if (!_AllHistorySorted || records.empty()) return;
  RecordList current;
  current.reserve(records.size());
  for (const CHistoryDataSet& record : records) {
    const auto it = std::lower_bound(_AllHistory.begin(), _AllHistory.end(), record, Earlier);
    if (it != _AllHistory.end() && !Earlier(record, *it)) current.push_back(*it);
  }
  records.swap(current);
}

template <typename Records>
std::vector<std::size_t> Model::HistoryPlaces(const Records& records) const {
  std::vector<std::size_t> places;
  if (!_AllHistorySorted || !_HistoryFile.agrees) return places;
  places.reserve(records.size());
  for (const auto& record : records) {
    const std::int64_t key = HistoryTimeKey(record.Timestamp());
    const auto it = std::partition_point(_AllHistory.begin(), _AllHistory.end(), [key](const CHistoryDataSet& r) {
      return HistoryTimeKey(r.Timestamp()) < key;
    });
    places.push_back(it != _AllHistory.end() && HistoryTimeKey(it->Timestamp()) == key
                         ? static_cast<std::size_t>(it - _AllHistory.begin())
                         : kNotInList);
  }
  return places;
}

void Model::CheckAppendedAtEnd(std::size_t oldSize, const RecordList& newRecords) {
  if (!_HistoryFile.agrees) return;
  // Those waiting for the file would go before them: it agrees only without.
  bool atEnd = _HistoryFile.records == oldSize && _AllHistory.size() == oldSize + newRecords.size();
  for (std::size_t k = 0; atEnd && k < newRecords.size(); ++k)
    atEnd = HistoryTimeKey(_AllHistory[oldSize + k].Timestamp()) == HistoryTimeKey(newRecords[k].Timestamp());
  if (!atEnd) _HistoryFile.agrees = false;
}

void Model::WriteToFiles(const RecordList& updates, const RecordList& newRecords,
                         const std::vector<CAlarmEvent>& newEvents) {
  const fs::path historyPath = _Device.HistoryFileName();
  const std::wstring historyFile = PathToWide(historyPath);

  // Everything waiting from earlier merges goes into the same batches, ahead
  // of the new data, so the file keeps the order in which memory got them.
  RefreshFromMemory(_PendingAppends);
  RefreshFromMemory(_PendingUpdates);
  RecordList toUpdate = _PendingUpdates;
  toUpdate.insert(toUpdate.end(), updates.begin(), updates.end());
  if (!_PendingAppends.empty()) {
    // Not in the file yet: the append writes them with the update's values.
    std::unordered_set<std::int64_t> appending;
    for (const CHistoryDataSet& record : _PendingAppends) appending.insert(HistoryTimeKey(record.Timestamp()));
    std::erase_if(toUpdate,
                  [&](const CHistoryDataSet& r) { return appending.count(HistoryTimeKey(r.Timestamp())) != 0; });
  }
  RecordList toAppend = _PendingAppends;
  toAppend.insert(toAppend.end(), newRecords.begin(), newRecords.end());

  // Until a write is known to have worked, the records count as pending; an
  // exception on the way leaves them there.
  _PendingUpdates = toUpdate;
  _PendingAppends = toAppend;
  if (!toUpdate.empty()) {
    _HistoryUnsynced = _HistoryWritten = true;
    const FileWriteResult result = UpdateHistoryInFile(historyFile, toUpdate, HistoryPlaces(toUpdate), _HistoryFile);
    _PendingUpdates = result ? RecordList() : Select(toUpdate, result.unwritten);
    if (!result) NoteWriteProblem(historyPath, result.error, result.failure);
  }
  if (!toAppend.empty()) {
    _HistoryUnsynced = _HistoryWritten = true;
    const FileWriteResult result = AppendHistoryToFile(historyFile, toAppend, _HistoryFile);
    _PendingAppends = result ? RecordList() : Select(toAppend, result.unwritten);
    if (!result) NoteWriteProblem(historyPath, result.error, result.failure);
  }

  std::vector<CAlarmEvent> toStore = _PendingEvents;
  toStore.insert(toStore.end(), newEvents.begin(), newEvents.end());
  _PendingEvents = toStore;
  if (!toStore.empty()) {
    _EventsUnsynced = _EventsWritten = true;
    const fs::path eventPath = _Device.AlarmEventsFileName();
    std::vector<CAlarmEvent> batch = toStore;
    BuildAlarmEventIndex();
    const FileWriteResult result =
        StoreAlarmEventsInFile(PathToWide(eventPath), batch, _AlarmEvents, _AlarmEventIndex, _EventFile);
    _PendingEvents = result ? std::vector<CAlarmEvent>() : Select(toStore, result.unwritten);
    if (!result) NoteWriteProblem(eventPath, result.error, result.failure);
  }

  std::vector<CAlarmEvent> toMark = _PendingMarks;
  toMark.insert(toMark.end(), newEvents.begin(), newEvents.end());
  _PendingMarks = toMark;
  if (!toMark.empty()) {
    _HistoryUnsynced = _HistoryWritten = true;
    const FileWriteResult result = MarkAlarmsInHistoryFile(historyFile, toMark, HistoryPlaces(toMark), _HistoryFile);
    _PendingMarks = result ? std::vector<CAlarmEvent>() : Select(toMark, result.unwritten);
    if (!result) NoteWriteProblem(historyPath, result.error, result.failure);
  }
  ClearWriteProblemIfWritten();
}

void Model::MergeNewData(std::vector<CHistoryDataSet>& newRecords, std::vector<CHistoryDataSet>& updates,
                         std::vector<CAlarmEvent>& newEvents) {
  bool changed = false;
  {
    boost::lock_guard<boost::mutex> lock(_Mutex);
    const bool filter = Options::GetFilterHistoryDuplicates();
    if (filter) FilterNewHistory(_AllHistory, newRecords, updates);

    UpdateHistoryInMemory(_AllHistory, updates);
    const bool wasSorted = _AllHistorySorted;
    const std::size_t oldSize = _AllHistory.size();
    _AllHistorySorted = AppendHistoryInMemory(_AllHistory, newRecords, filter, _AllHistorySorted);
    CheckAppendedAtEnd(oldSize, newRecords);

    if (filter) RemoveInvalidAlarmEvents(newEvents);

    // The file steps come after memory has everything, so that a record
    // still waiting for the file is written as memory holds it now.
    WriteToFiles(updates, newRecords, newEvents);

    if (!newEvents.empty()) {
      StoreAlarmEventsInMemory(_AlarmEvents, newEvents, _AlarmEventIndex);
      MarkAlarmsInHistory(_AllHistory, newEvents);
    }
    // The copies in _AlarmHistory must follow updated values too, not only
    // new alarm marks. In time order only the times of this batch are
    // looked at; otherwise, or when the history has just been put in order,
    // the list is built anew.
    if (wasSorted && _AllHistorySorted) {
      std::vector<std::int64_t> keys;
      keys.reserve(updates.size() + newRecords.size() + newEvents.size());
      for (const CHistoryDataSet& record : updates) keys.push_back(HistoryTimeKey(record.Timestamp()));
      for (const CHistoryDataSet& record : newRecords) keys.push_back(HistoryTimeKey(record.Timestamp()));
      for (const CAlarmEvent& event : newEvents) keys.push_back(HistoryTimeKey(event.Timestamp()));
      RefreshAlarmHistory(keys);
    } else if (_AllHistorySorted || !newEvents.empty() || !updates.empty() ||
               std::any_of(newRecords.begin(), newRecords.end(), HasAlarmFlags())) {
      RebuildAlarmHistory();
    }
    changed = !newRecords.empty() || !updates.empty() || !newEvents.empty();
  }
  if (changed) Changed();
}

bool Model::WriteHistoryCopy(Platform::AtomicFile& file, const std::vector<CHistoryDataSet>& deleted) const {
  Tracer& log = Tracer::Instance();
  if (!file.Open()) {
    log.Log(Tracer::LEVEL_ERROR, "Could not create file %s: %s", file.Error().path.string().c_str(),
            ErrorText(file.Error().code).c_str());
    return false;
  }
  constexpr std::size_t kChunk = 4096;
  constexpr std::size_t kSize = CHistoryDataSet::kFileRecordSize;
  std::vector<unsigned char> buffer(kChunk * kSize);
  const IsTimestampInList isDeleted(deleted);
  bool ok = true;
  std::size_t filled = 0;
  for (const CHistoryDataSet& record : _AllHistory) {
    if (isDeleted(record)) continue;
    record.ToFileRecord(buffer.data() + filled * kSize);
    if (++filled == kChunk) {
      ok = file.Write(buffer.data(), filled * kSize);
      filled = 0;
      if (!ok) break;
    }
  }
  ok = ok && (filled == 0 || file.Write(buffer.data(), filled * kSize)) && file.Finish();
  if (!ok) {
    log.Log(Tracer::LEVEL_ERROR, "Error writing history file %s: %s", file.Error().path.string().c_str(),
            ErrorText(file.Error().code).c_str());
  }
  return ok;
}

bool Model::DeleteHistoryDatasets(const std::vector<CHistoryDataSet>& records) {
  {
    boost::lock_guard<boost::mutex> lock(_Mutex);
    const fs::path historyPath = _Device.HistoryFileName();
    const fs::path newPath = WithSuffix(historyPath, ".new");
    const fs::path backupPath = WithSuffix(historyPath, ".bak");

    // The list must be in time order for the lookups.
    std::vector<CHistoryDataSet> deleted = records;
    if (!std::is_sorted(deleted.begin(), deleted.end())) std::sort(deleted.begin(), deleted.end());

    if (_HistoryIncomplete) {
      Tracer::Instance().Log(Tracer::LEVEL_ERROR,
                             "History file %s was not read whole, datasets are not deleted from it",
                             historyPath.string().c_str());
      return false;
    }

    // Memory is changed only after the new file has taken the old one's
    // place: a deletion that cannot be written is no deletion at all.
    std::error_code ec;
    fs::remove(newPath, ec);  // a leftover that cannot go makes the creation fail below
    Platform::AtomicFileOptions options = PrivateFile();
    options.temporary = newPath;
    Platform::AtomicFile file(historyPath, options);
    if (!WriteHistoryCopy(file, deleted)) return false;

    // Renames the new file over the history file and syncs the folder; only
    // a folder that cannot be synced leaves the new file in place.
    const auto replace = [&] {
      if (file.Commit() || file.Error().replaced) return;
      throw fs::filesystem_error("cannot rename", newPath, historyPath,
                                 std::error_code(file.Error().code, std::generic_category()));
    };
    try {
      fs::remove(backupPath);
      if (fs::exists(historyPath)) {
        // The history file stays at its name until the rename replaces it
        // in one step, so that a crash between finds it whole: the backup
        // is a hard link or, where links are not possible, a copy.
        if (!Platform::LinkFile(historyPath, backupPath)) fs::copy_file(historyPath, backupPath);
      }
      replace();
    } catch (const fs::filesystem_error& e) {
      Tracer::Instance().Log(Tracer::LEVEL_ERROR, "Could not replace history file %s: %s", historyPath.string().c_str(),
                             e.what());
      file.Discard();
      throw;
    }
    if (file.Error().replaced) {
      Tracer::Instance().Log(Tracer::LEVEL_ERROR, "History file %s is replaced, but its folder could not be synced: %s",
                             historyPath.string().c_str(), ErrorText(file.Error().code).c_str());
    }

    const IsTimestampInList isDeleted(deleted);
    std::erase_if(_AllHistory, isDeleted);
    std::erase_if(_AlarmHistory, isDeleted);
    TrimHistoryCapacity();
    // Appends keep the order up to date; only a deletion can mend disorder.
    if (!_AllHistorySorted) _AllHistorySorted = InTimeOrder(_AllHistory);
    // The new file holds memory as it is, waiting records included.
    _PendingUpdates.clear();
    _PendingAppends.clear();
    _PendingMarks.clear();
    MarkHistoryFileKnown();
    // The new file went to disk with its rename; a folder not synced leaves
    // it to the next sync.
    if (!file.Error().replaced) _HistoryUnsynced = _HistoryWritten = false;
    ClearWriteProblemIfWritten();
  }
  Changed();
  return true;
}

void Model::DeleteAllHistory() {
  {
    boost::lock_guard<boost::mutex> lock(_Mutex);
    fs::remove(_Device.HistoryFileName());
    _HistoryWritten = false;
    RecordList().swap(_AllHistory);
    RecordList().swap(_AlarmHistory);
    _AllHistorySorted = true;
    _HistoryIncomplete = false;
    _HistoryFile = KnownFile{true, 0, {}};
    _PendingUpdates.clear();
    _PendingAppends.clear();
    _PendingMarks.clear();
    ClearWriteProblemIfWritten();
  }
  Changed();
}

void Model::DeleteAllAlarmEvents() {
  {
    boost::lock_guard<boost::mutex> lock(_Mutex);
    fs::remove(_Device.AlarmEventsFileName());
    _EventsWritten = false;
    _AlarmEvents.clear();
    _AlarmEventIndex.Clear();
    _EventFile = KnownFile{true, 0, {}};
    _PendingEvents.clear();
    ClearWriteProblemIfWritten();
  }
  Changed();
}

// ---------------------------------------------------------------------------

int GetCurrentDeviceId(const boost::shared_ptr<Model>& model) {
  if (!model || !model->CurrentDevice().IsValid()) return -1;
  return model->CurrentDevice().ProductionID();
}

CurrentModelHolder& CurrentModelHolder::Instance() {
  static CurrentModelHolder holder;
  return holder;
}

boost::shared_ptr<Model> CurrentModelHolder::Get() const {
  boost::lock_guard<boost::mutex> lock(_Mutex);
  return _Model;
}

void CurrentModelHolder::Set(const boost::shared_ptr<Model>& model) {
  boost::shared_ptr<Model> previous;
  {
    boost::lock_guard<boost::mutex> lock(_Mutex);
    previous = _Model;
    _Model = model;
  }
  // previous may be the last pointer: the old model ends here, outside the lock.
}

void SetCurrentModel(boost::shared_ptr<Model> model) {
  CurrentModelHolder& holder = CurrentModelHolder::Instance();
  holder.Set(model);
  holder.modelChanged(model);
}

boost::shared_ptr<Model> GetCurrentModel() { return CurrentModelHolder::Instance().Get(); }

boost::signals2::connection ConnectCurrentModelChanged(const CurrentModelHolder::ModelChangedSignal::slot_type& slot) {
  return CurrentModelHolder::Instance().modelChanged.connect(slot, boost::signals2::at_back);
}
