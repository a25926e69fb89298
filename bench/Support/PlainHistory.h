#pragma once
// The references the loading and merging benchmarks are measured against:
// what a plain C program does with the same files, with no library code.
// Records are plain structs of the in-memory layout, the files are read and
// written with read/pread/pwrite.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace benchplain {

struct PlainRecord {
  std::int64_t ticks;
  float temperature[9];
  float humidity[9];
  std::uint32_t flags;
};

struct PlainEvent {
  std::int64_t ticks;
  std::int32_t channel;
  std::uint32_t flags, active;
  float values[6];
};

inline void DecodeRecord(const unsigned char* in, PlainRecord* rec) {
  std::memcpy(&rec->ticks, in, 8);
  for (int c = 0; c < 9; ++c) {
    std::memcpy(&rec->temperature[c], in + 8 + 8 * c, 4);
    std::memcpy(&rec->humidity[c], in + 12 + 8 * c, 4);
  }
  std::memcpy(&rec->flags, in + 80, 4);
  rec->flags &= 0x1FFu;
}

inline void EncodeRecord(const PlainRecord* rec, unsigned char* out) {
  std::memcpy(out, &rec->ticks, 8);
  for (int c = 0; c < 9; ++c) {
    std::memcpy(out + 8 + 8 * c, &rec->temperature[c], 4);
    std::memcpy(out + 12 + 8 * c, &rec->humidity[c], 4);
  }
  std::memcpy(out + 80, &rec->flags, 4);
}

inline void DecodeEvent(const unsigned char* in, PlainEvent* e) {
  std::memcpy(&e->ticks, in, 8);
  std::memcpy(&e->channel, in + 8, 4);
  std::memcpy(&e->flags, in + 12, 4);
  std::memcpy(&e->active, in + 16, 4);
  std::memcpy(e->values, in + 20, 24);
  e->flags &= 0xFu;
  e->active &= 0xFu;
  if (static_cast<std::uint32_t>(e->channel) > 8u) e->channel = -1;
}

inline void EncodeEvent(const PlainEvent* e, unsigned char* out) {
  std::memcpy(out, &e->ticks, 8);
  std::memcpy(out + 8, &e->channel, 4);
  std::memcpy(out + 12, &e->flags, 4);
  std::memcpy(out + 16, &e->active, 4);
  std::memcpy(out + 20, e->values, 24);
}

// Reads a file of kSize-byte records in chunks and decodes each into out;
// returns the number read.
template <std::size_t kSize, class Plain, void (*Decode)(const unsigned char*, Plain*)>
inline std::size_t PlainLoadFile(const char* path, Plain* out, std::size_t capacity) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  static unsigned char buffer[4096 * kSize];
  std::size_t n = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    const std::size_t whole = static_cast<std::size_t>(got) / kSize;
    for (std::size_t r = 0; r < whole && n < capacity; ++r, ++n) Decode(buffer + r * kSize, out + n);
    if (static_cast<std::size_t>(got) % kSize != 0) break;
  }
  ::close(fd);
  return n;
}

// The history file's records, field by field.
inline std::size_t PlainLoad(const char* path, PlainRecord* out, std::size_t capacity) {
  return PlainLoadFile<84, PlainRecord, DecodeRecord>(path, out, capacity);
}

inline std::size_t PlainLoadEvents(const char* path, PlainEvent* out, std::size_t capacity) {
  return PlainLoadFile<44, PlainEvent, DecodeEvent>(path, out, capacity);
}

}  // namespace benchplain
