/*
 * Builds a message from the source location and a printf-style text, and keeps it both as wide
 * text for GetMessage and as UTF-8 in the base class for what().
 */
#include "QuillonException.h"

#include <cstdarg>
#include <cstdio>

#include "StringUtils.h"

namespace {

constexpr std::size_t kWideLimit = 8192;
constexpr std::size_t kNarrowLimit = 4096;

// A null file leaves just the line part, such as "(12): ".
std::string Location(const char* file, int line) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "(%d): ", line);
  return std::string(file ? file : "") + buffer;
}

}  // namespace

QuillonException::QuillonException(const char* file, int line, const wchar_t* format, ...)
    : std::runtime_error(std::string()) {
  std::wstring message = Utf8ToWide(Location(file, line));
  va_list args;
  va_start(args, format);
  // The limit applies to the formatted text alone; the location in front is not counted.
  message += FormatWideV(kWideLimit, format, args);
  va_end(args);
  SetMessage(std::move(message));
}

QuillonException::QuillonException(const char* file, int line, const char* format, ...)
    : std::runtime_error(std::string()) {
  std::string message = Location(file, line);
  va_list args;
  va_start(args, format);
  message += FormatNarrowV(kNarrowLimit, format, args);
  va_end(args);
  SetMessage(Utf8ToWide(message));
}

void QuillonException::SetMessage(std::wstring message) {
  message_ = std::move(message);
  // std::runtime_error takes its text only when constructed, so a fresh one is assigned over the
  // base part; message_ is not affected.
  static_cast<std::runtime_error&>(*this) = std::runtime_error(WideToUtf8(message_));
}
