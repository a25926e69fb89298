#include "DataStore.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include <boost/interprocess/exceptions.hpp>
#include <boost/interprocess/managed_external_buffer.hpp>

#include "Platform/AtomicFile.h"
#include "Platform/FileIo.h"
#include "Platform/Folders.h"
#include "Platform/OwnFile.h"
#include "Platform/Process.h"
#include "StringUtils.h"
#include "Tracer.h"

namespace bip = boost::interprocess;

namespace {

const char* const kCtorSignature = "__thiscall CDataStore::CDataStore(bool)";
const char* const kCreateSignature = "bool __cdecl CDataStore::CreateDataStore(bool)";

// The first word of a managed mapped file: the library marks it 2 once the
// segment is completely built.
constexpr std::uint32_t kSegmentInitialized = 2;

// How long an opener waits for a re-creation in progress to finish.
constexpr auto kOpenWait = std::chrono::milliseconds(2000);

// How long the service waits for users of the synchronisation records it
// replaces to leave them.
constexpr auto kRetireGrace = std::chrono::milliseconds(20);
constexpr auto kRetireWait = std::chrono::milliseconds(1000);

constexpr auto kGenerationLookupInterval = std::chrono::milliseconds(500);

using Segment = CDataStore::Segment;

// The segment manager sits where a managed mapped file puts it, behind the
// header word, so the file keeps that library's layout.
static_assert(std::is_same_v<Segment::segment_manager, bip::managed_mapped_file::segment_manager>);
constexpr std::size_t kSegmentOffset =
    bip::ipcdetail::mfile_open_or_create<Segment::memory_algorithm>::type::ManagedOpenOrCreateUserOffset;
static_assert(kSegmentOffset >= sizeof(std::uint32_t));

struct DataRecordSet {
  CDataStore::HistoryVector* historyData = nullptr;
  CDataStore::AlarmEventVector* alarmEvent = nullptr;
  CDataStore::TFlags* flags = nullptr;
  CDataStore::TSettings* settings = nullptr;
  CDataStore::TTransceiverSettings* transceiverSettings = nullptr;
  COleDateTime* lastSeen = nullptr;
  CCurrentData* currentWeather = nullptr;
  _SWeatherStationConfig* deviceConfig = nullptr;
  _SWeatherStationConfig* frontEndConfig = nullptr;
  CDataStore::TLastStat* lastStat = nullptr;
  CDataStore::ShmWString* transceiverSerNo = nullptr;
  CDataStore::ShmWString* outFilePath = nullptr;
  CDataStore::ShmWString* outFileName = nullptr;
  unsigned* activeDeviceIndex = nullptr;
};

std::string FolderText(const std::filesystem::path& folder) {
  std::string text = folder.string();
  if (text.empty() || text.back() != '/') text += '/';
  return text;
}

// An array record by the result of its own lookup: used when its count is
// right, created when missing, replaced (service) or refused (desktop) when
// its count is wrong. false: the desktop stops here.
template <class T, class Create>
bool AttachArray(CDataStore::SegmentManager& segment, const char* name, std::size_t count, bool service, T*& out,
                 Create create) {
  const auto found = segment.find<T>(name);
  if (found.first != nullptr && found.second == count) {
    out = found.first;
    return true;
  }
  if (found.first != nullptr) {
    if (!service) {
      Tracer::Instance().Log(1, "Found invalid number of devices in \"%s\" in Datastore.\nTerminating!", name);
      return false;
    }
    Tracer::Instance().Log(2, "Found invalid number of devices in \"%s\" in Datastore.\nReplaceing!", name);
    segment.destroy_ptr(found.first);
  }
  // find_or_construct: a process that creates it at the same moment wins
  // without an "already exists" error for the other.
  out = create();
  if (segment.get_instance_length(out) != count) {
    if (!service) {
      Tracer::Instance().Log(1, "Found invalid number of devices in \"%s\" in Datastore.\nTerminating!", name);
      out = nullptr;
      return false;
    }
    segment.destroy_ptr(out);
    out = create();
  }
  return true;
}

void ReserveBuffers(DataRecordSet& r) {
  for (unsigned slot = 0; slot <= CDataStore::MAX_DEVICES; ++slot) {
    const std::size_t capacity = CDataStore::BufferCapacity(slot);
    if (r.historyData && r.historyData[slot].capacity() < capacity) r.historyData[slot].reserve(capacity);
    if (r.alarmEvent && r.alarmEvent[slot].capacity() < capacity) r.alarmEvent[slot].reserve(capacity);
  }
}

// The data records of the constructor (steps of both modes). Fills `r` as far
// as it gets; false when the desktop stopped at a record of the wrong count.
bool BuildDataRecords(CDataStore::SegmentManager& segment, bool service, const std::filesystem::path& folder,
                      DataRecordSet& r) {
  auto* manager = &segment;
  const CDataStore::ShmAllocator<CHistoryDataSet> historyAlloc(manager);
  const CDataStore::ShmAllocator<CAlarmEvent> alarmAlloc(manager);
  const CDataStore::ShmAllocator<wchar_t> textAlloc(manager);
  constexpr std::size_t slots = CDataStore::MAX_DEVICES + 1;
  constexpr std::size_t devices = CDataStore::MAX_DEVICES;

  if (!AttachArray(segment, "HistoryData", slots, service, r.historyData, [&] {
        return segment.find_or_construct<CDataStore::HistoryVector>("HistoryData")[slots](historyAlloc);
      }))
    return false;
  if (!AttachArray(segment, "AlarmEvent", slots, service, r.alarmEvent, [&] {
        return segment.find_or_construct<CDataStore::AlarmEventVector>("AlarmEvent")[slots](alarmAlloc);
      }))
    return false;
  r.flags = segment.find_or_construct<CDataStore::TFlags>("Flags")();
  r.settings = segment.find_or_construct<CDataStore::TSettings>("Settings")();
  r.transceiverSettings = segment.find_or_construct<CDataStore::TTransceiverSettings>("TransceiverSettings")();
  if (!AttachArray(segment, "LastSeen", devices, service, r.lastSeen, [&] {
        return segment.find_or_construct<COleDateTime>("LastSeen")[devices](0.0, COleDateTime::invalid);
      }))
    return false;
  if (!AttachArray(segment, "CurrentWeather", devices, service, r.currentWeather,
                   [&] { return segment.find_or_construct<CCurrentData>("CurrentWeather")[devices](); }))
    return false;
  const _SWeatherStationConfig defaultConfig{CDeviceConfig()};
  if (!AttachArray(segment, "DeviceConfig", devices, service, r.deviceConfig, [&] {
        return segment.find_or_construct<_SWeatherStationConfig>("DeviceConfig")[devices](defaultConfig);
      }))
    return false;
  if (!AttachArray(segment, "FrontEndConfig", devices, service, r.frontEndConfig,
                   [&] { return segment.find_or_construct<_SWeatherStationConfig>("FrontEndConfig")[devices](); }))
    return false;
  if (!AttachArray(segment, "LastStat", devices, service, r.lastStat,
                   [&] { return segment.find_or_construct<CDataStore::TLastStat>("LastStat")[devices](); }))
    return false;

  const std::wstring folderText = Utf8ToWide(FolderText(folder));
  r.transceiverSerNo = segment.find_or_construct<CDataStore::ShmWString>("TransceiverSerNo")(textAlloc);
  r.outFilePath = segment.find_or_construct<CDataStore::ShmWString>("OutFilePath")(textAlloc);
  r.outFilePath->assign(folderText.begin(), folderText.end());
  const std::wstring outName = folderText + L"Veldrane.dat";
  r.outFileName =
      segment.find_or_construct<CDataStore::ShmWString>("OutFileName")(outName.begin(), outName.end(), textAlloc);
  r.activeDeviceIndex = segment.find_or_construct<unsigned>("ActiveDeviceIndex")(CDataStore::INVALID_DEVICE_ID);

  ReserveBuffers(r);
  return true;
}

std::filesystem::path TemporaryPathFor(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return target.parent_path() / (target.filename().string() + "." + std::to_string(getpid()) + "." +
                                 std::to_string(counter.fetch_add(1)) + "." + std::to_string(now % 1000000) + ".tmp");
}

void LogAccessError(const char* step, int code) {
  Tracer::Instance().Log(1, "Error in %s, LastError = 0x%08x, Message = %ls", step, static_cast<unsigned>(code),
                         GetErrorMessage(static_cast<unsigned long>(code)).c_str());
}

// Removes temporary store files that a creator which has ended left behind
// (each is 40 MiB); the creator's process id is part of the name.
void RemoveAbandonedTemporaries(const std::filesystem::path& target) {
  const std::string prefix = target.filename().string() + ".";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(target.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 4, 4, ".tmp") != 0)
      continue;
    const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
    if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      std::filesystem::remove(entry.path(), ec);
    }
  }
}

