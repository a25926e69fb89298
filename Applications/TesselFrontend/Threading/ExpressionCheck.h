#pragma once
// A check of one value right after the call that produced it. A failed check
// throws std::runtime_error: "<file>(<line>): Expression '<expr>' failed. "
// followed by the collected explanation and, for platform calls, the
// system's text for errno.
#include <cerrno>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "StringUtils.h"

enum class CheckKind {
  SysCall,       // int result of a POSIX call: failed when negative
  Handle,        // descriptor (failed when negative) or pointer (failed when null)
  PlatformBool,  // bool result of a platform call: failed when false
  Condition,     // bool condition of the program's own state: no system text
};

template <typename T, CheckKind Kind>
class ExpressionCheck {
 public:
  ExpressionCheck(T* value, const char* failureText) : value_(value), error_(errno) {
    if (Failed(*value_)) failure_ = failureText;
  }

  ExpressionCheck& operator<<(const std::string& text) {
    if (failure_) message_ += text;
    return *this;
  }
  ExpressionCheck& operator<<(const char* text) { return *this << std::string(text ? text : ""); }
  ExpressionCheck& operator<<(const std::wstring& text) { return *this << WideToUtf8(text); }
  ExpressionCheck& operator<<(const wchar_t* text) { return *this << WideToUtf8(text); }
  ExpressionCheck& operator<<(unsigned short number) { return *this << std::to_string(number); }

  bool Failed() const { return failure_ != nullptr; }

  T Value() const {
    if (!failure_) return *value_;
    std::string text = failure_;
    text += ' ';
    text += message_;
    if constexpr (Kind != CheckKind::Condition) text += WideToUtf8(GetErrorMessage(error_)) + "\n";
    throw std::runtime_error(text);
  }

 private:
  static bool Failed(const T& v) {
    if constexpr (Kind == CheckKind::SysCall) return v < 0;
    else if constexpr (Kind == CheckKind::Handle) {
      if constexpr (std::is_pointer_v<T>) return v == nullptr;
      else return v < 0;
    } else return !v;
  }

  T* value_;
  std::string message_;
  const char* failure_ = nullptr;
  int error_;
};

#define VELDRANE_STR2(x) #x
#define VELDRANE_STR(x) VELDRANE_STR2(x)
#define EXPRESSION_FAILURE_TEXT(expr) __FILE__ "(" VELDRANE_STR(__LINE__) "): Expression '" expr "' failed."

// CHECKED(kind, variable, "expression as written"): builds the check of a
// value already stored in variable.
#define CHECKED(kind, var, exprText) \
  ExpressionCheck<std::remove_reference_t<decltype(var)>, CheckKind::kind>(&(var), EXPRESSION_FAILURE_TEXT(exprText))
