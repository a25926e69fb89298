/*
 * Maps Device objects to rows of the Device table, with the channel as the key for writing and
 * deleting. The frequent statements are prepared on first use, kept in members and reset after
 * each run; a failed bind or step nulls the member, so the next call prepares it again. Reads go
 * through ReadRow, which depends on the column order of the shared SELECT. Deleting uses a one-off
 * statement, which Insert also runs to clear the channel before it adds the new row.
 */
#include "DeviceRepository.h"

#include <cassert>
#include <cstdint>
#include <utility>

#include "StringUtils.h"

namespace {

// ReadRow reads these columns by position, 0 to 12, so a change of order must be made in both. The
// space at the end lets a WHERE or ORDER BY clause be appended.
const wchar_t* const kSelect =
    L"SELECT Channel, ProductionID, Name, OverviewChannel1, OverviewChannel2, OverviewChannel3, "
    L"OverviewChannel4, OverviewChannel5, OverviewChannel6, OverviewChannel7, OverviewChannel8, "
    L"AlarmEventsOnly, ShowDewpointInOverview FROM Device ";

}  // namespace

DeviceRepository::DeviceRepository() = default;

DeviceRepository::DeviceRepository(boost::shared_ptr<Database> database) : _Database(std::move(database)) {}

// Runs before the _Database member is released, so this object's statements are gone before the
// connection can close.
DeviceRepository::~DeviceRepository() { FinalizeAll(); }

void DeviceRepository::FinalizeAll() {
  // Never throws: also runs in the destructor.
  for (sqlite3_stmt** stmt : {&_Insert, &_Update, &_SelectAll, &_SelectByChannel, &_SelectByProductionID}) {
    if (*stmt) sqlite3_finalize(*stmt);
    *stmt = nullptr;
  }
}

void DeviceRepository::SetDatabase(boost::shared_ptr<Database> database) {
  // The statements belong to the old connection; left unfinalized they
  // would keep it open.
  FinalizeAll();
  _Database = std::move(database);
}

Device DeviceRepository::ReadRow(sqlite3_stmt* stmt) {
  Device d;
  d.SetChannel(sqlite3_column_int(stmt, 0));
  // Keeping the low 32 bits undoes the unsigned widening in Update.
  d.SetProductionID(static_cast<int>(static_cast<std::uint32_t>(sqlite3_column_int64(stmt, 1))));
  d.SetName(Database::ColumnText(stmt, 2));
  d.SetOverviewChannel1(Database::ColumnBool(stmt, 3));
  d.SetOverviewChannel2(Database::ColumnBool(stmt, 4));
  d.SetOverviewChannel3(Database::ColumnBool(stmt, 5));
  d.SetOverviewChannel4(Database::ColumnBool(stmt, 6));
  d.SetOverviewChannel5(Database::ColumnBool(stmt, 7));
  d.SetOverviewChannel6(Database::ColumnBool(stmt, 8));
  d.SetOverviewChannel7(Database::ColumnBool(stmt, 9));
  d.SetOverviewChannel8(Database::ColumnBool(stmt, 10));
  d.SetAlarmEventsOnly(Database::ColumnBool(stmt, 11));
  d.SetShowDewpointInOverview(Database::ColumnBool(stmt, 12));
  return d;
}

std::vector<Device> DeviceRepository::GetAll() {
  // Null on the first call, after SetDatabase, and after a failed step.
  if (!_SelectAll) _Database->Prepare(std::wstring(kSelect) + L"ORDER BY Channel", &_SelectAll);
  std::vector<Device> devices;
  while (_Database->StepRow(&_SelectAll) == SQLITE_ROW) devices.push_back(ReadRow(_SelectAll));
  // Ends the read; a SELECT left unreset can hold its read lock and block writers.
  _Database->Reset(&_SelectAll);
  return devices;
}

// whereClause is used only when *stmt is null, so each cached statement must always come with the
// same clause, holding one placeholder. Just the first matching row is read.
Device DeviceRepository::GetOne(sqlite3_stmt** stmt, const wchar_t* whereClause, int value) {
  if (!*stmt) _Database->Prepare(std::wstring(kSelect) + whereClause, stmt);
  _Database->BindInt(stmt, 1, value);
  Device d;
  if (_Database->StepRow(stmt) == SQLITE_ROW) d = ReadRow(*stmt);
  // SQLite refuses to bind to a statement that has been stepped and not reset, so the next lookup
  // depends on this.
  _Database->Reset(stmt);
  return d;
}

Device DeviceRepository::GetByChannel(int channel) { return GetOne(&_SelectByChannel, L"WHERE Channel = ?", channel); }

Device DeviceRepository::GetByProductionID(int productionID) {
  assert(productionID);
  return GetOne(&_SelectByProductionID, L"WHERE ProductionID = ?", productionID);
}

