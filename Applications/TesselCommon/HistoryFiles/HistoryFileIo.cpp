// The per-logger files. Plain descriptors with pread/pwrite: every read and
// write error is seen where it happens, and records are read and written at
// their own offsets instead of rewriting the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "Formatting.h"
#include "HistoryKeys.h"
#include "HistoryMerge.h"
#include "Platform/FileIo.h"
#include "RecordIo.h"
#include "StringUtils.h"
#include "Tracer.h"

namespace {

using Platform::ReadAt;
using Platform::WriteAt;

constexpr std::size_t kHistorySize = CHistoryDataSet::kFileRecordSize;
constexpr std::size_t kEventSize = CAlarmEvent::kFileRecordSize;
// Records per read while scanning or loading.
constexpr std::size_t kChunkRecords = 4096;

std::string ErrorText(int error) { return WideToUtf8(GetErrorMessage(static_cast<unsigned long>(error))); }

// Never through a link at the file's name, as the rewrite of a history
// file never writes through one either. A file made here is the user's
// alone, whatever the umask.
class File {
 public:
  File(const std::wstring& path, int flags)
      : m_Fd((flags & O_CREAT) ? Platform::OpenCreatingWithMode(WideToPath(path), flags | O_NOFOLLOW | O_CLOEXEC, 0600)
                               : ::open(WideToPath(path).c_str(), flags | O_NOFOLLOW | O_CLOEXEC)) {}
  ~File() {
    if (m_Fd >= 0) ::close(m_Fd);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool IsOpen() const { return m_Fd >= 0; }
  int Fd() const { return m_Fd; }
  // False when the system reports an error that surfaced only now.
  bool Close() {
    const int fd = std::exchange(m_Fd, -1);
    return ::close(fd) == 0;
  }

 private:
  int m_Fd;
};

std::vector<std::size_t> AllPositions(std::size_t count) {
  std::vector<std::size_t> positions(count);
  for (std::size_t i = 0; i < count; ++i) positions[i] = i;
  return positions;
}

// Keeps the first failure of a batch: the model logs it once per cause
// rather than once per poll.
void NoteFailure(FileWriteResult& result, int error, const char* what, const std::string& pathText) {
  result.ok = false;
  if (result.error != 0) return;
  result.error = error != 0 ? error : EIO;
  result.failure = std::string(what) + " " + pathText + ": " + ErrorText(result.error);
}

FileWriteResult Failed(std::vector<std::size_t> unwritten, int error, const char* what, const std::wstring& path) {
  FileWriteResult result;
  result.unwritten = std::move(unwritten);
  NoteFailure(result, error, what, WideToUtf8(path));
  return result;
}

// A crash or a full disk can leave part of a record at the end; appending
// after it would shift every later record, so it goes first.
bool CutPartialRecord(int fd, const std::string& pathText, off_t& size, std::size_t recordSize,
                      FileWriteResult& result) {
  const off_t stray = size % static_cast<off_t>(recordSize);
  if (stray == 0) return true;
  if (::ftruncate(fd, size - stray) != 0) {
    NoteFailure(result, errno, "Could not cut incomplete record from the end of file", pathText);
    return false;
  }
  size -= stray;
  Tracer::Instance().Log(Tracer::LEVEL_WARNING,
                         "File %s ended in %ld bytes of an incomplete record, cut back to %lld bytes", pathText.c_str(),
                         static_cast<long>(stray), static_cast<long long>(size));
  return true;
}

// ---------------------------------------------------------------------------
// Where a history file's records are. A file in time order (the usual case:
// records are appended as they come from the logger) is binary-searched;
// whether it is in order is learnt by one scan and kept up to date by our own
// writes. Anything else that changes the file changes its size, times or
// identity (FileStamp), and then it is scanned again.

FileStamp StampOf(const struct stat& st) {
  FileStamp stamp;
  stamp.dev = static_cast<std::uint64_t>(st.st_dev);
  stamp.ino = static_cast<std::uint64_t>(st.st_ino);
  stamp.size = st.st_size;
  stamp.mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  stamp.ctime = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  return stamp;
}

std::optional<FileStamp> StampOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return StampOf(st);
}

struct FileOrder {
  FileStamp stamp;
  bool sorted = true;  // time stamps never decrease in file order
  bool hasRecords = false;
  std::int64_t lastTicks = 0;  // of the last whole record
};

class HistoryFileIndex {
 public:
  static HistoryFileIndex& Instance() {
    static HistoryFileIndex index;
    return index;
  }

