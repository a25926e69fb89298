// The program's way up and down with every outside step recorded: the order
// of start-up, what a second instance does, and what an exception does.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BackgroundExports.h"
#include "MultiLangString.h"
#include "Options.h"
#include "ProgramEntry.h"
#include "StringIds.h"
#include "StringUtils.h"
#include "Support/LogCapture.h"
#include "Support/TempFolder.h"

namespace {

// Runs ProgramMain against services that do nothing outside the process and checks which of them
// it called, in what order and with what texts. RecordingServices appends a short text to steps as
// a call comes in; a test first sets its fields to choose what the lock, the database or the
// window loop answers, then calls ProgramMain and compares the list, the box texts and the
// captured log. The options are shared by the whole process, so a language set by a test stays in
// force during ProgramMain, and the fixture makes the same options call before and after each
// test.
class RecordingServices : public StartupServices {
 public:
  // Holds the calls in the order they came. ProgramFile is the one override that leaves no entry,
  // so the expected lists say nothing about when it is asked.
  std::vector<std::string> steps;
  // Zero lets the start go on. ENOENT and EACCES are answered differently from EAGAIN, so the
  // exact errno matters and not just that it is nonzero.
  int mutexError = 0;  // EAGAIN: another instance holds the marker
  // What the options file says.
  int logLevel = 0;
  // Takes the place of the window loop. A test replaces it to return an exit code, to throw, or to
  // leave a thread running behind it.
  std::function<int()> run = [] { return 0; };
  // Keeps the last box only. How many boxes came up has to be read from steps.
  std::wstring errorText, errorCaption;
  std::wstring warningText, warningCaption;
  // Left as constructed, it lets the start go on without a box. Tests set result, reason and
  // keptAs to get the other ways.
  DatabaseOpening database;

