#pragma once
// The one machine of this test program. The requests talk through the
// process's service link, which maps the store of the folder it first saw;
// so every test that reaches the store or the service works in this folder,
// and finds it as a new one: no station registered.
#include <filesystem>

#include "DataStore.h"
#include "GlobalMutex.h"
#include "ServiceEndToEnd/ServiceTestUtil.h"

namespace hwtest {

inline e2e::TempMachine& SharedMachine() {
  static e2e::TempMachine machine;
  return machine;
}

// No service may run meanwhile: the test stands in for it while it
// unregisters the stations an earlier test left, and forgets its log.
inline void ResetSharedMachine() {
  e2e::TempMachine& machine = SharedMachine();
  {
    CGlobalMutex marker(CDataStore::STORE_NAME_W);
    CDataStore store(true);
    for (const unsigned id : store.getRegisteredDevices()) {
      unsigned index = 0;
      if (store.convertDeviceId(id, index)) store.unregisterWS(index);
    }
  }
  std::error_code ignored;
  std::filesystem::remove(machine.ServiceLog(), ignored);
}

}  // namespace hwtest
