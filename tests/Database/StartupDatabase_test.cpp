// The database file as start-up finds it: a damaged one, or one this user
// cannot use, is kept byte for byte under a dated name and a new one made;
// what cannot be moved aside is left exactly as it is; a sound one is opened
// as it is.
#include <sys/stat.h>

#include <functional>
#include <random>
#include <regex>

#include "DatabaseTestSupport.h"
#include "DeviceRepository.h"
#include "Property.h"
#include "StartupDatabase.h"
#include "Support/FileAccess.h"
#include "Support/FileText.h"

namespace {

namespace fs = std::filesystem;
using EResult = DatabaseOpening::EResult;

class StartupDatabaseTest : public TempFolderTest {
 protected:
  fs::path Path() const { return folder_ / "VeldranePro.db"; }

  // A database as the program leaves it: a logger and a stored layout.
  void MakeSound() {
    auto db = Database::Create();
    db->OpenOrCreate(Path(), DatabaseCreationScript());
    Device logger;
    logger.SetChannel(0);
    logger.SetProductionID(0x010100);
    logger.SetName(L"GARDEN");
    DeviceRepository(db).Insert(logger);
    Property(db).SetBinary(L"MainFrm", std::vector<unsigned char>(44, 7));
  }
  // Another SQLite file, with statements of its own.
  void MakeOther(const char* sql) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(Path().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(other);
    sqlite3_close(other);
  }
  std::vector<fs::path> Kept() const {
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(folder_))
      if (entry.path().extension() == ".damaged") kept.push_back(entry.path());
    return kept;
  }
  static std::vector<Device> Loggers(const boost::shared_ptr<Database>& db) { return DeviceRepository(db).GetAll(); }
};

TEST_F(StartupDatabaseTest, SoundMissingAndEmptyFilesAreOpened) {
  for (const char* kind : {"missing", "empty", "sound"}) {
    SCOPED_TRACE(kind);
    fs::remove(Path());
    if (std::string(kind) == "empty") testsupport::WriteFile(Path(), "");
    if (std::string(kind) == "sound") MakeSound();
    auto db = Database::Create();
    const DatabaseOpening opening = OpenStartupDatabase(*db, Path(), DatabaseCreationScript());
    EXPECT_EQ(opening.result, EResult::Opened) << opening.reason;
    ASSERT_TRUE(db->IsOpen());
    const std::vector<Device> loggers = Loggers(db);
    EXPECT_EQ(loggers.size(), std::string(kind) == "sound" ? 1u : 0u);
    EXPECT_TRUE(Kept().empty());
  }
}

TEST_F(StartupDatabaseTest, DamagedFileIsKeptAsItWasAndANewOneMade) {
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* reason;
  };
  const Case cases[] = {
      {"random first 4 KiB",
       [&] {
         MakeSound();
         std::mt19937 random(7);
         std::string noise(4096, '\0');
         for (char& c : noise) c = static_cast<char>(random());
         std::string bytes = testsupport::ReadFile(Path());
         bytes.replace(0, noise.size(), noise);
         testsupport::WriteFile(Path(), bytes);
       },
       "file is not a database"},
      {"cut after two pages",
       [&] {
         MakeSound();
         fs::resize_file(Path(), 8192);
       },
       "database disk image is malformed"},
      {"cut inside the header",
       [&] {
         MakeSound();
         fs::resize_file(Path(), 60);
       },
       "database disk image is malformed"},
      {"text file", [&] { testsupport::WriteFile(Path(), "not a database at all\n"); }, "file is not a database"},
      {"another program's tables", [&] { MakeOther("CREATE TABLE Notes(Text TEXT); INSERT INTO Notes VALUES('x');"); },
       "no such table"},
      {"a column missing",
       [&] {
         MakeOther(
             "CREATE TABLE Device(Channel INTEGER, ProductionID INTEGER, Name TEXT);"
             "CREATE TABLE Property(KeyName TEXT, IntValue INTEGER, BinaryValue BLOB, StringValue TEXT);");
       },
       "no such column: OverviewChannel1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& old : Kept()) fs::remove(old);
    fs::remove(Path());
    c.make();
    fs::permissions(Path(), fs::perms(0640));
    const std::string damaged = testsupport::ReadFile(Path());

    auto db = Database::Create();
    const DatabaseOpening opening = OpenStartupDatabase(*db, Path(), DatabaseCreationScript());
    EXPECT_EQ(opening.result, EResult::Replaced);
    EXPECT_NE(opening.reason.find(c.reason), std::string::npos) << opening.reason;
    ASSERT_EQ(Kept(), std::vector<fs::path>{opening.keptAs});
    EXPECT_TRUE(std::regex_match(opening.keptAs.filename().string(),
                                 std::regex(R"(VeldranePro\.db\.\d{4}_\d\d_\d\d_\d\d_\d\d_\d\d\.damaged)")))
        << opening.keptAs;
    EXPECT_TRUE(testsupport::ReadFile(opening.keptAs) == damaged) << "kept byte for byte";
    EXPECT_EQ(fs::status(opening.keptAs).permissions(), fs::perms(0640));
    // A new database with the tables and no logger.
    ASSERT_TRUE(db->IsOpen());
    EXPECT_TRUE(Loggers(db).empty());
    std::string reason;
    EXPECT_EQ(CheckDatabaseFile(Path(), DatabaseCreationScript(), reason), EDatabaseFile::Usable) << reason;
    db.reset();
    EXPECT_TRUE(testsupport::ReadFile(opening.keptAs) == damaged) << "changed after the new one was made";
  }
}

