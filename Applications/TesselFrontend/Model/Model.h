#pragma once
// The desktop program's in-memory picture of the logger shown: its device,
// every history record, the records carrying an alarm, its alarm events and
// the last polled status. It owns the logger's two files.
//
// One lock guards everything but CurrentDevice(); it is used from the
// hardware worker thread and the window thread and is never held while
// Changed is emitted, so slots may call the accessors.
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "AlarmEvent.h"
#include "DataStore.h"
#include "Database.h"
#include "Device.h"
#include "DeviceRepository.h"
#include "HistoryDataSet.h"
#include "HistoryMerge.h"
#include "HistorySource.h"

class ModelInitializer;
namespace Platform {
class AtomicFile;
}

class Model : public HistorySource {
 public:
  using ptime = boost::posix_time::ptime;
  using time_duration = boost::posix_time::time_duration;

  boost::signals2::signal<void()> Changed;

  // Connects to the database at Options::GetDatabasePath.
  Model();
  // Uses the given connection for the device rows.
  explicit Model(boost::shared_ptr<Database> database);
  // Makes a last attempt to write records still pending for the files.
  ~Model() override;
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // By reference and without the lock.
  Device& CurrentDevice() { return _Device; }
  const Device& CurrentDevice() const { return _Device; }

  // index must be below the matching count.
  CHistoryDataSet History(unsigned index) const;
  unsigned HistoryCount() const;
  CHistoryDataSet AllHistory(unsigned index) const;
  unsigned AllHistoryCount() const;
  unsigned AlarmHistoryCount() const;
  CAlarmEvent AlarmEvent(unsigned index) const;
  unsigned AlarmEventCount() const;
  // The first event with that time and channel; an empty event when none.
  CAlarmEvent FindAlarmEvent(const ptime& time, unsigned channel) const;

  bool HistoryTimeRange(ptime& first, ptime& last) const override;
  // Appends the records from begin to end (both included) in stored order;
  // with an interval above zero the appended records are thinned to one per
  // interval, the first mark being begin + interval.
  void GetHistory(const ptime& begin, const ptime& end, const time_duration& interval,
                  std::vector<CHistoryDataSet>& out) const override;
  // The same records in place, under the model lock: visit must not call
  // the model.
  void VisitHistory(const ptime& begin, const ptime& end, const time_duration& interval,
                    const HistoryVisitor& visit) const override;
  // Appends, in stored order, the events from begin to end (both included).
  void GetAlarmEvents(const ptime& begin, const ptime& end, std::vector<CAlarmEvent>& out) const;

  bool AlarmEventsOnly() const;
  // Writes the device row, then switches the shown records and emits
  // Changed. A failed write throws and changes nothing.
  void SetAlarmEventsOnly(bool on);
  bool ShowDewpointInOverview() const;
  // Writes the device row; no signal. A failed write throws and changes nothing.
  void SetShowDewpointInOverview(bool on);

  CDataStore::TLastStat LastStat() const;
  void SetLastStat(const CDataStore::TLastStat& stat);

  // Merges polled data into memory and the files; the vectors are filtered
  // in place. Records or events whose file write failed stay pending and are
  // written with the next merge. Emits Changed when anything is left to merge.
  void MergeNewData(std::vector<CHistoryDataSet>& newRecords, std::vector<CHistoryDataSet>& updates,
                    std::vector<CAlarmEvent>& newEvents);

  // Deletes the records with the time stamps of the given ones (sorted by
  // time) from memory and rewrites the history file, keeping the old one as
  // ".bak". Memory and file change together or not at all: false (logged)
  // when the new file could not be written or the file was not loaded
  // whole; a failed rename or remove throws
  // std::filesystem::filesystem_error. Emits Changed on success.
  bool DeleteHistoryDatasets(const std::vector<CHistoryDataSet>& records);
  // Both remove the file first; a failed removal throws and leaves memory as
  // it was. Both emit Changed.
  void DeleteAllHistory();
  // The alarm flags of the history records stay.
  void DeleteAllAlarmEvents();

  // Records and events still waiting to be written to the files.
  std::size_t PendingCount() const;

  // A file of the logger that could not be written or synced, and why.
  struct FileProblem {
    std::filesystem::path file;
    int error = 0;
    bool operator==(const FileProblem&) const = default;
  };
  // The causes met since everything was last on disk, oldest first; each
  // is logged once. Empty once it all is on disk.
  std::vector<FileProblem> WriteProblems() const;
  // The files that were there but could not be read when the model was
  // loaded, in the order met: what they hold is not shown, and nothing
  // writes over them (the model rewrites no file it could not read).
  std::vector<FileProblem> ReadProblems() const;

  // Records polled from the service's store. The store keeps them, and
  // gives them again with every poll, until they are released.
  struct StoreRecords {
    std::vector<CHistoryDataSet> history;
    std::vector<CAlarmEvent> events;
  };
  // The polled records that come after those merged from earlier polls.
  StoreRecords NotYetMerged(const StoreRecords& polled) const;
  // After the merge: what the store holds of this logger now. A list whose
  // read failed (history or events false) keeps what was held of it.
  void HoldPolled(StoreRecords polled, bool history = true, bool events = true);
  // Syncs what was written to the files and gives the held lists that are
  // now safely on disk; a list with anything not on disk yet stays empty.
  StoreRecords Releasable();
  // The store let go of the history or alarm-event list Releasable gave.
  void Released(bool history, bool events);

 private:
  friend class ModelInitializer;