// Moves `temp` to `target` unless `target` exists (false then).
bool MoveIntoPlace(const std::filesystem::path& temp, const std::filesystem::path& target) {
  Platform::AtomicFileError error;
  if (Platform::MoveIntoPlace(temp, target, false, false, error)) return true;
  if (error.code != EEXIST) throw bip::interprocess_exception(bip::error_info(error.code));
  return false;
}

// `path` still names the file open at fd (and is no link).
bool NamesFile(const std::filesystem::path& path, int fd) {
  struct stat named {
  }, open{};
  return lstat(path.c_str(), &named) == 0 && fstat(fd, &open) == 0 && named.st_dev == open.st_dev &&
         named.st_ino == open.st_ino;
}

// Builds a complete store file under a temporary name and moves it into
// place, so that nobody ever maps a half-built store. false when `target`
// exists and `replace` is false. Throws interprocess_exception on failure.
// The folder is shared with the store's group: the temporary is made here
// and then used only through its descriptor, never opened again by name,
// so a name swapped for a link meanwhile changes nothing but this build.
// With `replace`, a folder at the target changes places with the store;
// `exchanged` then names where it went.
bool BuildStoreFile(const std::filesystem::path& target, bool replace, bool fullSet,
                    std::filesystem::path* exchanged = nullptr) {
  RemoveAbandonedTemporaries(target);
  const std::filesystem::path temp = TemporaryPathFor(target);
  const int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw bip::interprocess_exception(bip::error_info(errno));
  void* base = MAP_FAILED;
  const auto release = [&] {
    if (base != MAP_FAILED) munmap(base, CDataStore::STORE_SIZE);
    base = MAP_FAILED;
  };
  try {
    // A failure leaves the creator's rights: logged, the store works on.
    const char* step = nullptr;
    if (const int rc = Platform::ApplySharedFileAccess(fd, &step); rc != 0) LogAccessError(step, rc);
    // Reserve the blocks now: a full disk fails here, not as SIGBUS later.
    if (const int rc = posix_fallocate(fd, 0, static_cast<off_t>(CDataStore::STORE_SIZE)); rc != 0)
      throw bip::interprocess_exception(bip::error_info(rc));
    base = mmap(nullptr, CDataStore::STORE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) throw bip::interprocess_exception(bip::error_info(errno));
    {
      Segment segment(bip::create_only, static_cast<char*>(base) + kSegmentOffset,
                      CDataStore::STORE_SIZE - kSegmentOffset);
      DataRecordSet records;
      BuildDataRecords(*segment.get_segment_manager(), true, target.parent_path(), records);
      if (fullSet) {
        segment.find_or_construct<CDataStore::TFrontendActivity>("FrontendActivity")();
        *records.transceiverSettings = CDataStore::TTransceiverSettings();
      }
    }
    // The header word the library's own creation sets last: complete.
    std::atomic_ref<std::uint32_t>(*static_cast<std::uint32_t*>(base)).store(kSegmentInitialized);
    if (msync(base, CDataStore::STORE_SIZE, MS_SYNC) != 0) throw bip::interprocess_exception(bip::error_info(errno));
    release();
    // On disk before it takes the name: after a power cut the store is
    // either missing or whole.
    Platform::AtomicFileError error;
    if (!Platform::SyncFileToDisk(fd, temp, error)) throw bip::interprocess_exception(bip::error_info(error.code));
    // In a folder without the sticky bit a member of the group can replace
    // the name; the store is never taken from another's file.
    if (!NamesFile(temp, fd)) throw bip::interprocess_exception("the store's temporary file was replaced by another");
    bool moved = Platform::MoveIntoPlace(temp, target, replace, true, error) || error.replaced;
    if (!moved && replace && (error.code == EISDIR || error.code == ENOTEMPTY || error.code == EEXIST)) {
      // A file is never renamed over a folder: the two change places.
      if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0)
        throw bip::interprocess_exception(bip::error_info(errno));
      moved = true;
      if (exchanged != nullptr) *exchanged = temp;
      Platform::SyncFolder(target.parent_path());
    }
    if (!moved) {
      if (replace || error.code != EEXIST) throw bip::interprocess_exception(bip::error_info(error.code));
      if (NamesFile(temp, fd)) unlink(temp.c_str());
      close(fd);
      return false;
    }
    // The rename went by name: the temporary may have been swapped since it
    // was checked, and another's file taken the store's name.
    if (!NamesFile(target, fd))
      throw bip::interprocess_exception(
          "the store's temporary file was replaced by another on its way to the store's name, which now holds "
          "that file instead of the store: give the store's folder the sticky bit and create the store again");
    if (error.replaced) {
      Tracer::Instance().Log(1, "data store \"%s\" is in place, but its folder could not be synced: %s", target.c_str(),
                             Platform::ErrnoText(error.code).c_str());
    }
    close(fd);
    return true;
  } catch (...) {
    release();
    if (NamesFile(temp, fd)) unlink(temp.c_str());
    close(fd);
    throw;
  }
}

