/*
 * Keeps a pair of process-wide hooks under one mutex; StartThread reaches them through Run, one on
 * the starting thread and one on the new.
 */
#include "ThreadStart.h"

#include <mutex>

namespace ThreadStart {

namespace {

struct Hooks {
  std::mutex mutex;
  std::function<void()> beforePlacement;
  std::function<void()> atGate;
};

Hooks& TheHooks() {
  static Hooks* hooks = new Hooks;  // threads may start until the process ends
  return *hooks;
}

void Run(std::function<void()> Hooks::*which) noexcept {
  std::function<void()> hook;
  {
    Hooks& hooks = TheHooks();
    std::lock_guard<std::mutex> lock(hooks.mutex);
    // Copied so that the hook runs unlocked: one that calls SetHooks would otherwise lock the
    // mutex twice.
    hook = hooks.*which;
  }
  if (!hook) return;
  try {
    hook();
  } catch (...) {
  }
}

}  // namespace

// A thread that has already copied its hook may still run the old one after this returns.
void SetHooks(std::function<void()> beforePlacement, std::function<void()> atGate) {
  Hooks& hooks = TheHooks();
  std::lock_guard<std::mutex> lock(hooks.mutex);
  hooks.beforePlacement = std::move(beforePlacement);
  hooks.atGate = std::move(atGate);
}

void BeforePlacement() noexcept { Run(&Hooks::beforePlacement); }

void AtGate() noexcept { Run(&Hooks::atGate); }

}  // namespace ThreadStart
