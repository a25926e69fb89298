#pragma once
// Records made by hand and the per-logger files read and written byte by
// byte, not through the records' own Read. Needs TesselRecords.
#include <bitset>
#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "AlarmEvent.h"
#include "HistoryDataSet.h"

namespace testsupport {

// 2010-02-01 10:00 plus the minutes.
inline boost::posix_time::ptime At(int minute) {
  return boost::posix_time::ptime(boost::gregorian::date(2010, 2, 1),
                                  boost::posix_time::hours(10) + boost::posix_time::minutes(minute));
}

inline CHistoryDataSet Record(int minute, float temperature0, unsigned alarmFlags = 0) {
  CHistoryDataSet record(At(minute));
  record.SetTemperature(0, temperature0);
  record.SetHumidity(0, 50.0f);
  record.SetAlarmFlags(std::bitset<9>(alarmFlags));
  return record;
}

// An event as the radio brings it: the channel nibble may be 0-15.
// flags: bit 0 temperature high, 1 temperature low, 2 humidity high, 3 humidity low.
inline CAlarmEvent Event(int minute, int channel, unsigned flags) {
  unsigned char r[28] = {};
  r[0] = 0xEE;
  const boost::posix_time::ptime t = At(minute);
  const int fields[5] = {static_cast<int>(t.time_of_day().minutes()), static_cast<int>(t.time_of_day().hours()),
                         t.date().day(), t.date().month(), t.date().year() - 2000};
  for (int i = 0; i < 5; ++i) r[1 + i] = static_cast<unsigned char>((fields[i] / 10) << 4 | fields[i] % 10);
  unsigned char byte6 = static_cast<unsigned char>(channel & 0x0F);
  if (flags & 1) byte6 |= 0x40;
  if (flags & 2) byte6 |= 0x80;
  if (flags & 4) byte6 |= 0x10;
  if (flags & 8) byte6 |= 0x20;
  r[6] = byte6;
  return CAlarmEvent(r);
}

// Time stamp as the files hold it.
inline std::int64_t Ticks(int minute) {
  const boost::posix_time::ptime t = At(minute);
  return static_cast<std::int64_t>(t.date().julian_day()) * 86'400'000'000LL + t.time_of_day().total_microseconds();
}

template <typename T>
T Get(const unsigned char* p) {
  T value;
  std::memcpy(&value, p, sizeof value);  // the test machine is little-endian, as the files are
  return value;
}

inline std::vector<unsigned char> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// A file of history records written byte by byte by the test, with stray
// bytes of a partial record at the end when asked.
inline void WriteHistoryFile(const std::filesystem::path& path, const std::vector<CHistoryDataSet>& records,
                             std::size_t strayBytes = 0) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const auto& r : records) {
    unsigned char b[84];
    r.ToFileRecord(b);
    out.write(reinterpret_cast<const char*>(b), 84);
  }
  for (std::size_t i = 0; i < strayBytes; ++i) out.put('\x5A');
}

}  // namespace testsupport
