// A second process holds the database while this one writes or reads: the
// wrapper waits, logs, and succeeds once the lock is gone.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "Database.h"
#include "DatabaseTestSupport.h"
#include "DeviceRepository.h"
#include "Property.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// A child process that takes a lock with `begin`, writes a marker row,
// tells the parent, holds the lock for holdMs, then commits and exits.
class LockHolder {
 public:
  // Returns only after the child has reported, so the lock is already held when the caller goes
  // on. The pipe carries one byte: y when the lock and the marker row succeeded, n otherwise.
  LockHolder(const std::wstring& path, const char* begin, int holdMs) {
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      // The child opens its own connection, since an SQLite connection must not be used across a
      // fork. It leaves through _exit, so no destructors or test code inherited from the parent
      // run in it.
      const std::string narrow = WideToUtf8(path);
      sqlite3* db = nullptr;
      int rc = sqlite3_open(narrow.c_str(), &db);
      if (rc == SQLITE_OK) rc = sqlite3_exec(db, begin, nullptr, nullptr, nullptr);
      if (rc == SQLITE_OK) {
        rc = sqlite3_exec(db, "INSERT INTO Property (KeyName, IntValue) VALUES ('holder', 1)", nullptr, nullptr,
                          nullptr);
      }
      const char status = rc == SQLITE_OK ? 'y' : 'n';
      if (::write(ready[1], &status, 1) != 1) ::_exit(3);
      ::usleep(static_cast<useconds_t>(holdMs) * 1000);
      rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      sqlite3_close(db);
      ::_exit(rc == SQLITE_OK && status == 'y' ? 0 : 2);
    }
    ::close(ready[1]);
    char status = 0;
    // The parent has closed its own write end by now, so a child that dies early ends the read
    // with 0 bytes and counts as not locked, instead of blocking here forever.
    locked_ = ::read(ready[0], &status, 1) == 1 && status == 'y';
    ::close(ready[0]);
  }

  bool Locked() const { return locked_; }

  // Collects the child and returns its exit code: 0 means it had the lock and committed, -1 that
  // it did not exit normally. Call it once per holder.
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  bool locked_ = false;
};

class BusyTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    auto db = Database::Create();
    db->OpenOrCreate(DbPath(), DatabaseCreationScript());
  }
};

TEST_F(BusyTest, WriteWaitsForAnotherWriterThenSucceeds) {
  auto db = Database::Connect(DbPath());
  Property property(db);
  // BEGIN IMMEDIATE takes the write lock at once. Held for 400 ms against waits of 50 ms, it
  // leaves room for several retries, though the test asks for just one.
  LockHolder holder(DbPath(), "BEGIN IMMEDIATE", 400);
  ASSERT_TRUE(holder.Locked());

  property.Insert(L"MainFrm", 0, L"", {1, 2, 3});

  EXPECT_EQ(holder.Wait(), 0);
  const std::string log = ReadLog();
  EXPECT_GE(CountOf(log, "sqlite3_step returned SQLITE_BUSY, waiting 50ms before retrying"), 1) << log;
  EXPECT_EQ(CountOf(log, "db blocked"), 0) << log;
  // The holder's row was committed before this write went through.
  EXPECT_EQ(RawQuery(DbPath(), "SELECT KeyName FROM Property ORDER BY rowid"), (Rows{{"holder"}, {"MainFrm"}}));
}

TEST_F(BusyTest, DeviceInsertWaitsInsideItsTransaction) {
  auto db = Database::Connect(DbPath());
  DeviceRepository devices(db);
  Device d;
  d.SetChannel(1);
  d.SetProductionID(0x123401);
  d.SetName(L"LOGGER 2");
  // The row is stored before the lock is taken, so the second Insert meets an existing device and
  // must end with one renamed row, not two.
  devices.Insert(d);

  LockHolder holder(DbPath(), "BEGIN IMMEDIATE", 400);
  ASSERT_TRUE(holder.Locked());
  d.SetName(L"Cellar");
  devices.Insert(d);

  EXPECT_EQ(holder.Wait(), 0);
  EXPECT_GE(CountOf(ReadLog(), "sqlite3_step returned SQLITE_BUSY, waiting 50ms before retrying"), 1);
  EXPECT_EQ(RawQuery(DbPath(), "SELECT Channel, Name FROM Device"), (Rows{{"1", "Cellar"}}));
}

TEST_F(BusyTest, ReadWaitsForAnExclusiveLockThenSucceeds) {
  auto db = Database::Connect(DbPath());
  Property property(db);
  property.SetBinary(L"SensorDataColumns0", {4, 0, 0, 0});
  std::vector<unsigned char> value;
  // Preparing a statement may itself have to read the schema, which an exclusive lock would block.
  // Doing it beforehand puts the wait in sqlite3_step, the call named in the expected log line.
  property.GetBinary(L"SensorDataColumns0", value);  // prepares while the file is free

  // An immediate lock would still let readers in; the exclusive one, with a rollback journal,
  // keeps them out too.
  LockHolder holder(DbPath(), "BEGIN EXCLUSIVE", 400);
  ASSERT_TRUE(holder.Locked());
  // Emptied so that bytes left from the first read cannot satisfy the comparison below.
  value.clear();
  property.GetBinary(L"SensorDataColumns0", value);

  EXPECT_EQ(holder.Wait(), 0);
  EXPECT_EQ(value, (std::vector<unsigned char>{4, 0, 0, 0}));
  EXPECT_GE(CountOf(ReadLog(), "sqlite3_step returned SQLITE_BUSY, db blocked, waiting 50ms before retrying"), 1);
}

}  // namespace
