/*
 * Pins down the text helpers and the exception built on them: conversion between wide text and
 * UTF-8, formatting with size limits, system error texts, free file names and title clean-up. The
 * tests are independent and compare results with literal values, with non-ASCII characters written
 * as escapes so that the source encoding does not matter. Those that touch the file system work in
 * a fresh temporary directory, and the locale test puts the process-wide setting back.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>

#include "QuillonException.h"
#include "StringUtils.h"
#include "TestSupport.h"

namespace {

using basetest::TempDir;
using basetest::WriteFile;

TEST(QuillonException, WideFormatGivesFileLineAndTextInBothForms) {
  const QuillonException e("src/Store.cpp", 7, L"value %d of %ls", 5, L"Grad \u00b0C \u20ac");
  EXPECT_EQ(e.GetMessage(), L"src/Store.cpp(7): value 5 of Grad \u00b0C \u20ac");
  // The literal is split after \xB0 because a hex escape takes as many hex digits as follow, and
  // the C would be read as one.
  EXPECT_STREQ(e.what(),
               "src/Store.cpp(7): value 5 of Grad \xC2\xB0"
               "C \xE2\x82\xAC");
  // In a wide format %s takes a narrow (UTF-8) argument, whatever the locale.
  EXPECT_EQ(QuillonException("f", 1, L"%s|%.1f", "\xC3\xA4", 0.5).GetMessage(), L"f(1): \u00e4|0.5");
}

TEST(QuillonException, NarrowFormatIsReadAsUtf8) {
  const QuillonException e("a.cpp", 12, "%s %ls %.1f", "\xC3\xA4", L"\u00f6", 1.5);
  EXPECT_EQ(e.GetMessage(), L"a.cpp(12): \u00e4 \u00f6 1.5");
  EXPECT_STREQ(e.what(), "a.cpp(12): \xC3\xA4 \xC3\xB6 1.5");
}

TEST(QuillonException, ThrownAsRuntimeErrorAndCopiedWhole) {
  try {
    throw QuillonException("x.cpp", 1, L"Error opening %ls", L"/tmp/\u00e9.log");
  } catch (const std::runtime_error& caught) {
    // Catching by reference keeps the full object, so the cast succeeds and the wide text is still
    // reachable.
    const auto* original = dynamic_cast<const QuillonException*>(&caught);
    ASSERT_NE(original, nullptr);
    QuillonException copy(*original);
    EXPECT_EQ(copy.GetMessage(), original->GetMessage());
    EXPECT_STREQ(copy.what(), original->what());
    QuillonException assigned("y.cpp", 2, "other");
    assigned = copy;
    EXPECT_EQ(assigned.GetMessage(), L"x.cpp(1): Error opening /tmp/\u00e9.log");
    EXPECT_STREQ(assigned.what(), "x.cpp(1): Error opening /tmp/\xC3\xA9.log");
  }
}

TEST(QuillonException, LongTextsAreCutNotOverflowed) {
  const std::wstring wide(20000, L'\u00e9');
  const QuillonException w("f", 3, L"%ls", wide.c_str());
  // The limit of 8192 characters applies to the formatted text alone; the "f(3): " prefix comes on
  // top.
  EXPECT_EQ(w.GetMessage(), L"f(3): " + std::wstring(8192, L'\u00e9'));

  // 4096 bytes of two-byte characters: the cut keeps whole characters.
  std::string narrow;
  for (int i = 0; i < 5000; ++i) narrow += "\xC3\xA9";
  const QuillonException n("f", 3, "x%s", narrow.c_str());
  // The x takes one byte and 2047 characters take 4094, 4095 in all. One more character would need
  // 4097 bytes, so it is left out whole.
  EXPECT_EQ(n.GetMessage(), L"f(3): x" + std::wstring(2047, L'\u00e9'));
}

TEST(StringConversion, NullAndRoundTrip) {
  EXPECT_EQ(WideToUtf8(static_cast<const wchar_t*>(nullptr)), "");
  EXPECT_EQ(Utf8ToWide(static_cast<const char*>(nullptr)), L"");
  // The middle character lies outside the 16-bit range and takes four bytes in UTF-8, so the round
  // trip covers more than short sequences.
  const std::wstring text = L"\u00c4rger \U0001F321 \u20ac";
  EXPECT_EQ(Utf8ToWide(WideToUtf8(text)), text);
  EXPECT_EQ(WideToUtf8(L"\u00b0"), "\xC2\xB0");
}

TEST(GetErrorMessage, SystemTextOrEmpty) {
  EXPECT_EQ(GetErrorMessage(ENOENT), L"No such file or directory");
  // Unknown codes must give an empty text, not the "Unknown error" wording that the C library
  // supplies.
  EXPECT_EQ(GetErrorMessage(99999), L"");
  EXPECT_EQ(GetErrorMessage(0xFFFFFFFFul), L"");
}

TEST(MakeUniquePath, FreeNameThenNumberedVariants) {
  TempDir dir;
  const auto log = dir.Path() / "2026_12_16-VeldranePro.log";
  EXPECT_EQ(MakeUniquePath(log), log);
  WriteFile(log, "a");
  // The number goes between stem and extension and counts up from 1 until a name is free.
  EXPECT_EQ(MakeUniquePath(log), dir.Path() / "2026_12_16-VeldranePro (1).log");
  WriteFile(dir.Path() / "2026_12_16-VeldranePro (1).log", "b");
  EXPECT_EQ(MakeUniquePath(log), dir.Path() / "2026_12_16-VeldranePro (2).log");

  const auto bare = dir.Path() / "noext";
  std::filesystem::create_directory(bare);  // a folder takes the name too
  EXPECT_EQ(MakeUniquePath(bare), dir.Path() / "noext (1)");
}

// FormatNarrowV takes a va_list, so this wrapper lets a test pass plain arguments. The result is
// stored before va_end closes the list.
std::string Narrow(std::size_t max, const char* format, ...) {
  va_list args;
  va_start(args, format);
  auto text = FormatNarrowV(max, format, args);
  va_end(args);
  return text;
}

TEST(FormatNarrowV, ClassicNumbersWhateverTheProcessLocale) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  // Copied because the next setlocale call may overwrite the string that old points to.
  const std::string saved = old ? old : "C";
  // Where a German locale is installed, it must not change the text.
  std::setlocale(LC_ALL, "de_DE.UTF-8");
  // German formatting would give 3,25. If that locale is not installed, setlocale changes nothing
  // and the check runs under the current one.
  EXPECT_EQ(Narrow(100, "%.2f|%ls", 3.25, L"\u00fc"), "3.25|\xC3\xBC");
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(SmallHelpers, NormalizeTitleDigitsAndLeadingNumber) {
  struct Case {
    std::wstring in;
    bool keepAmp, dropApos, dashes;
    std::wstring out;
  };
  // The first row keeps two spaces where "(Remix)" stood, since inner gaps are not merged. In the
  // last row only the first group of each bracket kind goes with its content: (b) and [d] vanish,
  // while (c) and [e] lose just their brackets.
  const Case cases[] = {
      {L" [Live] Rock &amp; Roll (Remix) Song.MP3 ", false, false, false, L"rock and roll  song"},
      {L"Rock & Roll", true, false, false, L"rock & roll"},
      {L"Don't Stop-Me", false, true, true, L"dont stop me"},
      {L"a (b) (c) [d] [e]", false, false, false, L"a  c  e"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeTitle(c.in, c.keepAmp, c.dropApos, c.dashes), c.out);

  EXPECT_TRUE(MatchesDigits(L"0123"));
  EXPECT_FALSE(MatchesDigits(L""));
  EXPECT_FALSE(MatchesDigits(L"12a"));
  // Leading blanks are skipped and reading stops at the first non-digit; text without a leading
  // number gives 0.
  EXPECT_EQ(StringToLong(L"  42abc"), 42);
  EXPECT_EQ(StringToLong(L"-7"), -7);
  EXPECT_EQ(StringToLong(L"abc"), 0);
}

TEST(SmallHelpers, QuillonWebFoldersUnderUserData) {
  TempDir dir;
  basetest::ScopedEnv data("XDG_DATA_HOME", dir.Path());
  EXPECT_EQ(QuillonWebFolder(), dir.Path() / "QuillonWeb");
  EXPECT_EQ(QuillonWebMediaFolder(), dir.Path() / "QuillonWeb" / "media");
  // The temporary directory starts out empty, so the folder exists only because the calls above
  // created it.
  EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "QuillonWeb" / "media"));
  EXPECT_EQ(QuillonWebLogPath(), dir.Path() / "QuillonWeb" / "QuillonWeb.log");
}

}  // namespace
