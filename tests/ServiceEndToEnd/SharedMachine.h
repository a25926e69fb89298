#pragma once
// The one machine of a test program whose tests reach the store through the
// process's service link: the link maps the store of the folder it first
// saw, so every such test works in this folder and finds it as a new one,
// with no station registered.
#include <filesystem>

#include "DataStore.h"
#include "GlobalMutex.h"
#include "ServiceTestUtil.h"

namespace e2e {

inline TempMachine& SharedMachine() {
  static TempMachine machine;
  return machine;
}

// No service may run meanwhile: the test stands in for it while it
// unregisters the stations an earlier test left, and forgets its log.
inline void ResetSharedMachine() {
  TempMachine& machine = SharedMachine();
  std::error_code ignored;
  if (std::filesystem::exists(CDataStore::StorePath(), ignored)) {
    CGlobalMutex marker(CDataStore::STORE_NAME_W);
    CDataStore store(true);
    for (const unsigned id : store.getRegisteredDevices()) {
      unsigned index = 0;
      if (store.convertDeviceId(id, index)) store.unregisterWS(index);
    }
  }
  std::filesystem::remove(machine.ServiceLog(), ignored);
}

}  // namespace e2e
