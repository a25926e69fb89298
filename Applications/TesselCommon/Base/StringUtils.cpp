/*
 * Converts between UTF-8, wide strings and paths, formats printf-style text up to a limit, finds
 * unused file names, supplies the QuillonWeb folders and reduces titles to a comparable form. Both
 * formatters switch the calling thread to C.UTF-8 for the duration and produce the whole text
 * before cutting it. The folder functions build on one another and try to create what they name.
 * NormalizeTitle chains small in-place helpers whose order matters.
 */
#include "StringUtils.h"

#include <locale.h>
#include <stdio.h>
#include <wchar.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cwctype>
#include <regex>
#include <system_error>
#include <vector>

#include "Platform/Folders.h"
#include "Platform/Process.h"
#include "Platform/TextConv.h"

namespace {

// printf's %ls/%s conversions follow LC_CTYPE and its numbers LC_NUMERIC.
// Formatting runs under C.UTF-8 on the calling thread so that neither the
// program's locale nor a plain "C" start-up locale changes the text.
class FormatLocale {
 public:
  FormatLocale() {
    // Made once and shared by all threads. If C.UTF-8 can't be had this stays zero, and formatting
    // runs under the thread's present locale.
    static const locale_t utf8 = [] {
      locale_t l = ::newlocale(LC_ALL_MASK, "C.UTF-8", locale_t(0));
      return l;
    }();
    if (utf8 != locale_t(0)) old_ = ::uselocale(utf8);
  }
  ~FormatLocale() {
    // old_ is zero only when nothing was switched, so there is nothing to put back then.
    if (old_ != locale_t(0)) ::uselocale(old_);
  }
  FormatLocale(const FormatLocale&) = delete;
  FormatLocale& operator=(const FormatLocale&) = delete;