void DeviceRepository::Insert(const Device& d) {
  assert(d.IsValid());
  // A second row of one channel would give two loggers the same files, so
  // the new row replaces the old one, both in one transaction.
  const bool ownTransaction = sqlite3_get_autocommit(_Database->Handle()) != 0;
  if (ownTransaction) _Database->BeginTransaction();
  try {
    // Removing nothing is no error, so a new channel takes the same path.
    DeleteChannel(d.Channel());
    if (!_Insert) {
      _Database->Prepare(
          L"INSERT INTO Device (Channel, ProductionID, Name, OverviewChannel1, OverviewChannel2, "
          L"OverviewChannel3, OverviewChannel4, OverviewChannel5, OverviewChannel6, OverviewChannel7, "
          L"OverviewChannel8, AlarmEventsOnly, ShowDewpointInOverview) "
          L"VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          &_Insert);
    }
    _Database->BindInt(&_Insert, 1, d.Channel());
    _Database->BindInt(&_Insert, 2, d.ProductionID());
    _Database->BindText(&_Insert, 3, WideToUtf8(d.Name()));
    _Database->BindBool(&_Insert, 4, d.OverviewChannel1());
    _Database->BindBool(&_Insert, 5, d.OverviewChannel2());
    _Database->BindBool(&_Insert, 6, d.OverviewChannel3());
    _Database->BindBool(&_Insert, 7, d.OverviewChannel4());
    _Database->BindBool(&_Insert, 8, d.OverviewChannel5());
    _Database->BindBool(&_Insert, 9, d.OverviewChannel6());
    _Database->BindBool(&_Insert, 10, d.OverviewChannel7());
    _Database->BindBool(&_Insert, 11, d.OverviewChannel8());
    _Database->BindBool(&_Insert, 12, d.AlarmEventsOnly());
    _Database->BindBool(&_Insert, 13, d.ShowDewpointInOverview());
    _Database->ExecuteInsert(&_Insert);
    // ExecuteInsert leaves the statement stepped, and the next Insert could not bind to it.
    _Database->Reset(&_Insert);
    if (ownTransaction) _Database->CommitTransaction();
  } catch (...) {
    // Null when a failed bind or step has already finalized it; otherwise it is made ready for the
    // next call.
    if (_Insert) _Database->Reset(&_Insert);
    // Rolls back only a transaction begun here and still open, which brings the deleted row back.
    // The result is ignored so that the first exception is the one passed on.
    if (ownTransaction && !sqlite3_get_autocommit(_Database->Handle())) {
      sqlite3_exec(_Database->Handle(), "ROLLBACK TRANSACTION", nullptr, nullptr, nullptr);
    }
    throw;
  }
}

// Finds the row by channel, so a channel without a row changes nothing and raises no error.
void DeviceRepository::Update(const Device& d) {
  assert(d.IsValid());
  if (!_Update) {
    _Database->Prepare(
        L"UPDATE Device SET ProductionID = ?, Name = ?, OverviewChannel1 = ?, OverviewChannel2 = ?, "
        L"OverviewChannel3 = ?, OverviewChannel4 = ?, OverviewChannel5 = ?, OverviewChannel6 = ?, "
        L"OverviewChannel7 = ?, OverviewChannel8 = ?, AlarmEventsOnly = ?, ShowDewpointInOverview = ? "
        L"WHERE Channel = ?",
        &_Update);
  }
  // Stored as an unsigned value: an ID of -2 is written as 4294967294.
  _Database->BindInt64(&_Update, 1, static_cast<std::int64_t>(static_cast<std::uint32_t>(d.ProductionID())));
  _Database->BindText(&_Update, 2, WideToUtf8(d.Name()));
  _Database->BindBool(&_Update, 3, d.OverviewChannel1());
  _Database->BindBool(&_Update, 4, d.OverviewChannel2());
  _Database->BindBool(&_Update, 5, d.OverviewChannel3());
  _Database->BindBool(&_Update, 6, d.OverviewChannel4());
  _Database->BindBool(&_Update, 7, d.OverviewChannel5());
  _Database->BindBool(&_Update, 8, d.OverviewChannel6());
  _Database->BindBool(&_Update, 9, d.OverviewChannel7());
  _Database->BindBool(&_Update, 10, d.OverviewChannel8());
  _Database->BindBool(&_Update, 11, d.AlarmEventsOnly());
  _Database->BindBool(&_Update, 12, d.ShowDewpointInOverview());
  // The channel comes last because its placeholder is in the WHERE clause, after the twelve
  // columns being set.
  _Database->BindInt(&_Update, 13, d.Channel());
  _Database->ExecuteUpdate(&_Update);
  _Database->Reset(&_Update);
}

void DeviceRepository::DeleteChannel(int channel) {
  StatementGuard stmt;
  _Database->Prepare(L"DELETE FROM Device WHERE Channel=?", stmt.Address());
  _Database->BindInt(stmt.Address(), 1, channel);
  _Database->StepDone(stmt.Address());
  // Clears the guard's pointer as well, so its destructor has nothing left to do.
  _Database->Finalize(stmt.Address());
}

void DeviceRepository::Delete(Device& d) {
  assert(d.ProductionID() != Device::INVALID_DEVICE_ID);
  DeleteChannel(d.Channel());
  // Reached only when the deletion succeeded; after an exception the device keeps its values.
  d.Reset();
}

void DeviceRepository::DeleteAll() {
  // GetAll has collected all rows and reset its SELECT before the first deletion, so no read is
  // open while rows vanish.
  for (const Device& d : GetAll()) {
    // Delete resets its argument, and the loop's reference is const.
    Device copy(d);
    Delete(copy);
  }
}
