// The option that asks the service link; kept with the link so that the
// settings library does not depend on it.
#include <cmath>

#include "BackEndComu.h"
#include "Options.h"

std::optional<int> Options::CheckDeviceConnection(unsigned deviceId) {
  // Without the service the transceiver is nobody's: its absence is not
  // what keeps the logger away.
  if (!CBackEndComu::IsServiceRunning()) return CDataStore::ERR_SERVICE_NOT_RUNNING;
  if (!CBackEndComu::IsTransceiverPresent()) return CDataStore::ERR_NO_TRANSCEIVER;
  if (GetCurrentChannel() == -1) return CDataStore::ERR_DEVICE_NOT_SYNCHRONIZED;
  const StoreAnswer<COleDateTime> seen = CBackEndComu::Instance().ReadLastSeen(deviceId);
  if (!seen.Read()) return std::nullopt;
  COleDateTimeSpan span(3650.0);
  const COleDateTime& lastSeen = seen.Value();
  if (lastSeen.IsValid() && lastSeen > GetLastSeenThreshold()) span = COleDateTime::GetCurrentTime() - lastSeen;
  return std::llround(span.GetTotalSeconds()) <= 60 ? CDataStore::ERR_SUCCESS : CDataStore::ERR_MAX_DEVICES;
}