// Refuses a file that is not a completely built store of the right size:
// mapped, it would be read past its end or before it is whole.
void CheckStoreFile(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) throw bip::interprocess_exception(bip::error_info(errno));
  if (!S_ISREG(st.st_mode)) throw bip::interprocess_exception("store file is not a regular file");
  if (static_cast<std::size_t>(st.st_size) != CDataStore::STORE_SIZE) {
    const std::string text =
        "store file has " + std::to_string(st.st_size) + " bytes instead of " + std::to_string(CDataStore::STORE_SIZE);
    throw bip::interprocess_exception(text.c_str());
  }
  std::uint32_t state = 0;
  if (pread(fd, &state, sizeof state, 0) != static_cast<ssize_t>(sizeof state) || state != kSegmentInitialized) {
    throw bip::interprocess_exception("store file was never completely built");
  }
}

// Maps the whole store file open at fd (checked by CheckStoreFile); a
// private mapping keeps whatever is written in this process. The mapping
// ends with the segment.
std::shared_ptr<Segment> MapStoreFile(int fd, bool copyOnWrite) {
  void* base =
      mmap(nullptr, CDataStore::STORE_SIZE, PROT_READ | PROT_WRITE, copyOnWrite ? MAP_PRIVATE : MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) throw bip::interprocess_exception(bip::error_info(errno));
  Segment* segment = nullptr;
  try {
    segment =
        new Segment(bip::open_only, static_cast<char*>(base) + kSegmentOffset, CDataStore::STORE_SIZE - kSegmentOffset);
  } catch (...) {
    munmap(base, CDataStore::STORE_SIZE);
    throw;
  }
  return std::shared_ptr<Segment>(segment, [base](Segment* s) {
    delete s;
    munmap(base, CDataStore::STORE_SIZE);
  });
}

