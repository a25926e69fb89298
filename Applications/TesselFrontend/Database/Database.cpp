/*
 * Wraps one SQLite connection and turns failed opens, prepares, binds and steps into exceptions.
 * Once a file is open, a statement goes through Prepare, the Bind calls with indexes from 1,
 * StepRow or StepDone, the column reads with indexes from 0, and then Reset for another use or
 * Finalize to end it. These functions take the address of the caller's pointer, so that a failed
 * bind or step can finalize the statement and null the pointer. One-off statements sit in a
 * StatementGuard, which frees them when an exception passes through.
 */
#include "Database.h"

#include <fcntl.h>
#include <unistd.h>

#include <cassert>
#include <chrono>
#include <system_error>
#include <thread>

#include "Platform/FileIo.h"
#include "QuillonException.h"
#include "StringUtils.h"
#include "Tracer.h"

namespace {

constexpr auto kRowRetry = std::chrono::milliseconds(10);
constexpr auto kDoneRetry = std::chrono::milliseconds(20);

// Built on first use and shared by BindTime and ColumnTime, which must count from the same instant
// to agree.
const boost::posix_time::ptime& Epoch() {
  static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
  return epoch;
}

// Text of blanks alone gives an empty string, which RunScript skips. For "  a b\n" first is 2 and
// last is 4, so the three characters "a b" remain.
std::wstring Trim(const std::wstring& text) {
  const wchar_t* const blanks = L" \t\r\n";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::wstring::npos) return std::wstring();
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

}  // namespace

boost::shared_ptr<Database> Database::Create() { return boost::shared_ptr<Database>(new Database()); }

// If Open throws, the shared pointer destroys the object and with it any handle SQLite left
// behind.
boost::shared_ptr<Database> Database::Connect(const std::wstring& path) {
  boost::shared_ptr<Database> db = Create();
  db->Open(path);
  return db;
}

boost::shared_ptr<Database> Database::Connect(const std::filesystem::path& path) { return Connect(PathToWide(path)); }

Database::~Database() { Close(); }