  // offsets[i] = offset of the first record (file order) with time stamp
  // ticks wanted[i], -1 when there is none; stamp is the file's now. False
  // (errno set) on a read error.
  bool Find(int fd, const std::string& key, const FileStamp& stamp, const std::vector<std::int64_t>& wanted,
            std::vector<off_t>& offsets) {
    offsets.assign(wanted.size(), -1);
    const off_t count = static_cast<off_t>(stamp.size) / static_cast<off_t>(kHistorySize);

    std::optional<FileOrder> known;
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      const auto it = m_Files.find(key);
      if (it != m_Files.end() && it->second.stamp == stamp) known = it->second;
    }
    if (known && known->sorted) {
      for (std::size_t i = 0; i < wanted.size(); ++i)
        if (!BinarySearch(fd, count, wanted[i], offsets[i])) return false;
      return true;
    }

    FileOrder order;
    order.stamp = stamp;
    if (!Scan(fd, count, wanted, offsets, known.has_value(), order)) return false;
    if (!known) {
      std::lock_guard<std::mutex> lock(m_Mutex);
      m_Files[key] = order;
    }
    return true;
  }

  // After writing records in place (time stamps unchanged); after is the
  // file's stamp now.
  void AfterInPlaceWrite(const std::string& key, const FileStamp& before, const std::optional<FileStamp>& after) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto it = m_Files.find(key);
    if (it == m_Files.end()) return;
    if (after && it->second.stamp == before) it->second.stamp = *after;
    else m_Files.erase(it);
  }

  // After appending records with these time stamps to a file whose stamp was
  // before (an incomplete record cut off in between does not matter).
  void AfterAppend(const std::string& key, const FileStamp& before, const std::vector<std::int64_t>& ticks,
                   const std::optional<FileStamp>& after) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto it = m_Files.find(key);
    if (it == m_Files.end()) return;
    FileOrder& order = it->second;
    if (!after || !(order.stamp == before)) {
      m_Files.erase(it);
      return;
    }
    for (const std::int64_t t : ticks) {
      if (order.hasRecords && t < order.lastTicks) order.sorted = false;
      order.lastTicks = t;
      order.hasRecords = true;
    }
    order.stamp = *after;
  }

  // The order of a file read whole while its stamp was order.stamp, which
  // it still has.
  void Learn(const std::string& key, const FileOrder& order) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Files[key] = order;
  }

  void Forget(const std::string& key) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Files.erase(key);
  }

 private:
  static bool ReadTicks(int fd, off_t record, std::int64_t& ticks) {
    unsigned char buffer[8];
    if (!ReadAt(fd, buffer, sizeof buffer, record * static_cast<off_t>(kHistorySize))) return false;
    ticks = RecordIo::GetI64(buffer);
    return true;
  }

  // In a file in time order the first record of a time stamp is the first
  // one not earlier than it.
  static bool BinarySearch(int fd, off_t count, std::int64_t wanted, off_t& offset) {
    off_t low = 0, high = count;
    while (low < high) {
      const off_t middle = low + (high - low) / 2;
      std::int64_t ticks = 0;
      if (!ReadTicks(fd, middle, ticks)) return false;
      if (ticks < wanted) low = middle + 1;
      else high = middle;
    }
    if (low < count) {
      std::int64_t ticks = 0;
      if (!ReadTicks(fd, low, ticks)) return false;
      if (ticks == wanted) offset = low * static_cast<off_t>(kHistorySize);
    }
    return true;
  }

  // Reads the file from the start; with stopWhenFound the scan may end as
  // soon as every wanted time stamp is found (order then stays unknown).
  static bool Scan(int fd, off_t count, const std::vector<std::int64_t>& wanted, std::vector<off_t>& offsets,
                   bool stopWhenFound, FileOrder& order) {
    std::unordered_map<std::int64_t, std::vector<std::size_t>> pending;
    for (std::size_t i = 0; i < wanted.size(); ++i) pending[wanted[i]].push_back(i);

    std::vector<unsigned char> buffer(kChunkRecords * kHistorySize);
    for (off_t first = 0; first < count;) {
      const off_t n = std::min<off_t>(static_cast<off_t>(kChunkRecords), count - first);
      if (!ReadAt(fd, buffer.data(), static_cast<std::size_t>(n) * kHistorySize,
                  first * static_cast<off_t>(kHistorySize)))
        return false;
      for (off_t r = 0; r < n; ++r) {
        const std::int64_t ticks = RecordIo::GetI64(buffer.data() + r * kHistorySize);
        if (order.hasRecords && ticks < order.lastTicks) order.sorted = false;
        order.lastTicks = ticks;
        order.hasRecords = true;
        if (pending.empty()) continue;
        const auto it = pending.find(ticks);
        if (it == pending.end()) continue;
        for (const std::size_t i : it->second) offsets[i] = (first + r) * static_cast<off_t>(kHistorySize);
        pending.erase(it);
      }
      if (stopWhenFound && pending.empty()) return true;
      first += n;
    }
    return true;
  }

  std::mutex m_Mutex;
  std::unordered_map<std::string, FileOrder> m_Files;
};