// Schedules the mapped store's changes for writing, as the library's own
// flush of a mapped file did.
void FlushStoreFile(const Segment& segment) {
  char* base = static_cast<char*>(segment.get_address()) - kSegmentOffset;
  if (msync(base, CDataStore::STORE_SIZE, MS_ASYNC) != 0) throw bip::interprocess_exception(bip::error_info(errno));
}

struct SyncRecordSet {
  CDataStore::TDataGuards* guards = nullptr;
  CDataStore::TRequest* request = nullptr;
  CDataStore::TCurLastCheck* curLastCheck = nullptr;
  CDataStore::TFrontendActivity* frontendActivity = nullptr;
};

// Destroys the synchronisation records that exist and builds them anew.
SyncRecordSet RebuildSyncRecords(Segment& segment) {
  SyncRecordSet r;
  if (auto* old = segment.find<CDataStore::TDataGuards>("Guards").first) segment.destroy_ptr(old);
  r.guards = segment.find_or_construct<CDataStore::TDataGuards>("Guards")();
  if (auto* old = segment.find<CDataStore::TRequest>("Request").first) segment.destroy_ptr(old);
  r.request = segment.find_or_construct<CDataStore::TRequest>("Request")();
  if (auto* old = segment.find<CDataStore::TCurLastCheck>("CurLastCheck").first) segment.destroy_ptr(old);
  r.curLastCheck = segment.find_or_construct<CDataStore::TCurLastCheck>("CurLastCheck")();
  if (auto* old = segment.find<CDataStore::TFrontendActivity>("FrontendActivity").first) segment.destroy_ptr(old);
  r.frontendActivity = segment.find_or_construct<CDataStore::TFrontendActivity>("FrontendActivity")();
  return r;
}

// A block of `bytes` at `p` lies inside the mapped segment.
bool InSegment(const Segment& segment, const void* p, std::size_t bytes) {
  const auto* base = static_cast<const char*>(segment.get_address());
  const auto* at = static_cast<const char*>(p);
  return at >= base && bytes <= segment.get_size() && static_cast<std::size_t>(at - base) <= segment.get_size() - bytes;
}

template <class Vector>
bool VectorInSegment(const Segment& segment, const Vector& v) {
  using T = typename Vector::value_type;
  if (v.size() > v.capacity() || v.capacity() > segment.get_size() / sizeof(T)) return false;
  return v.capacity() == 0 || InSegment(segment, v.data(), v.capacity() * sizeof(T));
}

bool TextInSegment(const Segment& segment, const CDataStore::ShmWString& text) {
  if (text.size() > text.capacity() || text.capacity() >= segment.get_size() / sizeof(wchar_t)) return false;
  // Short texts live inside the record itself.
  return InSegment(segment, text.data(), (text.size() + 1) * sizeof(wchar_t)) ||
         (static_cast<const void*>(text.data()) >= static_cast<const void*>(&text) &&
          static_cast<const void*>(text.data() + text.size()) <= static_cast<const void*>(&text + 1));
}

