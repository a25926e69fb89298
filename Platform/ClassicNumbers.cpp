/*
 * Converts between numbers and text with std::to_chars and std::from_chars, which ignore the
 * locale. The formatters write into a stack buffer; the parsers give nullopt unless the whole text
 * was consumed.
 */
#include "Platform/ClassicNumbers.h"

#include <charconv>
#include <system_error>

namespace Platform {

std::string FormatClassic(double value) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

std::string FormatFixedClassic(double value, int decimals) {
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  // The digits can overrun the buffer: 1e308 with 300 decimals needs 610 characters. The shortest
  // form is returned then.
  if (r.ec != std::errc()) return FormatClassic(value);
  return std::string(buf, r.ptr);
}

std::optional<double> ParseDoubleClassic(std::string_view text) {
  double v = 0;
  // from_chars takes a leading minus but no plus.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

std::optional<long long> ParseIntClassic(std::string_view text) {
  long long v = 0;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

}  // namespace Platform
