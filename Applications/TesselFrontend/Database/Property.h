#pragma once
// Named values in the Property table: the main window's placement and the
// column layouts of the views. One row per key.
#include <sqlite3.h>

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "Database.h"

class Property {
 public:
  Property();
  explicit Property(boost::shared_ptr<Database> database);
  ~Property();
  Property(const Property&) = delete;
  Property& operator=(const Property&) = delete;

  void SetDatabase(boost::shared_ptr<Database> database);

  bool Exists(const std::wstring& key);
  // Outputs stay as they were when the key has no row.
  void Get(const std::wstring& key, std::int64_t& intValue, std::wstring& stringValue,
           std::vector<unsigned char>& binaryValue);
  std::int64_t GetInt(const std::wstring& key);
  std::wstring GetString(const std::wstring& key);
  // value is left as it was when the key is missing or its value is NULL.
  void GetBinary(const std::wstring& key, std::vector<unsigned char>& value);
  // Update when the key exists, else Insert; IntValue 0, empty StringValue.
  void SetBinary(const std::wstring& key, const std::vector<unsigned char>& value);

  void Insert(const std::wstring& key, std::int64_t intValue, const std::wstring& stringValue,
              const std::vector<unsigned char>& binaryValue);
  void Update(const std::wstring& key, std::int64_t intValue, const std::wstring& stringValue,
              const std::vector<unsigned char>& binaryValue);
  void Delete(const std::wstring& key);
  void DeleteAll();

 private:
  void FinalizeAll();

  sqlite3_stmt* _Insert = nullptr;
  sqlite3_stmt* _Update = nullptr;
  sqlite3_stmt* _Select = nullptr;
  boost::shared_ptr<Database> _Database;
};

// Keys in use. The channel is written in plain decimal.
inline const wchar_t* const MainFrmPropertyKey = L"MainFrm";
std::wstring SensorDataColumnsKey(int channel);
std::wstring DeviceOverviewColumnsKey(int channel);
