#pragma once
// Two steps around a scope, such as stopping the main frame's reading timer
// before a dialog and starting it again afterwards. The opening step runs on
// construction, the closing one by End or, at the latest, when the scope is
// left, also by an exception: a failure in between cannot leave the window
// half way (reading stopped for good, the status hidden).
#include <functional>

#include "WindowTypes.h"

class Bracket {
 public:
  Bracket(const std::function<void()>& open, std::function<void()> close);
  // Runs the closing step unless End has; what it throws there is logged.
  ~Bracket();
  Bracket(const Bracket&) = delete;
  Bracket& operator=(const Bracket&) = delete;

  // Runs the closing step now, for a command with steps after it; once.
  void End();

 private:
  std::function<void()> close_;
};

// The reading timer's bracket: UWM_STOPTIMERS to the window now,
// UWM_STARTTIMERS at the end, with beforeStart just before it (it decides
// whether reading resumes). The window's pairs nest.
Bracket TimerBracket(HWND window, std::function<void()> beforeStart = {});
