#pragma once
// UTF-8 <-> wide text. wchar_t is UTF-32 here; UTF-16 (char16_t) is used
// only where a fixed layout holds wide text.
#include <string>
#include <string_view>

namespace Platform {

// Invalid sequences become U+FFFD; never throws.
std::wstring FromUtf8(std::string_view utf8);
// Code points outside Unicode or surrogates become U+FFFD; never throws.
std::string ToUtf8(std::wstring_view wide);

std::u16string ToUtf16(std::wstring_view wide);
std::wstring FromUtf16(std::u16string_view utf16);

// A name others may have chosen, as a message or a log line shows it: every
// control character (C0, DEL, C1) as an escape ("\n", "\t", "\x1b",
// "\u0085") and a backslash doubled, so that no name can start a line of
// its own or pass for something else. Other bytes stay as they are.
std::string ShownName(std::string_view name);

}  // namespace Platform
