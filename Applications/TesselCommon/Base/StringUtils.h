#pragma once
// Text conversions, system error texts and file-name helpers.
#include <cstdarg>
#include <cstddef>
#include <filesystem>
#include <string>

// UTF-8 of wide text; empty for a null pointer. Never throws.
std::string WideToUtf8(const wchar_t* text);
std::string WideToUtf8(const std::wstring& text);
// Wide text of UTF-8; empty for a null pointer. Never throws.
std::wstring Utf8ToWide(const char* text);
std::wstring Utf8ToWide(const std::string& text);

// File-system paths are UTF-8 bytes here. std::filesystem's own wide
// conversions follow the process locale and throw under "C": use these.
std::wstring PathToWide(const std::filesystem::path& path);
std::filesystem::path WideToPath(const std::wstring& path);

// The system's text for an errno value; empty when it has none.
std::wstring GetErrorMessage(unsigned long code);

// The path itself when nothing of that name exists, else the first free of
// "stem (1).ext", "stem (2).ext", ... in the same folder.
std::filesystem::path MakeUniquePath(const std::filesystem::path& path);

// printf formatting with UTF-8 text conversions and classic numbers whatever
// the process locale is. The result is cut to at most maxChars characters
// (a narrow cut never splits a UTF-8 sequence). Never throws on a bad
// argument; a conversion the C library rejects ends the text there.
std::string FormatNarrowV(std::size_t maxChars, const char* format, va_list args);
std::wstring FormatWideV(std::size_t maxChars, const wchar_t* format, va_list args);

// Folder "QuillonWeb" under the user's data folder, created when missing.
std::filesystem::path QuillonWebFolder();
// Its subfolder "media", created when missing.
std::filesystem::path QuillonWebMediaFolder();
// "QuillonWeb.log" in the QuillonWeb folder.
std::filesystem::path QuillonWebLogPath();

// Title as a comparison key: bracketed parts removed, "&amp;" decoded,
// "&" spelt "and" unless kept, optional apostrophe and dash handling,
// trimmed, lower case, without a trailing ".mp3".
std::wstring NormalizeTitle(const std::wstring& text, bool keepAmpersands, bool dropApostrophes, bool dashesToSpaces);
// True when the whole text is decimal digits (at least one).
bool MatchesDigits(const std::wstring& text);
// The leading decimal integer of the text, 0 when there is none.
long StringToLong(const std::wstring& text);
