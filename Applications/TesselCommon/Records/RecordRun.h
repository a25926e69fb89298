#pragma once
// Recognising records handed out earlier in a buffer that only grows at its
// end and loses records at its front (the store's record buffers).
#include <cstddef>
#include <cstring>

// Same bytes in the file form: time, every value (NaN included) and flags.
template <class Record>
bool SameFileRecord(const Record& a, const Record& b) {
  unsigned char left[Record::kFileRecordSize];
  unsigned char right[Record::kFileRecordSize];
  a.ToFileRecord(left);
  b.ToFileRecord(right);
  return std::memcmp(left, right, sizeof left) == 0;
}

// How many leading records of `now` continue `earlier`: now begins with the
// last n records of earlier, n as large as possible (earlier's front may be
// gone since). 0 when now does not begin with any tail of earlier.
template <class Earlier, class Now>
std::size_t ContinuedRecords(const Earlier& earlier, const Now& now) {
  const std::size_t count = earlier.size();
  for (std::size_t start = 0; start < count; ++start) {
    const std::size_t run = count - start;
    if (now.size() < run) continue;
    if (!SameFileRecord(earlier[start], now[0])) continue;
    bool same = true;
    for (std::size_t i = 1; i < run && same; ++i) same = SameFileRecord(earlier[start + i], now[i]);
    if (same) return run;
  }
  return 0;
}
