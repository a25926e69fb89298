/*
 * Gives a database test its own folder, environment and log file, and two ways to check results
 * without going through Database: an external program and a second SQLite connection. The base
 * fixture builds its three helpers in SetUp and takes them down in reverse order; the derived one
 * then opens a database in that folder. RunProgram reports trouble through its flag, RawQuery
 * through a test failure that lets the test go on.
 */
#pragma once
// Temporary folder, environment and log file for one database test.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Database.h"
#include "StringUtils.h"
#include "Support/IsolatedEnvironment.h"
#include "Support/LogCapture.h"
#include "Support/TempFolder.h"

class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tempFolder_.emplace("dbtest");
    folder_ = tempFolder_->Path();
    env_.emplace(folder_);
    logPath_ = folder_ / "test.log";
    log_.emplace(logPath_);
  }

  void TearDown() override {
    log_.reset();
    env_.reset();
    tempFolder_.reset();
  }

  std::string ReadLog() const { return log_->Text(); }

  static int CountOf(const std::string& text, const std::string& what) {
    int count = 0;
    // The search resumes behind each hit, so "aa" occurs once in "aaa". The text sought must not
    // be empty, because its length is what moves the search on.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
    return count;
  }

  std::wstring DbPath(const char* name = "VeldranePro.db") const { return (folder_ / name).wstring(); }

  std::optional<testsupport::TempFolder> tempFolder_;
  std::optional<testsupport::IsolatedEnvironment> env_;
  std::optional<testsupport::LogCapture> log_;
  std::filesystem::path folder_;
  std::filesystem::path logPath_;
};

// The same with a database made by the creation script, open in db_.
class OpenDatabaseTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    db_ = Database::Create();
    db_->OpenOrCreate(DbPath(), DatabaseCreationScript());
  }
  boost::shared_ptr<Database> db_;
};

// Runs a program without a shell; its standard output, or "" with ok false.
inline std::string RunProgram(const std::vector<std::string>& args, bool& ok) {
  ok = false;
  int out[2];
  if (::pipe(out) != 0) return std::string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  // Reading to the end comes before waitpid: a child that fills the pipe would otherwise block
  // while the parent waits for it.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Exit code 127, used when execvp fails, and death by a signal both leave ok false.
  ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return text;
}

// Raw SQLite access that does not go through the code under test.
inline std::vector<std::vector<std::string>> RawQuery(const std::wstring& path, const char* sql) {
  std::vector<std::vector<std::string>> rows;
  sqlite3* db = nullptr;
  const std::string narrow = WideToUtf8(path);
  if (sqlite3_open(narrow.c_str(), &db) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and it has to be closed too.
    sqlite3_close(db);
    ADD_FAILURE() << "cannot open " << narrow;
    return rows;
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(db);
  } else {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        // SQL NULL arrives as a null pointer; the marker keeps it apart from an empty text.
        row.push_back(text ? text : "<null>");
      }
      rows.push_back(row);
    }
  }
  // The statement goes first, since sqlite3_close refuses a connection that still has one.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}
