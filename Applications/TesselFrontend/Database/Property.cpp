/*
 * Stores settings in the Property table, each row holding a key with an integer, a text and a
 * blob. All typed getters go through Get, which fills only what it finds, so the values its caller
 * sets beforehand act as defaults. SetBinary asks Exists and then picks Update or Insert. Those
 * two and Get keep their statements between calls and reset them after use, while Exists and
 * Delete prepare one-off statements.
 */
#include "Property.h"

#include <cassert>
#include <charconv>
#include <utility>

#include "StringUtils.h"

namespace {

// Gives each channel its own key: prefix "SensorDataColumns" and channel 3 make
// "SensorDataColumns3".
std::wstring KeyWithChannel(const wchar_t* prefix, int channel) {
  // Plain decimal whatever the process locale is.
  char digits[16];
  const auto result = std::to_chars(digits, digits + sizeof digits, channel);
  return prefix + std::wstring(digits, result.ptr);
}

}  // namespace

std::wstring SensorDataColumnsKey(int channel) { return KeyWithChannel(L"SensorDataColumns", channel); }
std::wstring DeviceOverviewColumnsKey(int channel) { return KeyWithChannel(L"DeviceOverviewColumns", channel); }

Property::Property() = default;

Property::Property(boost::shared_ptr<Database> database) : _Database(std::move(database)) {}

// Finalizes while _Database still holds the connection, which is released after this body.
Property::~Property() { FinalizeAll(); }

void Property::FinalizeAll() {
  // Never throws: also runs in the destructor.
  for (sqlite3_stmt** stmt : {&_Select, &_Insert, &_Update}) {
    if (*stmt) sqlite3_finalize(*stmt);
    *stmt = nullptr;
  }
}

void Property::SetDatabase(boost::shared_ptr<Database> database) {
  // The statements belong to the old connection; left unfinalized they
  // would keep it open.
  FinalizeAll();
  _Database = std::move(database);
}

bool Property::Exists(const std::wstring& key) {
  StatementGuard stmt;
  _Database->Prepare(L"SELECT COUNT(*) FROM Property WHERE KeyName = ?", stmt.Address());
  _Database->BindText(stmt.Address(), 1, WideToUtf8(key));
  int count = 0;
  if (_Database->StepRow(stmt.Address()) == SQLITE_ROW) count = sqlite3_column_int(stmt.Get(), 0);
  _Database->Reset(stmt.Address());
  _Database->Finalize(stmt.Address());
  // COUNT(*) yields one row even for an unknown key, so absence shows as 0 and not as a missing
  // row.
  return count >= 1;
}

// Without a row for the key, all three outputs keep what the caller put in them.
void Property::Get(const std::wstring& key, std::int64_t& intValue, std::wstring& stringValue,
                   std::vector<unsigned char>& binaryValue) {
  assert(!key.empty());
  if (!_Select) {
    _Database->Prepare(
        L"SELECT KeyName, IntValue, BinaryValue, StringValue FROM Property "
        L"WHERE KeyName = ?",
        &_Select);
  }
  _Database->BindText(&_Select, 1, WideToUtf8(key));
  if (_Database->StepRow(&_Select) == SQLITE_ROW) {
    intValue = sqlite3_column_int(_Select, 1);
    // A NULL blob leaves binaryValue untouched even though the row exists and the other two
    // outputs are set.
    Database::ColumnBlob(_Select, 2, binaryValue);
    stringValue = Database::ColumnText(_Select, 3);
  }
  _Database->Reset(&_Select);
}

// An unknown key gives 0, the preset value; the text and blob are read and dropped.
std::int64_t Property::GetInt(const std::wstring& key) {
  std::int64_t intValue = 0;
  std::wstring stringValue;
  std::vector<unsigned char> binaryValue;
  Get(key, intValue, stringValue, binaryValue);
  return intValue;
}

std::wstring Property::GetString(const std::wstring& key) {
  std::int64_t intValue = 0;
  std::wstring stringValue;
  std::vector<unsigned char> binaryValue;
  Get(key, intValue, stringValue, binaryValue);
  return stringValue;
}

// The caller's vector goes straight to Get, so it keeps its old content when the key is unknown or
// the blob is NULL.
void Property::GetBinary(const std::wstring& key, std::vector<unsigned char>& value) {
  std::int64_t intValue = 0;
  std::wstring stringValue;
  Get(key, intValue, stringValue, value);
}

void Property::SetBinary(const std::wstring& key, const std::vector<unsigned char>& value) {
  // Either branch also sets the integer to 0 and the text to empty, so a key written here loses
  // any other value it had. An empty vector is stored as NULL.
  if (Exists(key)) {
    Update(key, 0, std::wstring(), value);
  } else {
    Insert(key, 0, std::wstring(), value);
  }
}

// Does not look for an existing row; SetBinary does that first through Exists.
void Property::Insert(const std::wstring& key, std::int64_t intValue, const std::wstring& stringValue,
                      const std::vector<unsigned char>& binaryValue) {
  if (!_Insert) {
    _Database->Prepare(L"INSERT INTO Property (KeyName, IntValue, BinaryValue, StringValue) VALUES (?, ?, ?, ?)",
                       &_Insert);
  }
  _Database->BindText(&_Insert, 1, WideToUtf8(key));
  _Database->BindInt(&_Insert, 2, static_cast<int>(intValue));
  _Database->BindBlob(&_Insert, 3, binaryValue);
  _Database->BindText(&_Insert, 4, WideToUtf8(stringValue));
  _Database->ExecuteInsert(&_Insert);
  // Needed because ExecuteInsert does not reset, and the next bind would fail.
  _Database->Reset(&_Insert);
}

void Property::Update(const std::wstring& key, std::int64_t intValue, const std::wstring& stringValue,
                      const std::vector<unsigned char>& binaryValue) {
  if (!_Update) {
    _Database->Prepare(L"UPDATE Property SET IntValue = ?, BinaryValue = ?, StringValue = ? WHERE KeyName = ?",
                       &_Update);
  }
  _Database->BindInt64(&_Update, 1, intValue);
  _Database->BindBlob(&_Update, 2, binaryValue);
  _Database->BindText(&_Update, 3, WideToUtf8(stringValue));
  // The key is the fourth placeholder, as WHERE follows the three assignments. An unknown key
  // updates nothing and raises no error.
  _Database->BindText(&_Update, 4, WideToUtf8(key));
  _Database->ExecuteUpdate(&_Update);
  _Database->Reset(&_Update);
}

void Property::Delete(const std::wstring& key) {
  StatementGuard stmt;
  _Database->Prepare(L"DELETE FROM Property WHERE KeyName = ?", stmt.Address());
  _Database->BindText(stmt.Address(), 1, WideToUtf8(key));
  // Deleting an unknown key also ends in SQLITE_DONE, so it is no error.
  _Database->StepDone(stmt.Address());
  _Database->Finalize(stmt.Address());
}

// SQLite ignores case in table names, so this empties the same table the other statements call
// Property.
void Property::DeleteAll() { _Database->Execute(L"DELETE FROM PROPERTY"); }