void Database::OpenOrCreate(const std::wstring& path, const std::wstring& script) {
  // Must be asked before the file is made below; afterwards the answer would be yes in both cases.
  const bool existed = ::access(WideToUtf8(path).c_str(), F_OK) == 0;
  // Made here, so that it is the user's alone whatever the umask; SQLite
  // gives its journal files the database's mode.
  if (!existed) {
    // The descriptor is closed before Open because on POSIX closing any descriptor of a file drops
    // the process's record locks on it, and SQLite relies on such locks.
    const int fd = Platform::OpenCreatingWithMode(WideToPath(path), O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  // SQLite takes a file of length zero for an empty database, so the one just made opens normally.
  Open(path);
  // A first start can stop between creating the file and making its tables;
  // such a file would stay without tables for good.
  if (existed && HasTables()) return;
  // One transaction, so that a file never holds only some of the tables.
  BeginTransaction();
  try {
    RunScript(script);
    CommitTransaction();
  } catch (...) {
    // Autocommit is off only while a transaction is open, so nothing is sent when SQLite has
    // already rolled back by itself. The plain sqlite3_exec with its result ignored is used
    // because RollbackTransaction could throw and replace the exception being passed on.
    if (!sqlite3_get_autocommit(_Db)) sqlite3_exec(_Db, "ROLLBACK TRANSACTION", nullptr, nullptr, nullptr);
    throw;
  }
}

void Database::OpenOrCreate(const std::filesystem::path& path, const std::wstring& script) {
  OpenOrCreate(PathToWide(path), script);
}

void Database::Open(const std::wstring& path) {
  // Without this, sqlite3_open would overwrite _Db and leak an earlier connection.
  Close();
  const std::string utf8 = WideToUtf8(path);
  const int rc = sqlite3_open(utf8.c_str(), &_Db);
  // sqlite3_errmsg needs a handle to describe; when SQLite could not allocate one, the text comes
  // from the code alone.
  if (rc != SQLITE_OK) {
    // The handle stays (when SQLite gave one) and the destructor closes it.
    const std::string message = _Db ? sqlite3_errmsg(_Db) : sqlite3_errstr(rc);
    throw QuillonException(__FILE_NAME__, __LINE__, "sqlite3_open for %s failed with error code %d: %s", utf8.c_str(),
                           rc, message.c_str());
  }
}

// A second call does nothing because _Db is null after the first, so Open and the destructor can
// call it in any state.
void Database::Close() {
  if (!_Db) return;
  // close_v2 lets statements a caller still holds finish the connection
  // later instead of leaking it.
  sqlite3_close_v2(_Db);
  _Db = nullptr;
}

bool Database::HasTables() {
  StatementGuard stmt;
  Prepare(L"SELECT count(*) FROM sqlite_master WHERE type = 'table'", stmt.Address());
  int count = 0;
  if (StepRow(stmt.Address()) == SQLITE_ROW) count = sqlite3_column_int(stmt.Get(), 0);
  Finalize(stmt.Address());
  return count > 0;
}

// Steps to the end and drops any rows. Prepare compiles just the first statement of a text, so sql
// must hold a single one; RunScript splits its source for this reason.
void Database::Execute(const std::wstring& sql) {
  assert(!sql.empty());
  StatementGuard stmt;
  Prepare(sql, stmt.Address());
  while (StepRow(stmt.Address()) == SQLITE_ROW) {
  }
  Finalize(stmt.Address());
}

// The reset makes the statement ready for new values; the old bindings stay until they are
// overwritten.
int Database::ExecuteUpdate(sqlite3_stmt** stmt) {
  StepDone(stmt);
  return Reset(stmt);
}

// Unlike ExecuteUpdate this does not reset, so the caller must do so before binding again. The
// result is the low 32 bits of the row id: 4294967297 gives 1.
int Database::ExecuteInsert(sqlite3_stmt** stmt) {
  StepDone(stmt);
  return static_cast<int>(static_cast<std::uint32_t>(sqlite3_last_insert_rowid(_Db)));
}

// A plain BEGIN is deferred in SQLite: locks are taken at the first read or write, so SQLITE_BUSY
// can first appear in a later step. BEGIN does not nest and fails inside an open transaction.
void Database::BeginTransaction() { Execute(L"BEGIN TRANSACTION"); }
void Database::CommitTransaction() { Execute(L"COMMIT TRANSACTION"); }
void Database::RollbackTransaction() { Execute(L"ROLLBACK TRANSACTION"); }

void Database::Prepare(const std::wstring& sql, sqlite3_stmt** stmt) {
  // A statement already held here would be overwritten and leaked.
  assert(stmt && *stmt == nullptr);
  const std::string utf8 = WideToUtf8(sql);
  // The length counts UTF-8 bytes, not wide characters: "ü" is one wide character but two bytes.
  const int rc = sqlite3_prepare_v2(_Db, utf8.c_str(), static_cast<int>(utf8.size()), stmt, nullptr);
  if (rc != SQLITE_OK) {
    const std::string message = ErrorMessage();
    if (*stmt) {
      sqlite3_finalize(*stmt);
      *stmt = nullptr;
    }
    throw QuillonException(__FILE_NAME__, __LINE__, "sqlite3_prepare_v2 failed with error code %d: %s", rc,
                           message.c_str());
  }
  Tracer::Instance().Log(Tracer::LEVEL_DETAIL, L"Prepared %ls", sql.c_str());
}

std::string Database::ErrorMessage() const { return _Db ? sqlite3_errmsg(_Db) : std::string(); }

// format must take an int and then a string, filled with rc and SQLite's message. An index below 1
// or above the number of placeholders ends here with SQLITE_RANGE.
void Database::BindFailed(sqlite3_stmt** stmt, const char* format, int rc) {
  // Read before finalizing, since a later SQLite call on the connection can change the message.
  const std::string message = ErrorMessage();
  // The caller's cached pointer becomes null, so its next use prepares anew.
  sqlite3_finalize(*stmt);
  *stmt = nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  throw QuillonException(__FILE_NAME__, __LINE__, format, rc, message.c_str());
#pragma GCC diagnostic pop
}

void Database::BindInt(sqlite3_stmt** stmt, int index, int value) {
  const int rc = sqlite3_bind_int(*stmt, index, value);
  if (rc != SQLITE_OK) BindFailed(stmt, "sqlite3_bind_int failed with error code  %d: %s", rc);
}

void Database::BindBool(sqlite3_stmt** stmt, int index, bool value) { BindInt(stmt, index, value ? 1 : 0); }

void Database::BindInt64(sqlite3_stmt** stmt, int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(*stmt, index, value);
  if (rc != SQLITE_OK) BindFailed(stmt, "sqlite3_bind_int64 failed with error code  %d: %s", rc);
}

void Database::BindDouble(sqlite3_stmt** stmt, int index, double value) {
  const int rc = sqlite3_bind_double(*stmt, index, value);
  if (rc != SQLITE_OK) BindFailed(stmt, "sqlite3_bind_double failed with error code  %d: %s", rc);
}

void Database::BindText(sqlite3_stmt** stmt, int index, const std::string& utf8) {
  // SQLite copies: callers bind temporaries (WideToUtf8 results).
  const int rc = sqlite3_bind_text(*stmt, index, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) BindFailed(stmt, "sqlite3_bind_text failed with error code  %d: %s", rc);
}

void Database::BindBlob(sqlite3_stmt** stmt, int index, const std::vector<unsigned char>& value) {
  const int rc = value.empty()
                     ? sqlite3_bind_null(*stmt, index)
                     : sqlite3_bind_blob(*stmt, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) BindFailed(stmt, "sqlite3_bind_blob / sqlite3_bind_null failed with error code  %d: %s", rc);
}

// Fractions are dropped: 1970-01-02 00:00:01.7 binds 86401. Because 0 stands for no date, the
// exact epoch also reads back as not_a_date_time.
void Database::BindTime(sqlite3_stmt** stmt, int index, const boost::posix_time::ptime& time) {
  std::int64_t seconds = 0;
  if (!time.is_special()) {
    seconds = (time - Epoch()).total_seconds();
  }
  const int rc = sqlite3_bind_int64(*stmt, index, seconds);
  if (rc != SQLITE_OK) BindFailed(stmt, "sqlite3_bind_int64 failed with error code  %d: %s", rc);
}

// rowsAllowed picks both the pause and what counts as success. When it is false, a statement that
// yields a row is treated as failed and finalized.
int Database::Step(sqlite3_stmt** stmt, bool rowsAllowed) {
  for (;;) {
    const int rc = sqlite3_step(*stmt);
    // Another connection holds a lock. The statement remains usable and is stepped again without a
    // limit on tries, so the calling thread blocks for as long as the lock lasts.
    if (rc == SQLITE_BUSY) {
      if (rowsAllowed) {
        Tracer::Instance().Log(Tracer::LEVEL_INFO,
                               "sqlite3_step returned SQLITE_BUSY, db blocked, waiting 50ms before retrying");
        std::this_thread::sleep_for(kRowRetry);
      } else {
        Tracer::Instance().Log(Tracer::LEVEL_INFO, "sqlite3_step returned SQLITE_BUSY, waiting 50ms before retrying");
        std::this_thread::sleep_for(kDoneRetry);
      }
      continue;
    }
    if (rc == SQLITE_DONE || (rowsAllowed && rc == SQLITE_ROW)) return rc;
    const std::string message = ErrorMessage();
    // Finalizing repeats the step's own error code; the step's failure is
    // the one to report.
    sqlite3_finalize(*stmt);
    *stmt = nullptr;
    throw QuillonException(__FILE_NAME__, __LINE__, "sqlite3_step failed with error code %d: %s", rc, message.c_str());
  }
}

int Database::StepRow(sqlite3_stmt** stmt) { return Step(stmt, true); }

void Database::StepDone(sqlite3_stmt** stmt) { Step(stmt, false); }

// The code sqlite3_reset returns is that of the latest step, not a failure of the reset itself.
int Database::Reset(sqlite3_stmt** stmt) { return sqlite3_reset(*stmt); }

void Database::Finalize(sqlite3_stmt** stmt) {
  // Also returns the latest step's error. The pointer is cleared before the throw, so a
  // StatementGuard around it does not finalize a second time.
  const int rc = sqlite3_finalize(*stmt);
  *stmt = nullptr;
  if (rc != SQLITE_OK) {
    throw QuillonException(__FILE_NAME__, __LINE__, "sqlite3_finalize failed with error code %d: %s", rc,
                           ErrorMessage().c_str());
  }
}

std::wstring Database::ColumnText(sqlite3_stmt* stmt, int column) {
  // Text must be fetched before its length: this call may convert the value to UTF-8, and
  // sqlite3_column_bytes then counts the converted form.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  if (!text) return std::wstring();
  return Utf8ToWide(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))));
}