// Not writable into a history record's alarm word.
bool IsValidChannel(int channel) { return channel >= 0 && channel < static_cast<int>(CHistoryDataSet::DATA_SIZE); }

// The lines of single records cost a time text each, which a log that does
// not take them should not pay for.
bool Logs(int level) {
  const int configured = Tracer::Instance().GetLevel();
  return configured != 0 && level <= configured;
}

// The caller's list is what the file holds now.
bool Agrees(const KnownFile& known, const FileStamp& now, std::size_t recordSize) {
  if (!known.agrees || static_cast<std::uint64_t>(now.size) != known.records * recordSize) return false;
  return known.records == 0 || now == known.stamp;
}

// Agrees again after this call's writes only when it did before and every
// write went through; the file then holds `added` more records.
void Settle(KnownFile& known, const KnownFile& before, bool agreed, bool written, const std::optional<FileStamp>& after,
            std::size_t added) {
  known = before;
  known.agrees = agreed && written && after.has_value();
  if (!known.agrees) return;
  known.records += added;
  known.stamp = *after;
}

// File offsets of the records at the caller's places. The file has only the
// list's first `records` records: a place after them has no file record,
// and none of that time comes before it (the place is the first one).
off_t KnownOffset(std::size_t position, std::size_t records) {
  if (position == kNotInList || position >= records) return -1;
  return static_cast<off_t>(position) * static_cast<off_t>(kHistorySize);
}

// Whether the history record at offset has these ticks: a change by
// someone else that left the file's stamp as it was (within one tick of the
// clock) must not send a write to the wrong record. False with errno set
// when it cannot be read.
bool ReadTicksAt(int fd, off_t offset, std::int64_t& ticks) {
  unsigned char buffer[8];
  if (!ReadAt(fd, buffer, sizeof buffer, offset)) return false;
  ticks = RecordIo::GetI64(buffer);
  return true;
}

FileWriteResult UpdateHistory(const std::wstring& path, const std::vector<CHistoryDataSet>& updates,
                              const std::vector<std::size_t>* positions, KnownFile* known) {
  if (updates.empty()) return {};
  Tracer& log = Tracer::Instance();
  KnownFile unknown;
  KnownFile& mine = known ? *known : unknown;
  const KnownFile before = mine;
  mine.agrees = false;  // until the writes are done
  File file(path, O_RDWR);
  if (!file.IsOpen()) return Failed(AllPositions(updates.size()), errno, "Could not open history file", path);
  const std::string pathText = WideToUtf8(path);
  const auto stamp = StampOf(file.Fd());
  if (!stamp) return Failed(AllPositions(updates.size()), errno, "Error reading history file", path);

  bool agreed = Agrees(before, *stamp, kHistorySize);
  std::vector<off_t> offsets;
  HistoryFileIndex& index = HistoryFileIndex::Instance();
  bool atPlaces = agreed && positions && positions->size() == updates.size();
  if (atPlaces) {
    offsets.reserve(updates.size());
    for (const std::size_t position : *positions) offsets.push_back(KnownOffset(position, before.records));
    for (std::size_t i = 0; i < updates.size() && atPlaces; ++i) {
      if (offsets[i] < 0) continue;
      std::int64_t ticks = 0;
      if (!ReadTicksAt(file.Fd(), offsets[i], ticks))
        return Failed(AllPositions(updates.size()), errno, "Error reading history file", path);
      atPlaces = ticks == RecordIo::TimeToFileTicks(updates[i].Timestamp());
    }
    agreed = atPlaces;
  }
  if (!atPlaces) {
    std::vector<std::int64_t> wanted;
    wanted.reserve(updates.size());
    for (const CHistoryDataSet& update : updates) wanted.push_back(RecordIo::TimeToFileTicks(update.Timestamp()));
    if (!index.Find(file.Fd(), pathText, *stamp, wanted, offsets))
      return Failed(AllPositions(updates.size()), errno, "Error reading history file", path);
  }

  FileWriteResult result;
  for (std::size_t i = 0; i < updates.size(); ++i) {
    if (Logs(Tracer::LEVEL_DETAIL))
      log.Log(Tracer::LEVEL_DETAIL, "Updating dataset %s", HistoryTimeText(updates[i].Timestamp()).c_str());
    if (offsets[i] < 0) {
      log.Log(Tracer::LEVEL_WARNING, "Dataset to update (%s) not found in history file",
              HistoryTimeText(updates[i].Timestamp()).c_str());
      continue;
    }
    unsigned char record[kHistorySize] = {};
    updates[i].ToFileRecord(record);
    if (!WriteAt(file.Fd(), record, kHistorySize, offsets[i])) {
      NoteFailure(result, errno, "Error writing dataset to file", pathText);
      result.unwritten.push_back(i);
    }
  }
  const auto after = StampOf(file.Fd());
  index.AfterInPlaceWrite(pathText, *stamp, after);
  if (!file.Close()) {
    NoteFailure(result, errno, "Error writing dataset to file", pathText);
    index.Forget(pathText);
    result.unwritten.clear();
    for (std::size_t i = 0; i < updates.size(); ++i)
      if (offsets[i] >= 0) result.unwritten.push_back(i);
  }
  result.ok = result.unwritten.empty();
  Settle(mine, before, agreed, result.ok, after, 0);
  log.Log(Tracer::LEVEL_INFO, "Updated %ld datasets in history file %s", static_cast<long>(updates.size()),
          pathText.c_str());
  return result;
}

