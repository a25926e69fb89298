/*
 * Pins down the platform layer's text conversion, folder lookup, process facts and number
 * formatting by fixed inputs and expected results. The folder tests steer the lookup through
 * environment variables, or hand it a temporary home and an owner's uid. The number test changes
 * the locale of the whole process and has to put it back at its end.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <locale>

#include "Platform/ClassicNumbers.h"
#include "Platform/Folders.h"
#include "Platform/Process.h"
#include "Platform/TextConv.h"
#include "Support/ScopedEnv.h"
#include "Support/TempFolder.h"

namespace {

using testsupport::ScopedEnv;

TEST(TextConv, RoundTripsNonAsciiThroughUtf8AndUtf16) {
  // U+1F321 lies beyond the 16-bit range: one wchar_t on Linux, but a surrogate pair in UTF-16,
  // hence the size of 2 below.
  const std::wstring text = L"Temp \u00b0C \u20ac \U0001F321 \u00e4\u00f6\u00fc";
  EXPECT_EQ(Platform::FromUtf8(Platform::ToUtf8(text)), text);
  EXPECT_EQ(Platform::FromUtf16(Platform::ToUtf16(text)), text);
  EXPECT_EQ(Platform::ToUtf8(L"\u00b0"), "\xC2\xB0");
  EXPECT_EQ(Platform::ToUtf16(L"\U0001F321").size(), 2u);
}

TEST(TextConv, BrokenInputBecomesReplacementCharacters) {
  struct Case {
    std::string in;
    std::wstring out;
  };
  // One U+FFFD stands for a whole broken sequence, not for each byte: the three bytes ED A0 80
  // give a single one, and the x after them is kept.
  const Case cases[] = {
      {"a\xC3", L"a\uFFFD"},          // cut sequence
      {"\xC0\xAF", L"\uFFFD"},        // overlong
      {"\xED\xA0\x80x", L"\uFFFDx"},  // surrogate
      {"\xFFz", L"\uFFFDz"},          // invalid lead byte
  };
  for (const auto& c : cases) EXPECT_EQ(Platform::FromUtf8(c.in), c.out) << c.in;
  // A lone surrogate has no UTF-8 form, so the three bytes of U+FFFD take its place.
  EXPECT_EQ(Platform::ToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
}

// A name another user chose, shown or logged: no control character gets
// through as itself, so a name cannot start a forged log line; the rest,
// other languages' letters too, stays as it is.
TEST(TextConv, ShownNamesEscapeEveryControlCharacter) {
  struct Case {
    std::string name;
    std::string shown;
  };
  // The backslash is doubled so that a real newline, shown as a backslash and n, differs from a
  // name that holds those two characters. C1 controls are matched as code points: the bytes C2 85
  // are escaped, while C2 A0, the first code point past that range, stays, as does a byte that is
  // not UTF-8.
  const Case cases[] = {
      {"0_history.dat", "0_history.dat"},
      {"x\n12:00:00:000 [1] ERROR forged", "x\\n12:00:00:000 [1] ERROR forged"},
      {"a\r\tb", "a\\r\\tb"},
      {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
      {"\x01\x1f", "\\x01\\x1f"},
      {"back\\slash", "back\\\\slash"},
      {"next\xC2\x85line", "next\\u0085line"},  // C1
      {"\xC2\xA0\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", "\xC2\xA0\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"},
      {"\xFFraw", "\xFFraw"},
  };
  for (const Case& c : cases) EXPECT_EQ(Platform::ShownName(c.name), c.shown) << c.name;
}

TEST(Folders, FollowEnvironmentOverrides) {
  ScopedEnv common("VELDRANE_COMMON_APPDATA", "/tmp/veldrane-common");
  ScopedEnv data("XDG_DATA_HOME", "/tmp/xdg-data");
  ScopedEnv docs("XDG_DOCUMENTS_DIR", "/tmp/xdg-docs");
  EXPECT_EQ(Platform::CommonAppDataFolder(), "/tmp/veldrane-common");
  EXPECT_EQ(Platform::UserDataFolder(), "/tmp/xdg-data");
  EXPECT_EQ(Platform::DocumentsFolder(), "/tmp/xdg-docs");
}

TEST(Folders, DefaultsWithoutOverrides) {
  ScopedEnv common("VELDRANE_COMMON_APPDATA", nullptr);
  ScopedEnv home("HOME", "/nonexistent-home");
  // The XDG rules have relative paths ignored, so the data folder falls back to the one under
  // HOME. The home does not exist and so holds no "Documents", which leaves the home itself as the
  // documents folder.
  ScopedEnv data("XDG_DATA_HOME", "relative/ignored");
  ScopedEnv docs("XDG_DOCUMENTS_DIR", nullptr);
  EXPECT_EQ(Platform::CommonAppDataFolder(), "/var/lib/veldrane");
  EXPECT_EQ(Platform::UserDataFolder(), "/nonexistent-home/.local/share");
  EXPECT_EQ(Platform::DocumentsFolder(), "/nonexistent-home");
}

// "Documents" in a home counts only when the entry is the owner's: in a
// home others may write (the service account's is the store's folder), a
// member's folder or link there must not take the owner's files.
TEST(Folders, DocumentsInAHomeAreTheOwnersOwnOnly) {
  struct Case {
    const char* name;
    void (*make)(const std::filesystem::path& documents);
    bool othersView;  // asked for another user, whose the entry is not
    bool documents;
  };
  const auto folder = [](const std::filesystem::path& d) { std::filesystem::create_directory(d); };
  const auto linkToFolder = [](const std::filesystem::path& d) {
    // The link's target is relative and resolves from the folder the link lies in, so "real" has
    // to be made beside it.
    std::filesystem::create_directory(d.parent_path() / "real");
    std::filesystem::create_directory_symlink("real", d);
  };
  const Case cases[] = {
      {"none", [](const std::filesystem::path&) {}, false, false},
      {"the owner's folder", folder, false, true},
      {"the owner's link to a folder", linkToFolder, false, true},
      {"another user's folder", folder, true, false},
      {"another user's link to a folder", linkToFolder, true, false},
      {"a link to nothing", [](const std::filesystem::path& d) { std::filesystem::create_symlink("gone", d); }, false,
       false},
      {"a file", [](const std::filesystem::path& d) { std::ofstream(d).put('x'); }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempFolder home("documents-home");
    c.make(home.Path() / "Documents");
    // Changing the uid asked for, not the entry's owner, spares the test the need for root: an
    // entry made by uid 1000 is another user's when asked for 1001.
    const uid_t owner = c.othersView ? ::geteuid() + 1 : ::geteuid();
    EXPECT_EQ(Platform::DocumentsIn(home.Path(), owner), c.documents ? home.Path() / "Documents" : home.Path());
  }
}

TEST(Process, KnowsItsPathThreadAndErrorTexts) {
  // This is the test executable's own file name; renaming the build target means changing it here
  // too.
  EXPECT_EQ(Platform::ProgramPath().filename(), "PlatformTests");
  EXPECT_GT(Platform::CurrentThreadId(), 0);
  EXPECT_EQ(Platform::ErrnoText(2), "No such file or directory");
  // An unknown code gives an empty text, not the "Unknown error 99999" of glibc's strerror.
  EXPECT_EQ(Platform::ErrnoText(99999), "");
}

TEST(ClassicNumbers, IgnoreTheGlobalLocale) {
  // Holds a copy of the current global locale, so it must be taken before the change below.
  std::locale old;
  try {
    // A named global locale also sets the C library's, so printf and strtod would use a decimal
    // comma as well. If the locale is missing, its constructor throws before anything is changed,
    // and the skip has nothing to restore.
    std::locale::global(std::locale("de_DE.UTF-8"));
  } catch (const std::exception&) {
    GTEST_SKIP() << "German locale not installed";
  }
  // The double nearest to 21.35 lies slightly above it, so 21.4 is plain rounding and not a tie.
  EXPECT_EQ(Platform::FormatFixedClassic(21.35, 1), "21.4");
  EXPECT_EQ(Platform::FormatClassic(0.5), "0.5");
  EXPECT_EQ(Platform::ParseDoubleClassic("70.4").value(), 70.4);
  // The whole text must be a number: stopping at the comma and returning 70 would be wrong, just
  // as 12 would be for "12x".
  EXPECT_FALSE(Platform::ParseDoubleClassic("70,4").has_value());
  EXPECT_EQ(Platform::ParseIntClassic("-12").value(), -12);
  EXPECT_FALSE(Platform::ParseIntClassic("12x").has_value());
  // Without this, later tests in the same process would run under the German locale.
  std::locale::global(old);
}

}  // namespace
