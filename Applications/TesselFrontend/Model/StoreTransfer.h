#pragma once
// Moving what the service's store holds of a logger into the logger's model
// and files, and letting the store go of it once it is on disk; and what a
// change of the store's active device would cost, saved first.
//
// The store keeps the records of its active device in one large buffer and
// those of every other station in a small one of its own. When another
// station becomes active, the large buffer goes back into the small one and
// whatever does not fit is gone; a station removed from the store loses
// everything. So before either happens, the records are put on disk.
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "AlarmEvent.h"
#include "Database.h"
#include "Device.h"
#include "HistoryDataSet.h"
#include "Model.h"

class CBackEndComu;

enum class StoreRead {
  // The reading cycle's polls: the logger becomes the active device.
  Activating,
  // Wherever the records are kept now; the active device stays.
  InPlace,
};

struct StoreTransfer {
  // Merged by this transfer (filtered as the merge leaves them).
  std::vector<CHistoryDataSet> history;
  std::vector<CHistoryDataSet> updates;
  std::vector<CAlarmEvent> events;
  // False when the store left a read or a release unanswered (a lock missed
  // its deadline, or the station is no longer registered).
  bool answered = true;
};

// Reads the logger's records from the store, merges those not merged before
// into the model and its files, syncs the files and releases from the store
// what is on disk. The first read or release the store cannot answer ends
// the transfer (one missed lock deadline at most): nothing is released after
// a read it did not answer; a list not read keeps what the model held of it.
// beforeMerge sees the records that are new to the model as read, before
// the merge filters them.
StoreTransfer TransferStoreRecords(Model& model, CBackEndComu& link, unsigned device, StoreRead read,
                                   const std::function<void(const StoreTransfer&)>& beforeMerge = {});

// Records of a logger that stay in the store because they could not be
// saved; or a store that could not be read, which counts as records
// waiting whose number and cost are not known.
struct WaitingRecords {
  // A store that could not be read.
  static WaitingRecords Unread() { return WaitingRecords(); }
  bool IsUnread() const { return !records; }

  // Invalid when the store could not be read.
  Device logger;
  // How many wait; none when the store could not be read.
  std::optional<std::size_t> records;
  // Of those, lost if the change goes on.
  std::size_t lost = 0;
  // Why they were not saved: the files that could not be written, or what
  // stopped the saving. Neither when the store gave its records only in
  // part.
  std::vector<Model::FileProblem> problems;
  std::string failure;
};

// Whether any of them is a store that could not be read.
bool AnyUnread(const std::vector<WaitingRecords>& waiting);

// Whether going on now would lose more than the user accepted by going on
// with `accepted`: a logger losing more records than it did, one losing
// records that was not named as losing any, or a store that cannot be read
// now where it could be before.
bool CostGrew(const std::vector<WaitingRecords>& accepted, const std::vector<WaitingRecords>& now);

// A change that makes another station the store's active device: one
// source for what the hand-over saves first and for the slot it hands the
// store over to.
class StoreChange {
 public:
  // A logger shown: its reads make the station `device` active.
  static StoreChange Show(unsigned device) { return StoreChange(device & 0xFFu, device); }
  // A new station registered into the slot becomes active; the one
  // registered there before leaves the store.
  static StoreChange Register(unsigned slot) { return StoreChange(slot, std::nullopt); }

  unsigned Slot() const { return slot_; }
  // The station shown; none for a registration.
  std::optional<unsigned> Shown() const { return device_; }

 private:
  StoreChange(unsigned slot, std::optional<unsigned> device) : slot_(slot), device_(device) {}
  unsigned slot_;
  std::optional<unsigned> device_;
};

class StoreHandOver {
 public:
  // Each call below is one attempt (passing this point, Platform's
  // CountForTest): it never waits for the store and asks it nothing again;
  // the first answer the store cannot give ends it as "could not be read".
  // Waiting for the store is the caller's.
  static constexpr const char* kAttemptPoint = "store-hand-over-attempt";

  // shown: the model of the logger whose records the store's large buffer
  // holds as far as the screen knows (may be empty); other loggers' models
  // are loaded from the database's devices when needed.
  StoreHandOver(boost::shared_ptr<Model> shown, boost::shared_ptr<Database> database, CBackEndComu& link);

  // Before the station `next` becomes the active device (none: a station
  // yet to be registered) and the station `removed` leaves the store: saves
  // what the change would cost. The shown logger's records are always
  // saved. Returns what could not be saved and would be lost, or would stay
  // only in the store because its files cannot be written.
  std::vector<WaitingRecords> SaveBefore(std::optional<unsigned> next, std::optional<unsigned> removed = std::nullopt);
  // The same before a new station is registered into the slot: the one
  // registered there leaves the store.
  std::vector<WaitingRecords> SaveBeforeRegistering(unsigned slot);
  // The one that fits the change.
  std::vector<WaitingRecords> SaveBefore(const StoreChange& change);

 private:
  std::vector<WaitingRecords> Attempt(std::optional<unsigned> next, std::optional<unsigned> removed);
  // leaves: the station leaves the store, and all its records with it.
  // False when the store could not be read (an unread entry is added).
  bool Save(unsigned device, bool leaves, std::vector<WaitingRecords>& waiting);
  Device LoggerOf(unsigned device);
  boost::shared_ptr<Model> ModelOf(unsigned device);

  boost::shared_ptr<Model> shown_;
  boost::shared_ptr<Database> database_;
  CBackEndComu& link_;
};
