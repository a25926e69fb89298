#pragma once
// The one formatter for format strings taken from the string tables: printf
// conversions (%d %i %u %x %X %o %c %s %ls %f %e %g %a %%, flags, width,
// precision, '*') applied to typed arguments. Length modifiers (h, l, ll,
// z, ...) are accepted and ignored: the argument's own type decides. A
// conversion that does not fit its argument, a missing argument or an
// unknown conversion throws std::invalid_argument; nothing reads past the
// arguments given. Numbers use the classic locale whatever the process
// locale is.
#include <concepts>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace TesselStrings {

class FormatArg {
 public:
  enum class Kind { None, Signed, Unsigned, Floating, WideText, NarrowText };

  FormatArg() = default;

  template <std::integral T>
  requires(!std::same_as<T, bool>) FormatArg(T value) {
    if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::Signed;
      signed_ = value;
      // What printf shows for %u/%x of this argument at its own width.
      unsigned_ = static_cast<std::make_unsigned_t<T>>(value);
    } else {
      kind_ = Kind::Unsigned;
      unsigned_ = value;
      signed_ = static_cast<long long>(value);
    }
  }
  FormatArg(bool value) : kind_(Kind::Signed), signed_(value), unsigned_(value) {}
  template <std::floating_point T>
  FormatArg(T value) : kind_(Kind::Floating), floating_(static_cast<double>(value)) {}

  FormatArg(const wchar_t* text) : kind_(Kind::WideText), wide_(text ? text : L"(null)") {}
  FormatArg(std::wstring_view text) : kind_(Kind::WideText), wide_(text) {}
  FormatArg(const std::wstring& text) : kind_(Kind::WideText), wide_(text) {}
  // Narrow text is UTF-8.
  FormatArg(const char* text) : kind_(Kind::NarrowText), narrow_(text ? text : "(null)") {}
  FormatArg(std::string_view text) : kind_(Kind::NarrowText), narrow_(text) {}
  FormatArg(const std::string& text) : kind_(Kind::NarrowText), narrow_(text) {}
  FormatArg(const std::filesystem::path& path) : kind_(Kind::NarrowText), narrow_(path.native()) {}

  // Any other pointer would print an address or read wild memory.
  template <typename T>
  FormatArg(T*) = delete;

  Kind kind() const { return kind_; }
  long long AsSigned() const { return signed_; }
  unsigned long long AsUnsigned() const { return unsigned_; }
  double AsFloating() const { return floating_; }
  std::wstring_view AsWide() const { return wide_; }
  std::string_view AsNarrow() const { return narrow_; }

 private:
  Kind kind_ = Kind::None;
  long long signed_ = 0;
  unsigned long long unsigned_ = 0;
  double floating_ = 0.0;
  std::wstring_view wide_;
  std::string_view narrow_;
};

std::wstring FormatArgs(std::wstring_view format, std::span<const FormatArg> args);

// Arguments are referenced, not copied: they must outlive the call, which
// every argument of a single expression does.
template <typename... Args>
std::wstring Format(std::wstring_view format, const Args&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg()};
  return FormatArgs(format, std::span<const FormatArg>(list, sizeof...(Args)));
}

}  // namespace TesselStrings