// An empty file is what a first start leaves that got no further than
// opening it: a first start again while no logger's file lies beside it.
// Beside one it has lost the loggers it knew: kept and replaced like a
// damaged one, with the user to be told. A missing file is a first start
// whatever lies beside it.
TEST_F(StartupDatabaseTest, EmptyFileBesideTheFilesOfLoggersIsTreatedAsLost) {
  struct Case {
    const char* name;
    bool missing;
    std::vector<const char*> beside;
    bool lost;
  };
  const Case cases[] = {
      {"nothing beside", false, {}, false},
      {"the program's other files", false, {"VeldranePro.xml", "VeldranePro.chart", "VeldranePro.log"}, false},
      {"names like a logger's that are not",
       false,
       {"x_history.dat", "0_history.dat.bak", "_history.dat", "0_alarmevents.dat.new", "1a_alarmevents.dat"},
       false},
      {"a history file", false, {"0_history.dat"}, true},
      {"an alarm file of channel 12", false, {"12_alarmevents.dat"}, true},
      {"missing beside a history file", true, {"3_history.dat"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(folder_)) fs::remove_all(entry.path());
    for (const char* name : c.beside) testsupport::WriteFile(folder_ / name, "x");
    if (!c.missing) testsupport::WriteFile(Path(), "");

    std::string reason;
    EXPECT_EQ(CheckDatabaseFile(Path(), DatabaseCreationScript(), reason),
              c.lost ? EDatabaseFile::Emptied : EDatabaseFile::Usable)
        << reason;
    auto db = Database::Create();
    const DatabaseOpening opening = OpenStartupDatabase(*db, Path(), DatabaseCreationScript());
    ASSERT_TRUE(db->IsOpen());
    EXPECT_TRUE(Loggers(db).empty());
    EXPECT_EQ(opening.emptied, c.lost);
    if (c.lost) {
      EXPECT_EQ(opening.result, EResult::Replaced);
      EXPECT_EQ(opening.reason, "it is empty, although the data folder holds the files of loggers");
      ASSERT_EQ(Kept(), std::vector<fs::path>{opening.keptAs});
      EXPECT_EQ(fs::file_size(opening.keptAs), 0u);
    } else {
      EXPECT_EQ(opening.result, EResult::Opened) << opening.reason;
      EXPECT_TRUE(Kept().empty());
    }
    db.reset();
    // The tables are made: the next start finds a database, not a first start.
    EXPECT_EQ(CheckDatabaseFile(Path(), DatabaseCreationScript(), reason), EDatabaseFile::Usable) << reason;
    EXPECT_GT(fs::file_size(Path()), 0u);
    for (const char* name : c.beside) EXPECT_EQ(testsupport::ReadFile(folder_ / name), "x") << name;
  }
}

TEST_F(StartupDatabaseTest, FilesSQLiteKeepsBesideADamagedOneGoWithIt) {
  testsupport::WriteFile(Path(), std::string(8192, 'x'));
  fs::path wal = Path(), shm = Path();
  wal += "-wal";
  shm += "-shm";
  testsupport::WriteFile(wal, "wal bytes");
  testsupport::WriteFile(shm, "shm bytes");
  auto db = Database::Create();
  const DatabaseOpening opening = OpenStartupDatabase(*db, Path(), DatabaseCreationScript());
  ASSERT_EQ(opening.result, EResult::Replaced) << opening.reason;
  fs::path keptWal = opening.keptAs, keptShm = opening.keptAs;
  keptWal += "-wal";
  keptShm += "-shm";
  EXPECT_TRUE(testsupport::ReadFile(keptWal) == "wal bytes");
  // The index SQLite rebuilds from the log whenever it opens it.
  EXPECT_TRUE(fs::exists(keptShm));
  EXPECT_FALSE(fs::exists(wal));
  EXPECT_FALSE(fs::exists(shm));
  EXPECT_TRUE(Loggers(db).empty());
}

// A program that ended inside a transaction leaves a journal SQLite rolls
// back: the file is sound, not damaged.
TEST_F(StartupDatabaseTest, FileOfAnInterruptedTransactionIsRecoveredNotReplaced) {
  MakeSound();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sqlite3* db = nullptr;
    if (sqlite3_open(Path().c_str(), &db) != SQLITE_OK) ::_exit(1);
    // A tiny cache writes changed pages into the file before the commit.
    sqlite3_exec(db, "PRAGMA cache_size=1; BEGIN; DELETE FROM Device;", nullptr, nullptr, nullptr);
    for (int i = 0; i < 200; ++i)
      sqlite3_exec(db, "INSERT INTO Property VALUES('filler', 1, zeroblob(2000), 'x')", nullptr, nullptr, nullptr);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  fs::path journal = Path();
  journal += "-journal";
  ASSERT_TRUE(fs::exists(journal)) << "no journal left behind";

  auto db = Database::Create();
  const DatabaseOpening opening = OpenStartupDatabase(*db, Path(), DatabaseCreationScript());
  EXPECT_EQ(opening.result, EResult::Opened) << opening.reason;
  EXPECT_TRUE(Kept().empty());
  const std::vector<Device> loggers = Loggers(db);
  ASSERT_EQ(loggers.size(), 1u);
  EXPECT_EQ(loggers[0].Name(), L"GARDEN");
}

// No access for this user, or a folder in its place: no more use than a
// damaged file. It is moved aside exactly as it is and a new one made.
TEST_F(StartupDatabaseTest, FileThisUserCannotUseIsKeptAsItIsAndANewOneMade) {
  struct Case {
    const char* name;
    bool folder;
    fs::perms mode;
    const char* reason;
  };
  const Case cases[] = {
      {"a folder", true, fs::perms::owner_all, "Is a directory"},
      {"no permission", false, fs::perms::none, "Permission denied"},
      {"read only", false, fs::perms::owner_read | fs::perms::group_read, "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& kept : Kept()) {
      fs::permissions(kept, fs::perms::owner_all);
      fs::remove_all(kept);
    }
    fs::remove_all(Path());
    std::string bytes;
    if (c.folder) {
      fs::create_directories(Path() / "inside");
    } else {
      MakeSound();
      bytes = testsupport::ReadFile(Path());
    }
    fs::permissions(Path(), c.mode);
    auto db = Database::Create();
    DatabaseOpening opening;
    {
      testsupport::DeniedFileAccess denied;
      if (!c.folder && !denied.Denies(Path()) && c.mode == fs::perms::none)
        GTEST_SKIP() << "this process reads files of mode 000";
      opening = OpenStartupDatabase(*db, Path(), DatabaseCreationScript());
    }
    EXPECT_EQ(opening.result, EResult::Replaced);
    EXPECT_EQ(opening.reason, c.reason);
    ASSERT_TRUE(db->IsOpen());
    EXPECT_TRUE(Loggers(db).empty());
    const std::vector<fs::path> kept = Kept();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0], opening.keptAs);
    EXPECT_EQ(fs::status(kept[0]).permissions(), c.mode);
    if (c.folder) {
      EXPECT_TRUE(fs::is_directory(kept[0] / "inside"));
    } else {
      fs::permissions(kept[0], fs::perms::owner_read);
      EXPECT_TRUE(testsupport::ReadFile(kept[0]) == bytes);
    }
  }
}

