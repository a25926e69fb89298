#include "StartupDatabase.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <vector>

#include "Database.h"
#include "Device.h"
#include "Options.h"
#include "Platform/DamagedFile.h"
#include "Platform/FileIo.h"
#include "Platform/Process.h"
#include "StringUtils.h"
#include "Tracer.h"

namespace {

// Long enough for a tool that holds the file for a moment.
constexpr int kBusyTimeoutMs = 5000;

class Connection {
 public:
  ~Connection() {
    if (db_) sqlite3_close_v2(db_);
  }
  sqlite3** Address() { return &db_; }
  sqlite3* Get() const { return db_; }
  std::string Message() const { return db_ ? sqlite3_errmsg(db_) : std::string(); }

 private:
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  ~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
  }
  sqlite3_stmt** Address() { return &stmt_; }
  sqlite3_stmt* Get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// The words for an emptied file in the log.
constexpr const char* kEmptied = "it is empty, although the data folder holds the files of loggers";

// A logger's file beside the database: its loggers were synchronised.
bool LoggerFilesIn(const std::filesystem::path& folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (Device::IsDataFileName(it->path().filename())) return true;
  return false;
}

bool MeansDamage(int rc) {
  const int primary = rc & 0xFF;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

std::string Column(sqlite3_stmt* stmt, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  return text ? std::string(text) : std::string();
}

// Table name and its columns, as the creation script makes them.
struct TableColumns {
  std::string table;
  std::vector<std::string> columns;
};

// The script run on a database in memory tells which tables and columns the
// program needs, whatever the script says.
std::vector<TableColumns> ScriptTables(const std::wstring& script) {
  std::vector<TableColumns> tables;
  Connection memory;
  if (sqlite3_open(":memory:", memory.Address()) != SQLITE_OK ||
      sqlite3_exec(memory.Get(), WideToUtf8(script).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    return tables;
  Statement names;
  if (sqlite3_prepare_v2(memory.Get(), "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", -1,
                         names.Address(), nullptr) != SQLITE_OK)
    return tables;
  while (sqlite3_step(names.Get()) == SQLITE_ROW) tables.push_back({Column(names.Get(), 0), {}});
  for (TableColumns& table : tables) {
    Statement info;
    const std::string sql = "PRAGMA table_info(\"" + table.table + "\")";
    if (sqlite3_prepare_v2(memory.Get(), sql.c_str(), -1, info.Address(), nullptr) != SQLITE_OK) continue;
    while (sqlite3_step(info.Get()) == SQLITE_ROW) table.columns.push_back(Column(info.Get(), 1));
  }
  return tables;
}

// What SQLite's answer rc means for the file.
EDatabaseFile Classify(int rc, const Connection& connection, std::string& reason) {
  reason = connection.Message();
  if (reason.empty()) reason = sqlite3_errstr(rc);
  return MeansDamage(rc) ? EDatabaseFile::Damaged : EDatabaseFile::Unusable;
}

// The check of a plain file SQLite opens with flags; rc: its last answer.
EDatabaseFile CheckContents(const std::filesystem::path& path, int flags, const std::wstring& script,
                            std::string& reason, int& rc) {
  Connection connection;
  rc = sqlite3_open_v2(path.c_str(), connection.Address(), flags, nullptr);
  if (rc != SQLITE_OK) return Classify(rc, connection, reason);
  sqlite3_busy_timeout(connection.Get(), kBusyTimeoutMs);

  {
    Statement check;
    rc = sqlite3_prepare_v2(connection.Get(), "PRAGMA quick_check", -1, check.Address(), nullptr);
    if (rc != SQLITE_OK) return Classify(rc, connection, reason);
    rc = sqlite3_step(check.Get());
    if (rc != SQLITE_ROW) return Classify(rc, connection, reason);
    const std::string first = Column(check.Get(), 0);
    if (first != "ok") {
      reason = first;
      return EDatabaseFile::Damaged;
    }
  }

  // A file without any table yet gets them from the script.
  {
    Statement count;
    rc = sqlite3_prepare_v2(connection.Get(), "SELECT count(*) FROM sqlite_master WHERE type = 'table'", -1,
                            count.Address(), nullptr);
    if (rc != SQLITE_OK) return Classify(rc, connection, reason);
    rc = sqlite3_step(count.Get());
    if (rc != SQLITE_ROW) return Classify(rc, connection, reason);
    if (sqlite3_column_int(count.Get(), 0) == 0) return EDatabaseFile::Usable;
  }
  for (const TableColumns& table : ScriptTables(script)) {
    std::string sql = "SELECT ";
    // Brackets: SQLite takes a double-quoted name it does not know for a text.
    for (std::size_t i = 0; i < table.columns.size(); ++i) sql += (i ? ", [" : "[") + table.columns[i] + "]";
    if (table.columns.empty()) sql += "*";
    sql += " FROM [" + table.table + "] LIMIT 0";
    Statement select;
    rc = sqlite3_prepare_v2(connection.Get(), sql.c_str(), -1, select.Address(), nullptr);
    if (rc == SQLITE_ERROR) {
      // Another program's tables, or ours cut short: nothing the program can use.
      reason = connection.Message();
      return EDatabaseFile::Damaged;
    }
    if (rc != SQLITE_OK) return Classify(rc, connection, reason);
  }
  return EDatabaseFile::Usable;
}

}  // namespace

EDatabaseFile CheckDatabaseFile(const std::filesystem::path& path, const std::wstring& script, std::string& reason) {
  reason.clear();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return EDatabaseFile::Usable;
    reason = Platform::ErrnoText(errno);
    return EDatabaseFile::Unusable;
  }
  // A folder in its place or a file this user may not read and write is of
  // no more use than a damaged one; it is moved aside unchanged alike.
  if (S_ISDIR(st.st_mode)) {
    reason = Platform::ErrnoText(EISDIR);
    return EDatabaseFile::Damaged;
  }
  if (!S_ISREG(st.st_mode)) {
    reason = "not a plain file";
    return EDatabaseFile::Unusable;
  }
  // SQLite would quietly open a file it may not write for reading only.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    reason = Platform::ErrnoText(error);
    return error == EACCES || error == EPERM ? EDatabaseFile::Damaged : EDatabaseFile::Unusable;
  }
  ::close(fd);
  if (st.st_size == 0) {
    if (!LoggerFilesIn(path.parent_path())) return EDatabaseFile::Usable;
    reason = kEmptied;
    return EDatabaseFile::Emptied;
  }

  // Reading only, so that the check leaves the file and the journal files
  // beside it as they are; a journal only a writer may roll back (after a
  // crash) gets SQLite's own recovery, as the program's opening would.
  int rc = SQLITE_OK;
  const EDatabaseFile found = CheckContents(path, SQLITE_OPEN_READONLY, script, reason, rc);
  if (found != EDatabaseFile::Unusable || (rc & 0xFF) != SQLITE_READONLY) return found;
  return CheckContents(path, SQLITE_OPEN_READWRITE, script, reason, rc);
}

int SetAsideDamagedDatabase(const std::filesystem::path& path, std::filesystem::path& keptAs) {
  if (const int error = Platform::SetAsideDamagedFile(path, keptAs); error != 0) return error;
  for (const char* suffix : Options::kDatabaseSideSuffixes) {
    std::filesystem::path side = path;
    side += suffix;
    struct stat st {};
    if (::lstat(side.c_str(), &st) != 0) continue;
    std::filesystem::path target = keptAs;
    target += suffix;
    if (const int error = Platform::MoveWithoutReplacing(side, target); error != 0) return error;
  }
  Platform::SyncFolder(path.parent_path());
  return 0;
}

DatabaseOpening OpenStartupDatabase(Database& db, const std::filesystem::path& path, const std::wstring& script) {
  DatabaseOpening opening;
  try {
    std::string reason;
    const EDatabaseFile found = CheckDatabaseFile(path, script, reason);
    switch (found) {
      case EDatabaseFile::Usable: break;
      case EDatabaseFile::Unusable:
        opening.result = DatabaseOpening::EResult::Refused;
        opening.reason = reason;
        return opening;
      case EDatabaseFile::Damaged:
      case EDatabaseFile::Emptied: {
        const int error = SetAsideDamagedDatabase(path, opening.keptAs);
        if (error != 0) {
          opening.result = DatabaseOpening::EResult::Refused;
          opening.reason = reason + "; it cannot be moved aside: " + Platform::ErrnoText(error);
          if (!opening.keptAs.empty())
            opening.reason += " (the database itself is kept as " + opening.keptAs.string() + ")";
          return opening;
        }
        opening.result = DatabaseOpening::EResult::Replaced;
        opening.reason = reason;
        opening.emptied = found == EDatabaseFile::Emptied;
        break;
      }
    }
    db.OpenOrCreate(path, script);
  } catch (const std::exception& e) {
    db.Close();
    if (opening.result == DatabaseOpening::EResult::Replaced)
      opening.reason +=
          "; it is kept as " + opening.keptAs.string() + ", but a new database cannot be made: " + e.what();
    else opening.reason = e.what();
    opening.result = DatabaseOpening::EResult::Refused;
    opening.emptied = false;
  }
  return opening;
}
