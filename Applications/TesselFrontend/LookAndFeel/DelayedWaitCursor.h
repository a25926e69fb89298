#pragma once
// Shows the wait cursor only when the window thread stays busy: after
// about 125 ms in which it handled no event, for as long as the object
// lives. Qt changes cursors on the window thread only, so the cursor
// appears when the busy code next lets an event through (a nested loop or
// processEvents); a stretch that ends earlier never shows it.
class DelayedWaitCursor {
 public:
  DelayedWaitCursor();
  ~DelayedWaitCursor();
  DelayedWaitCursor(const DelayedWaitCursor&) = delete;
  DelayedWaitCursor& operator=(const DelayedWaitCursor&) = delete;

  // True while an object of this scope has put up the wait cursor.
  static bool IsShowing();
  // True once the window thread has been silent long enough: the cursor
  // goes up with the next event it handles.
  static bool IsDue();
};
