#pragma once
// The database file as start-up finds it. A damaged file, a folder in its
// place or a file this user may not read and write is never opened for the
// program's work and never overwritten: it is moved beside itself, unchanged,
// under a dated name ("VeldranePro.db.YYYY_MM_DD_HH_MM_SS.damaged") and a
// new database takes its place. Anything else that cannot be used (not a
// plain file, SQLite failing otherwise, a folder where nothing can be moved)
// is left exactly as it is and the program does not start.
#include <filesystem>
#include <string>

class Database;

struct DatabaseOpening {
  enum class EResult {
    Opened,    // the file as it was, or a new one
    Replaced,  // the damaged file is kept as keptAs; a new one was made
    Refused    // nothing was opened and nothing changed
  };
  EResult result = EResult::Opened;
  // Replaced and Refused: the system's or SQLite's words.
  std::string reason;
  std::filesystem::path keptAs;
  // Replaced: the file was empty beside the files of loggers it must have
  // known (reason: the program's own words for it).
  bool emptied = false;
};

// What a file at path holds for the program: Usable also when there is none
// and the creation script will make the tables: a first start. An empty
// file is a first start that got no further only while its folder holds no
// logger's files (Device::IsDataFileName); beside them it is Emptied: the
// loggers it knew are lost, which the user is told like a damage. Damaged:
// SQLite finds no database or a corrupt one, a table or column of the
// creation script is missing, a folder stands in its place or this user may
// not read and write it. Unusable: not a plain file, or SQLite fails for
// another reason. Never changes the file itself (SQLite may roll back a
// journal left by a crash).
enum class EDatabaseFile { Usable, Damaged, Emptied, Unusable };
EDatabaseFile CheckDatabaseFile(const std::filesystem::path& path, const std::wstring& script, std::string& reason);

// Moves a damaged database and the journal files SQLite keeps beside it
// ("-journal", "-wal", "-shm") to their dated names, never replacing a
// file. 0 or the errno of the failure.
int SetAsideDamagedDatabase(const std::filesystem::path& path, std::filesystem::path& keptAs);

// Checks the file, sets a damaged one aside, then opens the database (or a
// new one made by the script) in db. Any failure to open gives Refused.
DatabaseOpening OpenStartupDatabase(Database& db, const std::filesystem::path& path, const std::wstring& script);
