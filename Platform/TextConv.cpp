/*
 * Converts text between UTF-8, wide strings and UTF-16, and escapes names for display. Each wide
 * character is taken as one code point, and the converters share one validity test and one
 * replacement character, so bad input costs a U+FFFD in the output instead of an error. The
 * decoders walk the input by index and step over what they have consumed, while the encoders go
 * character by character. ShownName works on raw bytes and does not depend on the converters.
 */
#include "Platform/TextConv.h"

namespace Platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsValidScalar(char32_t c) { return c < 0x110000 && (c < 0xD800 || c > 0xDFFF); }

void AppendUtf8(std::string& out, char32_t c) {
  if (!IsValidScalar(c)) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::wstring FromUtf8(std::string_view s) {
  std::wstring out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    int extra = 0;
    char32_t c = 0;
    // The smallest value this length may encode. It catches overlong forms: 0xC0 0x80 decodes to
    // 0, which is below 0x80, and so is replaced.
    char32_t min = 0;
    if (b0 < 0x80) {
      c = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
      c = b0 & 0x1F;
      extra = 1;
      min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      c = b0 & 0x0F;
      extra = 2;
      min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      c = b0 & 0x07;
      extra = 3;
      min = 0x10000;
    } else {
      // A stray continuation byte or 0xF8 to 0xFF cannot start a sequence, so it alone is replaced
      // and decoding resumes at the next byte.
      out += static_cast<wchar_t>(kReplacement);
      ++i;
      continue;
    }
    size_t j = 1;
    for (; j <= static_cast<size_t>(extra); ++j) {
      if (i + j >= s.size()) break;
      const auto b = static_cast<unsigned char>(s[i + j]);
      if ((b & 0xC0) != 0x80) break;
      c = (c << 6) | (b & 0x3F);
    }
    // The loop leaves j at the first byte that did not fit, which is not skipped: 0xE2 0x82 0x41
    // gives one U+FFFD and then "A". As j is at least 1, the outer loop always moves on.
    if (j != static_cast<size_t>(extra) + 1 || c < min || !IsValidScalar(c)) {
      out += static_cast<wchar_t>(kReplacement);
      i += j;  // skip the bytes that were looked at
      continue;
    }
    out += static_cast<wchar_t>(c);
    i += j;
  }
  return out;
}

std::string ToUtf8(std::wstring_view w) {
  std::string out;
  out.reserve(w.size());
  // A negative wchar_t becomes a huge char32_t here, fails the range test and comes out as U+FFFD.
  for (wchar_t wc : w) AppendUtf8(out, static_cast<char32_t>(wc));
  return out;
}

std::u16string ToUtf16(std::wstring_view w) {
  std::u16string out;
  out.reserve(w.size());
  for (wchar_t wc : w) {
    auto c = static_cast<char32_t>(wc);
    if (!IsValidScalar(c)) c = kReplacement;
    if (c < 0x10000) {
      out += static_cast<char16_t>(c);
    } else {
      // Ten bits go into each half: U+1F600 less 0x10000 is 0xF600, which gives 0xD83D and 0xDE00.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 | (c >> 10));
      out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    }
  }
  return out;
}

std::wstring FromUtf16(std::u16string_view s) {
  std::wstring out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // Only a high half directly followed by a low half is joined. Any other half, also one at the
    // end of the text, becomes U+FFFD, and the unit after it is read on its own.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    out += static_cast<wchar_t>(c);
  }
  return out;
}

std::string ShownName(std::string_view name) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto b = static_cast<unsigned char>(name[i]);
    // C1 controls are U+0080..U+009F: 0xC2 0x80..0x9F in UTF-8.
    const auto next = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0u;
    if (b == 0xC2 && next >= 0x80 && next <= 0x9F) {
      out += "\\u00";
      out += digits[next >> 4];
      out += digits[next & 0xF];
      ++i;
    } else if (b == '\\') {
      out += "\\\\";
    } else if (b == '\n') {
      out += "\\n";
    } else if (b == '\r') {
      out += "\\r";
    } else if (b == '\t') {
      out += "\\t";
    } else if (b < 0x20 || b == 0x7F) {
      out += "\\x";
      out += digits[b >> 4];
      out += digits[b & 0xF];
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

}  // namespace Platform
