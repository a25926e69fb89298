#include "StoreTransfer.h"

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

constexpr unsigned kNoDevice = CDataStore::INVALID_DEVICE_ID;
// A store busy past its lock deadlines is asked again this often.
constexpr int kAttempts = 3;

struct Held {
  std::size_t history = 0;
  std::size_t events = 0;
  std::size_t Total() const { return history + events; }
  // Each list has a buffer of its own of that size.
  std::size_t Beyond(std::size_t room) const {
    return (history > room ? history - room : 0) + (events > room ? events - room : 0);
  }
};

std::optional<Held> CountHeld(CBackEndComu& link, unsigned device) {
  std::vector<CHistoryDataSet> history;
  std::vector<CAlarmEvent> events;
  if (!link.PeekHistoryData(history, device) || !link.PeekAlarmEvents(events, device)) return std::nullopt;
  return Held{history.size(), events.size()};
}

}  // namespace

StoreTransfer TransferStoreRecords(Model& model, CBackEndComu& link, unsigned device, StoreRead read,
                                   const std::function<void(const StoreTransfer&)>& beforeMerge) {
  StoreTransfer transfer;
  Model::StoreRecords polled;
  const bool activating = read == StoreRead::Activating;
  const bool history =
      activating ? link.PollHistoryData(polled.history, device) : link.PeekHistoryData(polled.history, device);
  const bool events =
      activating ? link.PollAlarmEvents(polled.events, device) : link.PeekAlarmEvents(polled.events, device);
  transfer.read = history && events;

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

  // Only what is on disk leaves the store; a kill before this point loses
  // nothing, the next run merges the records again (duplicates drop out).
  const Model::StoreRecords saved = model.Releasable();
  if (!saved.history.empty() || !saved.events.empty()) Platform::StopForTestAt("release");
  const bool releasedHistory = !saved.history.empty() && link.ReleaseHistoryData(saved.history, device);
  const bool releasedEvents = !saved.events.empty() && link.ReleaseAlarmEvents(saved.events, device);
  model.Released(releasedHistory, releasedEvents);
  return transfer;
}

std::size_t StoredRecordCount(CBackEndComu& link, unsigned device) {
  const std::optional<Held> held = CountHeld(link, device);
  return held ? held->Total() : 0;
}

StoreHandOver::StoreHandOver(boost::shared_ptr<Model> shown, boost::shared_ptr<Database> database, CBackEndComu& link)
    : shown_(std::move(shown)), database_(std::move(database)), link_(link) {}

std::vector<WaitingRecords> StoreHandOver::SaveBefore(unsigned next, unsigned removed) {
  std::vector<WaitingRecords> waiting;
  if (removed != kNoDevice && link_.IsDeviceRegistered(removed)) Save(removed, 0, waiting);
  // The active device's large buffer goes back into its own small one.
  const unsigned active = link_.GetActiveDevice();
  if (active != kNoDevice && active != next && active != removed)
    Save(active, CBackEndComu::OwnBufferCapacity(active), waiting);
  return waiting;
}

void StoreHandOver::Save(unsigned device, std::size_t room, std::vector<WaitingRecords>& waiting) {
  Tracer& log = Tracer::Instance();
  const bool shown = shown_ && static_cast<unsigned>(shown_->CurrentDevice().ProductionID()) == device;
  std::optional<Held> held = CountHeld(link_, device);
  if (held && held->Total() == 0) return;
  // What fits stays with the store for its logger; the shown logger's
  // records go to disk in any case.
  if (!shown && held && held->Beyond(room) == 0) return;

  boost::shared_ptr<Model> model = shown ? shown_ : ModelOf(device);
  std::vector<Model::FileProblem> problems;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    try {
      TransferStoreRecords(*model, link_, device, StoreRead::InPlace);
    } catch (const std::exception& e) {
      log.Log(Tracer::LEVEL_ERROR, "The records of logger %d could not be saved: %s", model->CurrentDevice().Channel(),
              e.what());
    }
    problems = model->WriteProblems();
    if (const std::optional<Held> now = CountHeld(link_, device)) held = now;
    // What is left came after the read and fits, or cannot be written now.
    if (!problems.empty() || (held && held->Beyond(room) == 0)) break;
  }
  const Held left = held.value_or(Held());
  if (left.Total() == 0 || (problems.empty() && held && left.Beyond(room) == 0)) return;
  WaitingRecords entry;
  entry.logger = model->CurrentDevice();
  entry.records = left.Total();
  entry.lost = left.Beyond(room);
  entry.problems = problems;
  log.Log(Tracer::LEVEL_WARNING, "%u records of logger %d wait in the service's store; %u would be lost",
          static_cast<unsigned>(entry.records), entry.logger.Channel(), static_cast<unsigned>(entry.lost));
  waiting.push_back(std::move(entry));
}

boost::shared_ptr<Model> StoreHandOver::ModelOf(unsigned device) {
  Device logger;
  if (database_) logger = DeviceRepository(database_).GetByProductionID(static_cast<int>(device));
  if (!logger.IsValid()) {
    // A station the database does not know: its files are named by the
    // channel it was registered on, where a new synchronisation finds them.
    logger.SetChannel(static_cast<int>(device & 0xFFu));
    logger.SetProductionID(static_cast<int>(device));
  }
  Tracer::Instance().Log(Tracer::LEVEL_INFO, "Saving the records of logger %d before the service hands them over",
                         logger.Channel());
  auto model = database_ ? boost::make_shared<Model>(database_) : boost::make_shared<Model>();
  ModelInitializer loader(model, logger, std::wstring());
  loader.Run();
  return model;
}