std::string DatedName(const std::filesystem::path& path, unsigned attempt) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%04d_%02d_%02d_%02d_%02d_%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string name = path.filename().string() + "." + stamp;
  if (attempt > 0) name += "-" + std::to_string(attempt);
  return name + ".damaged";
}

}  // namespace

CDataStore::TSettings::TSettings()
    : LastRegisteredDevice(INVALID_DEVICE_ID),
      TransceiverId(INVALID_DEVICE_ID),
      CommModeInterval(3),
      PreambleDuration(10000),
      RegisterWaitTime(15000),
      TransceiverIdChanged(false),
      DownloadHistory(false),
      UpdateDeviceTime(false),
      Padding(0) {
  for (auto& id : RegisteredDevices) id = INVALID_DEVICE_ID;
  for (auto& flag : ReReadHistory) flag = false;
}

CDataStore::TLastStat::TLastStat()
    : LastCurrentWeatherTime(COleDateTime::Invalid()),
      LastHistoryDataTime(COleDateTime::Invalid()),
      LastConfigTime(COleDateTime::Invalid()),
      LastAlarmEventTime(COleDateTime::Invalid()),
      LastLinkQuality(0xFFFFFFFFu),
      LastHistoryIndex(0xFFFFFFFFu),
      OutstandingHistorySets(0xFFFFFFFFu) {
  LastBatteryStatus.set();
}

bool SetDataStoreFileSecurity(const std::filesystem::path& path) {
  // The folder is shared: never through a link, never a pipe's open.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    LogAccessError("open", errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    LogAccessError("open", EINVAL);
    return false;
  }
  const char* step = nullptr;
  const int rc = Platform::ApplySharedFileAccess(fd, &step);
  close(fd);
  if (rc != 0) LogAccessError(step, rc);
  return rc == 0;
}

std::filesystem::path CDataStore::StorePath() {
  std::filesystem::path folder;
  try {
    folder = Platform::CommonAppDataFolder();
  } catch (...) {
    return {};
  }
  if (folder.empty()) return {};
  return folder / STORE_NAME;
}

std::string CDataStore::ForeignEntryAt(const std::filesystem::path& path, uid_t owner) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return {};
  std::string what = Platform::NotOwnFile(st, owner);
  if (what.empty() || !S_ISREG(st.st_mode) || st.st_uid != 0) return what;
  // Root's plain file: the store install made. With other names (a backup made of hard
  // links) only a store: a member may link in another file of root's where
  // the system lets it.
  if (st.st_nlink == 1) return {};
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat opened {};
  std::string why;
  const bool store = fd >= 0 && fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino &&
                     IsStoreFile(fd, why);
  if (fd >= 0) close(fd);
  return store ? std::string() : std::string("a file with other names");
}

bool CDataStore::ReplaceForeignEntry(std::string& fate) {
  const std::filesystem::path path = StorePath();
  if (path.empty()) return false;
  fate = "removed";
  try {
    std::filesystem::path exchanged;
    BuildStoreFile(path, true, true, &exchanged);
    if (!exchanged.empty()) {
      if (rmdir(exchanged.c_str()) != 0) fate = "moved to \"" + exchanged.filename().string() + "\"";
      else Platform::SyncFolder(path.parent_path());
    }
    return true;
  } catch (const bip::interprocess_exception& e) {
    Tracer::Instance().Log(1, "interprocess_exception %s in: %s", e.what(), kCreateSignature);
  } catch (const std::exception& e) {
    Tracer::Instance().Log(1, "std::exception %s in: %s", e.what(), kCreateSignature);
  }
  return false;
}

bool CDataStore::IsStoreFile(int fd, std::string& reason) {
  try {
    CheckStoreFile(fd);
    return true;
  } catch (const bip::interprocess_exception& e) {
    reason = e.what();
    return false;
  }
}

