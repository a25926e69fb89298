/*
 * Runs CSettingsStorageTinyXml against real files and compares the exact text it writes. Small
 * settings classes name their members in Exchange, and the same method serves both directions:
 * Load calls it to fill the members and Save to store them, with the save flag telling which.
 * Tests that save first load through the same storage, because Save edits the document that Load
 * left there, and the state found at load decides whether the file may be written. A second
 * storage object then reads the file back, so nothing can come from memory.
 */
#include <sys/stat.h>
#include <clocale>
#include <cstring>
#include <locale>
#include <vector>

#include <regex>

#include "Settings.h"
#include "SettingsStorageTinyXml.h"
#include "StringUtils.h"
#include "Support/FileAccess.h"
#include "Support/LogCapture.h"
#include "TestFolders.h"

namespace {

// Exchanges a fixed list of int keys, then a string, recording every result.
struct Sample : CSettings {
  // The defaults differ from the values the tests put in files, so an untouched member can be told
  // from a loaded one.
  int a = 1;
  int b = 2;
  std::wstring text = L"t";
  // Holds one entry per key in the order a, b, text, for the latest pass only.
  std::vector<bool> results;

  bool Exchange(bool continueOnError, CSettingsStorage* storage, bool save, bool defaultsOnly) override {
    // Returns before clearing, so a pass for defaults leaves the recorded results alone.
    if (defaultsOnly) return true;
    results.clear();
    bool ok = true;
    for (auto [key, member] : {std::pair{L"a", &a}, std::pair{L"b", &b}}) {
      results.push_back(storage->Exchange(key, *member, save));
      // A failure does not end the loop, so results has three entries even then. With
      // continueOnError set, a missing key does not turn ok false.
      ok = ok && (results.back() || continueOnError);
    }
    results.push_back(storage->Exchange(L"text", text, save));
    return ok;
  }
};

class XmlStorage : public TempHome {
 protected:
  std::filesystem::path File() const { return root_ / "s.xml"; }
  // The section names the root element of a new document; a file that already has a usable root
  // keeps its own name. Must be called before Load or Save.
  void Open(CSettingsStorageTinyXml& storage, const wchar_t* section = L"Options") {
    storage.SetFile(Utf8ToWide(File().string()).c_str(), section);
  }
};

TEST_F(XmlStorage, MissingFileStartsANewDocumentWrittenInExchangeOrder) {
  CSettingsStorageTinyXml storage;
  Open(storage);
  Sample s;
  EXPECT_TRUE(s.Load(storage));  // missing keys are failures the class absorbs
  EXPECT_EQ(s.results, (std::vector<bool>{false, false, false}));
  EXPECT_EQ(s.a, 1);
  // Loading must not create the file.
  EXPECT_FALSE(std::filesystem::exists(File()));

  s.a = -1;
  s.text = L"x & y";
  {
    // A new file is the user's alone, whatever the umask.
    struct Umask {
      // With a umask of 0 nothing is masked out, so the mode 0600 below can come only from the
      // storage. The destructor restores the old mask even when ASSERT_TRUE leaves the test early.
      mode_t before = ::umask(0);
      ~Umask() { ::umask(before); }
    } open;
    ASSERT_TRUE(s.Save(storage));
  }
  EXPECT_EQ(std::filesystem::status(File()).permissions(), std::filesystem::perms(0600));
  EXPECT_EQ(ReadFile(File()),
            "<Options>\r\n"
            "    <a value=\"-1\" />\r\n"
            "    <b value=\"2\" />\r\n"
            "    <text value=\"x &amp; y\" />\r\n"
            "</Options>\r\n");
  EXPECT_TRUE(XmllintAccepts(File()));

  CSettingsStorageTinyXml again;
  Open(again);
  Sample t;
  ASSERT_TRUE(t.Load(again));
  EXPECT_EQ(t.a, -1);
  EXPECT_EQ(t.text, L"x & y");
}

TEST_F(XmlStorage, EmptyOrBrokenFileIsLikeAMissingOne) {
  // In turn: no bytes, white space only, an element cut off before its end, and a byte order mark
  // alone.
  for (const std::string content : {"", "   \r\n", "<Options><a value=\"5\"", "\xEF\xBB\xBF"}) {
    WriteFile(File(), content);
    CSettingsStorageTinyXml storage;
    Open(storage);
    Sample s;
    EXPECT_TRUE(s.Load(storage)) << content;
    EXPECT_EQ(s.a, 1) << content;
    ASSERT_TRUE(s.Save(storage)) << content;
    // Eleven is the length of the root line: nine characters for the tag and two for CRLF.
    EXPECT_EQ(ReadFile(File()).substr(0, 11), "<Options>\r\n") << content;
  }
}

TEST_F(XmlStorage, BrokenFileWithAWholeElementIsReplacedByOneRoot) {
  // The parser keeps the complete element before the broken tail.
  for (const std::string content :
       {"<Root><a value=\"5\" /></Root><Junk", "<!-- c --><Root><a value=\"5\" /></Root>\r\n<Root"}) {
    WriteFile(File(), content);
    CSettingsStorageTinyXml storage;
    Open(storage);
    Sample s;
    s.Load(storage);
    // The parser did keep a complete element with a 5 in it, yet that value must not be taken from
    // a broken file.
    EXPECT_EQ(s.a, 1) << content;
    s.a = 9;
    ASSERT_TRUE(s.Save(storage)) << content;
    // The root is Options and not the old Root: appending to the remains would leave two roots,
    // which is not well-formed XML.
    EXPECT_EQ(ReadFile(File()),
              "<Options>\r\n"
              "    <a value=\"9\" />\r\n"
              "    <b value=\"2\" />\r\n"
              "    <text value=\"t\" />\r\n"
              "</Options>\r\n")
        << content;
    EXPECT_TRUE(XmllintAccepts(File())) << content;

    CSettingsStorageTinyXml again;
    Open(again);
    Sample t;
    EXPECT_TRUE(t.Load(again)) << content;
    EXPECT_EQ(t.a, 9) << content;
  }
}

TEST_F(XmlStorage, FirstElementIsUsedWhateverItsNameAndUnknownNodesSurvive) {
  // Deliberately unlike the storage's own layout: LF line ends, two-space indents, an empty
  // element with a separate end tag, and an "a" without a value.
  const std::string original =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!-- edited by hand -->\n"
      "<Config extra=\"1\">\n"
      "  <unknown value=\"u\" note=\"&lt;keep&gt;\" />\n"
      "  <b value=\"20\" flag=\"yes\"></b>\n"
      "  <nested><inner>some text</inner><x/></nested>\n"
      "  <a/>\n"
      "</Config>\n"
      "<!-- trailing -->\n";
  WriteFile(File(), original);
  CSettingsStorageTinyXml storage;
  Open(storage);
  Sample s;
  ASSERT_TRUE(s.Load(storage));
  // "a" has no value attribute: missing; "text" has no element: missing.
  EXPECT_EQ(s.results, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(s.b, 20);
  s.a = 7;
  ASSERT_TRUE(s.Save(storage));
  // Layout is normalised but content stays. The existing "a" gets its value attribute in place,
  // while "text", which had no element, is appended as the last child.
  EXPECT_EQ(ReadFile(File()),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
            "<!-- edited by hand -->\r\n"
            "<Config extra=\"1\">\r\n"
            "    <unknown value=\"u\" note=\"&lt;keep&gt;\" />\r\n"
            "    <b value=\"20\" flag=\"yes\" />\r\n"
            "    <nested>\r\n"
            "        <inner>some text</inner>\r\n"
            "        <x />\r\n"
            "    </nested>\r\n"
            "    <a value=\"7\" />\r\n"
            "    <text value=\"t\" />\r\n"
            "</Config>\r\n"
            "<!-- trailing -->\r\n");
  EXPECT_TRUE(XmllintAccepts(File()));
}

TEST_F(XmlStorage, ByteOrderMarkOnlyWhenTheLoadedFileHadOne) {
  for (bool bom : {true, false}) {
    WriteFile(File(), std::string(bom ? "\xEF\xBB\xBF" : "") + "<Options><a value=\"3\" /></Options>");
    CSettingsStorageTinyXml storage;
    Open(storage);
    Sample s;
    ASSERT_TRUE(s.Load(storage));
    EXPECT_EQ(s.a, 3);
    ASSERT_TRUE(s.Save(storage));
    const std::string written = ReadFile(File());
    // rfind with position 0 can match only at the start, so this is a "starts with" test. The two
    // checks together demand exactly one of the two beginnings.
    EXPECT_EQ(written.rfind("\xEF\xBB\xBF<Options>\r\n", 0) == 0, bom) << written;
    EXPECT_EQ(written.rfind("<Options>\r\n", 0) == 0, !bom) << written;
  }
}

TEST_F(XmlStorage, NumbersReadAsTheStreamReadsThemAndMustFitTheMember) {
  // The attribute text and the value that member a must have after loading.
  struct Case {
    const char* text;
    int expected;
  };
  // Reading stops at the first character that cannot belong to the number, so "12abc" gives 12. A
  // number that does not fit is dropped, not clamped: 2147483648 is one above the largest int and
  // leaves the member as it was.
  const Case cases[] = {
      {"-1", -1},
      {"12abc", 12},
      {" 42", 42},
      {"abc", 99},  // not a number: unchanged, load still succeeds
      {"", 99},
      {"2147483647", 2147483647},
      {"2147483648", 99},  // fits a long, not the int member
      {"-99999999999", 99},
      {"99999999999999999999999", 99},  // not even a long
  };
  for (const Case& c : cases) {
    WriteFile(File(), std::string("<Options><a value=\"") + c.text + "\" /></Options>");
    CSettingsStorageTinyXml storage;
    Open(storage);
    Sample s;
    // 99 marks "unchanged", since none of the texts reads as that number.
    s.a = 99;
    ASSERT_TRUE(s.Load(storage)) << c.text;
    // The result tells whether the value attribute was there, not whether it could be converted,
    // so it is true even for "abc".
    EXPECT_TRUE(s.results[0]) << c.text;
    EXPECT_EQ(s.a, c.expected) << c.text;
  }
}

// One key of every typed front end.
struct AllTypes : CSettings {
  std::wstring wide;
  std::string narrow;
  float f = 0;
  double d = 0;
  long long ll = 0;
  unsigned long long ull = 0;
  unsigned char uc = 0;
  char c = 0;
  unsigned short us = 0;
  short s = 0;
  unsigned int ui = 0;
  int i = 0;
  bool flag = false;
  bool Exchange(bool, CSettingsStorage* st, bool save, bool defaultsOnly) override {
    if (defaultsOnly) return true;
    // The &= operator does not short-circuit, so every key is exchanged even after one has failed.
    bool ok = st->Exchange(L"wide", wide, save);
    ok &= st->Exchange(L"narrow", narrow, save);
    ok &= st->Exchange(L"f", f, save);
    ok &= st->ExchangeDouble(L"d", d, save);
    ok &= st->Exchange(L"ll", ll, save);
    ok &= st->Exchange(L"ull", ull, save);
    ok &= st->Exchange(L"uc", uc, save);
    ok &= st->Exchange(L"c", c, save);
    ok &= st->Exchange(L"us", us, save);
    ok &= st->Exchange(L"s", s, save);
    ok &= st->Exchange(L"ui", ui, save);
    ok &= st->Exchange(L"i", i, save);
    ok &= st->ExchangeBool(L"flag", flag, save);
    return ok;
  }
};

TEST_F(XmlStorage, EveryTypeRoundTripsAndNumbersIgnoreAGermanLocale) {
  // The process locale as a Qt program would leave it.
  const std::string oldC = std::setlocale(LC_ALL, nullptr);
  const std::locale oldGlobal;
  // German writes a decimal comma and groups thousands with dots, so a number formatted by this
  // locale would come out as 1.234.567,25.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "de_DE.UTF-8 not generated";
  std::locale::global(std::locale("de_DE.UTF-8"));

  AllTypes out;
  // Covers characters of two, three and four UTF-8 bytes, the five XML specials, and tab and line
  // breaks. A parser may turn raw line breaks and tabs in an attribute into spaces, so they must
  // be written as character references.
  out.wide = L"\u00e4\u00f6\u00fc \u20ac \U0001F321 <\"'&>\t\n\r end";
  out.narrow = "plain ascii";
  out.f = 1.5f;
  out.d = 1234567.25;
  out.ll = -1234567890123456789LL;
  // Above the largest signed 64-bit number, so a detour through long long would show. The values
  // below sit at or near the limits of their types for the same reason.
  out.ull = 0xFEDCBA9876543210ULL;
  out.uc = 255;
  out.c = -5;
  out.us = 65535;
  out.s = -32768;
  out.ui = 4294967295u;
  out.i = 1234567;
  out.flag = true;
  {
    CSettingsStorageTinyXml storage;
    Open(storage);
    out.Load(storage);  // nothing there yet
    ASSERT_TRUE(out.Save(storage));
  }
  const std::string file = ReadFile(File());
  EXPECT_NE(file.find("<f value=\"1.5\" />"), std::string::npos) << file;
  EXPECT_NE(file.find("<d value=\"1234567.25\" />"), std::string::npos) << file;
  EXPECT_NE(file.find("<i value=\"1234567\" />"), std::string::npos) << file;
  EXPECT_NE(file.find("<flag value=\"1\" />"), std::string::npos) << file;
  EXPECT_NE(file.find("&lt;&quot;&apos;&amp;&gt;&#x09;&#x0A;&#x0D; end"), std::string::npos) << file;
  EXPECT_TRUE(XmllintAccepts(File()));

  // Starts with zeros and empty strings, so each equality below proves that the member was loaded.
  AllTypes in;
  CSettingsStorageTinyXml storage;
  Open(storage);
  EXPECT_TRUE(in.Load(storage));
  EXPECT_EQ(in.wide, out.wide);
  EXPECT_EQ(in.narrow, out.narrow);
  EXPECT_EQ(in.f, out.f);
  EXPECT_EQ(in.d, out.d);
  EXPECT_EQ(in.ll, out.ll);
  EXPECT_EQ(in.ull, out.ull);
  EXPECT_EQ(in.uc, out.uc);
  EXPECT_EQ(in.c, out.c);
  EXPECT_EQ(in.us, out.us);
  EXPECT_EQ(in.s, out.s);
  EXPECT_EQ(in.ui, out.ui);
  EXPECT_EQ(in.i, out.i);
  EXPECT_EQ(in.flag, out.flag);

  // Setting a named global C++ locale also sets the C locale, so the C locale has to be restored
  // last.
  std::locale::global(oldGlobal);
  std::setlocale(LC_ALL, oldC.c_str());
}

TEST_F(XmlStorage, DoublesUseTwentyFourSignificantDigits) {
  struct D : CSettings {
    double v = 0.1;
    bool Exchange(bool, CSettingsStorage* st, bool save, bool) override { return st->ExchangeDouble(L"v", v, save); }
  } d;
  CSettingsStorageTinyXml storage;
  Open(storage);
  d.Load(storage);
  d.v = 0.1;
  ASSERT_TRUE(d.Save(storage));
  // 0.1 has no exact binary form. Seventeen digits would end in ...01; twenty-four show the stored
  // value further, up to 5551115.
  EXPECT_NE(ReadFile(File()).find("<v value=\"0.100000000000000005551115\" />"), std::string::npos);
}

TEST_F(XmlStorage, LongWideStringIsReadWhole) {
  std::wstring longText;
  for (int i = 0; i < 3000; ++i) longText += static_cast<wchar_t>(L'a' + i % 26);
  // Makes the text 3001 characters long, ending in one that takes two bytes in UTF-8, so byte and
  // character counts differ.
  longText += L"\u00e9";
  // 1023 characters and a terminator just fill 1024 places, 1024 characters need one more, and
  // 3001 go far beyond.
  for (std::size_t length : {std::size_t{1023}, std::size_t{1024}, longText.size()}) {
    // Each length starts without a file, so no text of the previous pass can be read by mistake.
    std::filesystem::remove(File());
    Sample out;
    out.text = longText.substr(0, length);
    {
      CSettingsStorageTinyXml storage;
      Open(storage);
      out.Load(storage);
      // Set again after Load, so what is saved does not depend on what loading did to the member.
      out.text = longText.substr(0, length);
      ASSERT_TRUE(out.Save(storage));
    }
    Sample in;
    CSettingsStorageTinyXml storage;
    Open(storage);
    ASSERT_TRUE(in.Load(storage));
    EXPECT_EQ(in.text, longText.substr(0, length)) << length;
  }
}

TEST_F(XmlStorage, ExchangeStringReportsTheNeededLength) {
  WriteFile(File(), "<Options><k value=\"abcd\" /></Options>");
  CSettingsStorageTinyXml storage;
  Open(storage);
  // No settings object drives the storage here, so the test has to open the load itself before
  // exchanging a key.
  ASSERT_TRUE(storage.BeginLoad());
  wchar_t buffer[8] = L"zz";
  // The length goes in as the room available and comes out as the room needed. "abcd" takes five
  // places with its terminator, so 4 fails and returns 5, and the same call then succeeds with
  // that 5.
  std::size_t length = 4;
  EXPECT_FALSE(storage.ExchangeString(L"k", buffer, length, false));
  EXPECT_EQ(length, 5u);
  EXPECT_TRUE(storage.ExchangeString(L"k", buffer, length, false));
  EXPECT_STREQ(buffer, L"abcd");
  length = 8;
  EXPECT_FALSE(storage.ExchangeString(L"missing", buffer, length, false));
  // Zero tells a missing key from a buffer that is too short.
  EXPECT_EQ(length, 0u);
}

TEST_F(XmlStorage, FileWithoutElementIsNeitherReadNorWritten) {
  const std::string content = "<!-- nothing but a comment -->\n";
  WriteFile(File(), content);
  CSettingsStorageTinyXml storage;
  Open(storage);
  Sample s;
  // Unlike a missing or empty file, this one has content but no root to work on, so both
  // directions fail and the file stays as it is.
  EXPECT_FALSE(s.Load(storage));
  EXPECT_FALSE(s.Save(storage));
  EXPECT_EQ(ReadFile(File()), content);
}

// The files beside the settings that keep a damaged one.
std::vector<std::filesystem::path> KeptCopies(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> kept;
  // Only the last extension counts, so a kept copy is found whatever date its name carries.
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".damaged") kept.push_back(entry.path());
  return kept;
}

// A file that cannot be read may hold whole settings: the defaults of this
// run are not written over it, whatever the run changes.
TEST_F(XmlStorage, UnreadableFileIsNeverWritten) {
  const std::string content = "<Options><a value=\"5\" /></Options>";
  for (const bool folder : {true, false}) {
    SCOPED_TRACE(folder ? "a folder" : "no permission");
    // Removes the folder left by the first pass, so that a regular file can take its path.
    std::filesystem::remove_all(File());
    if (folder) {
      // The inner folder lets the end of the pass check that the contents are still there.
      std::filesystem::create_directories(File() / "inside");
    } else {
      WriteFile(File(), content);
      std::filesystem::permissions(File(), std::filesystem::perms::none);
    }
    // Declared outside the block so that messages can still be checked after the storage is gone.
    testsupport::LogCapture log;
    {
      testsupport::DeniedFileAccess denied;
      // Permission bits do not stop a privileged process such as root, and without a refused read
      // this pass would test nothing.
      if (!folder && !denied.Denies(File())) GTEST_SKIP() << "this process reads files of mode 000";
      CSettingsStorageTinyXml storage;
      Open(storage);
      Sample s;
      // Load still succeeds with the defaults, so the file state is what tells the caller that
      // something was there.
      EXPECT_TRUE(s.Load(storage));
      EXPECT_EQ(s.a, 1);
      EXPECT_EQ(storage.FileState(), CSettingsStorageTinyXml::EFileState::Unreadable);
      EXPECT_EQ(storage.FileProblem(), folder ? "Is a directory" : "Permission denied");
      s.a = 7;
      EXPECT_FALSE(s.Save(storage));
      // Saving twice shows that the first refusal does not clear the state and let the next save
      // through.
      EXPECT_FALSE(s.Save(storage));
    }
    EXPECT_TRUE(log.Has("is not written: it could not be read (" +
                        std::string(folder ? "Is a directory" : "Permission denied") + ")"));
    if (folder) {
      EXPECT_TRUE(std::filesystem::is_directory(File() / "inside"));
    } else {
      EXPECT_EQ(std::filesystem::status(File()).permissions(), std::filesystem::perms::none);
      // The mode is checked first, then opened up just enough to compare the content.
      std::filesystem::permissions(File(), std::filesystem::perms::owner_read);
      EXPECT_EQ(ReadFile(File()), content);
    }
    EXPECT_TRUE(KeptCopies(root_).empty());
    std::filesystem::permissions(File(), std::filesystem::perms::owner_all);
  }
}

// A file the parser refuses is kept byte for byte under a dated name beside
// it before the first save writes the new document, once; an empty one
// holds nothing to keep.
TEST_F(XmlStorage, DamagedFileIsKeptBeforeItIsWrittenOver) {
  // In turn: cut off inside an element, closed by the wrong tag, and not XML at all.
  for (const std::string content :
       {"<Options><a value=\"5\"", "<Options><a value=\"5\" /></Other>", "\x01\x02binary"}) {
    SCOPED_TRACE(content);
    // Copies of the previous pass would upset the count of one below.
    for (const auto& old : KeptCopies(root_)) std::filesystem::remove(old);
    WriteFile(File(), content);
    // Differs from the 0600 of a new file, so the check below shows that the copy kept the
    // original's mode.
    std::filesystem::permissions(File(), std::filesystem::perms(0640));
    testsupport::LogCapture log;
    CSettingsStorageTinyXml storage;
    Open(storage);
    Sample s;
    EXPECT_TRUE(s.Load(storage));
    EXPECT_EQ(s.a, 1);
    EXPECT_EQ(storage.FileState(), CSettingsStorageTinyXml::EFileState::Damaged);
    EXPECT_FALSE(storage.FileProblem().empty());
    // Loading alone keeps the file where it is.
    EXPECT_EQ(ReadFile(File()), content);
    EXPECT_TRUE(KeptCopies(root_).empty());

    s.a = 8;
    ASSERT_TRUE(s.Save(storage));
    const std::vector<std::filesystem::path> kept = KeptCopies(root_);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(
        std::regex_match(kept[0].filename().string(), std::regex(R"(s\.xml\.\d{4}_\d\d_\d\d_\d\d_\d\d_\d\d\.damaged)")))
        << kept[0];
    EXPECT_EQ(ReadFile(kept[0]), content);
    EXPECT_EQ(std::filesystem::status(kept[0]).permissions(), std::filesystem::perms(0640));
    EXPECT_NE(ReadFile(File()).find("<a value=\"8\" />"), std::string::npos);
    EXPECT_TRUE(log.Has("it is kept as \"" + kept[0].string() + "\""));
    // The file is the storage's own now: later saves keep nothing more.
    s.a = 9;
    ASSERT_TRUE(s.Save(storage));
    EXPECT_EQ(KeptCopies(root_).size(), 1u);
    EXPECT_EQ(ReadFile(kept[0]), content);
  }
  // White space or a lone byte order mark counts as empty: the state is Missing, not Damaged, and
  // no copy is made.
  for (const std::string content : {"", "  \r\n", "\xEF\xBB\xBF"}) {
    for (const auto& old : KeptCopies(root_)) std::filesystem::remove(old);
    WriteFile(File(), content);
    CSettingsStorageTinyXml storage;
    Open(storage);
    Sample s;
    s.Load(storage);
    EXPECT_EQ(storage.FileState(), CSettingsStorageTinyXml::EFileState::Missing);
    ASSERT_TRUE(s.Save(storage));
    EXPECT_TRUE(KeptCopies(root_).empty());
  }
}

TEST_F(XmlStorage, FailedSaveKeepsTheOldFileWholeAndLeavesNoTemporary) {
  // The file's folder is a regular file: nothing can be created in it (also as root).
  WriteFile(root_ / "blocker", "x");
  CSettingsStorageTinyXml blocked;
  blocked.SetFile(Utf8ToWide((root_ / "blocker" / "s.xml").string()).c_str(), L"Options");
  Sample s;
  s.Load(blocked);
  EXPECT_FALSE(s.Save(blocked));

  // A save over an existing file goes through a temporary and keeps the mode.
  WriteFile(File(), "<Options><a value=\"5\" /></Options>");
  std::filesystem::permissions(File(), std::filesystem::perms(0640));
  CSettingsStorageTinyXml storage;
  Open(storage);
  Sample t;
  ASSERT_TRUE(t.Load(storage));
  t.a = 6;
  ASSERT_TRUE(t.Save(storage));
  // An existing file keeps its own mode; 0600 is for files the storage creates.
  EXPECT_EQ(std::filesystem::status(File()).permissions(), std::filesystem::perms(0640));
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(root_)) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 2);  // s.xml and blocker
  EXPECT_NE(ReadFile(File()).find("<a value=\"6\" />"), std::string::npos);
}

