#pragma once
// An unnamed event on an eventfd, so that several events (and other
// descriptors) can be waited on together with poll.
#include <chrono>
#include <initializer_list>
#include <optional>

class Event {
 public:
  // create false: holds no descriptor until one is assigned.
  Event(bool create, bool manualReset);
  // Takes over an eventfd made by MakeEventDescriptor (manual reset when
  // manualReset).
  explicit Event(int handle, bool manualReset = true);
  Event& operator=(int handle);
  ~Event() noexcept(false);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // False on time-out; without an argument waits without limit.
  bool Wait(unsigned long milliseconds);
  bool Wait();
  int Handle() const { return _handle; }
  bool ManualReset() const { return _manualReset; }

  // Consumes the signal of an automatic-reset event after a wait saw it;
  // false when another waiter took it first.
  bool TryConsume();

 private:
  int _handle = -1;
  bool _manualReset = true;
};

// Waits until one of the events is signalled and returns its position; the
// lowest ready one wins, so list the most important first. Returns -1 on
// time-out (nullopt waits without limit).
int WaitForEvents(std::initializer_list<Event*> events, std::optional<unsigned long> milliseconds);

// A new eventfd for Event(int).
int MakeEventDescriptor();
