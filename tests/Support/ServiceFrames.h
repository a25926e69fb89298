#pragma once
// Records reaching the store the way the service stores them: a station's
// history frames of up to six entries (history records and alarm events
// alike), each stored whole or not at all, under the active-device guard
// that the service's frame dispatch holds.
#include <algorithm>

#include "DataStore.h"
#include "Support/RecordFiles.h"

namespace testsupport {

// The station sends records first..last (one a minute, temperature 20.0 on
// the indoor channel), and with every eventEvery-th one (0: none) an alarm
// event of channel 0, temperature high. False when a frame found no room:
// the station keeps it and what follows.
inline bool ReceiveAsService(CDataStore& service, unsigned slot, int first, int last, int eventEvery = 0) {
  constexpr int kEntriesPerFrame = 6;
  int n = first;
  while (n <= last) {
    CDataStore::THistoryFrame frame;
    for (int entries = 0; n <= last; ++n) {
      const bool event = eventEvery > 0 && n % eventEvery == 0;
      entries += event ? 2 : 1;
      if (entries > kEntriesPerFrame) break;
      frame.History.push_back(Record(n, 20.0f));
      if (event) frame.AlarmEvents.push_back(Event(n, 0, 1));
    }
    frame.LastHistoryIndex = static_cast<unsigned>(n - 1);
    frame.OutstandingHistorySets = static_cast<unsigned>(std::max(0, last - n + 1));
    CNamedScopedLock dispatch =
        service.ServiceLock(service.GetSyncRecords(), CDataStore::LOCK_ACTIVE_DEVICE_INDEX, "ReceiveAsService");
    if (!dispatch.owns() || service.addHistoryFrame(frame, slot).Result != CDataStore::FRAME_STORED) return false;
  }
  return true;
}

}  // namespace testsupport
