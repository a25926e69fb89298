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
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "Formatting.h"
#include "HistoryKeys.h"
#include "HistoryMerge.h"
#include "RecordIo.h"
#include "StringUtils.h"
#include "Tracer.h"
#include "Platform/FileIo.h"

namespace {

using Platform::ReadAt;
using Platform::WriteAt;

constexpr std::size_t kHistorySize = CHistoryDataSet::kFileRecordSize;
constexpr std::size_t kEventSize = CAlarmEvent::kFileRecordSize;
// Records per read while scanning or loading.
constexpr std::size_t kChunkRecords = 4096;

std::string ErrorText(int error) { return WideToUtf8(GetErrorMessage(static_cast<unsigned long>(error))); }

class File {
 public:
  File(const std::wstring& path, int flags) : m_Fd(::open(WideToPath(path).c_str(), flags | O_CLOEXEC, 0666)) {}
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
// identity, and then it is scanned again.

struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime = 0, ctime = 0;
  bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> StampOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  FileStamp stamp;
  stamp.dev = st.st_dev;
  stamp.ino = st.st_ino;
  stamp.size = st.st_size;
  stamp.mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  stamp.ctime = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  return stamp;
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
  // ticks wanted[i], -1 when there is none. stamp gets the file's stamp at
  // the lookup. False (errno set) on a read error.
  bool Find(int fd, const std::string& key, const std::vector<std::int64_t>& wanted, std::vector<off_t>& offsets,
            FileStamp& stamp) {
    offsets.assign(wanted.size(), -1);
    const auto current = StampOf(fd);
    if (!current) return false;
    stamp = *current;
    const off_t count = stamp.size / static_cast<off_t>(kHistorySize);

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

  // After writing records in place (time stamps unchanged).
  void AfterInPlaceWrite(int fd, const std::string& key, const FileStamp& before) {
    const auto after = StampOf(fd);
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto it = m_Files.find(key);
    if (it == m_Files.end()) return;
    if (after && it->second.stamp == before)
      it->second.stamp = *after;
    else
      m_Files.erase(it);
  }

  // After appending records with these time stamps to a file whose stamp was
  // before (an incomplete record cut off in between does not matter).
  void AfterAppend(int fd, const std::string& key, const FileStamp& before, const std::vector<std::int64_t>& ticks) {
    const auto after = StampOf(fd);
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

  // The order of a file read whole while its stamp was order.stamp; kept
  // only when the file still has that stamp.
  void Learn(int fd, const std::string& key, const FileOrder& order) {
    const auto now = StampOf(fd);
    if (!now || !(*now == order.stamp)) return;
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
      if (ticks < wanted)
        low = middle + 1;
      else
        high = middle;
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

}  // namespace

FileWriteResult UpdateHistoryInFile(const std::wstring& path, const std::vector<CHistoryDataSet>& updates) {
  if (updates.empty()) return {};
  Tracer& log = Tracer::Instance();
  File file(path, O_RDWR);
  if (!file.IsOpen()) return Failed(AllPositions(updates.size()), errno, "Could not open history file", path);
  const std::string pathText = WideToUtf8(path);

  std::vector<std::int64_t> wanted;
  wanted.reserve(updates.size());
  for (const CHistoryDataSet& update : updates) wanted.push_back(RecordIo::TimeToFileTicks(update.Timestamp()));
  std::vector<off_t> offsets;
  FileStamp stamp;
  HistoryFileIndex& index = HistoryFileIndex::Instance();
  if (!index.Find(file.Fd(), pathText, wanted, offsets, stamp))
    return Failed(AllPositions(updates.size()), errno, "Error reading history file", path);

  FileWriteResult result;
  for (std::size_t i = 0; i < updates.size(); ++i) {
    const std::string time = HistoryTimeText(updates[i].Timestamp());
    log.Log(Tracer::LEVEL_DETAIL, "Updating dataset %s", time.c_str());
    if (offsets[i] < 0) {
      log.Log(Tracer::LEVEL_WARNING, "Dataset to update (%s) not found in history file", time.c_str());
      continue;
    }
    unsigned char record[kHistorySize] = {};
    updates[i].ToFileRecord(record);
    if (!WriteAt(file.Fd(), record, kHistorySize, offsets[i])) {
      NoteFailure(result, errno, "Error writing dataset to file", pathText);
      result.unwritten.push_back(i);
    }
  }
  index.AfterInPlaceWrite(file.Fd(), pathText, stamp);
  if (!file.Close()) {
    NoteFailure(result, errno, "Error writing dataset to file", pathText);
    index.Forget(pathText);
    result.unwritten.clear();
    for (std::size_t i = 0; i < updates.size(); ++i)
      if (offsets[i] >= 0) result.unwritten.push_back(i);
  }
  result.ok = result.unwritten.empty();
  log.Log(Tracer::LEVEL_INFO, "Updated %ld datasets in history file %s", static_cast<long>(updates.size()),
          pathText.c_str());
  return result;
}

FileWriteResult AppendHistoryToFile(const std::wstring& path, const std::vector<CHistoryDataSet>& newSets) {
  if (newSets.empty()) return {};
  Tracer& log = Tracer::Instance();
  const std::string pathText = WideToUtf8(path);
  log.Log(Tracer::LEVEL_INFO, "Appending %ld history datasets to file %s", static_cast<long>(newSets.size()),
          pathText.c_str());
  File file(path, O_RDWR | O_CREAT);
  if (!file.IsOpen()) return Failed(AllPositions(newSets.size()), errno, "Could not open history file", path);
  const auto before = StampOf(file.Fd());
  if (!before) return Failed(AllPositions(newSets.size()), errno, "Could not open history file", path);
  off_t size = before->size;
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
  index.AfterAppend(file.Fd(), pathText, *before, ticks);
  if (!file.Close()) {
    NoteFailure(result, errno, "Error writing dataset to file", pathText);
    index.Forget(pathText);
    File again(path, O_WRONLY);
    if (!again.IsOpen() || ::ftruncate(again.Fd(), size) != 0)
      NoteFailure(result, errno, "Could not cut back history file", pathText);
    result.unwritten = AllPositions(newSets.size());
    return result;
  }
  return result;
}

FileWriteResult StoreAlarmEventsInFile(const std::wstring& path, std::vector<CAlarmEvent>& newEvents) {
  if (newEvents.empty()) return {};
  Tracer& log = Tracer::Instance();
  const auto start = std::chrono::steady_clock::now();
  const std::string pathText = WideToUtf8(path);
  File file(path, O_RDWR | O_CREAT);
  if (!file.IsOpen()) return Failed(AllPositions(newEvents.size()), errno, "Could not open alarm event file", path);
  const auto stamp = StampOf(file.Fd());
  if (!stamp) return Failed(AllPositions(newEvents.size()), errno, "Could not open alarm event file", path);
  off_t size = stamp->size;

  // Alarm events are few; the stored ones are read once per batch.
  const std::size_t storedCount = static_cast<std::size_t>(size) / kEventSize;
  std::vector<CAlarmEvent> stored(storedCount);
  {
    std::vector<unsigned char> buffer(storedCount * kEventSize);
    if (!ReadAt(file.Fd(), buffer.data(), buffer.size(), 0))
      return Failed(AllPositions(newEvents.size()), errno, "Error reading alarm event file", path);
    for (std::size_t i = 0; i < storedCount; ++i) stored[i].FromFileRecord(buffer.data() + i * kEventSize);
  }
  using Key = std::pair<std::int64_t, int>;
  auto keyOf = [](const CAlarmEvent& event) { return Key(HistoryTimeKey(event.Timestamp()), event.Channel()); };
  std::map<Key, std::size_t> firstStored;
  for (std::size_t i = 0; i < storedCount; ++i) firstStored.emplace(keyOf(stored[i]), i);

  FileWriteResult result;
  std::vector<CAlarmEvent> toAppend;
  std::vector<std::vector<std::size_t>> appendSources;  // batch positions behind each event to append
  for (std::size_t i = 0; i < newEvents.size(); ++i) {
    CAlarmEvent& event = newEvents[i];
    const auto found = firstStored.find(keyOf(event));
    if (found != firstStored.end()) {
      CAlarmEvent& old = stored[found->second];
      MergeAlarmFlags(old, event);
      old = event;
      unsigned char record[kEventSize];
      event.ToFileRecord(record);
      if (!WriteAt(file.Fd(), record, kEventSize, static_cast<off_t>(found->second * kEventSize))) {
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
      if (::ftruncate(file.Fd(), size) != 0) NoteFailure(result, errno, "Could not cut back alarm event file", pathText);
    }
    if (!written)
      for (const auto& sources : appendSources)
        result.unwritten.insert(result.unwritten.end(), sources.begin(), sources.end());
  }
  if (!file.Close()) {
    NoteFailure(result, errno, "Error writing alarm event to file", pathText);
    result.unwritten = AllPositions(newEvents.size());
  }
  std::sort(result.unwritten.begin(), result.unwritten.end());
  result.ok = result.unwritten.empty();

  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  log.Log(Tracer::LEVEL_DETAIL, "Stored %ld alarm events in file %s in %f s, updated %ld, appended %ld",
          static_cast<long>(newEvents.size()), pathText.c_str(), elapsed.count(),
          static_cast<long>(newEvents.size() - toAppend.size()), static_cast<long>(toAppend.size()));
  return result;
}

FileWriteResult MarkAlarmsInHistoryFile(const std::wstring& path, const std::vector<CAlarmEvent>& newEvents) {
  if (newEvents.empty()) return {};
  Tracer& log = Tracer::Instance();
  std::vector<std::size_t> valid;
  for (std::size_t i = 0; i < newEvents.size(); ++i)
    if (IsValidChannel(newEvents[i].Channel())) valid.push_back(i);
  File file(path, O_RDWR);
  if (!file.IsOpen()) return Failed(valid, errno, "Could not open history file", path);
  const std::string pathText = WideToUtf8(path);

  std::vector<std::int64_t> wanted;
  for (const std::size_t i : valid) wanted.push_back(RecordIo::TimeToFileTicks(newEvents[i].Timestamp()));
  std::vector<off_t> validOffsets;
  FileStamp stamp;
  HistoryFileIndex& index = HistoryFileIndex::Instance();
  if (!index.Find(file.Fd(), pathText, wanted, validOffsets, stamp))
    return Failed(valid, errno, "Error reading history file", path);
  std::vector<off_t> offsets(newEvents.size(), -1);
  for (std::size_t k = 0; k < valid.size(); ++k) offsets[valid[k]] = validOffsets[k];

  FileWriteResult result;
  std::vector<std::size_t> marked;
  for (std::size_t i = 0; i < newEvents.size(); ++i) {
    const CAlarmEvent& event = newEvents[i];
    const std::string time = HistoryTimeText(event.Timestamp());
    if (!IsValidChannel(event.Channel())) {
      log.Log(Tracer::LEVEL_WARNING, "Alarm event (%s) has invalid channel %d, not marked in history file",
              time.c_str(), event.Channel());
      continue;
    }
    if (offsets[i] < 0) {
      log.Log(Tracer::LEVEL_WARNING, "History dataset to update (%s) not found in history file", time.c_str());
      continue;
    }
    // Read again: an earlier event of the batch may have marked it already.
    unsigned char record[kHistorySize];
    bool ok = ReadAt(file.Fd(), record, kHistorySize, offsets[i]);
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
  index.AfterInPlaceWrite(file.Fd(), pathText, stamp);
  if (!file.Close()) {
    NoteFailure(result, errno, "Error writing history dataset to file", pathText);
    index.Forget(pathText);
    result.unwritten.insert(result.unwritten.end(), marked.begin(), marked.end());
    std::sort(result.unwritten.begin(), result.unwritten.end());
  }
  result.ok = result.unwritten.empty();
  return result;
}

bool LoadHistoryFile(const std::wstring& path, std::vector<CHistoryDataSet>& out,
                     const std::function<void(unsigned, unsigned)>& progress) {
  File file(path, O_RDONLY);
  if (!file.IsOpen()) return false;
  const auto stamp = StampOf(file.Fd());
  const std::size_t total = stamp ? static_cast<std::size_t>(stamp->size) / kHistorySize : 0;
  ReserveHistory(out, out.size() + total);
  if (progress) progress(0, static_cast<unsigned>(total));

  // While reading, learn the file's order for the merge's lookups, so that
  // the first poll after loading does not read the whole file again.
  FileOrder order;
  std::vector<unsigned char> buffer(kChunkRecords * kHistorySize);
  std::size_t loaded = 0;
  while (loaded < total) {
    const std::size_t n = std::min(kChunkRecords, total - loaded);
    if (!ReadAt(file.Fd(), buffer.data(), n * kHistorySize, static_cast<off_t>(loaded * kHistorySize))) break;
    for (std::size_t r = 0; r < n; ++r) {
      const std::int64_t ticks = RecordIo::GetI64(buffer.data() + r * kHistorySize);
      if (order.hasRecords && ticks < order.lastTicks) order.sorted = false;
      order.lastTicks = ticks;
      order.hasRecords = true;
    }
    // Progress goes out at every multiple of 1000 records read.
    for (std::size_t done = 0; done < n;) {
      const std::size_t step = std::min(n - done, 1000 - loaded % 1000);
      CHistoryDataSet::AppendFileRecords(buffer.data() + done * kHistorySize, step, out);
      done += step;
      loaded += step;
      if (progress && loaded % 1000 == 0) progress(static_cast<unsigned>(loaded), static_cast<unsigned>(total));
    }
  }
  if (stamp && loaded == total) {
    order.stamp = *stamp;
    HistoryFileIndex::Instance().Learn(file.Fd(), WideToUtf8(path), order);
  }
  return true;
}

bool LoadAlarmEventFile(const std::wstring& path, std::vector<CAlarmEvent>& out, int* error) {
  File file(path, O_RDONLY);
  auto fail = [error](int code) {
    if (error) *error = code;
    return false;
  };
  if (!file.IsOpen()) return fail(errno);
  struct stat st {};
  if (::fstat(file.Fd(), &st) != 0) return fail(errno);
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  const std::size_t total = static_cast<std::size_t>(st.st_size) / kEventSize;
  std::vector<unsigned char> buffer(total * kEventSize);
  if (!ReadAt(file.Fd(), buffer.data(), buffer.size(), 0)) return fail(errno);
  if (error) *error = 0;
  out.reserve(out.size() + total);
  for (std::size_t i = 0; i < total; ++i) out.emplace_back().FromFileRecord(buffer.data() + i * kEventSize);
  return true;
}