CDataStore::EFileCheck CDataStore::VerifyStoreFile(const std::filesystem::path& path, std::string& reason) {
  // The folder is shared with the store's group: never through a link,
  // never waiting at a pipe.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return EFileCheck::Sound;
    reason = Platform::ErrnoText(errno);
    return EFileCheck::Unreadable;
  }
  try {
    std::shared_ptr<Segment> mapped;
    try {
      CheckStoreFile(fd);
      // A private mapping: whatever the steps below write stays in this process.
      mapped = MapStoreFile(fd, true);
    } catch (...) {
      close(fd);
      throw;
    }
    close(fd);
    Segment& segment = *mapped;
    if (!segment.check_sanity()) {
      reason = "its allocator's free blocks are inconsistent";
      return EFileCheck::Damaged;
    }
    std::size_t names = 0;
    for (auto it = segment.named_begin(); it != segment.named_end(); ++it) {
      if (!InSegment(segment, it->name(), it->name_length() + 1) || ++names > 1000) {
        reason = "its name index is broken";
        return EFileCheck::Damaged;
      }
    }
    // The service's own steps when it opens the store.
    segment.find_or_construct<TSyncGeneration>("SyncGeneration")();
    RebuildSyncRecords(segment);
    DataRecordSet r;
    BuildDataRecords(*segment.get_segment_manager(), true, path.parent_path(), r);
    for (unsigned slot = 0; slot <= MAX_DEVICES; ++slot) {
      if (!VectorInSegment(segment, r.historyData[slot]) || !VectorInSegment(segment, r.alarmEvent[slot])) {
        reason = "the record buffer of slot " + std::to_string(slot) + " is broken";
        return EFileCheck::Damaged;
      }
    }
    for (const ShmWString* text : {r.transceiverSerNo, r.outFilePath, r.outFileName}) {
      if (!TextInSegment(segment, *text)) {
        reason = "a text record is broken";
        return EFileCheck::Damaged;
      }
    }
    if (!segment.check_sanity()) {
      reason = "its allocator's free blocks are inconsistent";
      return EFileCheck::Damaged;
    }
    return EFileCheck::Sound;
  } catch (const std::exception& e) {
    reason = e.what();
    return EFileCheck::Damaged;
  }
}

CDataStore::ESetAside CDataStore::SetAsideStoreFile(const std::filesystem::path& path, std::filesystem::path& keptAs,
                                                    int& error) {
  error = 0;
  // Every opener holds a shared lock on the file.
  Platform::FileLock exclusive;
  if (!exclusive.TryAcquire(path, Platform::FileLock::Mode::Exclusive, false)) {
    error = exclusive.Error();
    return error == EAGAIN ? ESetAside::InUse : ESetAside::Failed;
  }
  if (!exclusive.StillNamedBy(path)) {
    error = ESTALE;
    return ESetAside::Failed;
  }
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path target = path.parent_path() / DatedName(path, attempt);
    try {
      if (MoveIntoPlace(path, target)) {
        Platform::SyncFolder(path.parent_path());
        keptAs = target;
        return ESetAside::Moved;
      }
    } catch (const bip::interprocess_exception& e) {
      error = e.get_native_error() != 0 ? e.get_native_error() : EIO;
      return ESetAside::Failed;
    }
  }
  error = EEXIST;
  return ESetAside::Failed;
}

void CDataStore::Open(const std::filesystem::path& path) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    Platform::FileLock lock;
    if (!lock.Acquire(path, Platform::FileLock::Mode::Shared, false, kOpenWait)) {
      if (lock.Error() == ENOENT) {
        // Missing: build it; losing the race to another creator is fine.
        BuildStoreFile(path, false, false);
        continue;
      }
      throw bip::interprocess_exception(bip::error_info(lock.Error()));
    }
    // Re-created meanwhile: the lock is on a file nobody opens any more.
    if (!lock.StillNamedBy(path)) continue;
    CheckStoreFile(lock.Fd());
#ifdef VELDRANE_TEST_HOOKS
    Platform::StopForTestAt("store-checked");  // no trace of it in a release program
#endif
    // The file checked, through its descriptor: the owner of the name may
    // have put a link there since.
    file_ = MapStoreFile(lock.Fd(), false);
    openerLock_ = std::move(lock);
    return;
  }
  throw bip::interprocess_exception("store file kept changing while it was opened");
}

CDataStore::CDataStore(bool service) : service_(service) {
  const std::filesystem::path path = StorePath();
  if (path.empty()) return;
  std::error_code ec;
  const bool existed = std::filesystem::exists(path, ec);
  Tracer& log = Tracer::Instance();
  log.Log(4, "CDataStore ctor mode=%s path=%s existed=%d", service ? "service" : "frontend", path.c_str(),
          existed ? 1 : 0);
  try {
    Open(path);
    allocator_ = std::make_shared<ShmAllocator<void>>(file_->get_segment_manager());
    log.Log(4, "CDataStore mapped file opened or created");
    if (!existed) {
      // The access rules were given to the file before it was moved into place.
      log.Log(4, "CDataStore applied ACLs to newly created datastore");
    }

    if (service_) {
      ReplaceSyncRecords();
    } else {
      AttachSyncRecords();
    }

    DataRecordSet r;
    const bool complete = BuildDataRecords(*file_->get_segment_manager(), service_, path.parent_path(), r);
    historyData_ = r.historyData;
    alarmEvent_ = r.alarmEvent;
    flags_ = r.flags;
    settings_ = r.settings;
    transceiverSettings_ = r.transceiverSettings;
    lastSeen_ = r.lastSeen;
    currentWeather_ = r.currentWeather;
    deviceConfig_ = r.deviceConfig;
    frontEndConfig_ = r.frontEndConfig;
    lastStat_ = r.lastStat;
    transceiverSerNo_ = r.transceiverSerNo;
    outFilePath_ = r.outFilePath;
    outFileName_ = r.outFileName;
    activeDeviceIndex_ = r.activeDeviceIndex;
    if (!complete) return;

    FlushStoreFile(*file_);
    log.Log(4, "CDataStore initialization finished");
  } catch (const bip::interprocess_exception& e) {
    log.Log(1, "interprocess_exception %s in: %s", e.what(), kCtorSignature);
  }
}