  // The entry is made before the error is returned, so a failed attempt stands in the list like a
  // successful one.
  int AcquireInstanceMutex() override {
    steps.push_back("mutex");
    return mutexError;
  }
  void ReleaseInstanceMutex() override { steps.push_back("release mutex"); }
  void ShowError(const std::wstring& text, const std::wstring& caption) override {
    steps.push_back("error box");
    errorText = text;
    errorCaption = caption;
  }
  void ShowWarning(const std::wstring& text, const std::wstring& caption) override {
    steps.push_back("warning box");
    warningText = text;
    warningCaption = caption;
  }
  // Returns at once, so the tests lose no time; the length of the wait survives only in the
  // recorded text.
  void Wait(unsigned milliseconds) override { steps.push_back("wait " + std::to_string(milliseconds)); }
  // Sets the level at the moment the program reads its options, not earlier, so that StartLog can
  // get it only if it is called afterwards.
  void LoadOptions() override {
    steps.push_back("options");
    Options::SetLogLevel(logLevel);
  }
  // The folder part of this path, /opt/veldrane/bin, is what the first test expects to find as the
  // application path.
  std::filesystem::path ProgramFile() override { return "/opt/veldrane/bin/VeldranePro"; }
  // Records the level alone. The folder passed in is ignored, so no test here notices where the
  // log goes.
  void StartLog(const std::filesystem::path&, int level) override { steps.push_back("log " + std::to_string(level)); }
  DatabaseOpening OpenDatabase(const std::filesystem::path&) override {
    steps.push_back("database");
    return database;
  }
  void CloseDatabase() override { steps.push_back("close database"); }
  void SetCommModeInterval(unsigned interval) override { steps.push_back("interval " + std::to_string(interval)); }
  void RegisterWindowClasses() override { steps.push_back("window classes"); }
  // The entry is made before run is called, so "run" is in the list even when the function throws.
  int Run() override {
    steps.push_back("run");
    return run();
  }
  void SaveOptions() override { steps.push_back("save options"); }
};

class StartupTest : public ::testing::Test {
 protected:
  // The tests change the language and the log level and do not put them back themselves, hence the
  // same call on both sides of a test.
  void SetUp() override { Options::Instance().Exchange(true, nullptr, false, true); }
  void TearDown() override { Options::Instance().Exchange(true, nullptr, false, true); }
  // GoogleTest builds a new fixture for each test, so a message found here was logged during the
  // same test. Several runs within one test share it.
  testsupport::LogCapture log_;
};

// The undisturbed way. The other expected lists in the tests below are this one with steps added
// or left out.
TEST_F(StartupTest, StepsComeUpAndGoDownInOrder) {
  RecordingServices services;
  // Seven differs from the 0 with which the other ways end, so it can reach the result only by
  // being passed on from the window loop.
  services.run = [] { return 7; };
  EXPECT_EQ(ProgramMain(services), 7);
  // The options come before the log because the log level is read from them. On the way down the
  // instance marker goes last, so that no second instance starts while the database is still open.
  const std::vector<std::string> expected = {"mutex",        "wait 2000",      "options",        "log 3",
                                             "database",     "interval 4",     "window classes", "run",
                                             "save options", "close database", "release mutex"};
  EXPECT_EQ(services.steps, expected);
  EXPECT_EQ(Options::GetApplicationPath(), std::filesystem::path("/opt/veldrane/bin"));
  const std::string text = log_.Text();
  const auto up = text.find("Starting Up"), down = text.find("Exiting");
  // Both finds are checked first because npos is the largest value: with "Exiting" absent, the
  // comparison of positions below would still hold.
  ASSERT_NE(up, std::string::npos);
  ASSERT_NE(down, std::string::npos);
  EXPECT_LT(up, down);
}

// Replaced means that a new database took the place of the old one: the user gets a warning, not
// an error, and the steps after it are the usual ones.
TEST_F(StartupTest, DamagedDatabaseIsReportedAndTheProgramGoesOn) {
  RecordingServices services;
  services.database.result = DatabaseOpening::EResult::Replaced;
  services.database.reason = "file is not a database";
  services.database.keptAs = "/data/VeldranePro.db.2031_02_03_04_05_06.damaged";
  EXPECT_EQ(ProgramMain(services), 0);
  // The warning box stands directly behind the opening, so the user learns of the empty database
  // before any window appears. The rest equals the undisturbed order.
  const std::vector<std::string> expected = {"mutex",    "wait 2000",    "options",        "log 3",
                                             "database", "warning box",  "interval 4",     "window classes",
                                             "run",      "save options", "close database", "release mutex"};
  EXPECT_EQ(services.steps, expected);
  // The box names two paths: the database's own, taken from the options, and the one the old file
  // is kept under, taken from the result of the opening.
  const std::wstring path = PathToWide(Options::GetDatabasePath());
  EXPECT_EQ(services.warningCaption, L"Database problem");
  EXPECT_EQ(services.warningText,
            L"The database " + path +
                L" cannot be used (file is not a database).\n\nIt is kept unchanged as "
                L"/data/VeldranePro.db.2031_02_03_04_05_06.damaged, and Veldrane Pro continues with a new, empty "
                L"database. Please synchronize your loggers again on their channels: their recorded data is kept and "
                L"shown again.");
  EXPECT_TRUE(
      log_.Has("cannot be used (file is not a database); it is kept as "
               "\"/data/VeldranePro.db.2031_02_03_04_05_06.damaged\""));
}

// An empty database beside the files of loggers is told as a damaged one,
// its reason in the configured language.
TEST_F(StartupTest, EmptiedDatabaseIsReportedInTheConfiguredLanguage) {
  // LoadOptions of the recording services leaves the language alone, so the 1036 set here is still
  // in force when the box is written.
  Options::SetLangID(1036);
  RecordingServices services;
  services.database.result = DatabaseOpening::EResult::Replaced;
  // With this flag the box gives the reason in the user's language. The reason string below still
  // goes into the log as it is, which the last check of this test compares.
  services.database.emptied = true;
  services.database.reason = "it is empty, although the data folder holds the files of loggers";
  services.database.keptAs = "/data/VeldranePro.db.2031_02_03_04_05_06.damaged";
  EXPECT_EQ(ProgramMain(services), 0);
  // Counting is enough here, as the test before compares the whole order: one box, and the program
  // still runs once.
  EXPECT_EQ(std::count(services.steps.begin(), services.steps.end(), "warning box"), 1);
  EXPECT_EQ(std::count(services.steps.begin(), services.steps.end(), "run"), 1);
  EXPECT_EQ(services.warningCaption, L"Problème de base de données");
  EXPECT_EQ(services.warningText,
            L"La base de données " + PathToWide(Options::GetDatabasePath()) +
                L" ne peut pas être utilisée (elle est vide, alors que le dossier de données contient des fichiers "
                L"d'enregistreurs).\n\nElle est conservée telle quelle sous le nom "
                L"/data/VeldranePro.db.2031_02_03_04_05_06.damaged, et Veldrane Pro continue avec une nouvelle base de "
                L"données vide. Veuillez synchroniser à nouveau vos enregistreurs sur leurs canaux : leurs données "
                L"enregistrées sont conservées et s'afficheront de nouveau.");
  EXPECT_TRUE(
      log_.Has("cannot be used (it is empty, although the data folder holds the files of loggers); it is "
               "kept as \"/data/VeldranePro.db.2031_02_03_04_05_06.damaged\""));
}

// Refused differs from Replaced in that there is no database to go on with, so the window loop is
// never reached.
TEST_F(StartupTest, UnusableDatabaseIsReportedAndNothingElseRuns) {
  // In the configured language: the options are read by now.
  Options::SetLangID(1031);
  RecordingServices services;
  services.database.result = DatabaseOpening::EResult::Refused;
  services.database.reason = "Permission denied";
  // The result is 0 here too. A caller cannot tell a refused database from a normal end by the
  // exit code.
  EXPECT_EQ(ProgramMain(services), 0);
  // No store, no window, and the options are left as they are.
  const std::vector<std::string> expected = {"mutex",    "wait 2000", "options",        "log 3",
                                             "database", "error box", "close database", "release mutex"};
  // Against the undisturbed list, the interval, the window classes, the run and the saving are
  // absent, while closing the database and releasing the marker still take place.
  EXPECT_EQ(services.steps, expected);
  EXPECT_EQ(services.errorCaption, L"Problem mit der Datenbank");
  // The reason is put into the German text word for word. Only the text around it is translated.
  EXPECT_EQ(services.errorText, L"Die Datenbank " + PathToWide(Options::GetDatabasePath()) +
                                    L" kann nicht geöffnet werden (Permission denied).\n\nVeldrane Pro lässt die "
                                    L"Datei unverändert und wird beendet. Bitte stellen Sie sicher, dass Ihr "
                                    L"Benutzerkonto diese Datei lesen und schreiben darf, und starten Sie Veldrane Pro "
                                    L"dann erneut.");
  EXPECT_TRUE(log_.Has("cannot be opened (Permission denied): the program ends and leaves it as it is"));
  EXPECT_TRUE(log_.Has("Exiting"));
}

// The level in the options is a wish with a lower bound: the log starts with the larger of 3 and
// the option.
TEST_F(StartupTest, LogLevelIsAtLeastThree) {
  // 0, 1 and 2 are raised to 3, 3 is the bound itself, and 5 and 6 pass through unchanged.
  const std::vector<std::pair<int, std::string>> cases = {{0, "log 3"}, {1, "log 3"}, {2, "log 3"},
                                                          {3, "log 3"}, {5, "log 5"}, {6, "log 6"}};
  for (const auto& [option, step] : cases) {
    // A new object for each case. With a shared one, the "log 3" of an earlier case would still be
    // in the list and satisfy a later one.
    RecordingServices services;
    services.logLevel = option;
    ProgramMain(services);
    // Looks for the step anywhere in the list, since its place is checked by other tests. The
    // option is printed to tell which case failed.
    EXPECT_NE(std::find(services.steps.begin(), services.steps.end(), step), services.steps.end()) << option;
  }
}

// The marker is asked for first, so the second instance ends before it waits, reads options,
// starts a log or opens the database.
TEST_F(StartupTest, SecondInstanceShowsTheEnglishTextsAndTouchesNothing) {
  // Even when the options (of the running instance) say German.
  Options::SetLangID(1031);
  RecordingServices services;
  services.mutexError = EAGAIN;
  EXPECT_EQ(ProgramMain(services), 0);
  // Releasing is called although the marker was not obtained, so an implementation of
  // ReleaseInstanceMutex has to cope with that.
  const std::vector<std::string> expected = {"mutex", "error box", "release mutex"};
  EXPECT_EQ(services.steps, expected);
  EXPECT_EQ(services.errorText, L"Veldrane Pro is already running.");
  EXPECT_EQ(services.errorCaption, L"Already running...");
  // Checked twice on purpose: the literals above fix the wording, and these lookups with an
  // explicit 1033 fix that it comes from the string table in English.
  EXPECT_EQ(services.errorText, static_cast<std::wstring>(CMultiLangString(1033, StringIds::IDS_ALREADY_RUNNING)));
  EXPECT_EQ(services.errorCaption,
            static_cast<std::wstring>(CMultiLangString(1033, StringIds::IDS_ALREADY_RUNNING_CAPTION)));
  // "Exiting" is logged on the early way out as well, whereas "Starting Up" belongs to a start
  // that got further.
  EXPECT_TRUE(log_.Has("Exiting"));
  EXPECT_FALSE(log_.Has("Starting Up"));
}

// A marker that cannot be made is no other instance. Without the
// machine-wide folder (the service not installed) the program comes up as
// always and logs why it keeps no marker; any other reason is named in a
// box (English: the options are not read yet) and the program ends.
TEST_F(StartupTest, InstanceMarkerThatCannotBeMadeIsNotAnotherInstance) {
  RecordingServices missing;
  missing.mutexError = ENOENT;
  EXPECT_EQ(ProgramMain(missing), 0);
  // ENOENT is handled like success: the program runs once and shows no error box.
  EXPECT_EQ(std::count(missing.steps.begin(), missing.steps.end(), "run"), 1);
  EXPECT_EQ(std::count(missing.steps.begin(), missing.steps.end(), "error box"), 0);
  EXPECT_TRUE(log_.Has("is missing (the service is not installed): this run keeps no instance marker"));

  // German is set between the two runs, so the English box below shows that the configured
  // language is not used at this point.
  Options::SetLangID(1031);
  RecordingServices denied;
  denied.mutexError = EACCES;
  EXPECT_EQ(ProgramMain(denied), 0);
  // The same three steps as for a second instance. Only the texts differ, which is why they are
  // compared in full.
  const std::vector<std::string> expected = {"mutex", "error box", "release mutex"};
  EXPECT_EQ(denied.steps, expected);
  EXPECT_EQ(denied.errorCaption, L"Error");
  // The lock file's path is asked from GlobalMutexPath, so the test does not depend on which
  // folder that is on the machine.
  EXPECT_EQ(denied.errorText, L"Veldrane Pro could not check whether it is already running: its lock file " +
                                  PathToWide(GlobalMutexPath(L"VeldranePro")) +
                                  L" cannot be used (Permission denied).\n\nPlease make sure that your user account "
                                  L"may write to the folder of this file, then start Veldrane Pro again.");
  // A lock that cannot be checked must not be told as a running instance, or the user would look
  // for a window that does not exist.
  EXPECT_EQ(denied.errorText.find(L"already running."), std::wstring::npos);
  EXPECT_TRUE(log_.Has("cannot be made (Permission denied): the program ends"));
}

// A data folder that cannot be used is named with the reason in a box
// (English: the options are not read) and the program ends before its log
// moves there, the database and the store. The user's own link where the
// program opens a file is named with the way on instead of the folders
// above.
TEST_F(StartupTest, DataFolderThatCannotBeUsedIsReportedAndNothingElseRuns) {
  // One way in which the data folder is unusable, with the box and the log line expected for it.
  struct Case {
    const char* name;
    // Built from the folder, the reason, the errno and, in the second case only, the name of a
    // file. With that name the box speaks of the file; without it, it gives advice on who must own
    // the folders.
    DataFolderError error;
    std::wstring box;
    std::string logged;
  };
  const Case cases[] = {
      {"another user's link",
       DataFolderError("/srv/att/data/VeldranePro", "\"/srv/att/data/VeldranePro\" is another user's link", EPERM),
       L"Veldrane Pro cannot use its data folder /srv/att/data/VeldranePro: \"/srv/att/data/VeldranePro\" is "
       L"another user's link.\n\nVeldrane Pro writes nothing there and closes. Please make sure that this "
       L"folder and the folders above it belong to your user account or to root and that no other user may "
       L"change them (or set XDG_DATA_HOME to a folder of your own), then start Veldrane Pro again.",
       "The data folder \"/srv/att/data/VeldranePro\" cannot be used (\"/srv/att/data/VeldranePro\" is another "
       "user's link): the program ends and writes nothing there"},
      {"the user's own link at the database",
       DataFolderError("/home/ann/.local/share/VeldranePro",
                       "the program opens only plain files of the user's own there, and the user's own "
                       "\"VeldranePro.db\" (a link) is not one",
                       EPERM, "\"VeldranePro.db\""),
       L"Veldrane Pro cannot use its data folder /home/ann/.local/share/VeldranePro: it opens only plain files of "
       L"your own there, but what is at \"VeldranePro.db\" is yours and is a link, a pipe or another special "
       L"file.\n\nVeldrane Pro has left it as it is and closes. Please put the file itself at that name (for a "
       L"link, the file the link leads to), then start Veldrane Pro again.",
       "The data folder \"/home/ann/.local/share/VeldranePro\" cannot be used (the program opens only plain files "
       "of the user's own there, and the user's own \"VeldranePro.db\" (a link) is not one): the program ends and "
       "writes nothing there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // German is configured in both rounds, so an English box can only come from a program that
    // does not use the setting here.
    Options::SetLangID(1031);
    // The folder's fault shows up when the options are read, so this variant throws from
    // LoadOptions. The other steps are recorded as usual.
    struct Services : RecordingServices {
      explicit Services(const DataFolderError& e) : error(e) {}
      void LoadOptions() override {
        steps.push_back("options");
        // The entry comes before the throw; "options" is therefore in the list although nothing
        // was loaded.
        throw error;
      }
      DataFolderError error;
    } services(c.error);
    EXPECT_EQ(ProgramMain(services), 0);
    // Nothing after the options is started, neither log nor database, yet closing the database is
    // still called. CloseDatabase must accept that none was opened.
    const std::vector<std::string> expected = {"mutex",     "wait 2000",      "options",
                                               "error box", "close database", "release mutex"};
    EXPECT_EQ(services.steps, expected);
    EXPECT_EQ(services.errorCaption, L"Error");
    EXPECT_EQ(services.errorText, c.box);
    EXPECT_TRUE(log_.Has(c.logged));
    // The start is announced later than the options are read, so this line must be absent in both
    // rounds.
    EXPECT_FALSE(log_.Has("Starting Up"));
    EXPECT_TRUE(log_.Has("Exiting"));
  }
}

// An exception from the window loop ends in ProgramMain and does not leave it. The steps down
// still run, except for the saving of the options.
TEST_F(StartupTest, AnExceptionIsLoggedAndTheOptionsAreNotSaved) {
  RecordingServices services;
  // The return type has to be written out: a lambda that only throws would be deduced as void, and
  // a function returning int cannot hold that.
  services.run = []() -> int { throw std::runtime_error("window went away"); };
  EXPECT_EQ(ProgramMain(services), 0);
  EXPECT_TRUE(log_.Has("Unhandled Exception: window went away"));
  // Options left behind by a failed run may be half changed, so they must not reach the file.
  EXPECT_EQ(std::find(services.steps.begin(), services.steps.end(), "save options"), services.steps.end());
  EXPECT_EQ(services.steps.back(), "release mutex");
  EXPECT_TRUE(log_.Has("Exiting"));

  RecordingServices other;
  // An int has no what(), so a handler for std::exception does not catch it. It needs a way of its
  // own, with a message that names no reason.
  other.run = []() -> int { throw 42; };
  EXPECT_EQ(ProgramMain(other), 0);
  EXPECT_TRUE(log_.Has("Unhandled non-standard exception during startup"));
}

// An export whose dialog was closed while it ran is still writing when the
// window loop ends: the program waits for it before it closes the database
// and lets go of the instance.
TEST_F(StartupTest, AnExportThatOutlivedItsDialogIsWaitedFor) {
  // Ties the worker thread to the order of the way down: SaveOptions gives the signal the thread
  // waits for, and CloseDatabase records whether the thread had finished its work by then.
  struct Services : RecordingServices {
    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by mutex, as the main thread sets it and the worker reads it.
    bool optionsSaved = false;
    // Atomic because CloseDatabase reads it without taking the mutex.
    std::atomic<bool> written{false};
    void SaveOptions() override {
      // Steps is touched by the main thread alone, so this entry needs no lock.
      RecordingServices::SaveOptions();
      std::lock_guard<std::mutex> lock(mutex);
      // Set under the lock, so the worker cannot check the flag, miss the change and then sleep
      // through the notification.
      optionsSaved = true;
      changed.notify_all();
    }
    // The order of two threads becomes a text in the list: the longer one appears only if the
    // export was done before the database closed.
    void CloseDatabase() override { steps.push_back(written ? "close database after the export" : "close database"); }
  } services;
  services.run = [&services] {
    // Shared, because the thread and BackgroundExports both hold the flag after this function has
    // returned.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    // Still busy when the loop has ended: it finishes once the options are saved.
    BackgroundExports::Adopt(std::thread([&services, ended] {
                               std::unique_lock<std::mutex> lock(services.mutex);
                               // The predicate makes this return at once if the options are
                               // already saved. A program that waited for exports before saving
                               // would hang here, so the saving has to come first.
                               services.changed.wait(lock, [&services] { return services.optionsSaved; });
                               // Set before ended, so whoever sees the export as ended also sees
                               // it as written.
                               services.written = true;
                               ended->store(true);
                             }),
                             ended);
    return 0;
  };
  EXPECT_EQ(ProgramMain(services), 0);
  EXPECT_EQ(BackgroundExports::Pending(), 0u);
  // Guards the index below: size() is unsigned, and with fewer than two steps the subtraction
  // would wrap to a huge number.
  ASSERT_GE(services.steps.size(), 2u);
  // The last step is the release of the marker, so the closing of the database is the one before
  // it.
  EXPECT_EQ(services.steps[services.steps.size() - 2], "close database after the export");
  EXPECT_TRUE(log_.Has("Waiting for an export to finish"));
  // Should the wait be missing, the thread still ends before the test does.
  BackgroundExports::WaitAll();
}

}  // namespace
