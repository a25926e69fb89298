// What a simulated station has been through, kept between runs of the
// simulator so that a station goes on where it stopped: its registration,
// the configuration the service gave it, its current values with their
// extremes, the history it has recorded and how far the service has read
// it. The scenario gives everything else again at the next start.
//
//   station id=0x010100 registered=1 service-history=2051 interval=20
//           checksum=0x1A2B live-first=2024-05-01T10:15:00 live-next=2024-05-22T10:30:00
//           recording=2024-05-22T10:07:12/1,2024-05-22T11:40:03/30
//   config <the 120 configuration bytes in hex>
//   current <the 222 current-data bytes in hex>
#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "StationEncoders.h"

namespace stationsim {

// The recording interval a station was given at a time: its records follow
// that many minutes from the next one on.
struct RecordingChange {
  boost::posix_time::ptime at;
  unsigned minutes = 15;
  bool operator==(const RecordingChange&) const = default;
};

struct StationState {
  std::uint32_t deviceId = 0;
  bool registered = false;
  unsigned serviceHistory = 0xFFFFFFFF;  // the ring index the service confirmed last
  unsigned lastInterval = 0;
  Bytes configPayload;  // as a configuration reply carries it
  unsigned checksum = 0;
  Bytes currentData;  // as a current-data frame carries it
  // The records of a station whose values follow the clock: the first one
  // recorded and the time of the next one due.
  std::optional<boost::posix_time::ptime> liveFirst, liveNext;
  // The recording intervals it was given since, oldest first.
  std::vector<RecordingChange> recording;
};

std::string FormatStationStates(const std::vector<StationState>& states);
// False with "line N: ..." in error.
bool ParseStationStates(std::istream& in, std::vector<StationState>& states, std::string* error);
bool LoadStationStates(const std::filesystem::path& path, std::vector<StationState>& states, std::string* error);

}  // namespace stationsim