FileWriteResult AppendHistory(const std::wstring& path, const std::vector<CHistoryDataSet>& newSets, KnownFile* known) {
  if (newSets.empty()) return {};
  Tracer& log = Tracer::Instance();
  KnownFile unknown;
  KnownFile& mine = known ? *known : unknown;
  const KnownFile beforeKnown = mine;
  mine.agrees = false;
  const std::string pathText = WideToUtf8(path);
  log.Log(Tracer::LEVEL_INFO, "Appending %ld history datasets to file %s", static_cast<long>(newSets.size()),
          pathText.c_str());
  File file(path, O_RDWR | O_CREAT);
  if (!file.IsOpen()) return Failed(AllPositions(newSets.size()), errno, "Could not open history file", path);
  const auto before = StampOf(file.Fd());
  if (!before) return Failed(AllPositions(newSets.size()), errno, "Could not open history file", path);
  const bool agreed = Agrees(beforeKnown, *before, kHistorySize);
  off_t size = static_cast<off_t>(before->size);
  FileWriteResult result;
  if (!CutPartialRecord(file.Fd(), pathText, size, kHistorySize, result)) {
    result.unwritten = AllPositions(newSets.size());
    return result;
  }

  std::vector<unsigned char> buffer(newSets.size() * kHistorySize);
  std::vector<std::int64_t> ticks;
  ticks.reserve(newSets.size());
  for (std::size_t i = 0; i < newSets.size(); ++i) {
    newSets[i].ToFileRecord(buffer.data() + i * kHistorySize);
    ticks.push_back(RecordIo::TimeToFileTicks(newSets[i].Timestamp()));
  }

  HistoryFileIndex& index = HistoryFileIndex::Instance();
  if (!WriteAt(file.Fd(), buffer.data(), buffer.size(), size)) {
    NoteFailure(result, errno, "Error writing dataset to file", pathText);
    // Leave whole records only, so the batch can be written again later.
    if (::ftruncate(file.Fd(), size) != 0) NoteFailure(result, errno, "Could not cut back history file", pathText);
    index.Forget(pathText);
    result.unwritten = AllPositions(newSets.size());
    return result;
  }
  const auto after = StampOf(file.Fd());
  index.AfterAppend(pathText, *before, ticks, after);
  if (!file.Close()) {
    NoteFailure(result, errno, "Error writing dataset to file", pathText);
    index.Forget(pathText);
    File again(path, O_WRONLY);
    if (!again.IsOpen() || ::ftruncate(again.Fd(), size) != 0)
      NoteFailure(result, errno, "Could not cut back history file", pathText);
    result.unwritten = AllPositions(newSets.size());
    return result;
  }
  Settle(mine, beforeKnown, agreed, true, after, newSets.size());
  return result;
}