CDataStore::~CDataStore() {
  try {
    if (file_) FlushStoreFile(*file_);
  } catch (const bip::interprocess_exception& e) {
    Tracer::Instance().Log(1, "interprocess_exception \"%s\" in __thiscall CDataStore::~CDataStore(void)", e.what());
  } catch (const std::exception& e) {
    Tracer::Instance().Log(1, "std::exception \"%s\" in __thiscall CDataStore::~CDataStore(void)", e.what());
  }
  allocator_.reset();
  file_.reset();
  openerLock_.Release();
  EndStoreLockMisses();
}

void CDataStore::ReplaceSyncRecords() {
  Segment& segment = *file_;
  generation_ = segment.find_or_construct<TSyncGeneration>("SyncGeneration")();
  std::uint32_t generation = generation_->Value.load(std::memory_order_acquire);
  if (generation & 1u) ++generation;  // a service that ended while replacing them
  // Odd: from now on the desktop side treats the records as missing.
  generation_->Value.store(generation + 1, std::memory_order_seq_cst);
  std::this_thread::sleep_for(kRetireGrace);

  auto* oldGuards = segment.find<TDataGuards>("Guards").first;
  auto* oldRequest = segment.find<TRequest>("Request").first;
  auto* oldCheck = segment.find<TCurLastCheck>("CurLastCheck").first;
  if (oldGuards || oldRequest || oldCheck) {
    // Let everyone still inside them leave: wake the condition waiters and
    // wait until no one waits for or holds one of the mutexes.
    std::vector<Platform::RobustMutex*> mutexes;
    std::vector<Platform::SharedCondition*> conditions;
    if (oldGuards) {
      for (auto* m : {&oldGuards->Flags, &oldGuards->LastSeen, &oldGuards->CurrentWeather, &oldGuards->HistoryData,
                      &oldGuards->Settings, &oldGuards->DeviceConfig, &oldGuards->FrontEndConfig, &oldGuards->Status,
                      &oldGuards->ActivityData, &oldGuards->AlarmEvent, &oldGuards->ActiveDeviceIndex})
        mutexes.push_back(m);
    }
    if (oldRequest) {
      mutexes.push_back(&oldRequest->Lock);
      conditions.push_back(&oldRequest->Changed);
    }
    if (oldCheck) {
      mutexes.push_back(&oldCheck->Lock);
      conditions.push_back(&oldCheck->Answered);
      conditions.push_back(&oldCheck->Asked);
    }
    // A condition keeps no count of its waiters: the woken ones show up as
    // lockers of the mutexes, so they get the grace to get there first.
    for (auto* c : conditions) c->NotifyAll();
    std::this_thread::sleep_for(kRetireGrace);
    const auto end = std::chrono::steady_clock::now() + kRetireWait;
    for (;;) {
      for (auto* c : conditions) c->NotifyAll();
      bool idle = true;
      for (auto* m : mutexes) {
        if (m->Waiters() != 0) {
          idle = false;
          continue;
        }
        // A holder that ended is recovered here; a live one makes us wait.
        if (Platform::RobustMutex::IsAcquired(m->TryLock())) {
          m->Unlock();
        } else {
          idle = false;
        }
      }
      if (idle || std::chrono::steady_clock::now() >= end) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  const SyncRecordSet rebuilt = RebuildSyncRecords(segment);
  guards_ = rebuilt.guards;
  request_ = rebuilt.request;
  curLastCheck_ = rebuilt.curLastCheck;
  frontendActivity_ = rebuilt.frontendActivity;

  generation_->Value.store(generation + 2, std::memory_order_seq_cst);
  cachedGeneration_ = generation + 2;
  syncCached_ = true;
}

void CDataStore::AttachSyncRecords() {
  Segment& segment = *file_;
  std::lock_guard<std::mutex> lock(syncMutex_);
  generation_ = segment.find<TSyncGeneration>("SyncGeneration").first;
  const std::uint32_t generation = generation_ ? generation_->Value.load(std::memory_order_acquire) : 0;
  guards_ = segment.find<TDataGuards>("Guards").first;
  request_ = segment.find<TRequest>("Request").first;
  curLastCheck_ = segment.find<TCurLastCheck>("CurLastCheck").first;
  frontendActivity_ = segment.find<TFrontendActivity>("FrontendActivity").first;
  cachedGeneration_ = generation;
  syncCached_ = generation_ != nullptr && (generation & 1u) == 0;
  Tracer::Instance().Log(4, "CDataStore frontend attach: Guards=%p Request=%p CurLastCheck=%p FrontEndActivity=%p",
                         static_cast<void*>(guards_), static_cast<void*>(request_), static_cast<void*>(curLastCheck_),
                         static_cast<void*>(frontendActivity_));
  if (!guards_ || !request_ || !curLastCheck_ || !frontendActivity_) {
    Tracer::Instance().Log(1, "CDataStore frontend attached before service initialized synchronization objects");
  }
}

CDataStore::SyncRecords CDataStore::GetSyncRecords() {
  SyncRecords out;
  if (!file_) return out;
  if (service_) {
    out.Guards = guards_;
    out.Request = request_;
    out.CurLastCheck = curLastCheck_;
    out.FrontendActivity = frontendActivity_;
    return out;
  }
  std::lock_guard<std::mutex> lock(syncMutex_);
  if (generation_ == nullptr) {
    const auto now = std::chrono::steady_clock::now();
    if (now < nextGenerationLookup_) return out;
    generation_ = file_->find<TSyncGeneration>("SyncGeneration").first;
    if (generation_ == nullptr) {
      nextGenerationLookup_ = now + kGenerationLookupInterval;
      return out;  // no service has run on this file
    }
  }
  const std::uint32_t generation = generation_->Value.load(std::memory_order_acquire);
  out.Generation = &generation_->Value;
  out.GenerationValue = generation;
  if (generation & 1u) return out;  // being replaced right now
  if (!syncCached_ || generation != cachedGeneration_) {
    guards_ = file_->find<TDataGuards>("Guards").first;
    request_ = file_->find<TRequest>("Request").first;
    curLastCheck_ = file_->find<TCurLastCheck>("CurLastCheck").first;
    frontendActivity_ = file_->find<TFrontendActivity>("FrontendActivity").first;
    if (generation_->Value.load(std::memory_order_acquire) != generation) {
      syncCached_ = false;
      return out;
    }
    cachedGeneration_ = generation;
    syncCached_ = true;
  }
  out.Guards = guards_;
  out.Request = request_;
  out.CurLastCheck = curLastCheck_;
  out.FrontendActivity = frontendActivity_;
  return out;
}

bool CDataStore::CreateDataStore(bool deleteExisting) {
  const std::filesystem::path path = StorePath();
  if (path.empty()) return false;
  Platform::FileLock exclusive;
  try {
    if (deleteExisting) {
      // Every opener holds a shared lock on the store: it is in use when we
      // cannot lock it exclusively, and must not be pulled away under them.
      if (!exclusive.TryAcquire(path, Platform::FileLock::Mode::Exclusive, false) && exclusive.Error() != ENOENT) {
        if (exclusive.Error() == EAGAIN) {
          Tracer::Instance().Log(1, "data store \"%s\" is in use by another process in: %s", path.c_str(),
                                 kCreateSignature);
          return false;
        }
        // What a member put at the name is no store anyone maps: replaced
        // as a store is.
        const std::string what = ForeignEntryAt(path, geteuid());
        if (what.empty()) throw bip::interprocess_exception(bip::error_info(exclusive.Error()));
        Tracer::Instance().Log(2, "%s is at the store's name \"%s\": it is replaced", what.c_str(), path.c_str());
      }
    } else if (std::filesystem::exists(std::filesystem::symlink_status(path))) {
      throw bip::interprocess_exception(bip::error_info(EEXIST));
    }
    std::filesystem::path exchanged;
    if (!BuildStoreFile(path, deleteExisting, true, &exchanged))
      throw bip::interprocess_exception(bip::error_info(EEXIST));
    if (!exchanged.empty() && rmdir(exchanged.c_str()) != 0)
      Tracer::Instance().Log(2, "the folder that was at the store's name holds files: it is moved to \"%s\"",
                             exchanged.c_str());
    return true;
  } catch (const bip::interprocess_exception& e) {
    Tracer::Instance().Log(1, "interprocess_exception %s in: %s", e.what(), kCreateSignature);
  } catch (const std::exception& e) {
    Tracer::Instance().Log(1, "std::exception %s in: %s", e.what(), kCreateSignature);
  }
  return false;
}