  using RecordList = std::vector<CHistoryDataSet>;

  static bool InTimeOrder(const RecordList& history);
  // Takes over what the loader read (swapped in when memory is empty);
  // complete is false when the file could not be read whole. info: what the
  // loader learnt of the file and the records (null: nothing), taken over.
  void InstallLoadedHistory(RecordList& loaded, bool complete, LoadedFile* info);
  // Takes over the loaded alarm events; known: what the loader learnt of the file.
  void InstallLoadedEvents(std::vector<CAlarmEvent>& loaded, const KnownFile& known);
  void NoteReadProblem(const std::filesystem::path& file, int error);
  void RebuildAlarmHistory();
  // Brings _AlarmHistory up to date for the records of these time keys
  // (sorted in place); both lists must be in time order.
  void RefreshAlarmHistory(std::vector<std::int64_t>& keys);
  // Gives back spare room beyond a quarter of the size (after a deletion).
  void TrimHistoryCapacity();
  void SetHistoryPointer();
  void RefreshFromMemory(RecordList& records) const;
  // The places of the records of these times in _AllHistory (the first of
  // each time, kNotInList for none); empty when _AllHistory is not in time
  // order or not known to be the file.
  template <typename Records>
  std::vector<std::size_t> HistoryPlaces(const Records& records) const;
  // The file's records no longer follow _AllHistory's unless the batch's
  // new records went to its end, in the order the file gets them.
  void CheckAppendedAtEnd(std::size_t oldSize, const RecordList& newRecords);
  void BuildAlarmEventIndex() const;
  void WriteToFiles(const RecordList& updates, const RecordList& newRecords, const std::vector<CAlarmEvent>& newEvents);
  void NoteWriteProblem(const std::filesystem::path& file, int error, const std::string& text);
  // Forgets the problems once nothing waits for the files any more.
  void ClearWriteProblemIfWritten();
  bool SyncFile(const std::filesystem::path& file, bool& unsynced, bool& written);
  // A file this model wrote to is gone: memory's copy takes its place
  // (synced). 0, or the errno of the step that failed.
  int RestoreFile(const std::filesystem::path& file);
  void MarkHistoryFileKnown();
  // Writes the history without the deleted records to the file's temporary
  // and finishes it (synced, closed); false after logging why.
  bool WriteHistoryCopy(Platform::AtomicFile& file, const std::vector<CHistoryDataSet>& deleted) const;
  void UpdateDeviceRow(const std::function<void(Device&)>& change);

  Device _Device;
  RecordList* _History;
  DeviceRepository _Repository;
  RecordList _AllHistory;
  RecordList _AlarmHistory;
  CDataStore::TLastStat _LastStat;
  std::vector<CAlarmEvent> _AlarmEvents;
  mutable boost::mutex _Mutex;

  // The first of _AlarmEvents for each time and channel; the merge keeps it
  // up to date, other changes drop it to be built on the next look-up.
  mutable AlarmEventIndex _AlarmEventIndex;

  // _AllHistory is in time order, so ranges are found by binary search.
  bool _AllHistorySorted = true;
  // Memory lacks records of the history file (a failed load): rewriting the
  // file from memory would lose them.
  bool _HistoryIncomplete = false;
  // While they agree, record i of a file is record i of _AllHistory or
  // _AlarmEvents: the merge writes at places found in memory instead of
  // searching the file. Learnt by loading a file whole and by writing a
  // file from memory; lost to a failed write, to new records that memory
  // puts in another place than the end of the file, and to a file changed
  // by someone else.
  KnownFile _HistoryFile;
  KnownFile _EventFile;
  // Taken into memory but not yet into the files.
  RecordList _PendingUpdates;
  RecordList _PendingAppends;
  std::vector<CAlarmEvent> _PendingEvents;
  std::vector<CAlarmEvent> _PendingMarks;
  // Not known to be on disk: written since the last sync, or found in the
  // file by a new model (a crash may have left them in the cache only).
  bool _HistoryUnsynced = true;
  bool _EventsUnsynced = true;
  // This model has written to the file since its last sync: a file gone at
  // the sync took those writes with it.
  bool _HistoryWritten = false;
  bool _EventsWritten = false;
  bool _SyncFailed = false;
  std::vector<FileProblem> _WriteProblems;
  std::vector<FileProblem> _ReadProblems;
  // Merged, not yet released by the store.
  StoreRecords _Held;
};

// The current device's ProductionID; -1 for an empty pointer or an invalid device.
int GetCurrentDeviceId(const boost::shared_ptr<Model>& model);

// The process-wide current model and the signal announcing a new one.
class CurrentModelHolder {
 public:
  using ModelChangedSignal = boost::signals2::signal<void(boost::shared_ptr<Model>)>;

  static CurrentModelHolder& Instance();

  boost::shared_ptr<Model> Get() const;
  void Set(const boost::shared_ptr<Model>& model);

  ModelChangedSignal modelChanged;

 private:
  CurrentModelHolder() = default;
  mutable boost::mutex _Mutex;
  boost::shared_ptr<Model> _Model;
};

// Stores the model, then emits modelChanged with it on the calling thread.
void SetCurrentModel(boost::shared_ptr<Model> model);
// A copy of the current model, empty before the first SetCurrentModel.
boost::shared_ptr<Model> GetCurrentModel();
boost::signals2::connection ConnectCurrentModelChanged(const CurrentModelHolder::ModelChangedSignal::slot_type& slot);