FileWriteResult StoreAlarmEvents(const std::wstring& path, std::vector<CAlarmEvent>& newEvents,
                                 const std::vector<CAlarmEvent>* callerEvents, const AlarmEventIndex* callerIndex,
                                 KnownFile* known) {
  if (newEvents.empty()) return {};
  Tracer& log = Tracer::Instance();
  const auto start = std::chrono::steady_clock::now();
  KnownFile unknown;
  KnownFile& mine = known ? *known : unknown;
  const KnownFile beforeKnown = mine;
  mine.agrees = false;
  const std::string pathText = WideToUtf8(path);
  File file(path, O_RDWR | O_CREAT);
  if (!file.IsOpen()) return Failed(AllPositions(newEvents.size()), errno, "Could not open alarm event file", path);
  const auto stamp = StampOf(file.Fd());
  if (!stamp) return Failed(AllPositions(newEvents.size()), errno, "Could not open alarm event file", path);
  off_t size = static_cast<off_t>(stamp->size);

  // The stored events: the caller's while they are the file's, else read.
  bool agreed = callerEvents && callerIndex && Agrees(beforeKnown, *stamp, kEventSize) &&
                callerEvents->size() == beforeKnown.records && callerIndex->IsFor(*callerEvents);
  // An event memory has at a place must be there in the file too.
  for (std::size_t i = 0; agreed && i < newEvents.size(); ++i) {
    const std::size_t found = callerIndex->Find(newEvents[i]);
    if (found == AlarmEventIndex::npos) continue;
    unsigned char record[kEventSize];
    if (!ReadAt(file.Fd(), record, kEventSize, static_cast<off_t>(found * kEventSize)))
      return Failed(AllPositions(newEvents.size()), errno, "Error reading alarm event file", path);
    CAlarmEvent inFile;
    inFile.FromFileRecord(record);
    agreed = inFile == newEvents[i];
  }
  std::vector<CAlarmEvent> fileEvents;
  AlarmEventIndex fileIndex;
  const std::vector<CAlarmEvent>* stored = callerEvents;
  const AlarmEventIndex* storedIndex = callerIndex;
  if (!agreed) {
    const std::size_t storedCount = static_cast<std::size_t>(size) / kEventSize;
    fileEvents.resize(storedCount);
    std::vector<unsigned char> buffer(storedCount * kEventSize);
    if (!ReadAt(file.Fd(), buffer.data(), buffer.size(), 0))
      return Failed(AllPositions(newEvents.size()), errno, "Error reading alarm event file", path);
    for (std::size_t i = 0; i < storedCount; ++i) fileEvents[i].FromFileRecord(buffer.data() + i * kEventSize);
    fileIndex.Build(fileEvents);
    stored = &fileEvents;
    storedIndex = &fileIndex;
  }

  FileWriteResult result;
  // Stored events this batch has written over, as they are now.
  std::vector<std::pair<std::size_t, CAlarmEvent>> rewritten;
  std::vector<CAlarmEvent> toAppend;
  std::vector<std::vector<std::size_t>> appendSources;  // batch positions behind each event to append
  for (std::size_t i = 0; i < newEvents.size(); ++i) {
    CAlarmEvent& event = newEvents[i];
    const std::size_t found = storedIndex->Find(event);
    if (found != AlarmEventIndex::npos) {
      const auto earlier =
          std::find_if(rewritten.begin(), rewritten.end(), [found](const auto& entry) { return entry.first == found; });
      MergeAlarmFlags(earlier != rewritten.end() ? earlier->second : (*stored)[found], event);
      if (earlier != rewritten.end()) earlier->second = event;
      else rewritten.emplace_back(found, event);
      unsigned char record[kEventSize];
      event.ToFileRecord(record);
      if (!WriteAt(file.Fd(), record, kEventSize, static_cast<off_t>(found * kEventSize))) {
        NoteFailure(result, errno, "Error writing alarm event to file", pathText);
        result.unwritten.push_back(i);
      }
      continue;
    }
    const auto same = std::find(toAppend.begin(), toAppend.end(), event);
    if (same != toAppend.end()) {
      MergeAlarmFlags(*same, event);
      *same = event;
      appendSources[static_cast<std::size_t>(same - toAppend.begin())].push_back(i);
    } else {
      toAppend.push_back(event);
      appendSources.push_back({i});
    }
  }

  if (!toAppend.empty()) {
    std::vector<unsigned char> buffer(toAppend.size() * kEventSize);
    for (std::size_t k = 0; k < toAppend.size(); ++k) toAppend[k].ToFileRecord(buffer.data() + k * kEventSize);
    bool written = CutPartialRecord(file.Fd(), pathText, size, kEventSize, result);
    if (written && !WriteAt(file.Fd(), buffer.data(), buffer.size(), size)) {
      written = false;
      NoteFailure(result, errno, "Error writing alarm event to file", pathText);
      if (::ftruncate(file.Fd(), size) != 0)
        NoteFailure(result, errno, "Could not cut back alarm event file", pathText);
    }
    if (!written)
      for (const auto& sources : appendSources)
        result.unwritten.insert(result.unwritten.end(), sources.begin(), sources.end());
  }
  const auto after = StampOf(file.Fd());
  if (!file.Close()) {
    NoteFailure(result, errno, "Error writing alarm event to file", pathText);
    result.unwritten = AllPositions(newEvents.size());
  }
  std::sort(result.unwritten.begin(), result.unwritten.end());
  result.ok = result.unwritten.empty();
  Settle(mine, beforeKnown, agreed, result.ok, after, toAppend.size());

  if (Logs(Tracer::LEVEL_DETAIL)) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    log.Log(Tracer::LEVEL_DETAIL, "Stored %ld alarm events in file %s in %f s, updated %ld, appended %ld",
            static_cast<long>(newEvents.size()), pathText.c_str(), elapsed.count(),
            static_cast<long>(newEvents.size() - toAppend.size()), static_cast<long>(toAppend.size()));
  }
  return result;
}

