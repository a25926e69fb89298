// store-lock-holder: takes one of the shared store's locks, as a process
// busy with the store does (the service, or a service recovering its
// locks), says "held" on its standard output and keeps the lock until a
// line or the end reaches its standard input. Test equipment: the tests
// that show what the desktop program does while it cannot have a lock.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "DataStore.h"

namespace {

// Attempts of the lock's 250 ms deadline before giving up.
constexpr int kAttempts = 240;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: store-lock-holder LOCK (as the log names it, e.g. Guards->HistoryData)\n");
    return 2;
  }
  int found = -1;
  for (int lock = 0; lock < CDataStore::LOCK_COUNT; ++lock)
    if (std::strcmp(CDataStore::LockName(static_cast<CDataStore::ELock>(lock)), argv[1]) == 0) found = lock;
  if (found < 0) {
    std::fprintf(stderr, "store-lock-holder: no lock named %s\n", argv[1]);
    return 2;
  }
  CDataStore store(false);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    CNamedScopedLock lock = store.Lock(static_cast<CDataStore::ELock>(found), "store-lock-holder");
    if (!lock.owns()) continue;
    std::printf("held\n");
    std::fflush(stdout);
    char byte = 0;
    [[maybe_unused]] const ssize_t n = ::read(0, &byte, 1);
    return 0;
  }
  std::fprintf(stderr, "store-lock-holder: %s not had\n", argv[1]);
  return 1;
}
