/*
 * Carries a function to a window inside UWM_CALLBACK's lParam. Pack puts it in a heap box and
 * pairs that with a deleter for the message; whichever of RunCallback and the deleter first sets
 * the shared flag frees the box.
 */
#include "RegisteredMessages.h"

#include <atomic>
#include <memory>

namespace {

// What lParam points to. The flag tells the message's deleter that the
// receiver took the box, also when running the function then throws.
struct CallbackBox {
  CallbackFunction function;
  std::shared_ptr<std::atomic<bool>> taken;
};

struct Packed {
  CallbackBox* box;
  PayloadDeleter deleter;
};

Packed Pack(CallbackFunction function) {
  auto taken = std::make_shared<std::atomic<bool>>(false);
  auto* box = new CallbackBox{std::move(function), taken};
  // The deleter holds its own reference to the flag, so it can still test it after RunCallback has
  // freed the box.
  return {box, [box, taken] {
            if (!taken->exchange(true)) delete box;
          }};
}

}  // namespace

LRESULT SendCallback(HWND window, CallbackFunction function) {
  Packed packed = Pack(std::move(function));
  return ::SendMessage(window, UWM_CALLBACK, 0, reinterpret_cast<LPARAM>(packed.box), std::move(packed.deleter));
}

bool PostCallback(HWND window, CallbackFunction function) {
  Packed packed = Pack(std::move(function));
  return ::PostMessage(window, UWM_CALLBACK, 0, reinterpret_cast<LPARAM>(packed.box), std::move(packed.deleter));
}

LRESULT RunCallback(LPARAM lParam) {
  auto* box = reinterpret_cast<CallbackBox*>(lParam);
  if (!box || box->taken->exchange(true)) return 0;
  std::unique_ptr<CallbackBox> owned(box);
  // Moved out so the box is gone before the function runs.
  CallbackFunction function = std::move(owned->function);
  owned.reset();
  if (function) function();
  return 0;
}
