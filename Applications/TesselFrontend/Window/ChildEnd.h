#pragma once
// The end of a child process reaches the window thread: the child is
// reaped and its wait status told, once, from the event loop; nothing
// waits for it meanwhile.
#include <sys/types.h>

#include <functional>
#include <optional>

// The raw wait status; nothing when it cannot be known (the child was
// reaped elsewhere).
using ChildEnded = std::function<void(std::optional<int> status)>;

enum class ChildEndWatch {
  Descriptor,  // the system's descriptor for the child, else Polling
  Polling,     // a timer that looks now and then
};

// On the window thread, with the application object in place.
void WhenChildEnds(pid_t pid, ChildEnded ended, ChildEndWatch watch = ChildEndWatch::Descriptor);
