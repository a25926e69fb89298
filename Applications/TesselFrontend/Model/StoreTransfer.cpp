#include "StoreTransfer.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <exception>
#include <optional>

#include "BackEndComu.h"
#include "DataStore.h"
#include "DeviceRepository.h"
#include "ModelInitializer.h"
#include "Platform/Process.h"
#include "Tracer.h"

namespace {

// What an attempt found, in the log: the records of each logger that wait
// and their cost. A store that could not be read is told by the store's own
// lines and by the caller, which knows what it waits for.
void LogWaiting(const std::vector<WaitingRecords>& waiting) {
  for (const WaitingRecords& entry : waiting)
    if (!entry.IsUnread())
      Tracer::Instance().Log(
          Tracer::LEVEL_WARNING, "%u records of logger %d wait in the service's store; %u would be lost",
          static_cast<unsigned>(*entry.records), entry.logger.Channel(), static_cast<unsigned>(entry.lost));
}

}  // namespace

StoreTransfer TransferStoreRecords(Model& model, CBackEndComu& link, unsigned device, StoreRead read,
                                   const std::function<void(const StoreTransfer&)>& beforeMerge) {
  StoreTransfer transfer;
  Model::StoreRecords polled;
  const bool activating = read == StoreRead::Activating;
  const bool history =
      activating ? link.PollHistoryData(polled.history, device) : link.PeekHistoryData(polled.history, device);
  // A store that did not answer is not asked again now: the events wait
  // for the next reading.
  const bool events = history && (activating ? link.PollAlarmEvents(polled.events, device)
                                             : link.PeekAlarmEvents(polled.events, device));

  // The store gives every record again until it is released: only what
  // follows the records merged before is new.
  Model::StoreRecords fresh = model.NotYetMerged(polled);
  transfer.history = std::move(fresh.history);
  transfer.events = std::move(fresh.events);
  if (beforeMerge) beforeMerge(transfer);
  if (!transfer.history.empty()) Platform::StopForTestAt("merge");
  // May wait for the window thread: the model's change slots send to it.
  model.MergeNewData(transfer.history, transfer.updates, transfer.events);
  model.HoldPolled(std::move(polled), history, events);

  transfer.answered = history && events;
  // A store that did not answer is not asked again now: what is on disk
  // leaves it with the next transfer.
  if (!transfer.answered) return transfer;

  // Only what is on disk leaves the store; a kill before this point loses
  // nothing, the next run merges the records again (duplicates drop out).
  const Model::StoreRecords saved = model.Releasable();
  if (!saved.history.empty() || !saved.events.empty()) Platform::StopForTestAt("release");
  // The first release the store does not answer ends the attempt.
  bool releasedHistory = false;
  bool releasedEvents = false;
  if (!saved.history.empty()) transfer.answered = releasedHistory = link.ReleaseHistoryData(saved.history, device);
  if (transfer.answered && !saved.events.empty())
    transfer.answered = releasedEvents = link.ReleaseAlarmEvents(saved.events, device);
  model.Released(releasedHistory, releasedEvents);
  return transfer;
}

bool AnyUnread(const std::vector<WaitingRecords>& waiting) {
  return std::any_of(waiting.begin(), waiting.end(), [](const WaitingRecords& entry) { return entry.IsUnread(); });
}

bool CostGrew(const std::vector<WaitingRecords>& accepted, const std::vector<WaitingRecords>& now) {
  for (const WaitingRecords& entry : now) {
    if (entry.IsUnread()) {
      if (!AnyUnread(accepted)) return true;
      continue;
    }
    const auto before = std::find_if(accepted.begin(), accepted.end(), [&entry](const WaitingRecords& other) {
      return !other.IsUnread() && other.logger.ProductionID() == entry.logger.ProductionID();
    });
    // An unread store accepted is no number accepted: the first one known is
    // asked about.
    if (entry.lost > 0 && (before == accepted.end() || entry.lost > before->lost)) return true;
  }
  return false;
}

StoreHandOver::StoreHandOver(boost::shared_ptr<Model> shown, boost::shared_ptr<Database> database, CBackEndComu& link)
    : shown_(std::move(shown)), database_(std::move(database)), link_(link) {}

std::vector<WaitingRecords> StoreHandOver::SaveBefore(std::optional<unsigned> next, std::optional<unsigned> removed) {
  Platform::CountForTest(kAttemptPoint);
  std::vector<WaitingRecords> waiting = Attempt(next, removed);
  LogWaiting(waiting);
  return waiting;
}

