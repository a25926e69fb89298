/*
 * Tracks a switch of the active device while the store cannot be read: first counted, then
 * pending. Each change here is passed on to the link, except counting, which leaves it alone.
 */
#include "PendingChange.h"

#include "BackEndComu.h"
#include "DataStore.h"

unsigned PendingChange::SlotOf(const boost::shared_ptr<Model>& model) {
  // An empty model or invalid device gives MAX_DEVICES; otherwise the low byte counts, so 0x1234
  // gives slot 0x34.
  return model && model->CurrentDevice().IsValid()
             ? static_cast<unsigned>(model->CurrentDevice().ProductionID()) & 0xFFu
             : CDataStore::MAX_DEVICES;
}

void PendingChange::HandedOverTo(unsigned slot) {
  counted_.reset();
  pending_.reset();
  link_.HandedOverTo(slot);
}

void PendingChange::HandedOverTo(const boost::shared_ptr<Model>& model) { HandedOverTo(SlotOf(model)); }

void PendingChange::Count(const StoreChange& change, boost::shared_ptr<Model> next, int channel) {
  counted_ = Counted{change, std::move(next), channel, 0};
}

bool PendingChange::StaysUnread() {
  if (!counted_) return true;
  // With kCountTicks at 2, the first call returns false and the second true.
  return ++counted_->ticks >= kCountTicks;
}

void PendingChange::Pend(const StoreChange& change, boost::shared_ptr<Model> before) {
  counted_.reset();
  // Taken before the move below empties the pointer.
  const unsigned kept = SlotOf(before);
  pending_ = Pending{change, std::move(before)};
  // The store stays with the logger before; a switch pending until now is
  // no longer shown and needs no refusal.
  link_.HandedOverTo(kept);
  link_.HandOverPending(change.Slot());
}

void PendingChange::Restore(const boost::shared_ptr<Model>& shown) {
  link_.HandedOverTo(SlotOf(StoreModel(shown)));
  if (pending_) link_.HandOverPending(pending_->change.Slot());
}
