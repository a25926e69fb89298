#pragma once
// A bit set kept in whole 32-bit words, for records that live in the shared
// store file: std::bitset is 8 bytes here and its layout is the library's.
// Bits past N are always zero.
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>

template <std::size_t N>
class StoredBitset {
  static_assert(N > 0 && N <= 64);

 public:
  static constexpr std::size_t kWords = (N + 31) / 32;

  constexpr StoredBitset() noexcept : m_Words{} {}
  StoredBitset(const std::bitset<N>& bits) noexcept : m_Words{} {  // NOLINT: implicit on purpose
    for (std::size_t i = 0; i < N; ++i)
      if (bits[i]) SetBit(i);
  }

  static constexpr std::size_t size() noexcept { return N; }

  // Unchecked read, like std::bitset's const operator[].
  bool operator[](std::size_t pos) const noexcept { return (m_Words[pos / 32] >> (pos % 32)) & 1u; }
  // Checked forms throw std::out_of_range as std::bitset does.
  bool test(std::size_t pos) const {
    Check(pos);
    return (*this)[pos];
  }
  StoredBitset& set(std::size_t pos, bool value = true) {
    Check(pos);
    if (value) SetBit(pos);
    else m_Words[pos / 32] &= ~(std::uint32_t{1} << (pos % 32));
    return *this;
  }
  StoredBitset& set() noexcept {
    for (std::size_t i = 0; i < N; ++i) SetBit(i);
    return *this;
  }
  StoredBitset& reset(std::size_t pos) { return set(pos, false); }
  StoredBitset& reset() noexcept {
    for (auto& w : m_Words) w = 0;
    return *this;
  }

  std::size_t count() const noexcept {
    std::size_t n = 0;
    for (std::size_t i = 0; i < N; ++i) n += (*this)[i];
    return n;
  }
  bool any() const noexcept {
    for (auto w : m_Words)
      if (w) return true;
    return false;
  }
  bool none() const noexcept { return !any(); }
  bool all() const noexcept { return count() == N; }

  std::bitset<N> to_bitset() const noexcept { return std::bitset<N>(to_ullong()); }
  unsigned long long to_ullong() const noexcept {
    unsigned long long v = 0;
    for (std::size_t i = 0; i < kWords; ++i) v |= static_cast<unsigned long long>(m_Words[i]) << (32 * i);
    return v;
  }
  // Highest bit first, as std::bitset prints.
  std::string to_string(char zero = '0', char one = '1') const {
    std::string s(N, zero);
    for (std::size_t i = 0; i < N; ++i)
      if ((*this)[i]) s[N - 1 - i] = one;
    return s;
  }

  // Raw words for file records; bits past N are dropped.
  std::uint32_t Word(std::size_t i) const { return m_Words[i]; }
  void SetWord(std::size_t i, std::uint32_t value) { m_Words[i] = value & Mask(i); }

  bool operator==(const StoredBitset& other) const noexcept {
    for (std::size_t i = 0; i < kWords; ++i)
      if (m_Words[i] != other.m_Words[i]) return false;
    return true;
  }

 private:
  static constexpr std::uint32_t Mask(std::size_t word) {
    const std::size_t bits = (word + 1 < kWords || N % 32 == 0) ? 32 : N % 32;
    return bits == 32 ? 0xFFFFFFFFu : ((std::uint32_t{1} << bits) - 1);
  }
  static void Check(std::size_t pos) {
    if (pos >= N) throw std::out_of_range("invalid bitset<N> position");
  }
  void SetBit(std::size_t pos) noexcept { m_Words[pos / 32] |= std::uint32_t{1} << (pos % 32); }

  std::uint32_t m_Words[kWords];
};

static_assert(sizeof(StoredBitset<9>) == 4);
static_assert(sizeof(StoredBitset<36>) == 8);
static_assert(std::is_trivially_copyable_v<StoredBitset<36>>);
