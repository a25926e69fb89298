#pragma once
// Little-endian fields of the per-device file records, and the time stamp's
// file form: the 64-bit microsecond count of the date-time library
// (Julian day number * 86 400 000 000 + microseconds since midnight).
#include <bit>
#include <cstdint>
#include <cstring>

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace RecordIo {

// On a little-endian host the file's byte order is the machine's: one plain
// load or store (loading decodes millions of these).
inline void PutU32(unsigned char* p, std::uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, 4);
  } else {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
  }
}
inline std::uint32_t GetU32(const unsigned char* p) {
  std::uint32_t v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, p, 4);
  } else {
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  }
  return v;
}
inline void PutI64(unsigned char* p, std::int64_t v) {
  const auto u = static_cast<std::uint64_t>(v);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &u, 8);
  } else {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(u >> (8 * i));
  }
}
inline std::int64_t GetI64(const unsigned char* p) {
  std::uint64_t v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, p, 8);
  } else {
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  }
  return static_cast<std::int64_t>(v);
}
inline void PutFloat(unsigned char* p, float f) {
  std::uint32_t v;
  std::memcpy(&v, &f, 4);
  PutU32(p, v);
}
inline float GetFloat(const unsigned char* p) {
  const std::uint32_t v = GetU32(p);
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

constexpr std::int64_t kTicksPerDay = 86'400'000'000LL;
constexpr std::int64_t kNotADateTime = 0x7FFFFFFFFFFFFFFELL;
constexpr std::int64_t kPosInfinity = 0x7FFFFFFFFFFFFFFFLL;
constexpr std::int64_t kNegInfinity = static_cast<std::int64_t>(0x8000000000000000ULL);

std::int64_t TimeToFileTicks(const boost::posix_time::ptime& time);
// Counts outside the calendar the library handles (years 1400-9999) become
// not-a-date-time.
boost::posix_time::ptime FileTicksToTime(std::int64_t ticks);

}  // namespace RecordIo
