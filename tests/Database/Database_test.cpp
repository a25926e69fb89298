/*
 * Exercises Database on real SQLite files: creating the schema, running scripts, binding and
 * reading values, error texts and transactions. The tests mostly write through a Database and then
 * look with RawQuery, whose separate connection sees only what has been committed. The failure
 * tests expect a QuillonException naming the SQLite call, its code and its text, and a statement
 * pointer that is null again afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "Database.h"
#include "DatabaseTestSupport.h"
#include "DeviceRepository.h"
#include "QuillonException.h"
#include "StringUtils.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

class DatabaseTest : public TempFolderTest {};

// The CREATE statements of the compiled-in script, as SQLite keeps them.
std::vector<std::string> ScriptCreateStatements() {
  std::vector<std::string> statements;
  const std::string script = WideToUtf8(DatabaseCreationScript());
  std::string::size_type begin = 0;
  // Cuts at every semicolon, even one inside a literal, and ignores what follows the last one. A
  // piece of nothing but white space is erased completely, because find_first_not_of then returns
  // npos, and so it fails the CREATE test.
  for (auto end = script.find(';'); end != std::string::npos; end = script.find(';', begin)) {
    std::string piece = script.substr(begin, end - begin);
    piece.erase(0, piece.find_first_not_of(" \t\r\n"));
    if (piece.rfind("CREATE", 0) == 0) statements.push_back(piece);
    begin = end + 1;
  }
  return statements;
}

TEST_F(DatabaseTest, NewFileGetsTheSchemaOfTheCreationScript) {
  auto db = Database::Create();
  {
    // The user's alone, whatever the umask.
    struct Umask {
      // With a mask of 0 the process removes no permission bits, so 0600 can only come from the
      // opening itself; under a mask of 077 the check would pass by accident. The destructor puts
      // the old mask back even if OpenOrCreate throws.
      mode_t before = ::umask(0);
      ~Umask() { ::umask(before); }
    } open;
    db->OpenOrCreate(std::filesystem::path(DbPath()), DatabaseCreationScript());
  }
  EXPECT_EQ(std::filesystem::status(WideToUtf8(DbPath())).permissions(), std::filesystem::perms(0600));

  const auto statements = ScriptCreateStatements();
  ASSERT_EQ(statements.size(), 2u);
  std::string expected;
  // The .schema command prints the stored text of each statement followed by a semicolon and a
  // line break, so the same ending is added here.
  for (const auto& statement : statements) expected += statement + ";\n";

  bool ok = false;
  const std::string schema = RunProgram({"sqlite3", WideToUtf8(DbPath()), ".schema"}, ok);
  ASSERT_TRUE(ok) << "the sqlite3 command-line tool is needed (scripts/packages.txt)";
  // This ties the file to the script, while the literal below pins the script itself: an altered
  // script would still pass here but fail there.
  EXPECT_EQ(schema, expected);
  // Each column follows a tab and is followed by ", " (the last by " "), all
  // on one line.
  EXPECT_EQ(schema,
            "CREATE TABLE Device(\tChannel INTEGER NOT NULL, \tProductionID INTEGER NOT NULL, \tName TEXT NOT NULL, "
            "\tOverviewChannel1 INTEGER NOT NULL DEFAULT 1, \tOverviewChannel2 INTEGER NOT NULL DEFAULT 1, "
            "\tOverviewChannel3 INTEGER NOT NULL DEFAULT 1, \tOverviewChannel4 INTEGER NOT NULL DEFAULT 1, "
            "\tOverviewChannel5 INTEGER NOT NULL DEFAULT 1, \tOverviewChannel6 INTEGER NOT NULL DEFAULT 1, "
            "\tOverviewChannel7 INTEGER NOT NULL DEFAULT 1, \tOverviewChannel8 INTEGER NOT NULL DEFAULT 1, "
            "\tAlarmEventsOnly INTEGER NOT NULL DEFAULT 0, \tShowDewpointInOverview INTEGER NOT NULL DEFAULT 0 );\n"
            "CREATE TABLE Property(\tKeyName TEXT, \tIntValue INTEGER, \tBinaryValue BLOB, \tStringValue TEXT );\n");

  EXPECT_EQ(RawQuery(DbPath(), "PRAGMA page_size"), (Rows{{"4096"}}));
  // Defaults of a row given only the NOT NULL columns without default.
  db->Execute(L"INSERT INTO Device (Channel, ProductionID, Name) VALUES (3, 77, 'x')");
  // Thirteen values in column order: the three given ones, eight overview flags at 1, then
  // AlarmEventsOnly and ShowDewpointInOverview at 0.
  EXPECT_EQ(RawQuery(DbPath(), "SELECT * FROM Device"),
            (Rows{{"3", "77", "x", "1", "1", "1", "1", "1", "1", "1", "1", "0", "0"}}));
  EXPECT_EQ(RawQuery(DbPath(), "SELECT name FROM pragma_table_info('Property') ORDER BY cid"),
            (Rows{{"KeyName"}, {"IntValue"}, {"BinaryValue"}, {"StringValue"}}));
}

TEST_F(DatabaseTest, PathsWithNonAsciiCharactersOpen) {
  // A home folder such as /home/j\u00fcrgen, under the C locale.
  const std::filesystem::path folder = folder_ / "J\xC3\xBCrgen \xE2\x82\xAC";
  // The folder name is UTF-8: C3 BC is the u with two dots, E2 82 AC the euro sign.
  std::filesystem::create_directories(folder);
  auto db = Database::Create();
  db->OpenOrCreate(folder / "VeldranePro.db", DatabaseCreationScript());
  EXPECT_TRUE(std::filesystem::exists(folder / "VeldranePro.db"));
  // PathToWide and the WideToUtf8 inside RawQuery must give back the same bytes, or the query
  // would not reach the file just made.
  EXPECT_EQ(RawQuery(PathToWide(folder / "VeldranePro.db"), "SELECT count(*) FROM Device"), (Rows{{"0"}}));
}

TEST_F(DatabaseTest, ExistingFileWithTablesRunsNoScript) {
  {
    // The scope closes this connection, so the second opening meets a finished file as a later
    // start would.
    auto db = Database::Create();
    db->OpenOrCreate(DbPath(), L"CREATE TABLE Other(x); INSERT INTO Other VALUES (5)");
  }
  // Running this script on the file would throw (the table exists).
  auto db = Database::Create();
  EXPECT_NO_THROW(db->OpenOrCreate(DbPath(), L"CREATE TABLE Other(x)"));
  // A single 5 shows that the table was neither dropped and made again nor filled a second time.
  EXPECT_EQ(RawQuery(DbPath(), "SELECT x FROM Other"), (Rows{{"5"}}));
}

// SQLite takes a file of zero bytes for a valid empty database, so the mere existence of the file
// cannot decide whether the script has to run.
TEST_F(DatabaseTest, ExistingFileWithoutTablesGetsThem) {
  // A first start that stopped after SQLite had made the file.
  std::ofstream(std::filesystem::path(DbPath())).close();
  ASSERT_TRUE(std::filesystem::exists(DbPath()));

  auto db = Database::Create();
  db->OpenOrCreate(DbPath(), DatabaseCreationScript());
  EXPECT_EQ(RawQuery(DbPath(), "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (Rows{{"Device"}, {"Property"}}));
}

TEST_F(DatabaseTest, FailedCreationLeavesNoPartialTables) {
  auto db = Database::Create();
  // The second CREATE fails because A exists by then, and the first one has to be undone with it.
  EXPECT_THROW(db->OpenOrCreate(DbPath(), L"CREATE TABLE A(x); CREATE TABLE A(x)"), QuillonException);
  // Closing the connection first makes the count show what stayed on disk, and the next opening
  // starts from that.
  db.reset();
  EXPECT_EQ(RawQuery(DbPath(), "SELECT count(*) FROM sqlite_master"), (Rows{{"0"}}));

  // The next start makes the tables.
  db = Database::Create();
  db->OpenOrCreate(DbPath(), DatabaseCreationScript());
  EXPECT_EQ(RawQuery(DbPath(), "SELECT count(*) FROM sqlite_master WHERE type = 'table'"), (Rows{{"2"}}));
}

TEST_F(DatabaseTest, PageSizeOfTheScriptTakesEffectInsideTheCreation) {
  auto db = Database::Create();
  db->OpenOrCreate(DbPath(), L"PRAGMA page_size=8192; CREATE TABLE T(x)");
  EXPECT_EQ(RawQuery(DbPath(), "PRAGMA page_size"), (Rows{{"8192"}}));
}

TEST_F(DatabaseTest, RunScriptSplitsTrimsAndSkipsComments) {
  struct Case {
    const wchar_t* script;
    Rows tables;
  };
  // The first script has an empty piece between two semicolons. The second mixes line breaks, a
  // tab and a comment piece with its statements and ends in a bare line break. The third must
  // leave no table at all.
  const Case cases[] = {
      {L"CREATE TABLE A(x);;CREATE TABLE B(x)", {{"A"}, {"B"}}},
      {L"\r\n  CREATE TABLE A(x) ;\n-- a comment line\n;\tCREATE TABLE B(x);\n", {{"A"}, {"B"}}},
      {L"-- only a comment;\n-- and another;", {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A file for each case, script0.db to script2.db, keeps the tables apart. Since n is raised
    // here, the message of a failed check counts the cases from 1.
    const std::wstring path = DbPath(("script" + std::to_string(n++) + ".db").c_str());
    auto db = Database::Connect(path);
    const std::string logBefore = ReadLog();
    db->RunScript(c.script);
    EXPECT_EQ(RawQuery(path, "SELECT name FROM sqlite_master ORDER BY name"), c.tables) << n;
    // The log grows over all cases, so only the part added by this script is examined.
    const std::string log = ReadLog().substr(logBefore.size());
    // One opening and one closing line are expected for a whole script, not for each statement in
    // it.
    EXPECT_EQ(CountOf(log, "DB initialization:"), 1) << log;
    EXPECT_EQ(CountOf(log, "DB initialization finished"), 1) << log;
    EXPECT_EQ(CountOf(log, "-- "), 0) << log;
  }
}

TEST_F(DatabaseTest, ColumnReads) {
  auto db = Database::Connect(DbPath());
  StatementGuard stmt;
  db->Prepare(L"SELECT -1, 0, 1, 2, NULL, 'a\u00e4\u20ac', x'0102', NULL, 0, 86400", stmt.Address());
  ASSERT_EQ(db->StepRow(stmt.Address()), SQLITE_ROW);
  sqlite3_stmt* s = stmt.Get();
  // Only numbers above zero read as true: -1 and 0 give false, 1 and 2 give true.
  EXPECT_FALSE(Database::ColumnBool(s, 0));
  EXPECT_FALSE(Database::ColumnBool(s, 1));
  EXPECT_TRUE(Database::ColumnBool(s, 2));
  EXPECT_TRUE(Database::ColumnBool(s, 3));
  EXPECT_EQ(Database::ColumnText(s, 4), L"");
  EXPECT_EQ(Database::ColumnText(s, 5), L"a\u00e4\u20ac");
  // The old content 9 must be gone afterwards, which shows that the read replaces the vector and
  // does not append to it.
  std::vector<unsigned char> blob{9};
  Database::ColumnBlob(s, 6, blob);
  EXPECT_EQ(blob, (std::vector<unsigned char>{1, 2}));
  Database::ColumnBlob(s, 7, blob);  // NULL leaves it
  EXPECT_EQ(blob, (std::vector<unsigned char>{1, 2}));
  // A stored 0 stands for no time. 86400 seconds are one day, which leads from the start of 1970
  // to January 2.
  EXPECT_TRUE(Database::ColumnTime(s, 8).is_not_a_date_time());
  EXPECT_EQ(Database::ColumnTime(s, 9), boost::posix_time::ptime(boost::gregorian::date(1970, 1, 2)));
  // Column values belong to the current row, so they are all read before this step moves past it.
  EXPECT_EQ(db->StepRow(stmt.Address()), SQLITE_DONE);
  db->Finalize(stmt.Address());
  EXPECT_EQ(stmt.Get(), nullptr);
}

TEST_F(DatabaseTest, BoundTextAndBlobAreCopied) {
  auto db = Database::Connect(DbPath());
  db->Execute(L"CREATE TABLE T(s TEXT, b BLOB, n BLOB, t INTEGER, u INTEGER, d REAL, i INTEGER)");
  StatementGuard stmt;
  db->Prepare(L"INSERT INTO T VALUES (?, ?, ?, ?, ?, ?, ?)", stmt.Address());
  {
    // Both die before the step: SQLite must hold copies.
    std::string text = WideToUtf8(std::wstring(L"Keller \u00fc") + std::wstring(200, L'x'));
    std::vector<unsigned char> bytes(300, 0xAB);
    db->BindText(stmt.Address(), 1, text);
    db->BindBlob(stmt.Address(), 2, bytes);
    // The same length lets the string reuse its buffer, so a binding that had kept only the
    // pointer would insert question marks here and zeros for the blob.
    text.assign(text.size(), '?');
    bytes.assign(bytes.size(), 0);
  }
  // An empty vector is stored as NULL, not as a blob of length zero.
  db->BindBlob(stmt.Address(), 3, {});
  using boost::posix_time::ptime;
  // Taken without any time zone shift: midnight of that day is 1709164800, and 13 hours add 46800
  // to give 1709211600. The invalid time below becomes 0, the value ColumnTime reads back as no
  // time.
  db->BindTime(stmt.Address(), 4, ptime(boost::gregorian::date(2024, 2, 29), boost::posix_time::hours(13)));
  db->BindTime(stmt.Address(), 5, ptime(boost::posix_time::not_a_date_time));
  db->BindDouble(stmt.Address(), 6, 2.5);
  // 4886718345 in decimal, too large for 32 bits, so a narrowing on the way would show.
  db->BindInt64(stmt.Address(), 7, 0x123456789LL);
  EXPECT_EQ(db->ExecuteInsert(stmt.Address()), 1);
  db->Finalize(stmt.Address());

  const std::string expectedText = "Keller \xC3\xBC" + std::string(200, 'x');
  std::string expectedHex;
  for (int i = 0; i < 300; ++i) expectedHex += "AB";
  EXPECT_EQ(RawQuery(DbPath(), "SELECT s, hex(b), typeof(n), t, u, d, i FROM T"),
            (Rows{{expectedText, expectedHex, "null", "1709211600", "0", "2.5", "4886718345"}}));
}

TEST_F(DatabaseTest, FailuresThrowTheirTextsAndClearTheStatement) {
  auto db = Database::Connect(DbPath());
  db->Execute(L"CREATE TABLE T(x INTEGER NOT NULL)");

  sqlite3_stmt* stmt = nullptr;
  try {
    // Code 1 is SQLite's general error, here for a word it cannot parse.
    db->Prepare(L"SELEKT 1", &stmt);
    FAIL();
  } catch (const QuillonException& e) {
    EXPECT_NE(std::string(e.what()).find("): sqlite3_prepare_v2 failed with error code 1: near \"SELEKT\""),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(stmt, nullptr);

  struct BindCase {
    const char* text;
    void (*bind)(Database&, sqlite3_stmt**);
  };
  // The statement has one parameter and SQLite counts from 1, so 0, 2 and 3 are all out of range,
  // which is code 25. The texts also show that BindBool goes through sqlite3_bind_int and BindTime
  // through sqlite3_bind_int64.
  const BindCase binds[] = {
      {"sqlite3_bind_int failed with error code  25: ", [](Database& d, sqlite3_stmt** s) { d.BindInt(s, 2, 1); }},
      {"sqlite3_bind_int failed with error code  25: ", [](Database& d, sqlite3_stmt** s) { d.BindBool(s, 0, true); }},
      {"sqlite3_bind_int64 failed with error code  25: ", [](Database& d, sqlite3_stmt** s) { d.BindInt64(s, 3, 1); }},
      {"sqlite3_bind_int64 failed with error code  25: ",
       [](Database& d, sqlite3_stmt** s) { d.BindTime(s, 3, boost::posix_time::second_clock::local_time()); }},
      {"sqlite3_bind_double failed with error code  25: ",
       [](Database& d, sqlite3_stmt** s) { d.BindDouble(s, 3, 1.0); }},
      {"sqlite3_bind_text failed with error code  25: ", [](Database& d, sqlite3_stmt** s) { d.BindText(s, 3, "a"); }},
      {"sqlite3_bind_blob / sqlite3_bind_null failed with error code  25: ",
       [](Database& d, sqlite3_stmt** s) { d.BindBlob(s, 3, {1}); }},
      {"sqlite3_bind_blob / sqlite3_bind_null failed with error code  25: ",
       [](Database& d, sqlite3_stmt** s) { d.BindBlob(s, 3, {}); }},
  };
  for (const auto& c : binds) {
    // Prepared anew in each round, because the failed bind before it has cleared the statement.
    db->Prepare(L"INSERT INTO T VALUES (?)", &stmt);
    try {
      c.bind(*db, &stmt);
      // Unlike FAIL, this does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << c.text;
    } catch (const QuillonException& e) {
      EXPECT_NE(std::string(e.what()).find(std::string(c.text) + "column index out of range"), std::string::npos)
          << e.what();
    }
    EXPECT_EQ(stmt, nullptr) << c.text;
  }

  // A SELECT that gives a row is no completed step.
  db->Prepare(L"SELECT 1", &stmt);
  try {
    db->StepDone(&stmt);
    FAIL();
  } catch (const QuillonException& e) {
    // Code 100 is SQLITE_ROW, a success for SQLite itself, but StepDone accepts only a statement
    // that has finished.
    EXPECT_NE(std::string(e.what()).find("sqlite3_step failed with error code 100: "), std::string::npos) << e.what();
  }
  EXPECT_EQ(stmt, nullptr);

  // A constraint failure reports the step, not the finalize after it.
  db->Prepare(L"INSERT INTO T VALUES (NULL)", &stmt);
  try {
    db->ExecuteInsert(&stmt);
    FAIL();
  } catch (const QuillonException& e) {
    // Code 19 is SQLITE_CONSTRAINT; the text names the table and column that refused the NULL.
    EXPECT_NE(std::string(e.what()).find("sqlite3_step failed with error code 19: NOT NULL constraint failed: T.x"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(stmt, nullptr);

  try {
    // SQLite creates a missing file but not a missing folder, so this path fails with code 14.
    Database::Connect((folder_ / "missing" / "x.db").wstring());
    FAIL();
  } catch (const QuillonException& e) {
    const std::string expected = "sqlite3_open for " + (folder_ / "missing" / "x.db").string() +
                                 " failed with error code 14: unable to open database file";
    EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
  }
}

TEST_F(DatabaseTest, PreparedStatementsAreLogged) {
  auto db = Database::Connect(DbPath());
  StatementGuard stmt;
  db->Prepare(L"SELECT 'T\u00e4st'", stmt.Address());
  // The statement was given in wide characters, yet the log must hold UTF-8: C3 A4 for the umlaut.
  EXPECT_EQ(CountOf(ReadLog(), "Prepared SELECT 'T\xC3\xA4st'"), 1) << ReadLog();
}

TEST_F(DatabaseTest, TransactionsCommitAndRollBack) {
  auto db = Database::Connect(DbPath());
  db->Execute(L"CREATE TABLE T(x)");
  db->BeginTransaction();
  db->Execute(L"INSERT INTO T VALUES (1)");
  db->RollbackTransaction();
  db->BeginTransaction();
  db->Execute(L"INSERT INTO T VALUES (2)");
  db->CommitTransaction();
  // Only the second insert may remain. The other connection also proves that the commit reached
  // the file.
  EXPECT_EQ(RawQuery(DbPath(), "SELECT x FROM T"), (Rows{{"2"}}));

  StatementGuard stmt;
  db->Prepare(L"UPDATE T SET x = 3", stmt.Address());
  EXPECT_EQ(db->ExecuteUpdate(stmt.Address()), SQLITE_OK);
  // The guard still holds its scope open here, so ExecuteUpdate itself must have run the statement
  // to its end; otherwise the change would not be committed and visible to this second connection.
  EXPECT_EQ(RawQuery(DbPath(), "SELECT x FROM T"), (Rows{{"3"}}));
}

}  // namespace
