#pragma once
// The desktop program's SQLite connection: opening, the creation script,
// prepared statements, binding, stepping with busy retries and column
// reads. Every SQLite failure becomes a QuillonException.
#include <sqlite3.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class Database {
 public:
  static boost::shared_ptr<Database> Create();
  static boost::shared_ptr<Database> Connect(const std::wstring& path);
  static boost::shared_ptr<Database> Connect(const std::filesystem::path& path);

  Database() = default;
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Opens path and runs script when the file did not exist or holds no
  // table yet (a first start that stopped before its tables were made).
  void OpenOrCreate(const std::wstring& path, const std::wstring& script);
  void OpenOrCreate(const std::filesystem::path& path, const std::wstring& script);
  void Open(const std::wstring& path);
  void Close();
  bool IsOpen() const { return _Db != nullptr; }
  sqlite3* Handle() const { return _Db; }

  void Execute(const std::wstring& sql);
  // Both require SQLITE_DONE.
  int ExecuteUpdate(sqlite3_stmt** stmt);
  int ExecuteInsert(sqlite3_stmt** stmt);

  void BeginTransaction();
  void CommitTransaction();
  void RollbackTransaction();

  // *stmt must be null.
  void Prepare(const std::wstring& sql, sqlite3_stmt** stmt);

  // A failed bind finalizes *stmt (and clears it) before it throws.
  void BindInt(sqlite3_stmt** stmt, int index, int value);
  void BindBool(sqlite3_stmt** stmt, int index, bool value);
  void BindInt64(sqlite3_stmt** stmt, int index, std::int64_t value);
  void BindDouble(sqlite3_stmt** stmt, int index, double value);
  // SQLite keeps its own copy of text and bytes.
  void BindText(sqlite3_stmt** stmt, int index, const std::string& utf8);
  // An empty vector binds SQL NULL.
  void BindBlob(sqlite3_stmt** stmt, int index, const std::vector<unsigned char>& value);
  // Seconds since 1970-01-01 00:00:00; a time that is no date binds 0.
  void BindTime(sqlite3_stmt** stmt, int index, const boost::posix_time::ptime& time);

  // SQLITE_ROW or SQLITE_DONE; waits out SQLITE_BUSY in 10 ms steps.
  int StepRow(sqlite3_stmt** stmt);
  // Requires SQLITE_DONE; waits out SQLITE_BUSY in 20 ms steps.
  void StepDone(sqlite3_stmt** stmt);
  int Reset(sqlite3_stmt** stmt);
  void Finalize(sqlite3_stmt** stmt);

  static std::wstring ColumnText(sqlite3_stmt* stmt, int column);
  // out is left as it was when the column holds no blob.
  static void ColumnBlob(sqlite3_stmt* stmt, int column, std::vector<unsigned char>& out);
  static bool ColumnBool(sqlite3_stmt* stmt, int column);
  // 0 gives no time (not_a_date_time).
  static boost::posix_time::ptime ColumnTime(sqlite3_stmt* stmt, int column);

  // Statements separated by ';'; empty pieces and pieces that begin with
  // "--" are skipped.
  void RunScript(const std::wstring& source);

 private:
  std::string ErrorMessage() const;
  [[noreturn]] void BindFailed(sqlite3_stmt** stmt, const char* format, int rc);
  int Step(sqlite3_stmt** stmt, bool rowsAllowed);
  bool HasTables();

  sqlite3* _Db = nullptr;
};

// Finalizes a one-off statement when it goes out of scope, also on an
// exception; never throws.
class StatementGuard {
 public:
  StatementGuard() = default;
  ~StatementGuard();
  StatementGuard(const StatementGuard&) = delete;
  StatementGuard& operator=(const StatementGuard&) = delete;
  sqlite3_stmt** Address() { return &_Stmt; }
  sqlite3_stmt* Get() const { return _Stmt; }

 private:
  sqlite3_stmt* _Stmt = nullptr;
};

// The creation script compiled into the program (the Device and Property
// tables of a new database file).
const std::wstring& DatabaseCreationScript();
