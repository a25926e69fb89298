/*
 * Checks the key and value store in memory and on disk: how sections and keys come into being, how
 * typed values convert, the exact bytes Save produces and what Load makes of them. Most tests
 * build a CDataFile by hand and compare either its Text or the saved file byte for byte, so line
 * ends and blank lines count. A section without a name is present from the start, and the section
 * counts include it. Saving needs a file name set beforehand and some content, and goes by way of
 * a neighbouring file ending in .tmp.
 */
#include "DataFile.h"

#include <sys/stat.h>

#include <cfloat>
#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "CurrentDataTestSupport.h"

using namespace CurrentDataTest;

namespace {

class DataFileTest : public ::testing::Test {
 protected:
  std::filesystem::path File(const char* name) const { return m_Dir.Path() / name; }
  TempDir m_Dir;
};

TEST_F(DataFileTest, SavesSectionsInOrderWithCrLfAndNothingForTheNamelessSection) {
  CDataFile file;
  EXPECT_TRUE(file.AddValue("x", "1", "", "a"));
  EXPECT_TRUE(file.AddValue("y", "two", "", "a"));
  EXPECT_TRUE(file.AddValue("z", "3", "", "b"));
  // Lookups ignore case, so this replaces the value of x in section a; the spelling used first is
  // the one that gets saved.
  EXPECT_TRUE(file.AddValue("X", "one", "", "A"));  // same key and section, other case
  file.SetFileName(File("out.ini").string());
  ASSERT_TRUE(file.Save());
  // The leading blank line belongs to the header of section a, as each header is preceded by one.
  // The nameless section holds no keys here and adds no bytes.
  EXPECT_EQ(ReadFile(File("out.ini")), "\r\n[a]\r\nx=one\r\ny=two\r\n\r\n[b]\r\nz=3\r\n");
  EXPECT_FALSE(std::filesystem::exists(File("out.ini.tmp")));
}

TEST_F(DataFileTest, CommentsAreFormattedAndEachLineFeedBecomesCrLf) {
  CDataFile file;
  file.AddValue("k", "v", "word", "s");
  file.AddValue("m", "w", "# already marked", "s");
  file.SetSectionComment("s", "two\nlines");
  file.AddValue("skipped", "", "", "s");  // an empty value makes no key
  // A comment without a marker gets "; " in front, one that already starts with # is left as it
  // is, and a blank line goes before each commented entry.
  EXPECT_EQ(file.Text(), "\r\n; two\r\nlines\r\n[s]\r\n\r\n; word\r\nk=v\r\n\r\n# already marked\r\nm=w\r\n");
}

TEST_F(DataFileTest, SetValueFollowsTheCreationFlags) {
  CDataFile file;
  EXPECT_FALSE(file.SetValue("k", "", "", "new"));
  EXPECT_NE(file.FindSection("new"), nullptr);  // the section is made all the same
  EXPECT_EQ(file.FindKey("k", "new"), nullptr);

  // With no flags set, SetValue can only change keys that exist; a missing section or key makes it
  // return false and leaves the data as it was.
  file.CreateFlags = 0;
  EXPECT_FALSE(file.SetValue("k", "v", "", "other"));
  EXPECT_EQ(file.FindSection("other"), nullptr);
  EXPECT_TRUE(file.AddValue("k", "v", "c", "new"));  // key creation for this call only
  EXPECT_EQ(file.CreateFlags, 0u);
  EXPECT_FALSE(file.SetValue("k2", "v", "", "new"));
  EXPECT_TRUE(file.SetValue("K", "w", "", "NEW"));  // existing key: value and comment replaced
  EXPECT_EQ(file.FindKey("k", "new")->szValue, "w");
  EXPECT_EQ(file.FindKey("k", "new")->szComment, "");
  // The nameless section and "new" make two; the refused section "other" left nothing behind.
  EXPECT_EQ(file.SectionCount(), 2);
  EXPECT_EQ(file.KeyCount(), 1);
}

TEST_F(DataFileTest, TypedGettersAndSetters) {
  CDataFile file;
  file.AddValue("i", "12abc");
  file.AddValue("neg", "  -7");
  file.AddValue("letters", "abc");
  file.AddValue("big", "99999999999");
  file.AddValue("u", "18446744073709551615");
  file.SetInt("n", -42);
  file.SetBool("b", true);
  file.SetFloat("f", 2.5f);
  // A missing key is reported through a special value: INT_MIN for int, 0 for the unsigned type
  // and FLT_MIN for float. Text that is no number differs by type, giving 0 as int but FLT_MIN as
  // float.
  EXPECT_EQ(file.GetInt("missing"), INT_MIN);
  EXPECT_EQ(file.GetInt("i"), 12);
  EXPECT_EQ(file.GetInt("neg"), -7);
  EXPECT_EQ(file.GetInt("letters"), 0);
  // 99999999999 does not fit a 32-bit int and is held at the upper limit instead of wrapping
  // round.
  EXPECT_EQ(file.GetInt("big"), INT_MAX);
  EXPECT_EQ(file.GetInt("n"), -42);
  EXPECT_EQ(file.GetUInt64("u"), 18446744073709551615ull);
  EXPECT_EQ(file.GetUInt64("missing"), 0u);
  EXPECT_EQ(file.GetValue("b"), "True");
  EXPECT_EQ(file.GetString("f"), "2.500000");
  EXPECT_EQ(file.GetFloat("f"), 2.5f);
  EXPECT_EQ(file.GetFloat("missing"), FLT_MIN);
  EXPECT_EQ(file.GetFloat("letters"), FLT_MIN);
  EXPECT_EQ(file.GetValue("missing", "nosection"), "");
}

TEST_F(DataFileTest, GetBoolTable) {
  const struct {
    const char* value;
    bool expected;
  } cases[] = {{"YES", true}, {"True", true}, {"1abc", true}, {"0", false}, {"no", false}, {"truer", false}};
  for (const auto& c : cases) {
    CDataFile file;
    file.AddValue("b", c.value);
    EXPECT_EQ(file.GetBool("b"), c.expected) << c.value;
  }
  CDataFile empty;
  EXPECT_FALSE(empty.GetBool("b"));
}

TEST_F(DataFileTest, NumbersStayClassicUnderAGermanLocale) {
  // German uses a decimal comma: a conversion that followed the locale would write -1234,500000
  // and read 3.75 as 3. The values chosen are exact in binary, so the floats can be compared with
  // plain equality.
  GermanLocale german;
  if (!german.Active()) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  CDataFile file;
  file.SetFloat("f", -1234.5f);
  EXPECT_EQ(file.GetValue("f"), "-1234.500000");
  EXPECT_EQ(file.GetFloat("f"), -1234.5f);
  file.AddValue("g", "3.75");
  EXPECT_EQ(file.GetFloat("g"), 3.75f);
}

TEST_F(DataFileTest, TrimAndSplitKey) {
  std::string text = " \t:=key= :\r\n";
  CDataFile::Trim(text);
  EXPECT_EQ(text, "key");

  // SplitKey cuts at the first separator, returns the trimmed key and leaves the rest in its
  // argument untrimmed. With no separator the whole line is the key and the rest is empty.
  std::string line = "a b = c = d";
  EXPECT_EQ(CDataFile::SplitKey(line), "a b");
  EXPECT_EQ(line, " c = d");
  line = "k:v";
  EXPECT_EQ(CDataFile::SplitKey(line), "k");
  EXPECT_EQ(line, "v");
  line = "no separator";
  EXPECT_EQ(CDataFile::SplitKey(line), "no separator");
  EXPECT_EQ(line, "");

  EXPECT_EQ(CDataFile::FormatComment(""), "");
  EXPECT_EQ(CDataFile::FormatComment("  note "), "; note");
  EXPECT_EQ(CDataFile::CompareNoCase("Header", "hEADER"), 0);
  EXPECT_NE(CDataFile::CompareNoCase("Header", "Head"), 0);
}

TEST_F(DataFileTest, LoadReadsSectionsKeysAndComments) {
  WriteFile(File("in.ini"),
            "top=level\r\n"
            "; about s\r\n"
            "[s]x\r\n"
            "k = v\r\n"
            "# about key\r\n"
            "key2=value2\r\n"
            "loose line\r\n"
            "\r\n"
            "[SX]\r\n"
            "other=again");  // no final line end, and a second header of a known section
  CDataFile file;
  ASSERT_TRUE(file.Load(File("in.ini").string()));
  EXPECT_EQ(file.GetValue("top"), "level");
  // The header line "[s]x" is read as the name sx, which is why the later "[SX]" continues the
  // same section instead of opening a third.
  ASSERT_NE(file.FindSection("sx"), nullptr);
  EXPECT_EQ(file.FindSection("sx")->szComment, "\n; about s");
  // The blank after the equals sign stays part of the value; only the key is trimmed.
  EXPECT_EQ(file.GetValue("k", "sx"), " v");
  EXPECT_EQ(file.FindKey("key2", "sx")->szComment, "\n# about key");
  EXPECT_EQ(file.GetValue("other", "sx"), "again");
  EXPECT_EQ(file.SectionCount(), 2);
  // The four keys are top, k, key2 and other. The loose line has no separator and makes no key.
  EXPECT_EQ(file.KeyCount(), 4);
}

TEST_F(DataFileTest, LongLinesAreNeitherCutNorDroppedOnLoadOrSave) {
  const std::string longValue(5000, 'v');
  CDataFile file;
  file.AddValue("long", longValue, std::string(3000, 'c'), "section");
  file.AddValue("after", "1", "", "section");
  file.SetFileName(File("long.ini").string());
  ASSERT_TRUE(file.Save());

  CDataFile loaded;
  ASSERT_TRUE(loaded.Load(File("long.ini").string()));
  EXPECT_EQ(loaded.GetValue("long", "section"), longValue);
  EXPECT_EQ(loaded.GetValue("after", "section"), "1");
  loaded.SetFileName(File("long2.ini").string());  // a changed name is reported, then kept
  EXPECT_EQ(loaded.GetFileName(), File("long2.ini").string());
  ASSERT_TRUE(loaded.Save());
  // Comparing the two files also covers the comment of 3000 characters, which is not checked by
  // itself after loading.
  EXPECT_EQ(ReadFile(File("long2.ini")), ReadFile(File("long.ini")));
}

TEST_F(DataFileTest, SectionAndKeyManagement) {
  CDataFile file;
  EXPECT_TRUE(file.CreateSection("s", "c", {{"a", "1", ""}, {"b", "2", "note"}}));
  EXPECT_FALSE(file.CreateSection("S", ""));
  EXPECT_EQ(file.KeyCount(), 2);
  EXPECT_TRUE(file.SetKeyComment("a", "x", "s"));
  EXPECT_FALSE(file.SetKeyComment("zz", "x", "s"));
  EXPECT_FALSE(file.SetSectionComment("none", "x"));
  EXPECT_TRUE(file.RemoveKey("A", "s"));
  EXPECT_FALSE(file.RemoveKey("a", "s"));
  EXPECT_FALSE(file.RemoveKey("b", "none"));
  EXPECT_TRUE(file.RemoveSection("s"));
  EXPECT_FALSE(file.RemoveSection("s"));
  // The nameless section is still there after the last named one has been removed.
  EXPECT_EQ(file.SectionCount(), 1);
}

TEST_F(DataFileTest, SaveAndLoadFailuresAreReportedAsFalse) {
  CDataFile file;
  EXPECT_FALSE(file.Load(File("missing.ini").string()));
  file.AddValue("k", "v", "", "s");
  EXPECT_FALSE(file.Save());  // no name
  file.SetFileName((m_Dir.Path() / "no-folder" / "x.ini").string());
  EXPECT_FALSE(file.Save());
  // Clearing the data while giving a usable name leaves the lack of content as the only reason for
  // the next Save to fail.
  file.Clear();
  file.SetFileName(File("x.ini").string());
  EXPECT_FALSE(file.Save());  // nothing at all
  EXPECT_FALSE(std::filesystem::exists(File("x.ini")));
}

TEST_F(DataFileTest, SaveNeverWritesThroughALinkAtTheTemporaryName) {
  WriteFile(File("victim"), "precious");
  WriteFile(File("out.ini"), "old");
  // Opening the temporary name in the ordinary way would follow the link and overwrite victim.
  // Save has to fail instead, leaving the target, the old output and the link itself untouched.
  std::filesystem::create_symlink(File("victim"), File("out.ini.tmp"));
  CDataFile file;
  file.AddValue("k", "v", "", "s");
  file.SetFileName(File("out.ini").string());
  EXPECT_FALSE(file.Save());
  EXPECT_EQ(ReadFile(File("victim")), "precious");
  EXPECT_EQ(ReadFile(File("out.ini")), "old");
  EXPECT_TRUE(std::filesystem::is_symlink(File("out.ini.tmp")));

  // A left-over regular temporary file is replaced.
  std::filesystem::remove(File("out.ini.tmp"));
  WriteFile(File("out.ini.tmp"), "stale");
  // The same object saves once the link is gone, so the earlier failure has left no lasting state
  // in it.
  EXPECT_TRUE(file.Save());
  EXPECT_EQ(ReadFile(File("out.ini")), "\r\n[s]\r\nk=v\r\n");
  EXPECT_FALSE(std::filesystem::exists(File("out.ini.tmp")));
}

}  // namespace