// An item of an object list: one int.
struct Item : CSettings {
  int v = 0;
  bool Exchange(bool, CSettingsStorage* st, bool save, bool defaultsOnly) override {
    // With defaultsOnly set, the || returns true without touching the storage.
    return defaultsOnly || st->Exchange(L"v", v, save);
  }
};

struct WithLists : CSettings {
  std::vector<int> objects;
  std::vector<std::wstring> values;
  Item nested;
  bool Exchange(bool, CSettingsStorage* st, bool save, bool defaultsOnly) override {
    if (defaultsOnly) return true;
    bool ok = st->Exchange(L"Nested", nested, save);
    // Saving passes the current size in; loading gets the stored count back through the same
    // variable.
    int count = static_cast<int>(objects.size());
    if (st->BeginObjectList(L"Objects", count, save)) {
      // Makes room for the stored items on load; on save the size is already right.
      objects.resize(static_cast<std::size_t>(count));
      for (int i = 0; i < count; ++i) {
        Item item;
        // The item starts from the current element, so a key missing on load leaves that value in
        // place.
        item.v = objects[i];
        ok &= st->ExchangeObjectListItem(i, item, save);
        objects[i] = item.v;
      }
      ok &= st->EndObjectList(save);
    } else {
      // A list that could not be opened is not closed either; only the result records it.
      ok = false;
    }
    count = static_cast<int>(values.size());
    if (st->BeginValueList(L"Values", count, save)) {
      values.resize(static_cast<std::size_t>(count));
      for (int i = 0; i < count; ++i) {
        const wchar_t* key = nullptr;
        st->GetListItemKey(i, 0, key);
        // Values of a list are exchanged through List(), not through the storage itself, and the
        // key is used before the next one is asked for.
        ok &= st->List()->Exchange(key, values[i], save);
      }
      ok &= st->EndValueList(save);
    } else {
      ok = false;
    }
    return ok;
  }
};

