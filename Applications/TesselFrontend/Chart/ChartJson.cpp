/*
 * Parses and writes JSON text so that real numbers read the same under every global locale. Parse
 * lets HideReals turn each number with a point or an exponent into a marked string, hands the
 * result to the JSON library, and has RestoreReals walk the tree and turn the marked strings back
 * into doubles. Integers go through the library as they are. The caller's root changes only when
 * every step has succeeded; Write needs no such detour and uses the library directly.
 */
#include "ChartJson.h"

#include <charconv>
#include <cstring>
#include <memory>
#include <sstream>

#include <json/reader.h>
#include <json/writer.h>

namespace ChartJson {
namespace {

// Real numbers travel through the library as strings with this prefix and
// are converted back afterwards.
constexpr char kRealMark = '\x01';
// JSON allows no raw control character inside a string, so the mark goes in as an escape, which
// the library decodes to kRealMark.
constexpr const char* kRealMarkEscaped = "\\u0001";

bool IsNumberChar(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

std::string HideReals(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (c == '"') {
      // Copy the string with its escapes.
      std::size_t j = i + 1;
      while (j < n && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      // A backslash at the very end lets j step past n, hence the clamp. An unterminated string is
      // copied as it stands for the library to judge.
      j = j < n ? j + 1 : n;
      out.append(text, i, j - i);
      i = j;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      // Comments are copied whole, because a quote inside one would otherwise be taken for the
      // start of a string.
      const std::size_t end = text.find('\n', i);
      const std::size_t j = end == std::string::npos ? n : end;
      out.append(text, i, j - i);
      i = j;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      const std::size_t end = text.find("*/", i + 2);
      const std::size_t j = end == std::string::npos ? n : end + 2;
      out.append(text, i, j - i);
      i = j;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t j = i;
      bool real = false;
      // The run may be malformed: 1.2.3 is taken in one piece, and RestoreReals refuses it because
      // from_chars stops after 1.2.
      while (j < n && IsNumberChar(text[j])) {
        real = real || text[j] == '.' || text[j] == 'e' || text[j] == 'E';
        ++j;
      }
      if (real) {
        out += '"';
        out += kRealMarkEscaped;
        out.append(text, i, j - i);
        out += '"';
      } else {
        out.append(text, i, j - i);
      }
      i = j;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

bool RestoreReals(Json::Value& value, std::string& errors) {
  if (value.isString()) {
    const char* begin = nullptr;
    const char* end = nullptr;
    if (value.getString(&begin, &end) && begin != end && *begin == kRealMark) {
      double number = 0.0;
      // from_chars ignores the locale. It must use up the whole text, and a value too large for a
      // double, such as 1e999, is an error too.
      const auto [ptr, ec] = std::from_chars(begin + 1, end, number);
      if (ec != std::errc() || ptr != end) {
        errors = "invalid number: " + std::string(begin + 1, end);
        return false;
      }
      value = Json::Value(number);
    }
  } else if (value.isArray()) {
    for (Json::ArrayIndex k = 0; k < value.size(); ++k) {
      if (!RestoreReals(value[k], errors)) return false;
    }
  } else if (value.isObject()) {
    for (const std::string& name : value.getMemberNames()) {
      if (!RestoreReals(value[name], errors)) return false;
    }
  }
  return true;
}

}  // namespace

bool Parse(const std::string& text, Json::Value& root, std::string& errors) {
  const std::string prepared = HideReals(text);
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value parsed;
  if (!reader->parse(prepared.data(), prepared.data() + prepared.size(), &parsed, &errors)) return false;
  if (!RestoreReals(parsed, errors)) return false;
  // Swapped in only after both passes, so a failure leaves root as the caller had it.
  root.swap(parsed);
  return true;
}

std::string Write(const Json::Value& root) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "\t";
  builder["commentStyle"] = "None";
  return Json::writeString(builder, root) + "\n";
}

}  // namespace ChartJson
