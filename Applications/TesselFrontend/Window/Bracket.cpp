/*
 * Pairs an opening step, run on construction, with a closing step run by End or else by the
 * destructor. TimerBracket uses the pair to stop a window's timers and start them again
 * afterwards.
 */
#include "Bracket.h"

#include <exception>

#include "RegisteredMessages.h"
#include "Tracer.h"

Bracket::Bracket(const std::function<void()>& open, std::function<void()> close) {
  if (open) open();
  // Only once the opening step is done is there anything to close.
  close_ = std::move(close);
}

Bracket::~Bracket() {
  // An exception leaving a destructor would end the program, so failures are logged.
  try {
    End();
  } catch (const std::exception& e) {
    Tracer::Instance().Log(1, "Ending a bracket failed: %s", e.what());
  } catch (...) {
    Tracer::Instance().Log(1, "Ending a bracket failed");
  }
}

void Bracket::End() {
  // close_ is emptied before the call, so a step that throws or calls End again is not repeated.
  std::function<void()> close = std::move(close_);
  close_ = nullptr;
  if (close) close();
}

Bracket TimerBracket(HWND window, std::function<void()> beforeStart) {
  return Bracket([window] { ::SendMessage(window, UWM_STOPTIMERS); },
                 [window, beforeStart = std::move(beforeStart)] {
                   if (beforeStart) beforeStart();
                   ::SendMessage(window, UWM_STARTTIMERS);
                 });
}
