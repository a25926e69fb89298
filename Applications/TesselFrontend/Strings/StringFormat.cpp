/*
 * Expands a printf-style format with typed arguments instead of a C argument list. FormatArgs
 * walks the format once, copies plain characters, and parses each conversion into a Spec while
 * taking arguments strictly from left to right. Numbers go to snprintf through a rebuilt narrow
 * format; characters and texts are padded here. Whatever does not fit leaves through Reject as an
 * exception, so no partial result is returned. Arguments left over at the end are ignored.
 */
#include "StringFormat.h"

#include <locale.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "Platform/TextConv.h"

namespace TesselStrings {
namespace {

[[noreturn]] void Reject(std::wstring_view format, const std::string& why) {
  throw std::invalid_argument("format \"" + Platform::ToUtf8(format) + "\": " + why);
}

// printf of one number conversion under the classic locale: the user's
// locale must not turn "%.1f" into "21,3" in texts the program builds.
class ClassicLocale {
 public:
  // newlocale returns null on failure; PrintNumber then leaves the thread's locale as it is.
  ClassicLocale() : locale_(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr))) {}
  ~ClassicLocale() {
    if (locale_) freelocale(locale_);
  }
  locale_t get() const { return locale_; }

 private:
  locale_t locale_;
};

template <typename T>
std::wstring PrintNumber(const std::string& field, T value) {
  // Built once, on the first number printed, and shared by later calls with the same value type.
  static const ClassicLocale classic;
  // uselocale switches the calling thread only, so other threads keep their locale. The previous
  // one has to be restored before returning.
  locale_t previous = classic.get() ? uselocale(classic.get()) : static_cast<locale_t>(nullptr);
  char local[128];
  std::string out;
  // snprintf returns the length the full text needs, even when it was cut. A width of 200 gives n
  // = 200, too much for 128 bytes, so the text is printed again into 201 bytes and the terminator
  // dropped.
  int n = std::snprintf(local, sizeof local, field.c_str(), value);
  if (n > 0 && static_cast<std::size_t>(n) < sizeof local) {
    out.assign(local, static_cast<std::size_t>(n));
  } else if (n > 0) {
    out.resize(static_cast<std::size_t>(n) + 1);
    std::snprintf(out.data(), out.size(), field.c_str(), value);
    out.resize(static_cast<std::size_t>(n));
  }
  if (previous) uselocale(previous);
  return std::wstring(out.begin(), out.end());  // ASCII only
}

struct Spec {
  std::string flags;
  int width = -1;      // -1: none
  int precision = -1;  // -1: none
  wchar_t conversion = 0;

  bool LeftAlign() const { return flags.find('-') != std::string::npos; }

  // Rebuilds the conversion for snprintf: flags "0", width 8, precision 2 and 'f' give "%08.2f".
  // The length must match the type of the value passed, hence "ll" for integers and nothing for
  // double.
  std::string Printf(const char* length, char conv) const {
    // Appended piece by piece: GCC 12 misreads "%" + flags as an overlapping copy.
    std::string s(1, '%');
    s += flags;
    if (width >= 0) s += std::to_string(width);
    if (precision >= 0) {
      s += '.';
      s += std::to_string(precision);
    }
    s += length;
    s += conv;
    return s;
  }
};

// Width is a minimum: longer text passes unchanged. Filling is by spaces, even with the '0' flag.
std::wstring Pad(std::wstring text, const Spec& field) {
  if (field.width > 0 && text.size() < static_cast<std::size_t>(field.width)) {
    std::wstring fill(static_cast<std::size_t>(field.width) - text.size(), L' ');
    text = field.LeftAlign() ? text + fill : fill + text;
  }
  return text;
}

}  // namespace