FileWriteResult MarkAlarms(const std::wstring& path, const std::vector<CAlarmEvent>& newEvents,
                           const std::vector<std::size_t>* positions, KnownFile* known) {
  if (newEvents.empty()) return {};
  Tracer& log = Tracer::Instance();
  KnownFile unknown;
  KnownFile& mine = known ? *known : unknown;
  const KnownFile before = mine;
  mine.agrees = false;
  std::vector<std::size_t> valid;
  for (std::size_t i = 0; i < newEvents.size(); ++i)
    if (IsValidChannel(newEvents[i].Channel())) valid.push_back(i);
  File file(path, O_RDWR);
  if (!file.IsOpen()) return Failed(valid, errno, "Could not open history file", path);
  const std::string pathText = WideToUtf8(path);
  const auto stamp = StampOf(file.Fd());
  if (!stamp) return Failed(valid, errno, "Error reading history file", path);

  bool agreed = Agrees(before, *stamp, kHistorySize);
  std::vector<off_t> offsets(newEvents.size(), -1);
  HistoryFileIndex& index = HistoryFileIndex::Instance();
  // Offsets of the events from `from` on by a look-up in the file.
  auto lookUp = [&](std::size_t from) {
    std::vector<std::size_t> rest;
    std::vector<std::int64_t> wanted;
    for (const std::size_t i : valid)
      if (i >= from) {
        rest.push_back(i);
        wanted.push_back(RecordIo::TimeToFileTicks(newEvents[i].Timestamp()));
      }
    std::vector<off_t> found;
    if (!index.Find(file.Fd(), pathText, *stamp, wanted, found)) return false;
    for (std::size_t k = 0; k < rest.size(); ++k) offsets[rest[k]] = found[k];
    return true;
  };
  bool atPlaces = agreed && positions && positions->size() == newEvents.size();
  agreed = atPlaces;
  if (atPlaces) {
    for (const std::size_t i : valid) offsets[i] = KnownOffset((*positions)[i], before.records);
  } else if (!lookUp(0)) {
    return Failed(valid, errno, "Error reading history file", path);
  }

  FileWriteResult result;
  std::vector<std::size_t> marked;
  for (std::size_t i = 0; i < newEvents.size(); ++i) {
    const CAlarmEvent& event = newEvents[i];
    if (!IsValidChannel(event.Channel())) {
      log.Log(Tracer::LEVEL_WARNING, "Alarm event (%s) has invalid channel %d, not marked in history file",
              HistoryTimeText(event.Timestamp()).c_str(), event.Channel());
      continue;
    }
    // Read again: an earlier event of the batch may have marked it already.
    unsigned char record[kHistorySize];
    bool ok = true;
    if (offsets[i] >= 0) {
      ok = ReadAt(file.Fd(), record, kHistorySize, offsets[i]);
      if (ok && atPlaces && RecordIo::GetI64(record) != RecordIo::TimeToFileTicks(event.Timestamp())) {
        // Not the record memory has there: this one and the rest are
        // looked up in the file.
        atPlaces = agreed = false;
        if (!lookUp(i)) {
          NoteFailure(result, errno, "Error reading history file", pathText);
          for (std::size_t j = i; j < newEvents.size(); ++j)
            if (IsValidChannel(newEvents[j].Channel())) result.unwritten.push_back(j);
          break;
        }
        if (offsets[i] >= 0) ok = ReadAt(file.Fd(), record, kHistorySize, offsets[i]);
      }
    }
    if (offsets[i] < 0) {
      log.Log(Tracer::LEVEL_WARNING, "History dataset to update (%s) not found in history file",
              HistoryTimeText(event.Timestamp()).c_str());
      continue;
    }
    if (ok) {
      const std::uint32_t flags = (RecordIo::GetU32(record + 80) & 0x1FFu) | (1u << event.Channel());
      RecordIo::PutU32(record + 80, flags);
      ok = WriteAt(file.Fd(), record, kHistorySize, offsets[i]);
    }
    if (!ok) {
      NoteFailure(result, errno, "Error writing history dataset to file", pathText);
      result.unwritten.push_back(i);
    } else {
      marked.push_back(i);
    }
  }
  const auto after = StampOf(file.Fd());
  index.AfterInPlaceWrite(pathText, *stamp, after);
  if (!file.Close()) {
    NoteFailure(result, errno, "Error writing history dataset to file", pathText);
    index.Forget(pathText);
    result.unwritten.insert(result.unwritten.end(), marked.begin(), marked.end());
    std::sort(result.unwritten.begin(), result.unwritten.end());
  }
  result.ok = result.unwritten.empty();
  Settle(mine, before, agreed, result.ok, after, 0);
  return result;
}

}  // namespace

