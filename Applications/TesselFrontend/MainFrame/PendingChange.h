#pragma once
// The change of the store's active device that waits for the store, and
// the one place that tells the service link where the store is handed over
// and which station it must not make active yet.
//
// A switch whose hand-over finds the store unread is first counted: it is
// not shown, and each reading tick tries again until the store answers or
// has stayed unread for kCountTicks ticks; only then is the user asked.
// Yes while the store still cannot be read shows the switch but leaves its
// hand-over pending: the logger shown before keeps the store's large buffer
// and the link refuses every activating call for the new station until an
// attempt has saved first.
#include <boost/shared_ptr.hpp>
#include <optional>

#include "Model.h"
#include "StoreTransfer.h"

class CBackEndComu;

class PendingChange {
 public:
  // Reading ticks a switch waits for a store it cannot read before it asks.
  static constexpr int kCountTicks = 2;

  // A switch not shown yet: the store could not be read to count its cost.
  struct Counted {
    StoreChange change;
    // The logger it shows, loaded already.
    boost::shared_ptr<Model> next;
    int channel = -1;
    int ticks = 0;
  };
  // A switch shown whose hand-over waits.
  struct Pending {
    StoreChange change;
    // The logger whose records the store's large buffer still holds (empty:
    // none was shown).
    boost::shared_ptr<Model> before;
  };

  explicit PendingChange(CBackEndComu& link) : link_(link) {}
  PendingChange(const PendingChange&) = delete;
  PendingChange& operator=(const PendingChange&) = delete;

  const std::optional<Counted>& Counting() const { return counted_; }
  const std::optional<Pending>& HandOverPending() const { return pending_; }
  bool Waits() const { return counted_ || pending_; }

  // The model of the logger whose records the store's large buffer holds as
  // far as the window knows: the one shown, or the one shown before a switch
  // whose hand-over is pending.
  boost::shared_ptr<Model> StoreModel(const boost::shared_ptr<Model>& shown) const {
    return pending_ ? pending_->before : shown;
  }

  // The store is handed over to the station in this slot (none:
  // MAX_DEVICES), or to the logger of the model (none when empty): nothing
  // waits any more.
  void HandedOverTo(unsigned slot);
  void HandedOverTo(const boost::shared_ptr<Model>& model);

  // A switch whose cost the store could not count: it waits, not shown; one
  // counted before is given up.
  void Count(const StoreChange& change, boost::shared_ptr<Model> next, int channel);
  // One more tick the store could not be read; true once it has stayed
  // unread long enough to ask.
  bool StaysUnread();
  // The counted switch is given up; a pending hand-over stays.
  void DropCount() { counted_.reset(); }

  // The user goes on while the store cannot be read: the change is shown,
  // its hand-over pending. Made before the change is shown, so that nothing
  // asks the link for its station before the link refuses it.
  void Pend(const StoreChange& change, boost::shared_ptr<Model> before);

  // The link's hand-over as this has it again, after a registration that
  // handed the store over to its slot for the request and showed nothing.
  void Restore(const boost::shared_ptr<Model>& shown);

 private:
  static unsigned SlotOf(const boost::shared_ptr<Model>& model);

  CBackEndComu& link_;
  std::optional<Counted> counted_;
  std::optional<Pending> pending_;
};
