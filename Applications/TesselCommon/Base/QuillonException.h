#pragma once
// The exception both programs throw for their own failures. The message is
// "file(line): text"; what() returns it as UTF-8.
#include <stdexcept>
#include <string>

class QuillonException : public std::runtime_error {
 public:
  // The filled format is cut at 8192 wide characters.
  QuillonException(const char* file, int line, const wchar_t* format, ...);
  // The filled format is cut at 4096 characters (UTF-8).
  QuillonException(const char* file, int line, const char* format, ...) __attribute__((format(printf, 4, 5)));

  const std::wstring& GetMessage() const { return message_; }

 private:
  void SetMessage(std::wstring message);

  std::wstring message_;
};