bool ReadFileStamp(const std::wstring& path, FileStamp& stamp) {
  struct stat st {};
  if (::stat(WideToPath(path).c_str(), &st) != 0) return false;
  stamp = StampOf(st);
  return true;
}

FileWriteResult UpdateHistoryInFile(const std::wstring& path, const std::vector<CHistoryDataSet>& updates) {
  return UpdateHistory(path, updates, nullptr, nullptr);
}

FileWriteResult UpdateHistoryInFile(const std::wstring& path, const std::vector<CHistoryDataSet>& updates,
                                    const std::vector<std::size_t>& positions, KnownFile& known) {
  return UpdateHistory(path, updates, &positions, &known);
}

FileWriteResult AppendHistoryToFile(const std::wstring& path, const std::vector<CHistoryDataSet>& newSets) {
  return AppendHistory(path, newSets, nullptr);
}

FileWriteResult AppendHistoryToFile(const std::wstring& path, const std::vector<CHistoryDataSet>& newSets,
                                    KnownFile& known) {
  return AppendHistory(path, newSets, &known);
}

FileWriteResult StoreAlarmEventsInFile(const std::wstring& path, std::vector<CAlarmEvent>& newEvents) {
  return StoreAlarmEvents(path, newEvents, nullptr, nullptr, nullptr);
}

FileWriteResult StoreAlarmEventsInFile(const std::wstring& path, std::vector<CAlarmEvent>& newEvents,
                                       const std::vector<CAlarmEvent>& stored, const AlarmEventIndex& index,
                                       KnownFile& known) {
  return StoreAlarmEvents(path, newEvents, &stored, &index, &known);
}

FileWriteResult MarkAlarmsInHistoryFile(const std::wstring& path, const std::vector<CAlarmEvent>& newEvents) {
  return MarkAlarms(path, newEvents, nullptr, nullptr);
}

FileWriteResult MarkAlarmsInHistoryFile(const std::wstring& path, const std::vector<CAlarmEvent>& newEvents,
                                        const std::vector<std::size_t>& positions, KnownFile& known) {
  return MarkAlarms(path, newEvents, &positions, &known);
}

bool LoadHistoryFile(const std::wstring& path, std::vector<CHistoryDataSet>& out,
                     const std::function<void(unsigned, unsigned)>& progress) {
  LoadedFile loaded;
  return LoadHistoryFile(path, out, progress, loaded);
}