void Database::ColumnBlob(sqlite3_stmt* stmt, int column, std::vector<unsigned char>& out) {
  if (sqlite3_column_type(stmt, column) != SQLITE_BLOB) return;
  const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, column));
  const int size = sqlite3_column_bytes(stmt, column);
  // SQLite gives a null pointer for a blob of length zero, which therefore empties out instead of
  // leaving it alone.
  if (bytes && size > 0) {
    out.assign(bytes, bytes + size);
  } else {
    out.clear();
  }
}

bool Database::ColumnBool(sqlite3_stmt* stmt, int column) { return sqlite3_column_int(stmt, column) > 0; }

boost::posix_time::ptime Database::ColumnTime(sqlite3_stmt* stmt, int column) {
  const std::int64_t stored = sqlite3_column_int64(stmt, column);
  if (stored == 0) return boost::posix_time::ptime(boost::posix_time::not_a_date_time);
  // Keeps the low 32 bits, read as signed: 86400 gives 1970-01-02, and -1 gives 1969-12-31
  // 23:59:59.
  const auto seconds = static_cast<std::int32_t>(static_cast<std::uint32_t>(stored & 0xFFFFFFFF));
  return Epoch() + boost::posix_time::seconds(seconds);
}

// Cuts at every ';' without regard to quotes, so a script must keep it out of string literals and
// trigger bodies. "A; ;B" runs A and B.
void Database::RunScript(const std::wstring& source) {
  assert(!source.empty());
  Tracer& tracer = Tracer::Instance();
  tracer.Log(Tracer::LEVEL_DETAIL, "DB initialization:");
  std::wstring::size_type begin = 0;
  for (;;) {
    const auto end = source.find(L';', begin);
    const std::wstring piece = Trim(source.substr(begin, end == std::wstring::npos ? std::wstring::npos : end - begin));
    if (!piece.empty() && piece.compare(0, 2, L"--") != 0) {
      tracer.Log(Tracer::LEVEL_DETAIL, L"%ls", piece.c_str());
      Execute(piece);
    }
    // Tested after the piece has run, so a last statement without a closing ';' is still executed.
    if (end == std::wstring::npos) break;
    begin = end + 1;
  }
  tracer.Log(Tracer::LEVEL_DETAIL, "DB initialization finished");
}

StatementGuard::~StatementGuard() {
  if (_Stmt) sqlite3_finalize(_Stmt);
}

extern const char kCreateScript[];
extern const std::size_t kCreateScript_SIZE;

const std::wstring& DatabaseCreationScript() {
  // Converted once, on the first call; the explicit size means no terminating zero is needed.
  static const std::wstring script = Utf8ToWide(std::string(kCreateScript, kCreateScript_SIZE));
  return script;
}