TEST_F(XmlStorage, SectionsAndListsRoundTripInAValidDocument) {
  // Has no file and no open list: item keys can still be formed, but ending a list or exchanging
  // an item must fail.
  CSettingsStorageTinyXml base;
  const wchar_t* key = nullptr;
  ASSERT_TRUE(base.GetListItemKey(3, 0, key));
  EXPECT_STREQ(key, L"Item.3");
  EXPECT_FALSE(base.EndObjectList(true));
  EXPECT_FALSE(base.EndValueList(true));
  Item unused;
  EXPECT_FALSE(base.ExchangeObjectListItem(0, unused, true));

  WithLists out;
  out.objects = {10, 11, 12, 13};
  out.values = {L"zero", L"one"};
  out.nested.v = 5;
  {
    CSettingsStorageTinyXml storage;
    Open(storage);
    // Loading into a separate object prepares the storage without touching the values set in out.
    WithLists probe;
    probe.Load(storage);
    ASSERT_TRUE(out.Save(storage));
  }
  const std::string file = ReadFile(File());
  // Item 3 lives in the section "3", whose element name is escaped so that
  // the file stays well-formed XML.
  EXPECT_NE(file.find("        <_x0033_>\r\n            <v value=\"13\" />\r\n        </_x0033_>\r\n"),
            std::string::npos)
      << file;
  // Items of a value list are plain elements named by their key, not sections; a dot is allowed in
  // an XML name and needs no escape.
  EXPECT_NE(file.find("<Item.1 value=\"one\" />"), std::string::npos) << file;
  // Four is the number of objects; the value list has two.
  EXPECT_NE(file.find("<Count value=\"4\" />"), std::string::npos) << file;
  EXPECT_TRUE(XmllintAccepts(File()));

  // Both vectors start empty, so their sizes must come from the stored counts.
  WithLists in;
  CSettingsStorageTinyXml storage;
  Open(storage);
  ASSERT_TRUE(in.Load(storage));
  EXPECT_EQ(in.objects, out.objects);
  EXPECT_EQ(in.values, out.values);
  EXPECT_EQ(in.nested.v, 5);
}

TEST(ElementName, ValidNamesStayAndOthersAreEscaped) {
  EXPECT_EQ(CSettingsStorageTinyXml::ElementName(L"_LogLevel"), "_LogLevel");
  EXPECT_EQ(CSettingsStorageTinyXml::ElementName(L"Item.12"), "Item.12");
  // A digit may not start an XML name, so it becomes _x, four hex digits of its code and an
  // underscore: "3" is 0x33.
  EXPECT_EQ(CSettingsStorageTinyXml::ElementName(L"3"), "_x0033_");
  EXPECT_EQ(CSettingsStorageTinyXml::ElementName(L"a b"), "a_x0020_b");
  // A key that already looks like an escape gets its first underscore escaped (0x5F). Otherwise it
  // would share an element name with the key "3".
  EXPECT_EQ(CSettingsStorageTinyXml::ElementName(L"_x0033_"), "_x005F_x0033_");
  // A letter outside ASCII is valid in a name and is only encoded as UTF-8.
  EXPECT_EQ(CSettingsStorageTinyXml::ElementName(L"\u00e4x"), "\xC3\xA4x");
  EXPECT_EQ(CSettingsStorageTinyXml::ElementName(L""), "");
}

}  // namespace
