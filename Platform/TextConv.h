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

}  // namespace Platform
