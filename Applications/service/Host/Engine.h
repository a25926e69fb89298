#pragma once
// The communication engine as the service host drives it: the host creates
// the one engine, asks whether it came up whole, and destroys it to shut it
// down in order (threads interrupted and joined, service mutex closed,
// transceiver and store released) before it reports the service stopped.
#include <memory>

class IServiceEngine {
 public:
  virtual ~IServiceEngine() = default;
  // The store and the engine's threads are in place.
  virtual bool IsComplete() const = 0;
  // The store is open, whatever became of the transceiver.
  virtual bool HasStore() const = 0;
};

// Creates the engine. Never null: an engine that failed to come up says so
// through IsComplete(). Called once per process.
std::unique_ptr<IServiceEngine> CreateServiceEngine();