 private:
  locale_t old_ = locale_t(0);
};

// Drops a UTF-8 sequence left incomplete by a cut.
void TrimPartialUtf8(std::string& text) {
  // Counts the continuation bytes at the end, at most three, and compares them with what the lead
  // byte before them calls for. If a cut leaves E2 82 of a three-byte character, one is found
  // where E2 needs two, so both bytes go.
  std::size_t i = text.size();
  std::size_t continuation = 0;
  while (i > 0 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80 && continuation < 3) {
    --i;
    ++continuation;
  }
  if (i == 0) return;
  const auto lead = static_cast<unsigned char>(text[i - 1]);
  std::size_t need = 0;
  if ((lead & 0xE0) == 0xC0) need = 1;
  else if ((lead & 0xF0) == 0xE0) need = 2;
  else if ((lead & 0xF8) == 0xF0) need = 3;
  else return;
  if (continuation < need) text.resize(i - 1);
}

bool Exists(const std::filesystem::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a link whose target is gone still counts as taken.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// The error is dropped and the path returned all the same; a folder that could not be created
// shows only when the caller uses it.
std::filesystem::path CreatedFolder(std::filesystem::path folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return folder;
}

}  // namespace

std::string WideToUtf8(const wchar_t* text) { return text ? Platform::ToUtf8(text) : std::string(); }

std::string WideToUtf8(const std::wstring& text) { return Platform::ToUtf8(text); }

std::wstring Utf8ToWide(const char* text) { return text ? Platform::FromUtf8(text) : std::wstring(); }

std::wstring Utf8ToWide(const std::string& text) { return Platform::FromUtf8(text); }

std::wstring PathToWide(const std::filesystem::path& path) { return Platform::FromUtf8(path.native()); }

std::filesystem::path WideToPath(const std::wstring& path) { return Platform::ToUtf8(path); }

std::wstring GetErrorMessage(unsigned long code) {
  // ErrnoText takes an int, so a larger code would change its value in the cast; it gets an empty
  // text.
  if (code > static_cast<unsigned long>(INT_MAX)) return {};
  return Platform::FromUtf8(Platform::ErrnoText(static_cast<int>(code)));
}

// With "a.mp3" taken it tries "a (1).mp3", then "a (2).mp3" and so on. Nothing is created, so the
// name is free only as of the check.
std::filesystem::path MakeUniquePath(const std::filesystem::path& path) {
  if (!Exists(path)) return path;
  const auto parent = path.parent_path();
  const auto stem = path.stem().native();
  const auto extension = path.extension().native();
  for (unsigned long n = 1;; ++n) {
    auto candidate = parent / (stem + " (" + std::to_string(n) + ")" + extension);
    if (!Exists(candidate)) return candidate;
  }
}

std::string FormatNarrowV(std::size_t maxChars, const char* format, va_list args) {
  if (format == nullptr) return {};
  FormatLocale locale;
  char stack[8192];
  // Keeps the buffer a valid empty string in case vsnprintf fails before writing anything.
  stack[0] = '\0';
  va_list copy;
  // Each pass uses up a va_list, so each gets its own copy; args itself stays the caller's to end.
  va_copy(copy, args);
  const int n = std::vsnprintf(stack, sizeof stack, format, copy);
  va_end(copy);
  std::string text;
  if (n < 0) {
    text = stack;  // what was formatted before the rejected conversion
  } else if (static_cast<std::size_t>(n) < sizeof stack) {
    text.assign(stack, static_cast<std::size_t>(n));
  } else {
    // n leaves out the terminator: a text of 8192 characters no longer fits the stack buffer and
    // needs 8193 here.
    std::vector<char> big(static_cast<std::size_t>(n) + 1);
    va_copy(copy, args);
    std::vsnprintf(big.data(), big.size(), format, copy);
    va_end(copy);
    text.assign(big.data(), static_cast<std::size_t>(n));
  }
  // The limit counts bytes, so the cut can fall inside a character; the result may then be up to
  // three bytes shorter than the limit.
  if (text.size() > maxChars) {
    text.resize(maxChars);
    TrimPartialUtf8(text);
  }
  return text;
}

std::wstring FormatWideV(std::size_t maxChars, const wchar_t* format, va_list args) {
  if (format == nullptr) return {};
  FormatLocale locale;
  wchar_t stack[8192];
  va_list copy;
  va_copy(copy, args);
  const int n = std::vswprintf(stack, sizeof stack / sizeof stack[0], format, copy);
  va_end(copy);
  std::wstring text;
  if (n >= 0) {
    text.assign(stack, static_cast<std::size_t>(n));
  } else {
    // vswprintf gives no length on overflow: format without limit instead.
    // On a rejected conversion the text formatted so far is kept.
    wchar_t* buffer = nullptr;
    std::size_t size = 0;
    if (FILE* stream = ::open_wmemstream(&buffer, &size)) {
      va_copy(copy, args);
      std::vfwprintf(stream, format, copy);
      va_end(copy);
      // The stream must be closed before buffer and size are read, because only a flush or close
      // brings them up to date.
      std::fclose(stream);
      if (buffer) text.assign(buffer, size);
    }
    // The stream's memory belongs to the caller after closing; a null pointer is fine here if the
    // stream never opened.
    std::free(buffer);
  }
  if (text.size() > maxChars) text.resize(maxChars);
  return text;
}

std::filesystem::path QuillonWebFolder() { return CreatedFolder(Platform::UserDataFolder() / "QuillonWeb"); }

std::filesystem::path QuillonWebMediaFolder() { return CreatedFolder(QuillonWebFolder() / "media"); }

std::filesystem::path QuillonWebLogPath() { return QuillonWebFolder() / "QuillonWeb.log"; }

namespace {

void EraseFirstBracketed(std::wstring& text, wchar_t open, wchar_t close) {
  const auto begin = text.find(open);
  if (begin == std::wstring::npos) return;
  // A missing closing bracket leaves the text unchanged.
  const auto end = text.find(close, begin + 1);
  if (end == std::wstring::npos) return;
  text.erase(begin, end - begin + 1);
}

void ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to) {
  // The search goes on behind the inserted text, so a replacement that contains from is not
  // replaced again. from must not be empty.
  for (auto pos = text.find(from); pos != std::wstring::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

void Trim(std::wstring& text) {
  const auto first = text.find_first_not_of(L" \t\r\n");
  if (first == std::wstring::npos) {
    text.clear();
    return;
  }
  // The end is trimmed first, so that first still points to the right place.
  text.erase(text.find_last_not_of(L" \t\r\n") + 1);
  text.erase(0, first);
}

}  // namespace

// With all three flags false, "Song & Co [Live].MP3" becomes "song and co".
std::wstring NormalizeTitle(const std::wstring& input, bool keepAmpersands, bool dropApostrophes, bool dashesToSpaces) {
  std::wstring text = input;
  EraseFirstBracketed(text, L'[', L']');
  EraseFirstBracketed(text, L'(', L')');
  // Must come before the "and" step, or "&amp;" would end up as "andamp;".
  ReplaceAll(text, L"&amp;", L"&");
  // Only the first pair of each kind lost its content above; later pairs lose just the brackets
  // and keep their words.
  std::erase_if(text, [](wchar_t c) { return c == L'[' || c == L']' || c == L'(' || c == L')'; });
  if (!keepAmpersands) ReplaceAll(text, L"&", L"and");
  if (dropApostrophes) std::erase(text, L'\'');
  if (dashesToSpaces) std::replace(text.begin(), text.end(), L'-', L' ');
  Trim(text);
  // Lower case comes before the suffix test, so ".MP3" is removed as well.
  for (auto& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  static const std::wstring kMp3 = L".mp3";
  if (text.size() >= kMp3.size() && text.compare(text.size() - kMp3.size(), kMp3.size(), kMp3) == 0)
    text.erase(text.size() - kMp3.size());
  // Removing the suffix can expose a space that stood before it.
  Trim(text);
  return text;
}

// The whole text has to be digits, so an empty one, a sign or a space gives false.
bool MatchesDigits(const std::wstring& text) {
  static const std::wregex digits(L"\\d+");
  return std::regex_match(text, digits);
}

// Reads leading digits and ignores the rest: "12a" gives 12, a text without a number gives 0, and
// values out of range stop at the limits of long.
long StringToLong(const std::wstring& text) { return std::wcstol(text.c_str(), nullptr, 10); }