bool LoadHistoryFile(const std::wstring& path, std::vector<CHistoryDataSet>& out,
                     const std::function<void(unsigned, unsigned)>& progress, LoadedFile& info) {
  info = LoadedFile();
  const std::size_t first = out.size();
  File file(path, O_RDONLY);
  if (!file.IsOpen()) {
    info.error = errno;
    // No file is no records.
    info.known.agrees = info.error == ENOENT && first == 0;
    return false;
  }
  // A folder opens for reading, but holds no records to read.
  struct stat st {};
  if (::fstat(file.Fd(), &st) != 0 || S_ISDIR(st.st_mode)) {
    info.error = S_ISDIR(st.st_mode) ? EISDIR : errno;
    return false;
  }
  const auto stamp = StampOf(file.Fd());
  const std::size_t total = stamp ? static_cast<std::size_t>(stamp->size) / kHistorySize : 0;
  ReserveHistory(out, out.size() + total);
  if (progress) progress(0, static_cast<unsigned>(total));

  // While reading, learn the file's order for the merge's lookups, so that
  // the first poll after loading does not read the whole file again, and
  // pick out the records with alarms while they are at hand. Chunks of the
  // progress step: progress goes out at every multiple of 1000 records read.
  constexpr std::size_t kStep = 1000;
  FileOrder order;
  std::vector<unsigned char> buffer(kStep * kHistorySize);
  std::size_t loaded = 0;
  while (loaded < total) {
    const std::size_t n = std::min(kStep, total - loaded);
    if (!ReadAt(file.Fd(), buffer.data(), n * kHistorySize, static_cast<off_t>(loaded * kHistorySize))) {
      info.error = errno != 0 ? errno : EIO;
      break;
    }
    for (std::size_t r = 0; r < n; ++r) {
      const std::int64_t ticks = RecordIo::GetI64(buffer.data() + r * kHistorySize);
      if (order.hasRecords && ticks < order.lastTicks) order.sorted = false;
      order.lastTicks = ticks;
      order.hasRecords = true;
    }
    const std::size_t from = out.size();
    CHistoryDataSet::AppendFileRecords(buffer.data(), n, out);
    std::copy_if(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(), std::back_inserter(info.flagged),
                 CHistoryDataSet::HasAlarmFlags());
    loaded += n;
    if (progress && loaded % kStep == 0) progress(static_cast<unsigned>(loaded), static_cast<unsigned>(total));
  }

  // Counts in file order are times in order as long as all are calendar
  // times (first and last are, then so is everything between); only
  // otherwise the records are looked at.
  const auto begin = out.begin() + static_cast<std::ptrdiff_t>(first);
  if (loaded == 0) info.inTimeOrder = true;
  else if (order.sorted && !begin->Timestamp().is_special() && !out.back().Timestamp().is_special())
    info.inTimeOrder = true;
  else info.inTimeOrder = std::is_sorted(begin, out.end(), ByHistoryTime());

  if (stamp && loaded == total) {
    const auto now = StampOf(file.Fd());
    if (now && *now == *stamp) {
      order.stamp = *stamp;
      HistoryFileIndex::Instance().Learn(WideToUtf8(path), order);
      if (first == 0) info.known = KnownFile{true, total, *stamp};
    }
  }
  return true;
}

bool LoadAlarmEventFile(const std::wstring& path, std::vector<CAlarmEvent>& out, int* error) {
  KnownFile known;
  return LoadAlarmEventFile(path, out, known, error);
}

bool LoadAlarmEventFile(const std::wstring& path, std::vector<CAlarmEvent>& out, KnownFile& known, int* error) {
  known = KnownFile();
  const bool wasEmpty = out.empty();
  auto fail = [error](int code) {
    if (error) *error = code;
    return false;
  };
  File file(path, O_RDONLY);
  if (!file.IsOpen()) {
    known.agrees = errno == ENOENT && wasEmpty;
    return fail(errno);
  }
  const auto stamp = StampOf(file.Fd());
  if (!stamp) return fail(errno);
  struct stat st {};
  if (::fstat(file.Fd(), &st) != 0) return fail(errno);
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  const std::size_t total = static_cast<std::size_t>(stamp->size) / kEventSize;
  std::vector<unsigned char> buffer(total * kEventSize);
  if (!ReadAt(file.Fd(), buffer.data(), buffer.size(), 0)) return fail(errno);
  if (error) *error = 0;
  // A quarter spare, as for the history: the first event merged after
  // loading does not copy them all.
  out.reserve(out.size() + total + total / 4);
  for (std::size_t i = 0; i < total; ++i) out.emplace_back().FromFileRecord(buffer.data() + i * kEventSize);
  const auto now = StampOf(file.Fd());
  if (wasEmpty && stamp && now && *now == *stamp) known = KnownFile{true, total, *stamp};
  return true;
}