std::wstring FormatArgs(std::wstring_view format, std::span<const FormatArg> args) {
  std::wstring out;
  std::size_t next = 0;
  auto take = [&]() -> const FormatArg& {
    if (next >= args.size()) Reject(format, "more conversions than arguments");
    return args[next++];
  };
  // Reads the argument behind a '*'. An unsigned value beyond the signed range is clamped to the
  // maximum, so it fails the caller's limit check instead of turning negative.
  auto takeInt = [&]() -> long long {
    const FormatArg& a = take();
    if (a.kind() != FormatArg::Kind::Signed && a.kind() != FormatArg::Kind::Unsigned)
      Reject(format, "'*' needs an integer argument");
    if (a.kind() == FormatArg::Kind::Unsigned)
      return a.AsUnsigned() > 0x7FFFFFFFFFFFFFFFull ? 0x7FFFFFFFFFFFFFFFll : a.AsSigned();
    return a.AsSigned();
  };

  std::size_t i = 0;
  while (i < format.size()) {
    wchar_t c = format[i++];
    if (c != L'%') {
      out.push_back(c);
      continue;
    }
    if (i < format.size() && format[i] == L'%') {
      out.push_back(L'%');
      ++i;
      continue;
    }

    Spec field;
    while (i < format.size() && std::wstring_view(L"-+ #0").find(format[i]) != std::wstring_view::npos)
      field.flags.push_back(static_cast<char>(format[i++]));
    if (i < format.size() && format[i] == L'*') {
      ++i;
      long long w = takeInt();
      // Checked before the sign is flipped, so negating cannot overflow.
      if (w < -4096 || w > 4096) Reject(format, "width too large");
      // As in printf, a negative width means left alignment: -8 becomes the flag '-' and width 8.
      if (w < 0) {
        field.flags.push_back('-');
        w = -w;
      }
      field.width = static_cast<int>(w);
    } else {
      while (i < format.size() && format[i] >= L'0' && format[i] <= L'9') {
        // "12" builds up as 1, then 1 * 10 + 2. Testing the limit after each digit keeps a long
        // run of digits from overflowing int.
        field.width = (field.width < 0 ? 0 : field.width) * 10 + (format[i++] - L'0');
        if (field.width > 4096) Reject(format, "width too large");
      }
    }
    if (i < format.size() && format[i] == L'.') {
      ++i;
      // A point without digits means precision 0, so "%.f" prints no decimals.
      field.precision = 0;
      if (i < format.size() && format[i] == L'*') {
        ++i;
        long long p = takeInt();
        if (p > 4096) Reject(format, "precision too large");
        // A negative precision from '*' counts as none given.
        field.precision = p < 0 ? -1 : static_cast<int>(p);
      } else {
        while (i < format.size() && format[i] >= L'0' && format[i] <= L'9') {
          field.precision = field.precision * 10 + (format[i++] - L'0');
          if (field.precision > 4096) Reject(format, "precision too large");
        }
      }
    }
    // Length modifiers: the argument's type already says how wide it is.
    while (i < format.size() && std::wstring_view(L"hlLqjzt").find(format[i]) != std::wstring_view::npos) ++i;
    if (i >= format.size()) Reject(format, "incomplete conversion at the end");
    field.conversion = format[i++];
    // '#' has no defined meaning for decimal conversions; never pass it on.
    if (std::wstring_view(L"diu").find(field.conversion) != std::wstring_view::npos) std::erase(field.flags, '#');

    using K = FormatArg::Kind;
    switch (field.conversion) {
      case L'd':
      case L'i': {
        const FormatArg& a = take();
        if (a.kind() == K::Signed) out += PrintNumber(field.Printf("ll", 'd'), a.AsSigned());
        else if (a.kind() == K::Unsigned) out += PrintNumber(field.Printf("ll", 'u'), a.AsUnsigned());
        else Reject(format, "%d needs an integer argument");
        break;
      }
      case L'u':
      case L'o':
      case L'x':
      case L'X': {
        const FormatArg& a = take();
        if (a.kind() != K::Signed && a.kind() != K::Unsigned)
          Reject(format, std::string("%") + static_cast<char>(field.conversion) + " needs an integer argument");
        // AsUnsigned holds the value at the argument's own width: an int of -1 prints as ffffffff
        // under %x, not as sixteen digits.
        out += PrintNumber(field.Printf("ll", static_cast<char>(field.conversion)), a.AsUnsigned());
        break;
      }
      case L'f':
      case L'F':
      case L'e':
      case L'E':
      case L'g':
      case L'G':
      case L'a':
      case L'A': {
        const FormatArg& a = take();
        if (a.kind() != K::Floating)
          Reject(format, std::string("%") + static_cast<char>(field.conversion) + " needs a floating-point argument");
        out += PrintNumber(field.Printf("", static_cast<char>(field.conversion)), a.AsFloating());
        break;
      }
      case L'c':
      case L'C': {
        const FormatArg& a = take();
        if (a.kind() != K::Signed && a.kind() != K::Unsigned) Reject(format, "%c needs a character argument");
        unsigned long long cp = a.AsUnsigned();
        // A negative value is taken as a signed char and reduced to its byte: -28 becomes 228.
        if (a.kind() == K::Signed && a.AsSigned() < 0) cp = static_cast<unsigned char>(a.AsSigned());
        // Surrogates and values beyond Unicode's last code point are no characters; U+FFFD
        // replaces them.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        out += Pad(std::wstring(1, static_cast<wchar_t>(cp)), field);
        break;
      }
      case L's':
      case L'S': {
        const FormatArg& a = take();
        std::wstring text;
        if (a.kind() == K::WideText) text = a.AsWide();
        else if (a.kind() == K::NarrowText) text = Platform::FromUtf8(a.AsNarrow());
        else Reject(format, "%s needs a text argument");
        // Precision counts wide characters after the UTF-8 conversion, so no multi-byte sequence
        // is split. Cutting comes before padding: "%5.2s" of "abc" gives three spaces and "ab".
        if (field.precision >= 0 && text.size() > static_cast<std::size_t>(field.precision))
          text.resize(static_cast<std::size_t>(field.precision));
        out += Pad(std::move(text), field);
        break;
      }
      default: Reject(format, "unsupported conversion %" + Platform::ToUtf8(std::wstring(1, field.conversion)));
    }
  }
  return out;
}

}  // namespace TesselStrings