std::vector<WaitingRecords> StoreHandOver::SaveBeforeRegistering(unsigned slot) {
  Platform::CountForTest(kAttemptPoint);
  const StoreAnswer<std::vector<unsigned>> registered = link_.ReadRegisteredDevices();
  if (!registered.Read()) return {WaitingRecords::Unread()};
  std::optional<unsigned> removed;
  for (const unsigned id : registered.Value())
    if ((id & 0xFFu) == slot) removed = id;
  std::vector<WaitingRecords> waiting = Attempt(std::nullopt, removed);
  LogWaiting(waiting);
  return waiting;
}

std::vector<WaitingRecords> StoreHandOver::SaveBefore(const StoreChange& change) {
  return change.Shown() ? SaveBefore(*change.Shown()) : SaveBeforeRegistering(change.Slot());
}

std::vector<WaitingRecords> StoreHandOver::Attempt(std::optional<unsigned> next, std::optional<unsigned> removed) {
  std::vector<WaitingRecords> waiting;
  if (removed && !Save(*removed, true, waiting)) return waiting;
  // The active device's large buffer goes back into its own small one.
  const StoreAnswer<std::optional<unsigned>> active = link_.GetActiveDevice();
  if (!active.Read()) {
    waiting.push_back(WaitingRecords::Unread());
    return waiting;
  }
  const std::optional<unsigned>& id = active.Value();
  if (id && id != next && id != removed) Save(*id, false, waiting);
  return waiting;
}

bool StoreHandOver::Save(unsigned device, bool leaves, std::vector<WaitingRecords>& waiting) {
  const bool shown = shown_ && static_cast<unsigned>(shown_->CurrentDevice().ProductionID()) == device;
  const auto cost = [leaves](const CDataStore::THeldRecords& held) { return leaves ? held.Total() : held.Lost; };
  StoreAnswer<CDataStore::THeldRecords> held = link_.CountHeldRecords(device);
  if (!held.Read()) {
    waiting.push_back(WaitingRecords::Unread());
    return false;
  }
  if (held.Value().Total() == 0) return true;
  // What the hand-over keeps stays with the store for its logger; the shown
  // logger's records go to disk in any case.
  if (!shown && cost(held.Value()) == 0) return true;

  WaitingRecords entry;
  boost::shared_ptr<Model> model;
  try {
    model = shown ? shown_ : ModelOf(device);
    // A deadline missed ends the attempt: the store is not asked again now.
    if (!TransferStoreRecords(*model, link_, device, StoreRead::InPlace).answered) {
      waiting.push_back(WaitingRecords::Unread());
      return false;
    }
  } catch (const std::exception& e) {
    entry.failure = e.what();
    Tracer::Instance().Log(Tracer::LEVEL_ERROR, "The records of device %08x could not be saved: %s", device, e.what());
  }
  entry.logger = model ? model->CurrentDevice() : LoggerOf(device);
  if (model) entry.problems = model->WriteProblems();
  held = link_.CountHeldRecords(device);
  if (!held.Read()) {
    waiting.push_back(WaitingRecords::Unread());
    return false;
  }
  if (held.Value().Total() == 0) return true;
  // What is left came after the read and the hand-over keeps it.
  if (entry.problems.empty() && entry.failure.empty() && cost(held.Value()) == 0) return true;
  entry.records = held.Value().Total();
  entry.lost = cost(held.Value());
  waiting.push_back(std::move(entry));
  return true;
}

Device StoreHandOver::LoggerOf(unsigned device) {
  Device logger;
  try {
    if (database_) logger = DeviceRepository(database_).GetByProductionID(static_cast<int>(device));
  } catch (const std::exception& e) {
    Tracer::Instance().Log(Tracer::LEVEL_ERROR, "The logger of device %08x could not be looked up: %s", device,
                           e.what());
  }
  if (!logger.IsValid()) {
    // A station the database does not know: its files are named by the
    // channel it was registered on, where a new synchronisation finds them.
    logger = Device();
    logger.SetChannel(static_cast<int>(device & 0xFFu));
    logger.SetProductionID(static_cast<int>(device));
  }
  return logger;
}

boost::shared_ptr<Model> StoreHandOver::ModelOf(unsigned device) {
  const Device logger = LoggerOf(device);
  Tracer::Instance().Log(Tracer::LEVEL_INFO, "Saving the records of logger %d before the service hands them over",
                         logger.Channel());
  auto model = database_ ? boost::make_shared<Model>(database_) : boost::make_shared<Model>();
  ModelInitializer loader(model, logger, std::wstring());
  loader.Run();
  return model;
}
