#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale>

#include "Options.h"
#include "StringUtils.h"
#include "Support/FaultyFileCalls.h"
#include "Support/FileAccess.h"
#include "TestFolders.h"

namespace {

class OptionsTest : public TempHome {
 protected:
  std::filesystem::path Xml() const { return root_ / "data" / "VeldranePro" / "VeldranePro.xml"; }
  std::string Export() const { return (root_ / "Documents" / "VeldranePro.csv").string(); }
  std::string FirstStartFile(int comma) const {
    return "<Options>\r\n"
           "    <_LogLevel value=\"0\" />\r\n"
           "    <_LangID value=\"1033\" />\r\n"
           "    <_TemperatureFormat value=\"0\" />\r\n"
           "    <_DateFormat value=\"0\" />\r\n"
           "    <_TimeFormat value=\"0\" />\r\n"
           "    <_CurrentChannel value=\"-1\" />\r\n"
           "    <_WorkAsService value=\"0\" />\r\n"
           "    <_ShowTooltipHelp value=\"1\" />\r\n"
           "    <_TransmissionFrequency value=\"1\" />\r\n"
           "    <_FilterHistoryDuplicates value=\"1\" />\r\n"
           "    <_UseCommaAsDecimalSeparator value=\"" +
           std::to_string(comma) +
           "\" />\r\n"
           "    <_ExportFile value=\"" +
           Export() +
           "\" />\r\n"
           "</Options>\r\n";
  }
};

TEST_F(OptionsTest, FirstStartGivesDefaultsAndSavesTheExactFile) {
  Options options;
  EXPECT_TRUE(options.LoadSettings());
  EXPECT_EQ(options._LangID, 1033);
  EXPECT_EQ(options._CurrentChannel, -1);
  EXPECT_EQ(options._UseCommaAsDecimalSeparator, 0);  // LANG=C.UTF-8
  EXPECT_EQ(options._ExportFile, Utf8ToWide(Export()));
  EXPECT_EQ(options.DataFolder(), root_ / "data" / "VeldranePro");
  EXPECT_EQ(options.SettingsFilePath(), Xml());
  EXPECT_TRUE(std::filesystem::is_directory(options.DataFolder()));
  // The user's loggers and logs are for that user alone, whatever the umask.
  EXPECT_EQ(std::filesystem::status(options.DataFolder()).permissions(), std::filesystem::perms::owner_all);
  EXPECT_FALSE(std::filesystem::exists(Xml()));

  ASSERT_TRUE(options.SaveSettings());
  EXPECT_EQ(ReadFile(Xml()), FirstStartFile(0));
  EXPECT_TRUE(XmllintAccepts(Xml()));
}

TEST_F(OptionsTest, FirstStartUnderAGermanLocaleWritesClassicNumbers) {
  ScopedEnv lang("LANG", "de_DE.UTF-8");
  const std::string oldC = std::setlocale(LC_ALL, nullptr);
  const std::locale oldGlobal;
  if (std::setlocale(LC_ALL, "") == nullptr) GTEST_SKIP() << "de_DE.UTF-8 not generated";
  std::locale::global(std::locale(""));
  {
    Options options;
    EXPECT_TRUE(options.LoadSettings());
    options._LogLevel = 1234567;  // would be grouped as 1.234.567
    ASSERT_TRUE(options.SaveSettings());
    std::string expected = FirstStartFile(1);
    expected.replace(expected.find("\"0\""), 3, "\"1234567\"");
    EXPECT_EQ(ReadFile(Xml()), expected);
    Options reread;
    EXPECT_TRUE(reread.LoadSettings());
    EXPECT_EQ(reread._LogLevel, 1234567);
    EXPECT_EQ(reread._CurrentChannel, -1);
  }
  std::locale::global(oldGlobal);
  std::setlocale(LC_ALL, oldC.c_str());
}

TEST_F(OptionsTest, HandEditedFileKeepsUnknownsAndGetsMissingKeysAppended) {
  WriteFile(Xml(),
            "<Options>\n"
            "\t<_LogLevel value=\"5\"/>\n"
            "\t<Comment text=\"mine &amp; yours\"><sub/></Comment>\n"
            "\t<_LangID value=\"1031\" />\n"
            "\t<_CurrentChannel value=\"3\" />\n"
            "\t<_TransmissionFrequency value=\"abc\" />\n"
            "\t<_DateFormat value=\"99999999999\" />\n"
            "\t<_ExportFile value=\"/x/&quot;a&quot;.csv\" />\n"
            "</Options>\n");
  Options options;
  options._WorkAsService = 1;  // must fall back to its default
  EXPECT_TRUE(options.LoadSettings());
  EXPECT_EQ(options._LogLevel, 5);
  EXPECT_EQ(options._LangID, 1031);
  EXPECT_EQ(options._CurrentChannel, 3);
  EXPECT_EQ(options._WorkAsService, 0);
  EXPECT_EQ(options._TransmissionFrequency, 1);  // not a number keeps the default
  EXPECT_EQ(options._DateFormat, 0);             // does not fit an int: keeps the default
  EXPECT_EQ(options._ExportFile, L"/x/\"a\".csv");

  ASSERT_TRUE(options.SaveSettings());
  EXPECT_EQ(ReadFile(Xml()),
            "<Options>\r\n"
            "    <_LogLevel value=\"5\" />\r\n"
            "    <Comment text=\"mine &amp; yours\">\r\n"
            "        <sub />\r\n"
            "    </Comment>\r\n"
            "    <_LangID value=\"1031\" />\r\n"
            "    <_CurrentChannel value=\"3\" />\r\n"
            "    <_TransmissionFrequency value=\"1\" />\r\n"
            "    <_DateFormat value=\"0\" />\r\n"
            "    <_ExportFile value=\"/x/&quot;a&quot;.csv\" />\r\n"
            "    <_TemperatureFormat value=\"0\" />\r\n"
            "    <_TimeFormat value=\"0\" />\r\n"
            "    <_WorkAsService value=\"0\" />\r\n"
            "    <_ShowTooltipHelp value=\"1\" />\r\n"
            "    <_FilterHistoryDuplicates value=\"1\" />\r\n"
            "    <_UseCommaAsDecimalSeparator value=\"0\" />\r\n"
            "</Options>\r\n");
  EXPECT_TRUE(XmllintAccepts(Xml()));

  Options reread;
  EXPECT_TRUE(reread.LoadSettings());
  EXPECT_EQ(reread._LogLevel, 5);
  EXPECT_EQ(reread._ExportFile, L"/x/\"a\".csv");
}

TEST_F(OptionsTest, DecimalCommaDefaultFollowsTheUserLocaleOnly) {
  {
    ScopedEnv lang("LANG", "de_DE.UTF-8");
    if (!Options::IsLocaleDecimalComma()) GTEST_SKIP() << "de_DE.UTF-8 not generated";
    Options german;
    EXPECT_EQ(german._UseCommaAsDecimalSeparator, 1);
    {
      ScopedEnv all("LC_ALL", "C");
      EXPECT_FALSE(Options::IsLocaleDecimalComma());
    }
    {
      // A locale that is not installed gives the plain point.
      ScopedEnv numeric("LC_NUMERIC", "xx_NOWHERE.UTF-8");
      EXPECT_FALSE(Options::IsLocaleDecimalComma());
    }
    // A stored 0 overrides the locale.
    WriteFile(Xml(), "<Options><_UseCommaAsDecimalSeparator value=\"0\" /></Options>");
    Options stored;
    stored.LoadSettings();
    EXPECT_EQ(stored._UseCommaAsDecimalSeparator, 0);
    // The process locale was never changed.
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  }
  Options plain;
  EXPECT_EQ(plain._UseCommaAsDecimalSeparator, 0);
}

TEST_F(OptionsTest, FormatTablesAndAccessors) {
  struct Case {
    int date, time;
    const wchar_t* pattern;
    const wchar_t* display;
  };
  const Case cases[] = {
      {0, 0, L"%d.%m.%Y %H:%M", L"dd.mm.yyyy hh:mm"},
      {1, 1, L"%d.%m.%y %I:%M %p", L"dd.mm.yy hh:mm AM/PM"},
      {2, 0, L"%m.%d.%y %H:%M", L"mm.dd.yy hh:mm"},
      {3, 0, L"%m.%d.%Y %H:%M", L"mm.dd.yyyy hh:mm"},
      {4, 1, L"%Y-%m-%d %I:%M %p", L"yyyy-mm-dd hh:mm AM/PM"},
      {5, 2, L" ", L""},
      {-1, 0, L" %H:%M", L" hh:mm"},
  };
  for (const Case& c : cases) {
    Options::SetDateFormat(c.date);
    Options::SetTimeFormat(c.time);
    EXPECT_EQ(Options::GetDateTimeFormatString(), c.pattern) << c.date << "/" << c.time;
    EXPECT_EQ(Options::GetDateTimeFormatDisplay(), c.display) << c.date << "/" << c.time;
  }
  Options::SetDateFormat(4);
  EXPECT_EQ(Options::GetDateFormatString(), L"%Y-%m-%d");
  EXPECT_EQ(Options::GetDateFormatDisplay(), L"yyyy-mm-dd");
  Options::SetTimeFormat(1);
  EXPECT_EQ(Options::GetTimeFormatString(), L"%I:%M %p");

  // Boolean getters read "greater than 0"; setters store 1 or 0.
  Options::Instance()._WorkAsService = 2;
  EXPECT_TRUE(Options::GetWorkAsService());
  Options::Instance()._WorkAsService = -1;
  EXPECT_FALSE(Options::GetWorkAsService());
  Options::SetFilterHistoryDuplicates(true);
  EXPECT_EQ(Options::Instance()._FilterHistoryDuplicates, 1);
  Options::SetLangID(2070);
  EXPECT_EQ(Options::GetLangID(), 2070);
  // The threshold starts as the zero date, valid.
  EXPECT_EQ(Options::GetLastSeenThreshold().m_dt, 0.0);
  EXPECT_TRUE(Options::GetLastSeenThreshold().IsValid());
}

TEST_F(OptionsTest, StaticLoadAndSaveWorkOnTheInstance) {
  ASSERT_TRUE(Options::Load());
  EXPECT_EQ(Options::GetDatabasePath(), root_ / "data" / "VeldranePro" / "VeldranePro.db");
  EXPECT_EQ(Options::GetLogFilePath(), root_ / "data" / "VeldranePro" / "VeldranePro.log");
  EXPECT_EQ(Options::GetSettingsFilePath(), Xml());
  Options::SetCurrentChannel(4);
  ASSERT_TRUE(Options::Save());
  EXPECT_NE(ReadFile(Xml()).find("<_CurrentChannel value=\"4\" />"), std::string::npos);
}

TEST_F(OptionsTest, UnwritableFileFailsTheSaveAndKeepsTheOldOne) {
  Options first;
  first.LoadSettings();
  ASSERT_TRUE(first.SaveSettings());
  const std::string before = ReadFile(Xml());

  Options second;
  second.LoadSettings();
  second._LogLevel = 4;
  // Replace the folder by a file: the save cannot create its temporary.
  const auto folder = Xml().parent_path();
  std::filesystem::rename(folder, root_ / "moved");
  WriteFile(folder, "not a folder");
  EXPECT_FALSE(second.SaveSettings());
  EXPECT_EQ(second._LogLevel, 4);
  std::filesystem::remove(folder);
  std::filesystem::rename(root_ / "moved", folder);
  EXPECT_EQ(ReadFile(Xml()), before);
}

// What start-up logs about the options file, and what the options then
// do with it: nothing over an unreadable one, a kept copy of a damaged one.
TEST_F(OptionsTest, FileProblemsAreReportedAndNoReadableSettingIsLost) {
  Options fresh;
  fresh.LoadSettings();
  EXPECT_EQ(fresh.LoadProblem(), "");

  WriteFile(Xml(), "<Options><_LangID value=\"1031\" /></Options>");
  std::filesystem::permissions(Xml(), std::filesystem::perms::none);
  {
    testsupport::DeniedFileAccess denied;
    if (denied.Denies(Xml())) {
      Options unreadable;
      unreadable.LoadSettings();
      EXPECT_EQ(unreadable._LangID, 1033);
      EXPECT_EQ(unreadable.LoadProblem(), "Options file \"" + Xml().string() +
                                              "\" cannot be read (Permission denied): the defaults are used and the "
                                              "file is not written in this run");
      unreadable._CurrentChannel = 2;
      EXPECT_FALSE(unreadable.SaveSettings());
    } else {
      ADD_FAILURE() << "this process reads files of mode 000";
    }
  }
  std::filesystem::permissions(Xml(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(ReadFile(Xml()), "<Options><_LangID value=\"1031\" /></Options>");

  WriteFile(Xml(), "<Options><_LangID value=\"1031\" />");
  Options damaged;
  damaged.LoadSettings();
  EXPECT_EQ(damaged._LangID, 1033);
  EXPECT_EQ(damaged.LoadProblem().rfind("Options file \"" + Xml().string() + "\" is damaged (", 0), 0u)
      << damaged.LoadProblem();
  ASSERT_TRUE(damaged.SaveSettings());
  std::size_t kept = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Xml().parent_path())) {
    if (entry.path().extension() != ".damaged") continue;
    ++kept;
    EXPECT_EQ(ReadFile(entry.path()), "<Options><_LangID value=\"1031\" />");
  }
  EXPECT_EQ(kept, 1u);
  EXPECT_EQ(ReadFile(Xml()), FirstStartFile(0));
}

// A file that still parses after a byte changed may name a language the
// program has no menu or texts for: the default language is used instead,
// the other options are kept, and the log is told.
TEST_F(OptionsTest, LanguageTheProgramDoesNotHaveGivesTheDefault) {
  struct Case {
    const char* value;
    int expected;
    bool reported;
  };
  const Case cases[] = {
      {"1031", 1031, false},
      {"1033", 1033, false},
      {"1036", 1036, false},
      {"2070", 2070, false},
      {"1032", 1033, true},
      {"1073", 1033, true},
      {"0", 1033, true},
      {"-1", 1033, true},
      // Only the low 16 bits are the language.
      {"66567", 1031, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    WriteFile(Xml(), std::string("<Options><_LangID value=\"") + c.value +
                         "\" /><_CurrentChannel value=\"3\" /><_DateFormat value=\"4\" /></Options>");
    Options options;
    EXPECT_TRUE(options.LoadSettings());
    EXPECT_EQ(static_cast<std::uint16_t>(options._LangID), c.expected);
    EXPECT_EQ(options._CurrentChannel, 3);
    EXPECT_EQ(options._DateFormat, 4);
    if (c.reported)
      EXPECT_EQ(options.LoadProblem(), "Options file \"" + Xml().string() + "\" names the language " + c.value +
                                           ", which the program does not have: 1033 is used");
    else EXPECT_EQ(options.LoadProblem(), "");
  }
}

// A data folder an earlier version left open to others is closed to them
// when it is the user's; another owner's is refused and left as it is
// (only root can give one away, so that row runs under root).
TEST_F(OptionsTest, AnExistingDataFolderOfTheUserIsClosedToOthers) {
  const std::filesystem::path folder = root_ / "data" / "VeldranePro";
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;  // 0: this user
    mode_t after;
    // Empty: used; else the reason it is refused for.
    std::string refusal;
    // Made immutable (chattr +i, root only): its mode cannot be changed.
    bool immutable = false;
  };
  const std::string quoted = "\"" + folder.string() + "\"";
  const Case cases[] = {
      {"the user's, open to all", 0755, 0, 0700, ""},
      {"the user's, open to its group", 02770, 0, 0700, ""},
      {"the user's, already closed", 0700, 0, 0700, ""},
      // Its owner could change what is in it: refused and left as it is.
      {"another user's", 0755, 65534, 0755, "the folder " + quoted + " is another user's"},
      // Others could go on changing what is in it: refused.
      {"the user's, open, its mode unchangeable", 0777, 0, 0777,
       "it cannot be closed to other users: Operation not permitted", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if ((c.owner != 0 || c.immutable) && ::geteuid() != 0) {
      std::printf("skipped \"%s\": only root can give a folder away or make it immutable\n", c.name);
      continue;
    }
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    if (c.owner != 0) {
      ASSERT_EQ(::chown(folder.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    }
    if (c.immutable && std::system(("chattr +i '" + folder.string() + "' 2>/dev/null").c_str()) != 0) {
      std::printf("skipped \"%s\": this file system has no immutable folders\n", c.name);
      continue;
    }
    Options options;
    if (!c.refusal.empty()) {
      try {
        options.LoadSettings();
        ADD_FAILURE() << "the data folder was used";
      } catch (const DataFolderError& e) {
        EXPECT_EQ(e.Reason(), c.refusal);
      }
    } else {
      options.LoadSettings();
    }
    if (c.immutable) {
      EXPECT_EQ(std::system(("chattr -i '" + folder.string() + "'").c_str()), 0);
    }
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after);
  }
}

// The data folder is used only where no other user chose it through a link
// or could change its way later, since its files are opened by name:
// otherwise the load says why and nothing there is made or changed. The
// user's own link is followed, and the folder it leads to is closed to
// others through it.
TEST_F(OptionsTest, ADataFolderBehindAnotherUsersLinkOrFolderIsRefused) {
  constexpr uid_t kOther = 65534;
  const std::filesystem::path victim = root_ / "victim";
  struct Case {
    const char* name;
    const char* dataHome;      // below root_
    const char* link;          // another user's link to the victim (below root_), or null
    const char* othersFolder;  // below root_, or null
    const char* reason;        // "@" stands for root_; empty: used
  };
  const Case cases[] = {
      {"another user's link at the data folder", "data", "data/VeldranePro", nullptr,
       "\"@/data/VeldranePro\" is another user's link"},
      {"another user's link at the user's data folder variable", "shared/data", "shared/data", nullptr,
       "\"@/shared/data\" is another user's link"},
      {"a data folder in another user's folder", "att/data", nullptr, "att", "the folder \"@/att\" is another user's"},
      {"the user's own link to a folder of the user's", "data", nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if ((c.link || c.othersFolder) && ::geteuid() != 0) {
      std::printf("skipped \"%s\": only root can lay out another user's links and folders\n", c.name);
      continue;
    }
    for (const char* name : {"data", "shared", "att"}) std::filesystem::remove_all(root_ / name);
    std::filesystem::remove_all(victim);
    WriteFile(victim / "notes", "the victim's own\n");
    ASSERT_EQ(::chmod(victim.c_str(), 0755), 0);
    const std::filesystem::path data = root_ / c.dataHome;
    Set("XDG_DATA_HOME", data);
    std::filesystem::create_directories(root_ / "shared");
    if (c.othersFolder) {
      std::filesystem::create_directories(root_ / c.othersFolder);
      ASSERT_EQ(::chown((root_ / c.othersFolder).c_str(), kOther, kOther), 0);
    }
    if (c.link) {
      std::filesystem::create_directories((root_ / c.link).parent_path());
      std::filesystem::create_directory_symlink(victim, root_ / c.link);
      ASSERT_EQ(::lchown((root_ / c.link).c_str(), kOther, kOther), 0);
    } else if (!c.othersFolder) {
      std::filesystem::create_directories(data);
      std::filesystem::create_directory_symlink(victim, data / "VeldranePro");
    }

    Options options;
    std::string reason = c.reason;
    if (const auto at = reason.find('@'); at != std::string::npos) reason.replace(at, 1, root_.string());
    struct stat st {};
    if (reason.empty()) {
      EXPECT_TRUE(options.LoadSettings());
      ASSERT_TRUE(options.SaveSettings());
      ASSERT_EQ(::stat(victim.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0700u) << "closed to others through the link";
      EXPECT_TRUE(std::filesystem::exists(victim / "VeldranePro.xml"));
      continue;
    }
    try {
      options.LoadSettings();
      ADD_FAILURE() << "the data folder was used";
    } catch (const DataFolderError& e) {
      EXPECT_EQ(e.path1(), data / "VeldranePro");
      EXPECT_EQ(e.Reason(), reason);
    }
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(victim), {}), 1);
    EXPECT_EQ(ReadFile(victim / "notes"), "the victim's own\n");
    if (c.othersFolder) {
      EXPECT_TRUE(std::filesystem::is_empty(root_ / c.othersFolder));
    }
  }
}

// A data folder an earlier version left open, whose options file others
// may have opened, cannot be made the user's alone when the file's fresh
// copy cannot be written (a full disk): refused with the file and the
// reason, and the file stays as it was.
TEST_F(OptionsTest, ADataFolderWhoseFilesCannotBeMadeTheUsersAloneIsRefused) {
  std::filesystem::create_directories(Xml().parent_path());
  ASSERT_EQ(::chmod(Xml().parent_path().c_str(), 0777), 0);
  WriteFile(Xml(), "<Options>\r\n</Options>\r\n");
  ASSERT_EQ(::chmod(Xml().c_str(), 0666), 0);
  struct stat before {};
  ASSERT_EQ(::stat(Xml().c_str(), &before), 0);
  testsupport::FaultyFileCalls calls;
  calls.Fail(Platform::AtomicStep::Write, 1, ENOSPC);
  Options options;
  try {
    options.LoadSettings();
    ADD_FAILURE() << "the data folder was used";
  } catch (const DataFolderError& e) {
    EXPECT_EQ(e.Reason(),
              "it cannot be made yours alone: \"VeldranePro.xml\" cannot be replaced by a copy that only you may "
              "open: No space left on device");
  }
  struct stat after {};
  ASSERT_EQ(::stat(Xml().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0666u);
  EXPECT_EQ(ReadFile(Xml()), "<Options>\r\n</Options>\r\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Xml().parent_path()), {}), 1);
}

TEST_F(OptionsTest, DataFolderThatCannotBeCreatedThrows) {
  WriteFile(root_ / "data", "a file where the folder should be");
  Options options;
  EXPECT_THROW(options.LoadSettings(), std::filesystem::filesystem_error);
}

}  // namespace