// Not a plain file: nothing the program should move. Nothing is opened and
// nothing changes.
TEST_F(StartupDatabaseTest, WhatIsNoPlainFileIsLeftAsItIs) {
  ASSERT_EQ(::mkfifo(Path().c_str(), 0600), 0);
  auto db = Database::Create();
  const DatabaseOpening opening = OpenStartupDatabase(*db, Path(), DatabaseCreationScript());
  EXPECT_EQ(opening.result, EResult::Refused);
  EXPECT_EQ(opening.reason, "not a plain file");
  EXPECT_FALSE(db->IsOpen());
  EXPECT_TRUE(Kept().empty());
  EXPECT_TRUE(fs::is_fifo(Path()));
}

// A damaged file that cannot be moved aside is not opened either.
TEST_F(StartupDatabaseTest, DamagedFileInAFolderThatCannotChangeIsRefused) {
  testsupport::WriteFile(Path(), "not a database at all\n");
  fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
  auto db = Database::Create();
  DatabaseOpening opening;
  {
    testsupport::DeniedFileAccess denied;
    if (!denied.Works()) GTEST_SKIP() << "this process writes into read-only folders";
    opening = OpenStartupDatabase(*db, Path(), DatabaseCreationScript());
  }
  fs::permissions(folder_, fs::perms::owner_all);
  EXPECT_EQ(opening.result, EResult::Refused);
  EXPECT_EQ(opening.reason, "file is not a database; it cannot be moved aside: Permission denied");
  EXPECT_FALSE(db->IsOpen());
  EXPECT_EQ(testsupport::ReadFile(Path()), "not a database at all\n");
  EXPECT_TRUE(Kept().empty());
}

}  // namespace
